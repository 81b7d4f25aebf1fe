// Conversion speed: generates a collection of random legal games as PGN and
// times "zelmot pgn2game" and "zelmot pgn2pos" (whole process, as a user runs
// them) beside pgn-extract reading the same file.
//
//   convert_bench [games] [seed]       run the benchmark (default 20000 games)
//   convert_bench --generate N FILE    only write N random games to FILE
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../tests/support/random_games.h"
#include "driver/driver.h"
#include "notation/notation.h"

namespace {

Xorshift rng(0x2545F4914F6CDD1DULL);

// One random legal game in the style of a real collection: seven tags, SAN
// with check marks, move numbers, lines of about 80 characters, now and then
// a comment or a glyph.
// The position must be the start position; it is again afterwards.
void WriteRandomGame(FILE* out, int number) {
  const int limit = 20 + int(rng.Next() % 160);
  const RandomGame game = PlayRandomGame(rng, limit);
  const int plies = int(game.moves.size());
  const char* result = ResultText(game.letter);
  std::fprintf(out,
               "[Event \"Random games\"]\n[Site \"Bench\"]\n[Date \"2024.01.01\"]\n"
               "[Round \"%d\"]\n[White \"Player %d\"]\n[Black \"Player %d\"]\n"
               "[Result \"%s\"]\n\n",
               number, int(rng.Next() % 500), int(rng.Next() % 500), result);
  int column = 0;
  for (int i = 0; i < plies; ++i) {
    char item[48];
    int length = 0;
    if (i % 2 == 0) length = std::sprintf(item, "%d. ", i / 2 + 1);
    length += std::snprintf(item + length, 16, "%s", game.sans[i].data());
    uint64_t extra = rng.Next() % 64;
    if (extra == 0) length += std::sprintf(item + length, " {a comment}");
    else if (extra == 1) length += std::sprintf(item + length, " $1");
    if (column + length + 1 > 79) {
      std::fputc('\n', out);
      column = 0;
    } else if (column > 0) {
      std::fputc(' ', out);
      ++column;
    }
    std::fputs(item, out);
    column += length;
  }
  std::fprintf(out, "%s%s\n\n", column + 8 > 79 ? "\n" : " ", result);
}

bool GenerateGames(const char* path, int games) {
  FILE* out = std::fopen(path, "w");
  if (!out) return false;
  ReadFen(StartFen);   // once: it also clears the engine's large tables
  for (int i = 1; i <= games; ++i) WriteRandomGame(out, i);
  return std::fclose(out) == 0;
}

std::string Directory(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string EnginePath() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "./zelmot";
  self[n] = 0;
  return Directory(self) + "/zelmot";
}

// Wall time of a shell command in milliseconds, -1 if it failed.
int64_t TimeCommand(const std::string& command) {
  int64_t start = NowMs();
  int status = std::system(command.c_str());
  int64_t elapsed = NowMs() - start;
  return status == 0 ? elapsed : -1;
}

void Report(const char* what, int games, int64_t ms) {
  if (ms < 0) {
    std::printf("%-34s failed\n", what);
    return;
  }
  double seconds = ms / 1000.0;
  std::printf("%-34s %7.2f s  %9.0f games/s\n", what, seconds, seconds > 0 ? games / seconds : 0.0);
}

const char* PgnExtract() {
  static const char* const Paths[] = {"/usr/games/pgn-extract", "/usr/bin/pgn-extract"};
  for (const char* p : Paths)
    if (access(p, X_OK) == 0) return p;
  return nullptr;
}

}   // namespace

int main(int argc, char** argv) {
  InitTables();
  if (argc == 4 && !std::strcmp(argv[1], "--generate")) {
    return GenerateGames(argv[3], std::atoi(argv[2])) ? 0 : 1;
  }
  int games = argc > 1 ? std::atoi(argv[1]) : 20000;
  if (argc > 2) rng = Xorshift(std::strtoull(argv[2], nullptr, 10));

  char dirTemplate[] = "/tmp/zelmot-convert-bench-XXXXXX";
  if (!mkdtemp(dirTemplate)) return 1;
  std::string dir = dirTemplate;
  std::string pgn = dir + "/games.pgn";
  int64_t start = NowMs();
  if (!GenerateGames(pgn.c_str(), games)) return 1;
  std::printf("generated %d random games in %.2f s: %s\n", games, (NowMs() - start) / 1000.0, pgn.c_str());

  std::string engine = EnginePath();
  // As a user runs them: one command a process, its exit status checked.
  auto run = [&](const std::string& command) {
    return TimeCommand("cd " + dir + " && " + engine + " " + command + " > /dev/null 2>&1");
  };
  int64_t startup = run("help");
  int64_t toGame = run("pgn2game games.pgn games.bin");
  int64_t toPos = run("pgn2pos games.pgn");
  int64_t again = run("pgn2game games.pgn games.bin");

  std::printf("process start-up and exit alone (zelmot help): %lld ms (included below)\n",
              (long long)startup);
  Report("zelmot pgn2game", games, toGame);
  Report("zelmot pgn2pos", games, toPos);
  Report("zelmot pgn2game again (all dups)", games, again);
  if (const char* extract = PgnExtract()) {
    std::string cmd = std::string(extract) + " -s -Wuci -o/dev/null " + pgn + " 2>/dev/null";
    Report("pgn-extract -Wuci", games, TimeCommand(cmd));
  } else {
    std::printf("pgn-extract not installed: no comparison\n");
  }
  std::system(("rm -rf " + dir).c_str());
  return 0;
}
