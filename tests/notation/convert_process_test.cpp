// The conversion commands in the real engine process: a run killed part-way
// (pgn2pos leaves old or complete files), a file-size limit that makes writes
// fail, and the engine going on after failed conversions from the start
// position.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../support/engine_process.h"
#include "notation_support.h"

namespace {

using namespace notation_tests;

// Sizes of the whole game records at the start of a game file; -1 if the
// file holds anything else (a cut-off record, a stray byte).
int WholeRecords(const std::string& bytes) {
  // Each record is a two-byte little-endian header, whose bits under PlyMask give its ply count,
  // followed by two bytes per ply, and the loop jumps from header to header. A 3-ply record then a
  // 2-ply one take 8 + 6 = 14 bytes and count 2. A 15th byte is a header cut short, so the result
  // is -1. Empty input counts 0.
  size_t at = 0;
  int count = 0;
  while (at < bytes.size()) {
    if (at + 2 > bytes.size()) return -1;
    int plies = (uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8) & PlyMask;
    at += 2 + 2 * size_t(plies);
    // A record whose moves run past the end of the bytes is cut off, so the whole file counts as
    // damaged.
    if (at > bytes.size()) return -1;
    ++count;
  }
  return count;
}

std::string RandomCollection(int games, int maxPlies, std::vector<size_t>* recordBytes = nullptr) {
  ReadFen(StartFen);
  RandomGames random(4242);
  std::string pgn;
  for (int i = 0; i < games; ++i) {
    std::vector<Move> moves;
    // Each game asks for 10 to 9 + maxPlies plies. Its record size is 2 header bytes plus 2 per
    // move actually played, the layout WholeRecords walks: 25 moves give 52 bytes.
    pgn += random.Game(10 + int(random.Next() % maxPlies), &moves);
    if (recordBytes) recordBytes->push_back(2 + 2 * moves.size());
  }
  return pgn;
}

TEST(ConvertProcessTest, AKilledRunLeavesEveryConvertedGameWhole) {
  InitNotationTests();
  ScratchFolder dir(true);
  std::vector<size_t> sizes;
  std::string pgn = RandomCollection(400, 80, &sizes);
  size_t half = 0;
  // Each search starts one byte past the last hit, so the game at offset 0 is never found. With
  // every game opening on an Event tag, after 200 steps half is the start of the 201st game.
  for (int i = 0; i < 200; ++i) half = pgn.find("[Event", half + 1);
  size_t firstHalfBytes = 0;
  // These are the bytes the first 200 games take in the game file. games.bin must reach this size,
  // and not pass it, before the kill.
  for (int i = 0; i < 200; ++i) firstHalfBytes += sizes[i];

  // The engine reads through a pipe: it has all of 200 games and part of
  // the next when it is killed.
  ASSERT_EQ(mkfifo("big.pgn", 0644), 0);
  {
    EngineProcess engine(dir.Path());
    engine.Handshake();
    engine.Send("pgn2game big.pgn games.bin\n");
    // Opening the pipe for writing waits until the engine opens it for reading. Past the written
    // bytes the engine sees no end of file, so the 201st game stays unfinished.
    int fd = open("big.pgn", O_WRONLY);
    ASSERT_GE(fd, 0);
    size_t cut = half + 40;
    ASSERT_EQ(write(fd, pgn.data(), cut), ssize_t(cut));
    long long end = EngineProcess::Now() + 20000;
    struct stat st {};
    // The loop polls every 10 ms until the file holds the first 200 records or the deadline
    // passes. The size must then be exactly that, with no byte of the unfinished game.
    while (EngineProcess::Now() < end && (stat("games.bin", &st) != 0 || size_t(st.st_size) < firstHalfBytes))
      usleep(10000);
    EXPECT_EQ(size_t(st.st_size), firstHalfBytes);
    // SIGKILL gives the engine no chance to tidy up, so games.bin must already hold only whole
    // records.
    kill(engine.pid, SIGKILL);
    close(fd);
  }
  EXPECT_EQ(WholeRecords(ReadText("games.bin")), 200);

  // The next run finds those games and adds the rest.
  std::remove("big.pgn");
  // A plain file with the whole collection replaces the pipe. The 200 games already in games.bin
  // are reported as skipped and the other 200 are appended, giving 400 records.
  WriteText("big.pgn", pgn);
  EngineProcess engine(dir.Path());
  engine.Handshake();
  engine.Send("pgn2game big.pgn games.bin\nquit\n");
  EXPECT_EQ(engine.Finish(), 0);
  EXPECT_NE(engine.output.find("converted: 200 games. (skipped: 200)\n"), std::string::npos);
  EXPECT_EQ(WholeRecords(ReadText("games.bin")), 400);
}

// Runs the engine on `commands` with files limited to `kib` KiB; a write
// beyond the limit fails instead of killing the engine.
std::string RunWithFileLimit(int kib, const std::string& commands) {
  // Callers separate commands with a backslash-n escape that printf turns into line breaks. stderr
  // is merged so error messages come back with the rest, and the shell must exit with status 0.
  std::string command =
      "ulimit -f " + std::to_string(kib) + "; printf 'x\\n" + commands + "quit\\n' | " ZELMOT_BINARY " 2>&1";
  FILE* pipe = popen(("bash -c \"" + command + "\"").c_str(), "r");
  if (!pipe) return "";
  std::string shown;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) shown.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0);
  return shown;
}

std::string PosName(int digit) {
  char name[8];
  // The name is one upper-case hex digit: 10 gives A.pos and 15 gives F.pos, covering the sixteen
  // position files.
  std::snprintf(name, sizeof name, "%X.pos", digit);
  return name;
}

TEST(ConvertProcessTest, FailedWritesAreReportedAndLeaveWholeUnits) {
  InitNotationTests();
  ScratchFolder dir(true);
  WriteText("r.pgn", RandomCollection(300, 80));
  std::string shown = RunWithFileLimit(4, "pgn2game r.pgn g.bin\\npgn2pos r.pgn\\ngame2pgn g.bin out.pgn\\n");

  EXPECT_NE(shown.find("Cannot write GAME output file: 'g.bin'\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Cannot write POS output file: '"), std::string::npos);
  EXPECT_EQ(shown.find("finished"), std::string::npos);
  std::string games = ReadText("g.bin");
  // g.bin may hold only whole records, and the converted count printed must equal exactly those
  // records.
  int whole = WholeRecords(games);
  EXPECT_GT(whole, 0);
  EXPECT_NE(shown.find("converted: " + std::to_string(whole) + " games. (skipped: 0)\n"), std::string::npos);
  // game2pgn reads every whole game back; its own output hits the limit too.
  EXPECT_NE(shown.find("Converting " + std::to_string(whole) + " games [  0%]..."), std::string::npos);
  std::string pgn = ReadText("out.pgn");
  int written = 0;
  // Each written game carries one Result tag, so counting the tags gives the games out.pgn holds.
  // The message must report that number, and the file must not end inside a line.
  for (size_t at = pgn.find("[Result"); at != std::string::npos; at = pgn.find("[Result", at + 1)) ++written;
  EXPECT_TRUE(pgn.empty() || pgn.back() == '\n');
  EXPECT_NE(shown.find("Cannot write PGN output file: 'out.pgn'\nconverted: " + std::to_string(written) +
                       " games.\n"),
            std::string::npos);
  for (int d = 0; d < 16; ++d) {
    std::string lines = ReadText(PosName(d));
    EXPECT_LE(lines.size(), 4096u);
    EXPECT_TRUE(lines.empty() || lines.back() == '\n') << d;
  }
}

TEST(ConvertProcessTest, PositionFilesAreCutBackToTheSameWholeGames) {
  InitNotationTests();
  ScratchFolder dir(true);
  std::vector<size_t> sizes;
  WriteText("r.pgn", RandomCollection(500, 100, &sizes));
  std::string shown = RunWithFileLimit(100, "pgn2pos r.pgn\\n");
  size_t at = shown.find("converted: ");
  ASSERT_NE(at, std::string::npos) << shown;
  // The count is read eleven characters past the start of the "converted: " text.
  int games = std::atoi(shown.c_str() + at + 11);
  EXPECT_GT(games, 0);
  EXPECT_NE(shown.find(" games. (skipped: 0)\nCannot write POS output file: '", at), std::string::npos);
  size_t expectedLines = 0;
  // Each converted game adds one line per ply, up to 64. A 142-byte record holds 70 plies and adds
  // 64 lines, while a 62-byte record holds 30 and adds 30. The sum must match all sixteen files,
  // so none holds part of a later game.
  for (int i = 0; i < games; ++i) expectedLines += std::min<size_t>((sizes[i] - 2) / 2, 64);
  size_t lines = 0;
  for (int d = 0; d < 16; ++d) {
    std::string text = ReadText(PosName(d));
    EXPECT_LE(text.size(), 100u * 1024);
    for (char c : text) lines += c == '\n';
  }
  EXPECT_EQ(lines, expectedLines);
}

TEST(ConvertProcessTest, EngineGoesOnFromTheStartPositionAfterFailedConversions) {
  InitNotationTests();
  ScratchFolder dir(true);
  WriteText("bad.pgn", "[Result \"1-0\"]\n1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ke3 1-0\n");
  EngineProcess engine(dir.Path());
  engine.Handshake();
  // This position has 15 moves at depth 1. After the failed conversions perft 1 must give 20, the
  // start position's count, not 15.
  engine.Send("setboard 4k3/8/8/8/8/8/8/4K2R w K -\nperft 1\n");
  ASSERT_TRUE(engine.WaitFor("total nodes: 15\n"));
  size_t from = engine.output.size();
  WriteText("good.pgn", "[Result \"0-1\"]\n1. f3 e5 2. g4 Qh4# 0-1\n");
  engine.Send(
      "pgn2game missing.pgn g.bin\ngame2pos missing.bin g.pos\npgnlist2game missing.txt g.bin\n"
      "pgn2game good.pgn g.bin\npgn2game bad.pgn g.bin\nperft 1\nquit\n");
  EXPECT_EQ(engine.Finish(), 0);
  std::string shown = engine.output.substr(from);
  EXPECT_NE(shown.find("Cannot open PGN input file: 'missing.pgn'\n"), std::string::npos);
  EXPECT_NE(shown.find("Cannot open GAME input file: 'missing.bin'\n"), std::string::npos);
  EXPECT_NE(shown.find("Cannot open PGN input file: 'missing.txt'\n"), std::string::npos);
  EXPECT_NE(shown.find("ERROR: MOVE NOT LEGAL 1 file: bad.pgn\n"), std::string::npos);
  EXPECT_NE(shown.find("total nodes: 20\n"), std::string::npos) << shown;
  std::string log = engine.Log();
  EXPECT_NE(log.find("<<< OK:\tgood.pgn\t>>>\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Ke3MOVE NOT LEGAL 1\nconverted: 0\tskipped: 0\nERROR: MOVE NOT LEGAL 1\n"),
            std::string::npos);
}

// pgn2pos writes its files under temporary names: killed at any moment it
// leaves each position file as it was or complete, never a part.
TEST(ConvertProcessTest, KilledPgn2PosLeavesOldOrCompletePositionFiles) {
  InitNotationTests();
  ScratchFolder dir(true);
  WriteText("r.pgn", RandomCollection(3000, 80));
  // A complete in-process run, with its output discarded, gives each file's finished contents to
  // compare against.
  testing::internal::CaptureStdout();
  CmdPgn2Pos("r.pgn");
  testing::internal::GetCapturedStdout();
  std::vector<std::string> complete;
  for (int d = 0; d < 16; ++d) complete.push_back(ReadText(std::string(1, "0123456789ABCDEF"[d]) + ".pos"));
  for (int delayMs : {5, 20, 60}) {
    // Every file is reset to a marker line, so a file the killed run never replaced can be told
    // apart from one it finished.
    for (int d = 0; d < 16; ++d) WriteText(std::string(1, "0123456789ABCDEF"[d]) + ".pos", "old\n");
    // Flushing before fork keeps buffered output from being written twice, once by the parent and
    // once by the child.
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      if (!std::freopen("/dev/null", "w", stdout)) _exit(1);
      CmdPgn2Pos("r.pgn");
      // _exit skips the exit handlers and static destructors that the child inherits from the test
      // process.
      _exit(0);
    }
    // Each delay kills the run at a different stage. Every file must then be the marker or the
    // full file, never something in between.
    usleep(useconds_t(delayMs) * 1000);
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
    for (int d = 0; d < 16; ++d) {
      std::string text = ReadText(std::string(1, "0123456789ABCDEF"[d]) + ".pos");
      EXPECT_TRUE(text == "old\n" || text == complete[d])
          << delayMs << " ms, file " << d << ": " << text.size();
    }
  }
}

}   // namespace
