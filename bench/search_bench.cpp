// Search speed: fixed positions searched to fixed depths from a fresh table.
// Prints per position and in total the node counter (moves made by
// alpha-beta and root nodes), all moves made including quiescence, the time
// and both rates. Usage: search_bench [extra depth]
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "driver/driver.h"
#include "notation/notation.h"

namespace {

struct BenchPosition {
  const char* name;
  const char* fen;
  int depth;
};

constexpr BenchPosition Positions[] = {
    {"test", "6k1/2p1P1p1/2p4p/7q/2PPQ3/5R2/4K3/r7 b - -", 11},
    {"start", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -", 9},
    {"kiwipete", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -", 8},
    {"italian", "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - -", 8},
    {"dragon", "r1bq1rk1/pp2ppbp/2np1np1/8/3NP3/2N1BP2/PPPQ2PP/R3KB1R w KQ -", 9},
    {"rook ending", "8/pp3k2/2p1rpp1/4p2p/P3P2P/1P3PP1/2R3K1/8 w - -", 12},
};

struct Totals {
  uint64_t nodes = 0, moves = 0;
  int64_t ms = 0;
};

double PerSecond(uint64_t count, int64_t ms) { return ms > 0 ? count * 1000.0 / ms : 0.0; }

void Report(const char* name, int depth, uint64_t nodes, uint64_t moves, int64_t ms, const char* best) {
  std::printf("%-12s %5d %12" PRIu64 " %12" PRIu64 " %9.3f %10.0f %10.0f  %s\n", name, depth, nodes,
              moves, ms / 1000.0, PerSecond(nodes, ms), PerSecond(moves, ms), best);
}

void Search(const BenchPosition& p, int extraDepth, Totals& totals) {
  ReadFen(p.fen);
  currentRecord = plyRecords;
  engineMode = Pondering;   // no clock, no thinking lines
  maxSearchDepth = p.depth + extraDepth;
  stopRequested = false;
  searchStartMs = NowMs();
  moveBudgetMs = int64_t(1) << 40;
  const int64_t start = NowMs();
  IterativeDeepening();
  const int64_t ms = NowMs() - start;
  char best[16] = {};
  MoveToText(best, bestMove);
  Report(p.name, maxSearchDepth, nodeCount, movesMade, ms, best);
  totals.nodes += nodeCount;
  totals.moves += movesMade;
  totals.ms += ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int extraDepth = argc > 1 ? std::atoi(argv[1]) : 0;
  // The search stops on waiting input; an empty pipe never has any.
  int fds[2];
  if (pipe(fds) == 0) dup2(fds[0], STDIN_FILENO);
  InitTables();
  std::printf("%-12s %5s %12s %12s %9s %10s %10s  %s\n", "position", "depth", "nodes", "all moves",
              "seconds", "nodes/s", "moves/s", "best");
  Totals totals;
  for (const BenchPosition& p : Positions) Search(p, extraDepth, totals);
  Report("total", 0, totals.nodes, totals.moves, totals.ms, "");
  return 0;
}
