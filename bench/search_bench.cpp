// Search speed: the bench positions searched to their depths from fresh tables.
// Prints per position and in total the node counter (moves made by
// alpha-beta and root nodes), all moves made including quiescence, the time
// and both rates. Usage: search_bench [extra depth]
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "driver/bench.h"
#include "driver/driver.h"
#include "notation/notation.h"

namespace {

struct Totals {
  uint64_t nodes = 0, moves = 0;
  int64_t ms = 0;
};

double PerSecond(uint64_t count, int64_t ms) { return ms > 0 ? count * 1000.0 / ms : 0.0; }

void Report(const char* name, int depth, uint64_t nodes, uint64_t moves, int64_t ms, const char* best) {
  std::printf("%-12s %5d %12" PRIu64 " %12" PRIu64 " %9.3f %10.0f %10.0f  %s\n", name, depth, nodes, moves,
              ms / 1000.0, PerSecond(nodes, ms), PerSecond(moves, ms), best);
}

void Search(const BenchPosition& p, int extraDepth, Totals& totals) {
  const BenchResult r = SearchBenchPosition(p, extraDepth);
  char best[16] = {};
  MoveToText(best, r.best);
  Report(p.name, p.depth + extraDepth, r.nodes, r.moves, r.ms, best);
  totals.nodes += r.nodes;
  totals.moves += r.moves;
  totals.ms += r.ms;
}

}   // namespace

int main(int argc, char** argv) {
  const int extraDepth = argc > 1 ? std::atoi(argv[1]) : 0;
  // The search stops on waiting input; an empty pipe never has any.
  int fds[2];
  if (pipe(fds) == 0) dup2(fds[0], STDIN_FILENO);
  InitTables();
  std::printf("%-12s %5s %12s %12s %9s %10s %10s  %s\n", "position", "depth", "nodes", "all moves", "seconds",
              "nodes/s", "moves/s", "best");
  Totals totals;
  for (int i = 0; i < BenchPositionCount; ++i) Search(BenchPositions[i], extraDepth, totals);
  Report("total", 0, totals.nodes, totals.moves, totals.ms, "");
  return 0;
}
