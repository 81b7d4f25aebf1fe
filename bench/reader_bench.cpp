// The game reader's speed on a large collection (lichess style: a clock and
// now and then an evaluation after every move), in MB of PGN per second,
// medians of alternating rounds:
//   - in this process, PGN to the sixteen position files (written to
//     /dev/null): the prompt's reader, the game reader as the one-shot
//     commands run it (reasons, counts, progress), and the game reader with
//     filters that keep every game (the cost of checking them);
//   - as a user runs it: "zelmot pgn2pos" on the plain file, on each
//     compressed copy found beside it (FILE.gz, .bz2, .xz, .zst), and
//     "zstd -dc FILE.zst | zelmot pgn2pos -".
//
//   reader_bench PGN [ROUNDS] [ZELMOT]   (default 5 rounds, ZELMOT build/zelmot)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "notation/gamereader.h"
#include "notation/notation.h"

namespace {

OutputFile sinks[16];
InputFile input;
GameRecord record;

double Seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void OpenSinks() {
  for (OutputFile& s : sinks) OpenOutput(s, "/dev/null", false);
}

void CloseSinks() {
  for (OutputFile& s : sinks) CloseOutput(s);
}

void MakeRoom() {
  for (OutputFile& s : sinks)
    if (s.used + 64 * 128 > OutputBufferSize) FlushOutput(s);
}

// The prompt's reader, as pgn2pos at the prompt runs it.
long PromptReader(const char* path) {
  OpenInput(input, path);
  OpenSinks();
  ReadFen(StartFen);
  long games = 0;
  try {
    for (SkipSpace(input); PeekChar(input) >= 0 && InputGood(input); SkipSpace(input)) {
      if (!ReadPgnGame(record, input)) continue;
      MakeRoom();
      WriteGamePositionsSplit(record, sinks, MaxPositionPlies);
      ++games;
    }
  } catch (const ConversionError& e) {
    std::fprintf(stderr, "the prompt's reader stopped: %s\n", e.message);
  }
  CloseInput(input);
  CloseSinks();
  return games;
}

struct Writer : GameVisitor {
  bool Game(const GameRecord& game, const GameTags&, const GamePlace&, int plies, int sides, SkipReason&,
            bool&) override {
    MakeRoom();
    WriteGamePositionsSplit(game, sinks, plies, sides);
    return true;
  }
};

long GameReaderRun(const char* path, bool filters) {
  ReaderOptions o;
  o.keepGoing = true;
  if (filters) {   // checked for every game, keeping them all
    o.minElo = 1;
    o.speeds = (1u << unsigned(SpeedClass::Count)) - 1;
  }
  GameReader reader(o);
  char error[256];
  if (!reader.Open(path, error)) {
    std::fprintf(stderr, "%s\n", error);
    std::exit(1);
  }
  OpenSinks();
  Writer writer;
  reader.Run(writer);
  CloseSinks();
  return long(reader.Counts().converted);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

double TimeCommand(const std::string& command) {
  const double t0 = Seconds();
  const int status = std::system(command.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  return Seconds() - t0;
}

}   // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: reader_bench PGN [ROUNDS] [ZELMOT]\n");
    return 2;
  }
  const std::string pgn = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  // Absolute: the commands run in a scratch folder.
  char* resolved = realpath(argc > 3 ? argv[3] : "build/zelmot", nullptr);
  if (!resolved) {
    std::fprintf(stderr, "no zelmot at %s\n", argc > 3 ? argv[3] : "build/zelmot");
    return 1;
  }
  const std::string zelmot = resolved;
  std::free(resolved);
  struct stat st;
  if (stat(pgn.c_str(), &st) != 0) {
    std::fprintf(stderr, "cannot read %s\n", pgn.c_str());
    return 1;
  }
  const double megabytes = double(st.st_size) / 1e6;
  InitTables();
  engineLog.open("/dev/null");

  struct Path {
    std::string name;
    std::vector<double> rates;
  };
  std::vector<Path> inProcess = {{"prompt reader", {}}, {"game reader", {}}, {"game reader, filters", {}}};
  long games[3] = {0, 0, 0};
  for (int r = 0; r < rounds; ++r) {
    for (int p = 0; p < 3; ++p) {
      const double t0 = Seconds();
      games[p] = p == 0 ? PromptReader(pgn.c_str()) : GameReaderRun(pgn.c_str(), p == 2);
      inProcess[p].rates.push_back(megabytes / (Seconds() - t0));
    }
  }
  std::printf("%s: %.1f MB of PGN, %d rounds, medians\n", pgn.c_str(), megabytes, rounds);
  for (int p = 0; p < 3; ++p)
    std::printf("  %-40s %8.1f MB/s  (%ld games)\n", inProcess[p].name.c_str(), Median(inProcess[p].rates),
                games[p]);

  // The whole command, in a scratch folder (its position files are large).
  char folder[] = "/tmp/zelmot-reader-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string in = "cd " + std::string(folder) + " && ";
  std::vector<std::pair<std::string, std::string>> commands = {
      {"zelmot pgn2pos PGN", zelmot + " pgn2pos --no-progress " + pgn + " > /dev/null"}};
  for (const char* ext : {".gz", ".bz2", ".xz", ".zst"})
    if (Exists(pgn + ext))
      commands.push_back({std::string("zelmot pgn2pos PGN") + ext,
                          zelmot + " pgn2pos --no-progress " + pgn + ext + " > /dev/null"});
  if (Exists(pgn + ".zst"))
    commands.push_back({"zstd -dc PGN.zst | zelmot pgn2pos -",
                        "zstd -dc " + pgn + ".zst | " + zelmot + " pgn2pos --no-progress - > /dev/null"});
  std::vector<std::vector<double>> rates(commands.size());
  for (int r = 0; r < rounds; ++r)
    for (size_t c = 0; c < commands.size(); ++c)
      rates[c].push_back(megabytes / TimeCommand(in + commands[c].second));
  for (size_t c = 0; c < commands.size(); ++c)
    std::printf("  %-40s %8.1f MB/s\n", commands[c].first.c_str(), Median(rates[c]));
  std::system(("rm -rf " + std::string(folder)).c_str());
  return 0;
}
