// The bench command: the signature search, in the format match tools read.
#include "driver/bench.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "board/board.h"
#include "driver/driver.h"
#include "notation/notation.h"
#include "search/search.h"
#include "system/system.h"

const BenchPosition BenchPositions[] = {
    {"test", "6k1/2p1P1p1/2p4p/7q/2PPQ3/5R2/4K3/r7 b - -", 11},
    {"start", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -", 9},
    {"kiwipete", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -", 8},
    {"italian", "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - -", 8},
    {"dragon", "r1bq1rk1/pp2ppbp/2np1np1/8/3NP3/2N1BP2/PPPQ2PP/R3KB1R w KQ -", 9},
    {"rook ending", "8/pp3k2/2p1rpp1/4p2p/P3P2P/1P3PP1/2R3K1/8 w - -", 12},
};
const int BenchPositionCount = int(sizeof BenchPositions / sizeof BenchPositions[0]);

namespace {

// The start-up table (a table resized by the interface would give other
// trees), its memory brought in before a search is timed.
void PrepareTableForBench() {
  if (ttLayout.bucketMask != uint64_t(TTBuckets) - 1) SetTableSize(DefaultTableMegabytes);
  PrepareTT();
}

}   // namespace

BenchResult SearchBenchPosition(const BenchPosition& p, int extraDepth) {
  InitTables();
  PrepareTableForBench();
  ReadFen(p.fen);
  currentRecord = plyRecords;
  SearchLimits limits;
  limits.depth = p.depth + extraDepth;
  limits.book = false;
  const int64_t start = NowMs();
  const SearchAnswer answer = StartSearch(limits);
  return BenchResult{nodeCount, movesMade, NowMs() - start, answer.move};
}

int RunBench(int argc, char** argv) {
  const int extraDepth = argc > 0 ? std::atoi(argv[0]) : 0;
  if (extraDepth < 0 || extraDepth > 20) {
    std::fprintf(stderr, "usage: zelmot bench [extra depth 0..20]\n");
    return 2;
  }
  // The search stops on waiting input; an empty pipe whose writer stays
  // open never has any, whatever stdin the caller gave.
  int fds[2];
  if (pipe(fds) == 0) dup2(fds[0], STDIN_FILENO);
  uint64_t moves = 0;
  int64_t ms = 0;
  for (int i = 0; i < BenchPositionCount; ++i) {
    const BenchPosition& p = BenchPositions[i];
    const BenchResult r = SearchBenchPosition(p, extraDepth);
    char best[16] = {};
    MoveToText(best, r.best);
    std::printf("%-12s depth %2d  %10" PRIu64 " nodes  %s\n", p.name, p.depth + extraDepth, r.moves, best);
    moves += r.moves;
    ms += r.ms;
  }
  const uint64_t nps = ms > 0 ? moves * 1000 / uint64_t(ms) : moves * 1000;
  std::printf("%" PRIu64 " nodes %" PRIu64 " nps\n", moves, nps);
  std::fflush(stdout);
  return 0;
}
