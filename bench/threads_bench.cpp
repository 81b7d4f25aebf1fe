// Threaded search speed: for five bench positions, the nodes per second of a
// timed search and the time to reach a fixed depth, with one thread and
// with more, each from fresh tables. Every thread's nodes are counted.
// Usage: threads_bench [seconds 10] [depth 12] [threads 2]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "driver/bench.h"
#include "driver/driver.h"
#include "eval/eval.h"
#include "notation/notation.h"

namespace {

struct Run {
  double nodesPerSecond;
  int64_t ms;
};

void FreshSearch(const BenchPosition& p, int threads) {
  SetTableSize(DefaultTableMegabytes);   // first: the last search's helpers are waited for
  PrepareTT();
  InitTables();
  ClearPawnHash();
  ClearHistoryAndKillers();
  ReadFen(p.fen);
  currentRecord = plyRecords;
  searchThreads = threads;
  infiniteSearch = false;
  maxSearchNodes = 0;
  stopRequested = false;
  movesToGo = 1;
}

// Searches on the clock for `seconds`.
Run Timed(const BenchPosition& p, int threads, int seconds) {
  FreshSearch(p, threads);
  engineMode = Thinking;
  maxSearchDepth = 127;
  moveBudgetMs = budgetCeilingMs = seconds * int64_t(1000);
  searchStartMs = NowMs();
  IterativeDeepening();
  const int64_t ms = NowMs() - searchStartMs;
  const double nodes = double(SearchedNodes());   // every thread's moves made
  return Run{ms > 0 ? nodes * 1000.0 / double(ms) : 0.0, ms};
}

// Searches to `depth` without a clock.
Run ToDepth(const BenchPosition& p, int threads, int depth) {
  FreshSearch(p, threads);
  engineMode = Pondering;
  maxSearchDepth = depth;
  moveBudgetMs = int64_t(1) << 40;
  searchStartMs = NowMs();
  IterativeDeepening();
  return Run{0.0, NowMs() - searchStartMs};
}

}   // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int depth = argc > 2 ? std::atoi(argv[2]) : 12;
  const int threads = argc > 3 ? std::atoi(argv[3]) : 2;
  if (seconds < 1 || depth < 2 || depth > 127 || threads < 2 || threads > MaxSearchThreads) {
    std::fprintf(stderr, "usage: threads_bench [seconds >= 1] [depth 2..127] [threads 2..%d]\n",
                 MaxSearchThreads);
    return 2;
  }
  // The search stops on waiting input; an empty pipe never has any.
  int fds[2];
  if (pipe(fds) == 0) dup2(fds[0], STDIN_FILENO);
  std::printf("%-12s %12s %12s %7s %10s %10s %7s\n", "position", "nps 1", "nps N", "ratio", "ms to d 1",
              "ms to d N", "ratio");
  double npsRatios = 0, depthRatios = 0;
  int counted = 0;
  for (int i = 1; i < BenchPositionCount && counted < 5; ++i, ++counted) {
    const BenchPosition& p = BenchPositions[i];
    const Run one = Timed(p, 1, seconds), many = Timed(p, threads, seconds);
    const Run deepOne = ToDepth(p, 1, depth), deepMany = ToDepth(p, threads, depth);
    const double npsRatio = one.nodesPerSecond > 0 ? many.nodesPerSecond / one.nodesPerSecond : 0;
    const double depthRatio = deepMany.ms > 0 ? double(deepOne.ms) / double(deepMany.ms) : 0;
    std::printf("%-12s %12.0f %12.0f %7.2f %10lld %10lld %7.2f\n", p.name, one.nodesPerSecond,
                many.nodesPerSecond, npsRatio, (long long)deepOne.ms, (long long)deepMany.ms, depthRatio);
    std::fflush(stdout);
    npsRatios += npsRatio;
    depthRatios += depthRatio;
  }
  std::printf("threads %d: mean nps ratio %.2f, mean time-to-depth speed-up %.2f\n", threads,
              npsRatios / counted, depthRatios / counted);
  return 0;
}
