// Search threads: helpers that search the main thread's root alongside it,
// sharing only the transposition table and the pawn cache. Each searches
// its own iterative deepening, skipping some depths so that the threads
// spread over different iterations; the main thread alone keeps the clock,
// reads input, reports and chooses the move, and the helpers stop with it.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "search/search.h"

int searchThreads = 1;

namespace {

constexpr int HelperWindow = 30;   // the main thread's aspiration window
// Helpers look at the stop flag this often (counted moves): a relaxed load
// is cheap, and the main thread waits for them before it plays its move.
constexpr uint32_t HelperPollInterval = 512;

thread_local int helperIndex = 0;   // 0 on every thread but a helper
// The search's node limit over all threads (0: none), as the helper started with it.
thread_local uint64_t helperNodeLimit = 0;

std::atomic<bool> helpersStop{false};
// Each helper's published node count on a cache line of its own, so that
// many helpers publishing at once do not pass one line between them.
struct alignas(64) NodeCount {
  std::atomic<uint64_t> nodes{0};
};
// Slot 0 holds the main thread's count as of its last poll.
NodeCount helperNodes[MaxSearchThreads];
std::vector<std::thread> helpers;
int lastHelperCount = 0;   // helpers of the running or last search

// The main thread's position when the helpers start; written before they
// are created, only read afterwards.
Position startPosition;
int startSide = White;
int startHistoryDepth = 0;
Move startAllowedMoves[MaxMoves];
int startAllowedCount = 0;

// Helper i searches depths in blocks of 1 + i / 4 and skips every other
// block, shifted by i: neighbouring helpers take different iterations.
bool SkipsDepth(int index, int depth) {
  const int block = 1 + std::min(index / 4, 3);
  return ((depth + index) / block) % 2 == 1;
}

// The main thread's iterative deepening without clock, output or log.
void HelperDeepening(int index, int lastDepth) {
  ResetSearchState(HelperPollInterval);
  stopRequested = false;
  ComputeCheckInfo(plyRecords[0].info);

  int alpha = -MateScore, beta = MateScore;
  for (iterationDepth = 2; iterationDepth <= lastDepth; ++iterationDepth) {
    if (SkipsDepth(index, iterationDepth)) continue;
    int s = RootSearch(alpha, beta);
    if (!stopRequested && (s <= alpha || s >= beta)) {
      aspirationState = s <= alpha ? -1 : 1;
      s = RootSearch(-MateScore, MateScore - 1);
      aspirationState = 0;
    }
    if (stopRequested) break;
    alpha = s - HelperWindow;
    beta = s + HelperWindow;
  }
}

// What a helper needs of the shared settings comes as arguments: it may
// start late, when the main thread has already set up its next search.
void HelperMain(int index, int ply, int lastDepth, uint64_t nodeLimit) {
  helperIndex = index;
  helperNodeLimit = nodeLimit;
  SetHelperTableAge(ply);
  std::memcpy(&pos, &startPosition, sizeof pos);
  sideToMove = startSide;
  historyTop = pos.history + startHistoryDepth;
  std::copy(startAllowedMoves, startAllowedMoves + startAllowedCount, allowedRootMoves);
  allowedRootCount = startAllowedCount;
  currentRecord = plyRecords;
  HelperDeepening(index, lastDepth);
  helperNodes[index].nodes.store(movesMade, std::memory_order_relaxed);
}

}   // namespace

bool IsHelperThread() { return helperIndex != 0; }

bool HelperStops() {
  helperNodes[helperIndex].nodes.store(movesMade, std::memory_order_relaxed);
  if (!stopRequested && helpersStop.load(std::memory_order_relaxed)) stopRequested = true;
  // A helper stops itself at the node limit: the main thread, on a busy
  // machine, may poll long after the threads together reached it.
  if (!stopRequested && helperNodeLimit &&
      helperNodes[0].nodes.load(std::memory_order_relaxed) + HelperNodeCount() >= helperNodeLimit)
    stopRequested = true;
  // Once stopped the poll stays due, as on the main thread: every node on
  // the way up sees the stop and returns without storing its cut-short score.
  if (!stopRequested) nextPoll += HelperPollInterval;
  return stopRequested;
}

uint64_t HelperNodeCount() {
  uint64_t total = 0;
  for (int i = 1; i <= lastHelperCount; ++i) total += helperNodes[i].nodes.load(std::memory_order_relaxed);
  return total;
}

uint64_t SearchedNodes() { return movesMade + HelperNodeCount(); }

void PublishMainNodes() { helperNodes[0].nodes.store(movesMade, std::memory_order_relaxed); }

void StartHelpers() {
  if (IsHelperThread()) return;
  WaitForHelpers();
  lastHelperCount = 0;
  if (searchThreads <= 1) return;
  std::memcpy(&startPosition, &pos, sizeof pos);
  startSide = sideToMove;
  startHistoryDepth = HistoryDepth();
  std::copy(allowedRootMoves, allowedRootMoves + allowedRootCount, startAllowedMoves);
  startAllowedCount = allowedRootCount;
  helpersStop.store(false, std::memory_order_relaxed);
  helperNodes[0].nodes.store(0, std::memory_order_relaxed);
  // Helpers may outlive the last search until exit: wait for them before
  // the table's memory goes (registered after it was made, so run before).
  static const bool waitAtExit = std::atexit(WaitForHelpers) == 0;
  (void)waitAtExit;
  lastHelperCount = std::min(searchThreads, MaxSearchThreads) - 1;
  for (int i = 1; i <= lastHelperCount; ++i) {
    helperNodes[i].nodes.store(0, std::memory_order_relaxed);
    helpers.emplace_back(HelperMain, i, gamePly, std::min(maxSearchDepth, 127), maxSearchNodes);
  }
}

void StopHelpers() { helpersStop.store(true, std::memory_order_relaxed); }

void WaitForHelpers() {
  if (IsHelperThread()) return;
  helpersStop.store(true, std::memory_order_relaxed);
  for (std::thread& t : helpers) t.join();
  helpers.clear();
}
