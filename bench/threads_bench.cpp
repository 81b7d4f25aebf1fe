// Threaded search speed: the time to reach fixed depths with each thread
// count on the bench positions and fourteen middlegames (medians of
// repeated runs, each from fresh tables), the main thread's own moves made
// (fewer with helpers: they did part of its work) and, on request, the
// nodes per second of timed searches with their ratio to one thread's. Built once more as threads_stats,
// with the search counting where each thread's table stores go.
// Usage: threads_bench [--depth 12,14] [--threads 1,2] [--repeat 3]
//                      [--positions 20] [--nps SECONDS]
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/bench.h"
#include "driver/driver.h"
#include "eval/eval.h"
#include "notation/notation.h"

namespace {

// Pairs a label, printed in the first column of every table, with a FEN that FreshSearch reads.
struct Middlegame {
  const char* name;
  const char* fen;
};
// These follow the bench positions in the list Positions builds, so a --positions count no larger
// than BenchPositionCount never reaches them.
constexpr Middlegame Middlegames[] = {
    {"two knights", "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq -"},
    {"sicilian", "rnbqkb1r/pp2pppp/3p1n2/8/3NP3/2N5/PPP2PPP/R1BQKB1R b KQkq -"},
    {"giuoco", "r1bq1rk1/ppp2ppp/2np1n2/2b1p3/2B1P3/2PP1N2/PP3PPP/RNBQ1RK1 w - -"},
    {"qgd", "rnbq1rk1/ppp1bppp/4pn2/3p4/2PP4/2N2N2/PP2PPPP/R1BQKB1R w KQ -"},
    {"tarrasch", "r2q1rk1/pp2bppp/2n1pn2/3p4/3P4/2NBPN2/PP3PPP/R2Q1RK1 w - -"},
    {"carlsbad", "r1bqr1k1/pp1nbppp/2p2n2/3p2B1/3P4/2NBP3/PPQ1NPPP/R3K2R w KQ -"},
    {"hanging", "2rq1rk1/pb2bppp/1pn1pn2/2pp4/3P4/1PN1PN2/PBQ1BPPP/2RR2K1 w - -"},
    {"chigorin", "r1b2rk1/2q1bppp/p2p1n2/np2p3/3PP3/5N1P/PPBN1PP1/R1BQR1K1 b - -"},
    {"kings indian", "r1bq1rk1/pppnppbp/3p1np1/8/2PPP3/2N2N2/PP2BPPP/R1BQK2R w KQ -"},
    {"french", "r1bqkb1r/pp1n1ppp/2n1p3/2ppP3/3P4/2PB4/PP1N1PPP/R1BQK1NR w KQkq -"},
    {"minor ending", "2r3k1/pp3ppp/2n1b3/3p4/3P4/2NB4/PP3PPP/2R3K1 w - -"},
    {"slav", "rn1qkb1r/pp2pppp/2p2n2/5b2/P1pP4/2N2N2/1P2PPPP/R1BQKB1R w KQkq -"},
    {"caro", "r2qkbnr/pp1npppp/2p3b1/8/3P3P/6N1/PPP2PP1/R1BQKBNR w KQkq -"},
    {"maroczy", "r4rk1/pp1qppbp/2np1np1/8/2PNP1b1/2N1B3/PP2BPPP/R2Q1RK1 w - -"},
};
// Counted from the array's size, so a new entry lengthens the default list and raises the upper
// bound that ParseOptions accepts for --positions.
constexpr int MiddlegameCount = int(sizeof Middlegames / sizeof Middlegames[0]);

struct Options {
  std::vector<int> depths{12, 14};
  std::vector<int> threads{1, 2};
  int repeat = 3;
  int positions = BenchPositionCount + MiddlegameCount;
  // Zero selects the time-to-depth tables, one per entry in depths; any positive value runs only
  // the timed nodes-per-second pass instead, and depths and repeat are then unused.
  int npsSeconds = 0;
};

// One search's outcome; TimeToDepth and NodesPerSecond take medians or ratios of these.
struct Run {
  double ms;
  double mainMoves;   // moves made by the main thread alone
  double allMoves;    // by every thread
};

// Puts the table size, transposition, pawn and history tables, the position and the stop and limit
// globals back to the same state before every run, so no run gains from an earlier one; ToDepth
// and Timed set mode, depth and budget afterwards.
void FreshSearch(const char* fen, int threads) {
  SetTableSize(DefaultTableMegabytes);   // first: the last search's helpers are waited for
  PrepareTT();
  InitTables();
  ClearPawnHash();
  ClearHistoryAndKillers();
  ReadFen(fen);
  currentRecord = plyRecords;
  searchThreads = threads;
  infiniteSearch = false;
  maxSearchNodes = 0;
  stopRequested = false;
  movesToGo = 1;
  ZELMOT_STATS(ResetThreadStats());
}

// The time is taken before the helpers are waited for, so their winding down is not counted;
// mainMoves comes from movesMade and allMoves from SearchedNodes().
Run Finish(int64_t start) {
  const int64_t ms = NowMs() - start;
  WaitForHelpers();   // so that their counts are final
  return Run{double(ms), double(movesMade), double(SearchedNodes())};
}

// Searches to `depth` without a clock: done when any thread has finished it.
Run ToDepth(const char* fen, int threads, int depth) {
  FreshSearch(fen, threads);
  engineMode = Pondering;
  maxSearchDepth = depth;
  // A budget of 2^40 ms is far longer than any run, so only maxSearchDepth ends the search.
  moveBudgetMs = int64_t(1) << 40;
  searchStartMs = NowMs();
  IterativeDeepening();
  return Finish(searchStartMs);
}

// Searches on the clock for `seconds`.
Run Timed(const char* fen, int threads, int seconds) {
  FreshSearch(fen, threads);
  engineMode = Thinking;
  // 127 is the deepest ParseOptions allows, so in practice the clock ends this search.
  maxSearchDepth = 127;
  // Budget and ceiling are both the full time: 10 seconds gives 10000 ms for each.
  moveBudgetMs = budgetCeilingMs = seconds * int64_t(1000);
  searchStartMs = NowMs();
  IterativeDeepening();
  return Finish(searchStartMs);
}

// Works on a copy, so the caller's order is kept; empty gives 0, and an even count averages the
// middle pair, so {3,1,4,2} gives (2+3)/2 = 2.5.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Reads comma-separated integers: "12,14" gives {12,14} and a trailing comma is ignored, while
// "12x" or "a,3" gives an empty list, which ParseOptions rejects.
std::vector<int> ParseList(const char* text) {
  std::vector<int> out;
  for (const char* p = text; *p;) {
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    if (end == p) return {};
    out.push_back(int(v));
    p = *end == ',' ? end + 1 : end;
    if (*end && *end != ',') return {};
  }
  return out;
}

// Reads flag and value pairs, where a later repeat of a flag overrides an earlier one; a flag
// without a value or an unknown flag fails, and so does any value outside the ranges checked
// below.
bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return false;
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--depth") o.depths = ParseList(value);
    else if (flag == "--threads") o.threads = ParseList(value);
    else if (flag == "--repeat") o.repeat = std::atoi(value);
    else if (flag == "--positions") o.positions = std::atoi(value);
    else if (flag == "--nps") o.npsSeconds = std::atoi(value);
    else return false;
  }
  const int total = BenchPositionCount + MiddlegameCount;
  for (int d : o.depths)
    if (d < 2 || d > 127) return false;
  for (int t : o.threads)
    if (t < 1 || t > MaxSearchThreads) return false;
  return !o.depths.empty() && !o.threads.empty() && o.repeat >= 1 && o.positions >= 1 &&
         o.positions <= total && o.npsSeconds >= 0;
}

// One merged entry for both sources, the bench positions and Middlegames.
struct Position20 {
  const char* name;
  const char* fen;
};

// Bench positions first, then middlegames, cut to count; ParseOptions keeps count within 1..total,
// so the resize only shortens the list.
std::vector<Position20> Positions(int count) {
  std::vector<Position20> out;
  for (int i = 0; i < BenchPositionCount; ++i) out.push_back({BenchPositions[i].name, BenchPositions[i].fen});
  for (const Middlegame& m : Middlegames) out.push_back({m.name, m.fen});
  out.resize(size_t(count));
  return out;
}

#ifdef ZELMOT_THREAD_STATS
// Totals of the helpers' and of the main thread's table counters.
struct Shares {
  // Slot 0 holds the main thread's counters and slot 1 the sum over all helpers, since thread 0
  // maps to k 0 and every other thread to k 1.
  double stores[2] = {}, duplicated[2] = {}, evicted[2] = {}, deferred[2] = {};
  void Add(int threads) {
    for (int i = 0; i < threads; ++i) {
      const ThreadStats s = ThreadStatsOf(i);
      const int k = i ? 1 : 0;
      stores[k] += double(s.stores);
      duplicated[k] += double(s.duplicated);
      evicted[k] += double(s.evicted);
      deferred[k] += double(s.deferred);
    }
  }
  // Percentages are of that group's own stores; a group with no stores is skipped, so a one-thread
  // run prints no helpers line.
  void Print(int threads) const {
    for (int k = 0; k < 2; ++k) {
      if (stores[k] == 0) continue;
      std::printf(
          "  threads %d %-7s stores %.0f: duplicated %.1f%%, evicted another thread's %.1f%%, deferred "
          "moves %.0f\n",
          threads, k ? "helpers" : "main", stores[k], 100 * duplicated[k] / stores[k],
          100 * evicted[k] / stores[k], deferred[k]);
    }
  }
};
#endif

// For each position and thread count, runs repeat searches to depth, prints the median time and
// main-thread moves, and keeps sums of those medians for the summary lines.
void TimeToDepth(const Options& o, int depth) {
  const std::vector<Position20> positions = Positions(o.positions);
  std::printf("depth %d, median of %d runs: ms and main thread's moves made per thread count\n", depth,
              o.repeat);
  std::printf("%-14s", "position");
  for (int t : o.threads) std::printf(" %9s%-3d %12s%-3d", "ms ", t, "main ", t);
  std::printf("\n");
  const size_t n = o.threads.size();
  std::vector<std::vector<double>> speedUps(n);
  std::vector<double> mainSum(n, 0), allSum(n, 0), msSum(n, 0);
#ifdef ZELMOT_THREAD_STATS
  std::vector<Shares> shares(n);
#endif
  for (const Position20& p : positions) {
    std::printf("%-14s", p.name);
    std::vector<double> ms(n), main(n);
    for (size_t k = 0; k < n; ++k) {
      std::vector<double> times, moves, all;
      for (int r = 0; r < o.repeat; ++r) {
        const Run run = ToDepth(p.fen, o.threads[k], depth);
        times.push_back(run.ms);
        moves.push_back(run.mainMoves);
        all.push_back(run.allMoves);
        ZELMOT_STATS(shares[k].Add(o.threads[k]));
      }
      ms[k] = Median(times);
      main[k] = Median(moves);
      msSum[k] += ms[k];
      mainSum[k] += main[k];
      allSum[k] += Median(all);
      std::printf(" %12.0f %15.0f", ms[k], main[k]);
      std::fflush(stdout);
    }
    for (size_t k = 0; k < n; ++k)
      speedUps[k].push_back(ms[k] > 0 ? std::max(ms[0], 1.0) / std::max(ms[k], 1.0) : 0);
    std::printf("\n");
  }
  // Begins at 1 because the first count is the baseline; the geometric mean is exp of the mean log
  // speed-up, and the total-time ratio divides summed medians, so long positions weigh more there.
  for (size_t k = 1; k < n; ++k) {
    double logSum = 0;
    for (double s : speedUps[k]) logSum += std::log(s);
    std::printf(
        "depth %d threads %d against %d: median speed-up %.2f, geometric mean %.2f, total time %.2f, "
        "main thread's moves %.2f of %d's, every thread's %.2f\n",
        depth, o.threads[k], o.threads[0], Median(speedUps[k]), std::exp(logSum / double(speedUps[k].size())),
        msSum[0] / std::max(msSum[k], 1.0), mainSum[k] / std::max(mainSum[0], 1.0), o.threads[0],
        allSum[k] / std::max(allSum[0], 1.0));
  }
#ifdef ZELMOT_THREAD_STATS
  for (size_t k = 0; k < n; ++k) shares[k].Print(o.threads[k]);
#endif
  std::fflush(stdout);
}

// Nodes per second with each thread count, and their ratio to the first
// count's: a second core that does not pay shows here, not only in a match.
void NodesPerSecond(const Options& o) {
  const std::vector<Position20> positions = Positions(o.positions);
  const size_t n = o.threads.size();
  std::printf("nodes per second over %d s, every thread's moves made\n%-14s", o.npsSeconds, "position");
  for (int t : o.threads) std::printf(" %10s%-3d", "nps ", t);
  for (size_t k = 1; k < n; ++k) std::printf("  %d:%-3d", o.threads[k], o.threads[0]);
  std::printf("\n");
  std::vector<std::vector<double>> ratios(n);
  for (const Position20& p : positions) {
    std::printf("%-14s", p.name);
    std::vector<double> nps(n);
    for (size_t k = 0; k < n; ++k) {
      const Run r = Timed(p.fen, o.threads[k], o.npsSeconds);
      // A run that reports 0 ms gives a rate of 0 rather than dividing by zero.
      nps[k] = r.ms > 0 ? r.allMoves * 1000 / r.ms : 0;
      std::printf(" %13.0f", nps[k]);
      std::fflush(stdout);
    }
    for (size_t k = 1; k < n; ++k) {
      // A zero baseline gives a ratio of 0, which then pulls down the lowest ratio printed below.
      ratios[k].push_back(nps[0] > 0 ? nps[k] / nps[0] : 0);
      std::printf("  %5.2f", ratios[k].back());
    }
    std::printf("\n");
  }
  for (size_t k = 1; k < n; ++k)
    std::printf("nps threads %d against %d: median ratio %.2f, lowest %.2f\n", o.threads[k], o.threads[0],
                Median(ratios[k]), *std::min_element(ratios[k].begin(), ratios[k].end()));
}

}   // namespace

// Invalid options print the usage, with the real position count, and exit with status 2.
int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: threads_bench [--depth D,...] [--threads N,...] [--repeat R] [--positions 1..%d] "
                 "[--nps SECONDS]\n",
                 BenchPositionCount + MiddlegameCount);
    return 2;
  }
  // The search stops on waiting input; an empty pipe never has any.
  int fds[2];
  if (pipe(fds) == 0) dup2(fds[0], STDIN_FILENO);
  // Either the timed pass or the depth tables run, never both.
  if (o.npsSeconds > 0) NodesPerSecond(o);
  else
    for (int d : o.depths) TimeToDepth(o, d);
  return 0;
}
