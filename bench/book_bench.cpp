// Book road speed: "dbcreate" against LC_ALL=C sort on the same sorted
// position file, "bookcreate" on the result, peak memory of both at two input
// sizes, and the cost of one ChooseBookMove.
//
// Usage: book_bench [lines]   (default 1200000; files go to a folder in /tmp)
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/support/random_games.h"
#include "book/book.h"
#include "driver/driver.h"
#include "notation/notation.h"

namespace {

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Xorshift rng(0x9E3779B97F4A7C15ull);

// Real positions two plies deep, so that the book has moves to find: positions
// with Black to move won by White, with White to move won by Black.
void AddRealLines(std::vector<std::string>& lines, int depth, int ply) {
  char fen[100], line[200];
  WriteFen(fen);
  std::snprintf(line, sizeof line, "%016llX\t%s\t%c\t%d", (unsigned long long)pos.key, fen,
                sideToMove == Black ? 'W' : 'B', ply);
  lines.push_back(line);
  if (depth == 0) return;
  MoveEntry list[MaxMoves];
  MoveEntry* end = GenerateAll(list);
  UndoInfo undo;
  FillUndo(undo);
  int mover = sideToMove;
  for (MoveEntry* e = list; e != end; ++e) {
    MakeMove(e->move, undo);
    if (!KingLeftInCheck(e->move, mover)) AddRealLines(lines, depth - 1, ply + 1);
    UnmakeMove(e->move, undo);
  }
}

// Writes a sorted position file of about `target` lines: synthetic keys
// spread over the whole range, each seen one to three times, merged with the
// real positions. Returns the number of lines written.
uint64_t WritePositionFile(const char* name, uint64_t target) {
  static const char* const Fens[] = {
      "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3",
      "rnbqkbnr/pp1ppppp/8/2p5/4P3/8/PPPP1PPP/RNBQKBNR w KQkq c6",
      "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq -",
      "r1bqk2r/pppp1ppp/2n2n2/2b1p3/2B1P3/2P2N2/PP1P1PPP/RNBQK2R w KQkq -",
      "rnbq1rk1/ppp1bppp/4pn2/3p2B1/2PP4/2N1PN2/PP3PPP/R2QKB1R b KQ -",
      "r2q1rk1/pp2bppp/2n1pn2/3p4/3P4/2NBPN2/PP3PPP/R2Q1RK1 w - -",
  };
  std::vector<std::string> real;
  ReadFen(StartFen);
  AddRealLines(real, 2, 1);
  std::sort(real.begin(), real.end());
  size_t nextReal = 0;

  std::FILE* out = std::fopen(name, "wb");
  if (!out) return 0;
  std::vector<char> buffer(1 << 20);
  std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
  const uint64_t keys = target / 2;
  const uint64_t step = ~0ull / keys;
  uint64_t written = 0;
  char hash[17];
  for (uint64_t i = 0; i < keys; ++i) {
    uint64_t key = i * step + rng.Next() % step;
    std::snprintf(hash, sizeof hash, "%016llX", (unsigned long long)key);
    while (nextReal < real.size() && real[nextReal] < hash) {
      std::fprintf(out, "%s\n", real[nextReal++].c_str());
      ++written;
    }
    const char* fen = Fens[rng.Next() % 6];
    int repeats = 1 + int(rng.Next() % 3);
    int ply = 1 + int(rng.Next() % 64);
    for (int r = 0; r < repeats; ++r, ++written)
      std::fprintf(out, "%s\t%s\t%c\t%d\n", hash, fen, "WBD"[rng.Next() % 3], ply + r);
  }
  for (; nextReal < real.size(); ++written) std::fprintf(out, "%s\n", real[nextReal++].c_str());
  std::fclose(out);
  return written;
}

struct ChildRun {
  double seconds;      // wall clock
  double cpuSeconds;   // user + system
  long maxRssKb;       // the child's whole peak, tables inherited from this process included
  long growthKb;       // how far the command raised the peak above what the child started with
  bool ok;
};

long StatusKb(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0) kb = std::atol(line + n);
  std::fclose(f);
  return kb;
}

// Runs fn in a child process with its output silenced, so that the peak
// memory measured is that of the command alone.
template <class F> ChildRun RunChild(F fn) {
  std::fflush(stdout);
  long* growth = static_cast<long*>(
      mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  *growth = -1;
  double start = Seconds();
  pid_t pid = fork();
  if (pid == 0) {
    if (!std::freopen("/dev/null", "w", stdout)) _exit(3);
    long before = StatusKb("VmRSS:");
    bool ok = fn();
    *growth = StatusKb("VmHWM:") - before;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  struct rusage usage;
  wait4(pid, &status, 0, &usage);
  double cpu =
      usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  ChildRun run{Seconds() - start, cpu, usage.ru_maxrss, *growth,
               WIFEXITED(status) && WEXITSTATUS(status) == 0};
  munmap(growth, sizeof(long));
  return run;
}

void PrintRun(const char* name, const ChildRun& run, uint64_t items, const char* unit) {
  std::printf("%-14s %5.2f s wall, %5.2f s cpu  (%.0f %s/s by wall), peak RSS %ld KiB", name, run.seconds,
              run.cpuSeconds, items / run.seconds, unit, run.maxRssKb);
  if (run.growthKb >= 0) std::printf(", raised by %ld KiB", run.growthKb);
  std::printf("%s\n", run.ok ? "" : "  FAILED");
}

void MeasureRoad(const std::string& dir, uint64_t target, bool timeSort) {
  std::string posFile = dir + "/all.pos";
  double t0 = Seconds();
  uint64_t lines = WritePositionFile(posFile.c_str(), target);
  struct stat st;
  stat(posFile.c_str(), &st);
  std::printf("\n%llu lines, %.1f MB written in %.2f s\n", (unsigned long long)lines, st.st_size / 1e6,
              Seconds() - t0);

  if (timeSort) {
    std::string sorted = dir + "/sorted.pos";
    ChildRun sort = RunChild([&] {
      setenv("LC_ALL", "C", 1);
      execlp("sort", "sort", "-T", dir.c_str(), posFile.c_str(), "-o", sorted.c_str(), (char*)nullptr);
      return false;
    });
    PrintRun("LC_ALL=C sort", sort, lines, "lines");
    std::remove(sorted.c_str());
  }
  ChildRun db = RunChild([&] {
    static char message[MessageSize];
    return CreatePositionDbPair(posFile.c_str(), (dir + "/x").c_str(), message);
  });
  PrintRun("dbcreate", db, lines, "lines");
  std::remove(posFile.c_str());

  std::rename((dir + "/x_white.db").c_str(), (dir + "/white.db").c_str());
  std::rename((dir + "/x_black.db").c_str(), (dir + "/black.db").c_str());
  stat((dir + "/white.db").c_str(), &st);
  uint64_t records = uint64_t(st.st_size) / DbRecordSize;
  stat((dir + "/black.db").c_str(), &st);
  records += uint64_t(st.st_size) / DbRecordSize;
  ChildRun book = RunChild([&] {
    if (chdir(dir.c_str()) != 0) return false;
    static PositionDbPair pair;
    static char message[MessageSize];
    if (!OpenDbPair(pair, "white.db", "black.db")) return false;
    bool ok = CreateBooks(pair, message);
    CloseDbPair(pair);
    return ok;
  });
  PrintRun("bookcreate", book, records, "records");
}

void MeasureProbe(const std::string& dir) {
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd) || chdir(dir.c_str()) != 0) return;
  bool opened = OpenBook();
  if (chdir(cwd) != 0) return;
  if (!opened) {
    std::printf("book did not open: %s", BookMessage());
    return;
  }
  std::printf("book: %llu + %llu records\n", (unsigned long long)openingBook.side[Black].count,
              (unsigned long long)openingBook.side[White].count);
  struct Probe {
    const char* name;
    const char* fen;
  } probes[] = {
      {"start position (20 moves, all in the book)", StartFen},
      {"after 1.e4 (20 moves, all in the book)", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -"},
      {"middlegame (out of the book)", "r2q1rk1/pp2bppp/2n1pn2/3p4/3P4/2NBPN2/PP3PPP/R2Q1RK1 w - -"},
  };
  for (const Probe& p : probes) {
    ReadFen(p.fen);
    double first = Seconds();
    Move m = ChooseBookMove();
    first = Seconds() - first;
    const int n = 20000;
    double start = Seconds();
    for (int i = 0; i < n; ++i) m |= ChooseBookMove();
    double each = (Seconds() - start) / n;
    std::printf("ChooseBookMove, %s: first call %.1f us, then %.1f us per call%s\n", p.name, first * 1e6,
                each * 1e6, m ? "" : " (no move)");
  }
  CloseBook();
}

}   // namespace

int main(int argc, char** argv) {
  uint64_t target = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1200000;
  InitTables();
  char pattern[] = "/tmp/zelmot-book-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  std::string dir = pattern;
  std::printf("book road benchmark in %s\n", dir.c_str());

  // A quarter of the input first: peak memory must not grow with the input.
  MeasureRoad(dir, target / 4, false);
  MeasureRoad(dir, target, true);
  MeasureProbe(dir);

  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
