// "zelmot COMMAND ARGS...": every tool command run from the command line,
// with its output on stdout, its errors on stderr and a true exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "../support/command_line.h"
#include "../support/files.h"

namespace {

const std::string Fixtures = ZELMOT_FIXTURES;
const std::string BookGames = Fixtures + "/book-games.pgn";
constexpr const char* AfterE4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3";

struct Case {
  std::vector<std::string> args;
  int status;
  const char* out;   // a part of stdout ("" for anything)
  const char* err;   // a part of stderr; "" means stderr stays empty
};

// Runs the cases in order in one folder: later ones use what earlier ones
// wrote. An error never shows on stdout.
void RunCases(const ScratchFolder& folder, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string shown = "zelmot";
    for (const std::string& a : c.args) shown += " " + a;
    // RunZelmot is given the folder's path with each case, so files an earlier case writes there
    // are what a later case reads.
    const CommandResult r = RunZelmot(c.args, folder.Path());
    EXPECT_EQ(r.status, c.status) << shown << "\nstdout:\n" << r.out << "\nstderr:\n" << r.err;
    // An empty expected part always passes, because find("") returns 0 on any string, even an
    // empty one.
    EXPECT_NE(r.out.find(c.out), std::string::npos) << shown << "\nstdout:\n" << r.out;
    if (*c.err) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << shown << "\nstderr:\n" << r.err;
      // The expected error text must also be absent from stdout, so a message printed to both
      // streams fails the case.
      EXPECT_EQ(r.out.find(c.err), std::string::npos) << shown << "\nstdout:\n" << r.out;
    } else {
      // With no expected error, stderr must be exactly empty, so a stray warning fails the case.
      EXPECT_EQ(r.err, "") << shown;
    }
  }
}

// The sixteen position files joined in key order, each sorted, as dbcreate
// wants them.
void JoinPositionFiles(const ScratchFolder& folder, const std::string& name) {
  std::string all;
  for (const char* d : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C", "D", "E", "F"}) {
    std::string text = ReadText(folder / (std::string(d) + ".pos"));
    std::vector<std::string> lines;
    // Splits on newlines and gives every line a newline, even a last line that had none. Text
    // ending in '\n' adds no empty line, because p then equals the size. Example: "b\na" gives
    // "b\n" and "a\n", which sort to "a\n" then "b\n". An empty or missing-content file adds
    // nothing.
    for (size_t p = 0, e; p < text.size(); p = e + 1) {
      e = text.find('\n', p);
      if (e == std::string::npos) e = text.size();
      lines.push_back(text.substr(p, e - p) + "\n");
    }
    // Lines are sorted inside each file only; the files themselves are joined in the fixed order 0
    // to F.
    std::sort(lines.begin(), lines.end());
    for (const std::string& l : lines) all += l;
  }
  WriteText(folder / name, all);
}

TEST(CommandLine, HelpUsageAndPerft) {
  ScratchFolder folder;
  const std::vector<Case> usage = {
      {{"help"}, 0, "\ncommands:\n  perft ", ""},
      {{"--help"}, 0, "  bookshow      says whether the book holds the position", ""},
      {{"help", "dbmerge"}, 0, "usage: zelmot dbmerge A B OUT\n", ""},
      {{"help", "castle"}, 1, "", "zelmot: no command 'castle'; 'zelmot help' lists them\n"},
      {{"castle"}, 1, "", "zelmot: no command 'castle'"},
      {{"perft", "3"}, 0, "ply\tduration\tnodes\n1\t", ""},
      {{"perft", "3"}, 0, "total nodes: 9762\n", ""},
      {{"perft", "2", "--fen", "8/8/8/8/8/8/8/K6k w - -"}, 0, "total nodes: 15\n", ""},
      {{"perft", "--fen", AfterE4, "1"}, 0, "total nodes: 20\n", ""},
      {{"perft"}, 1, "", "usage: zelmot perft DEPTH [--fen FEN]\n"},
      {{"perft", "2", "3"}, 1, "", "usage: zelmot perft DEPTH [--fen FEN]\n"},
      {{"perft", "deep"}, 1, "", "the depth must be a number from 0 to 127"},
      {{"perft", "128"}, 1, "", "the depth must be a number from 0 to 127"},
      {{"perft", "1", "--fen"}, 1, "", "usage: zelmot perft"},
      {{"perft", "1", "--fen", "8/8/8 w - -"}, 1, "", "zelmot: illegal position: 8/8/8 w - -\n"},
      {{"pgn2pos"}, 1, "", "usage: zelmot pgn2pos PGN\n"},
      {{"pgn2pos", "a.pgn", "b.pgn"}, 1, "", "usage: zelmot pgn2pos PGN\n"},
      {{"pgn2pos", std::string(300, 'x')}, 1, "", "an argument is longer than 254 characters"},
      {{"bookcreate", "now"}, 1, "", "usage: zelmot bookcreate\n"},
      {{"dbshow", "--fen"}, 1, "", "usage: zelmot dbshow [--fen FEN]\n"},
      {{"bench", "99"}, 2, "", "usage: zelmot bench"},
  };
  // Exit statuses differ by case: 0 for help and perft, 1 for a bad argument or unknown command,
  // and 2 for bench's usage error.
  RunCases(folder, usage);
}

TEST(CommandLine, ConvertsGames) {
  ScratchFolder folder;
  // The list names the fixture games first and then a missing file, so pgnlist2game converts all 9
  // games and still exits with 1.
  WriteText(folder / "list.txt", BookGames + "\nmissing.pgn\n");
  // The king's move Ke3 from e1 is illegal at White's second move, so no game converts and the
  // exit status is 1.
  WriteText(folder / "bad.pgn", "[Event \"x\"]\n[Result \"1-0\"]\n\n1. e4 e5 2. Ke3 Nc6 1-0\n");
  WriteText(folder / "broken.game", "not a game file");
  const std::vector<Case> conversions = {
      {{"pgn2pos", "missing.pgn"}, 1, "", "Cannot open PGN input file: 'missing.pgn'\n"},
      {{"pgn2pos", "bad.pgn"}, 1, "converted: 0 games. (skipped: 0)\n", "ERROR: MOVE NOT LEGAL"},
      {{"pgn2pos", BookGames}, 0, "converted: 9 games. (skipped: 0)\n", ""},
      {{"pgn2game", BookGames, "games.game"}, 0, "converted: 9 games. (skipped: 0)\n", ""},
      // The same games again are skipped, which is no failure.
      {{"pgn2game", BookGames, "games.game"},
       0,
       "converted: 0 games. (skipped: 9)\n",
       "Warning: game 1 (skipped)"},
      {{"pgn2game", "missing.pgn", "games.game"}, 1, "", "Cannot open PGN input file: 'missing.pgn'\n"},
      {{"pgnlist2game", "list.txt", "more.game"},
       1,
       "CONVERTED GAMES: 9\n",
       "Cannot open PGN input file: 'missing.pgn'\n"},
      {{"pgnlist2game", "nolist.txt", "more.game"}, 1, "", "Cannot open PGN input file: 'nolist.txt'\n"},
      {{"game2pgn", "games.game", "games.pgn"}, 0, "OK\nconverted: 9 games.\n", ""},
      {{"game2pos", "games.game", "games.pos"}, 0, "\tOK\nconverted: 9 games.\n", ""},
      {{"game2pgn", "missing.game", "x.pgn"}, 1, "", "Cannot open GAME input file: 'missing.game'\n"},
      {{"game2pos", "broken.game", "x.pos"}, 1, "", "Game file corrupted! (error on game: 1)\n"},
      {{"game2pgn", "games.game", "/nonexistent/x.pgn"},
       1,
       "",
       "Cannot create PGN output file: '/nonexistent/x.pgn'\n"},
  };
  // The pgn2pos case above writes sixteen position files named by one hex digit each.
  RunCases(folder, conversions);
  for (char d : std::string("0123456789ABCDEF"))
    EXPECT_TRUE(Exists(folder / (std::string(1, d) + ".pos"))) << d;
  // game2pgn writes moves as from and to squares, not in short algebraic form.
  EXPECT_NE(ReadText(folder / "games.pgn").find("1. e2e4 e7e5 2. g1f3 b8c6"), std::string::npos);
}

// The converters through the game reader: bad games skipped with their
// reasons under --keep-going, compressed input, the options checked, a
// damaged stream named with what is wrong.
TEST(CommandLine, ReadsCollectionsGameByGame) {
  ScratchFolder folder;
  const std::string mixed = Fixtures + "/pgn/mixed.pgn";
  // Builds compressed copies with the system gzip and xz tools; if either fails, the test stops
  // here.
  ASSERT_EQ(std::system(("gzip -c '" + mixed + "' > '" + (folder / "mixed.pgn.gz") + "'").c_str()), 0);
  ASSERT_EQ(
      std::system(("xz --format=lzma -c '" + mixed + "' > '" + (folder / "mixed.pgn.lzma") + "'").c_str()),
      0);
  const std::string gz = ReadText(folder / "mixed.pgn.gz");
  // Dropping the last 40 bytes cuts the gzip stream, which the reader must name as truncated
  // rather than read as a short file.
  WriteText(folder / "cut.pgn.gz", gz.substr(0, gz.size() - 40));
  // Order matters: the second pgn2game into g.game finds its games already there and reports them
  // as skipped.
  const std::vector<Case> cases = {
      {{"pgn2pos", mixed}, 1, "converted: 1 games. (skipped: 0)\n", "ERROR: Result Error 2 file: "},
      {{"pgn2pos", "--keep-going", "mixed.pgn.gz"},
       0,
       "converted: 3 games. (skipped: 9)\n",
       "Warning: game 4 (skipped) file: mixed.pgn.gz, line 32 (White \"Wrong, Way\", Black \"Other, One\", "
       "Site \"Delft\"): illegal move 4. Ra3\n"},
      {{"pgn2pos", "--keep-going", "--min-elo", "2000", "mixed.pgn.gz"},
       0,
       "games read: 12, converted: 2, skipped: 4, filtered out: 6\n",
       "variant Antichess\n"},
      {{"pgn2game", "--keep-going", "mixed.pgn.gz", "g.game"},
       0,
       "converted: 3 games. (skipped: 9)\n",
       "null move 1... --\n"},
      {{"pgn2game", "--keep-going", "mixed.pgn.gz", "g.game"},
       0,
       "skipped, already in the game file: 3\n",
       "Warning: game 1 (skipped) file: mixed.pgn.gz, line 2 (White \"Vos, Anna\", Black \"Kuipers, Bram\", "
       "Site \"Leiden\"): already in the game file\n"},
      {{"pgn2pos", "--keep-going", "cut.pgn.gz"},
       1,
       "",
       "(cannot read 'cut.pgn.gz': truncated gzip input)\n"},
      {{"pgn2pos", "--max-ply", "65", "mixed.pgn.gz"},
       1,
       "",
       "zelmot pgn2pos: --max-ply needs a number from 1 to 64\n"},
      {{"pgn2pos", "--speed"}, 1, "", "zelmot pgn2pos: --speed needs a value\nusage: zelmot pgn2pos PGN\n"},
      {{"pgn2pos", "--frobnicate", "x.pgn"}, 1, "", "unknown option --frobnicate"},
      {{"pgn2pos", "."}, 1, "", "Cannot open PGN input file: '.'\n(cannot read '.': it is a folder)\n"},
      {{"bookcreate", "--min-games", "0"}, 1, "", "--min-games needs a number from 1 to 1000000\n"},
      {{"help", "pgn2pos"}, 0, "  --speed LIST ", ""},
      {{"pgn2pos", "--keep-going", "mixed.pgn.lzma"},
       0,
       "converted: 3 games. (skipped: 9)\n",
       "illegal move 4. Ra3"},
      // What a file is, as the reader and the batch cutter see it; the options checked on the way.
      {{"pgnformat", mixed, "mixed.pgn.gz", "mixed.pgn.lzma"}, 0, "plain\ngzip\nlzma\n", ""},
      {{"pgnformat", "--min-elo", "0"}, 1, "", "zelmot pgnformat: --min-elo needs a rating from 1 to 4000\n"},
      {{"pgnformat", "none.pgn"}, 1, "", "zelmot pgnformat: Cannot open PGN input file: 'none.pgn'"},
  };
  RunCases(folder, cases);
  // The summary, exactly.
  const CommandResult r =
      RunZelmot({"pgn2pos", "--keep-going", "--speed", "bullet", "mixed.pgn.gz"}, folder.Path());
  // The counts add up to the games read: 1 converted, 4 skipped and 7 filtered out make 12. The
  // skip reasons also add up: 1 with no result tag, 1 set-up position and 2 variants give 4.
  EXPECT_EQ(r.out,
            "converted: 1 games. (skipped: 4)\n"
            "file: mixed.pgn.gz \t\tfinished\n"
            "games read: 12, converted: 1, skipped: 4, filtered out: 7\n"
            "  skipped, no result tag: 1\n"
            "  skipped, set-up position: 1\n"
            "  skipped, variant: 2\n"
            "  filtered out by --speed: 7\n");
}

TEST(CommandLine, BuildsAndReadsDatabasesAndBooks) {
  ScratchFolder folder;
  // With no database files, dbshow reports an empty result and exits 0, while bookshow fails on
  // its missing book file.
  const std::vector<Case> withoutDatabases = {
      {{"dbshow"}, 0, "record not found.\n", ""},   // no database is an empty one
      {{"bookshow"}, 1, "", "BOOK ERROR: Cannot load file: 'bookbtm.zbx'\n"},
      {{"pgn2pos", BookGames}, 0, "converted: 9 games. (skipped: 0)\n", ""},
      {{"dbcreate", "missing.pos", "book"}, 1, "", "missing.pos"},
  };
  RunCases(folder, withoutDatabases);
  // dbcreate needs a single sorted position file, so the sixteen outputs of pgn2pos are joined
  // first.
  JoinPositionFiles(folder, "all.pos");
  const std::vector<Case> databases = {
      {{"dbcreate", "all.pos", "book"}, 0, "created.\n", ""},
      {{"dbmerge", "book", "book", "twice"}, 0, "merged.\n", ""},
      {{"dbmerge", "book", "none", "out"}, 1, "", "Cannot open file: none_"},
  };
  RunCases(folder, databases);
  // dbcreate wrote book_white.db and book_black.db. The commands run later without a name expect
  // white.db and black.db, and dbshow finds the start position only after this rename.
  ASSERT_EQ(std::rename((folder / "book_white.db").c_str(), (folder / "white.db").c_str()), 0);
  ASSERT_EQ(std::rename((folder / "book_black.db").c_str(), (folder / "black.db").c_str()), 0);
  const std::vector<Case> withDatabases = {
      // The start position: five White wins, two Black wins and two draws.
      {{"dbshow"}, 0, "w: 5, b: 2, d: 2, score: 0.666667\n", ""},
      {{"dbshow", "--fen", "8/8/8/8/8/8/8/K6k w - -"}, 0, "record not found.\n", ""},
      // After 1.e4, set up with its en-passant square: the key the moves gave.
      {{"dbshow", "--fen", AfterE4}, 0, "w: 3, b: 1, d: 1,", ""},
      {{"bookcreate"}, 0, "created.\n", ""},
      {{"bookshow", "--fen", "8/8/8/8/8/8/8/K6k w - -"}, 0, "NO\n", ""},
      {{"bookshow", "--fen", AfterE4}, 0, "YES\n", ""},
      {{"bookexport", "own.bin"}, 0, "bookexport: 39 entries written to own.bin\n", ""},
      {{"bookexport", "/nonexistent/own.bin"}, 1, "", "Cannot create file: /nonexistent/own.bin\n"},
  };
  RunCases(folder, withDatabases);
  EXPECT_EQ(FileSize(folder / "twice_white.db"), FileSize(folder / "white.db"));
  // The merge that failed on the missing "none" files must leave no output file behind.
  EXPECT_FALSE(Exists(folder / "out_white.db"));
  // A successful export must leave no temporary .tmp file next to own.bin.
  EXPECT_FALSE(Exists(folder / "own.bin.tmp"));
}

// A write that fails (here past a file-size limit) fails the command: exit
// status 1, the message on stderr, and no position file left half-written.
TEST(CommandLine, FailedWriteExitsWithOne) {
  ScratchFolder folder;
  std::string pgn;
  // Forty copies of the fixture games make the position output large enough to pass the file-size
  // limit set below.
  for (int i = 0; i < 40; ++i) pgn += ReadText(BookGames);
  WriteText(folder / "many.pgn", pgn);
  // The limit is set inside a child bash, so only that shell and the engine it starts are bound by
  // it. ulimit -f counts in 1024-byte blocks, so 8 allows 8 KiB per file. ZELMOT_BINARY is a
  // string literal joined to the text around it at compile time.
  const std::string command = "bash -c \"cd '" + folder.Path() +
                              "' && ulimit -f 8 && '" ZELMOT_BINARY
                              "' pgn2pos many.pgn > out.txt 2> err.txt\"";
  const int status = std::system(command.c_str());
  // std::system returns a wait status, and WIFEXITED holds only when the command ended by exiting
  // rather than by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string err = ReadText(folder / "err.txt");
  EXPECT_NE(err.find("Cannot write POS output file: '"), std::string::npos) << err;
  // A failed run must not print the "finished" line that a completed file gets.
  EXPECT_EQ(ReadText(folder / "out.txt").find("finished"), std::string::npos);
  // No temporary position file may survive the failed write.
  for (char d : std::string("0123456789ABCDEF"))
    EXPECT_FALSE(Exists(folder / (std::string(1, d) + ".pos.tmp"))) << d;
}

// Output that cannot be written is a failure, not a success nobody saw.
TEST(CommandLine, UnwritableOutputExitsWithOne) {
  // Writes to /dev/full fail with "no space left on device", so even perft's normal output cannot
  // be written and the command must exit with 1. Its stderr is thrown away.
  const int status = std::system("'" ZELMOT_BINARY "' perft 2 > /dev/full 2> /dev/null");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}   // namespace
