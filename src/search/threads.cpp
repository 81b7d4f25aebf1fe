// Search threads: helpers that search the main thread's root alongside it,
// sharing only the transposition table and the pawn cache. Each searches
// its own iterative deepening, skipping some depths so that the threads
// spread over different iterations, and defers moves another thread is
// searching already. The helpers are created once and parked between
// searches; the main thread alone keeps the clock, reads input and reports,
// and at the end takes the answer of the thread that saw furthest.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "search/search.h"

int searchThreads = 1;
thread_local bool threadedSearch = false;
std::atomic<uint64_t> busyKeys[BusySlots];

namespace {

constexpr int HelperWindow = 30;   // the main thread's aspiration window
// Helpers look at the stop flag this often (counted moves): a relaxed load
// is cheap, and the main thread waits for them before it plays its move.
constexpr uint32_t HelperPollInterval = 512;

thread_local int helperIndex = 0;   // 0 on every thread but a helper

std::atomic<bool> helpersStop{false};
// A helper finished the deepest iteration asked for: the main thread's
// answer can be no deeper, so it stops.
std::atomic<bool> lastDepthReached{false};
// Each helper's published node count on a cache line of its own, so that
// many helpers publishing at once do not pass one line between them.
struct alignas(64) NodeCount {
  std::atomic<uint64_t> nodes{0};
};
// Slot 0 holds the main thread's count as of its last poll.
NodeCount helperNodes[MaxSearchThreads];
int lastHelperCount = 0;   // helpers of the running or last search

// A helper's last finished iteration: its depth and its line.
struct HelperResult {
  std::mutex lock;
  int depth = 0;   // 0: none yet in this search
  RootLine line;
};
HelperResult helperResults[MaxSearchThreads];

// What the helpers search: the main thread's position and settings when it
// started them. Written only while every helper is parked.
struct SearchStart {
  Position position;
  int side = White;
  int historyDepth = 0;
  Move allowedMoves[MaxMoves];
  int allowedCount = 0;
  int ply = 0;
  int lastDepth = 127;
  uint64_t nodeLimit = 0;   // the search's node limit over all threads (0: none)
};
SearchStart start;

// The pool: helper threads made once, parked on `wake` between searches.
std::mutex poolLock;
std::condition_variable wake, finished;
std::vector<std::thread>* workers = new std::vector<std::thread>;   // joined at exit, never freed
uint64_t generation = 0;                                            // one per search the helpers take part in
int activeHelpers = 0;    // helpers 1..activeHelpers search this generation
int runningHelpers = 0;   // of those, the ones not yet back in the pool
bool shuttingDown = false;

// Helper i searches depths in blocks of 1 + i / 4 and skips every other
// block, shifted by i: neighbouring helpers take different iterations.
bool SkipsDepth(int index, int depth) {
  const int block = 1 + std::min(index / 4, 3);
  return ((depth + index) / block) % 2 == 1;
}

// Makes the finished iteration's line the helper's answer.
void Publish(int index, int score) {
  RootLine line;
  WalkRootLine(MoveStack[0].move, score, BoundExact, line);
  if (line.length == 0) return;
  HelperResult& r = helperResults[index];
  const std::lock_guard<std::mutex> hold(r.lock);
  r.depth = iterationDepth;
  r.line = line;
}

// The main thread's iterative deepening without clock, output or log.
void HelperDeepening(int index, int lastDepth) {
  ResetSearchState(HelperPollInterval);
  stopRequested = false;
  ComputeCheckInfo(plyRecords[0].info);

  int alpha = -MateScore, beta = MateScore;
  for (iterationDepth = 2; iterationDepth <= lastDepth; ++iterationDepth) {
    // The last depth is never skipped: a helper would idle while the main thread searches it.
    if (iterationDepth < lastDepth && SkipsDepth(index, iterationDepth)) continue;
    int s = RootSearch(alpha, beta);
    if (!stopRequested && (s <= alpha || s >= beta)) {
      aspirationState = s <= alpha ? -1 : 1;
      s = RootSearch(-MateScore, MateScore - 1);
      aspirationState = 0;
    }
    if (stopRequested) break;
    Publish(index, s);
    if (iterationDepth == lastDepth) lastDepthReached.store(true, std::memory_order_relaxed);
    alpha = s - HelperWindow;
    beta = s + HelperWindow;
  }
}

// One search of a helper, from the start the main thread left.
void HelperSearch(int index) {
  SetHelperTableAge(start.ply);
  std::memcpy(&pos, &start.position, sizeof pos);
  sideToMove = start.side;
  historyTop = pos.history + start.historyDepth;
  std::copy(start.allowedMoves, start.allowedMoves + start.allowedCount, allowedRootMoves);
  allowedRootCount = start.allowedCount;
  currentRecord = plyRecords;
  threadedSearch = true;
  // Each search starts from empty ordering tables, as the main thread's
  // does after a game move.
  ClearHistoryAndKillers();
  HelperDeepening(index, start.lastDepth);
  helperNodes[index].nodes.store(movesMade, std::memory_order_relaxed);
}

// A pool thread: waits for a search it takes part in, searches, reports
// back, until the program ends.
void HelperThread(int index) {
  helperIndex = index;
  uint64_t seen = 0;
  std::unique_lock<std::mutex> hold(poolLock);
  for (;;) {
    wake.wait(hold, [&seen] { return shuttingDown || generation != seen; });
    if (shuttingDown) return;
    seen = generation;
    if (index > activeHelpers) continue;
    hold.unlock();
    HelperSearch(index);
    hold.lock();
    if (--runningHelpers == 0) finished.notify_all();
  }
}

// At exit: the helpers must be gone before the table's memory goes.
void ShutDownPool() {
  WaitForHelpers();
  {
    const std::lock_guard<std::mutex> hold(poolLock);
    shuttingDown = true;
  }
  wake.notify_all();
  for (std::thread& t : *workers) t.join();
  workers->clear();
}

// Makes pool threads up to `count` helpers; returns how many there are,
// fewer when the system will not make more.
int GrowPool(int count) {
  // Registered after the table was made, so run before it goes.
  static const bool joinAtExit = std::atexit(ShutDownPool) == 0;
  (void)joinAtExit;
  try {
    while (int(workers->size()) < count) workers->emplace_back(HelperThread, int(workers->size()) + 1);
  } catch (const std::system_error&) {
    // Search with the helpers there are.
  }
  return std::min(count, int(workers->size()));
}

void SaveStart() {
  std::memcpy(&start.position, &pos, sizeof pos);
  start.side = sideToMove;
  start.historyDepth = HistoryDepth();
  std::copy(allowedRootMoves, allowedRootMoves + allowedRootCount, start.allowedMoves);
  start.allowedCount = allowedRootCount;
  start.ply = gamePly;
  start.lastDepth = std::min(maxSearchDepth, 127);
  start.nodeLimit = maxSearchNodes;
}

}   // namespace

bool IsHelperThread() { return helperIndex != 0; }

int SetSearchThreads(int64_t asked) {
  searchThreads = int(std::clamp<int64_t>(asked, 1, MaxSearchThreads));
  return 1 + GrowPool(searchThreads - 1);
}

int SearchThreadIndex() { return helperIndex; }

bool HelperStops() {
  helperNodes[helperIndex].nodes.store(movesMade, std::memory_order_relaxed);
  if (!stopRequested && helpersStop.load(std::memory_order_relaxed)) stopRequested = true;
  // A helper stops itself at the node limit: the main thread, on a busy
  // machine, may poll long after the threads together reached it.
  if (!stopRequested && start.nodeLimit &&
      helperNodes[0].nodes.load(std::memory_order_relaxed) + HelperNodeCount() >= start.nodeLimit)
    stopRequested = true;
  // Once stopped the poll stays due, as on the main thread: every node on
  // the way up sees the stop and returns without storing its cut-short score.
  if (!stopRequested) nextPoll += HelperPollInterval;
  return stopRequested;
}

bool HelperReachedLastDepth() { return lastDepthReached.load(std::memory_order_relaxed); }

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
  threadedSearch = false;
  lastDepthReached.store(false, std::memory_order_relaxed);
  if (searchThreads <= 1) return;
  int count = std::min(searchThreads, MaxSearchThreads) - 1;
  SaveStart();
  for (int i = 1; i <= count; ++i) {
    helperNodes[i].nodes.store(0, std::memory_order_relaxed);
    const std::lock_guard<std::mutex> hold(helperResults[i].lock);
    helperResults[i].depth = 0;
  }
  helpersStop.store(false, std::memory_order_relaxed);
  helperNodes[0].nodes.store(0, std::memory_order_relaxed);
  count = GrowPool(count);
  lastHelperCount = count;
  threadedSearch = count > 0;
  {
    const std::lock_guard<std::mutex> hold(poolLock);
    activeHelpers = count;
    runningHelpers = count;
    ++generation;
  }
  wake.notify_all();
}

void StopHelpers() {
  helpersStop.store(true, std::memory_order_relaxed);
  threadedSearch = false;
}

void WaitForHelpers() {
  if (IsHelperThread()) return;
  helpersStop.store(true, std::memory_order_relaxed);
  std::unique_lock<std::mutex> hold(poolLock);
  finished.wait(hold, [] { return runningHelpers == 0; });
}

bool BestHelperLine(int depth, int score, int& bestDepth, RootLine& line) {
  bool found = false;
  for (int i = 1; i <= lastHelperCount; ++i) {
    HelperResult& r = helperResults[i];
    const std::lock_guard<std::mutex> hold(r.lock);
    if (r.depth == 0) continue;
    if (r.depth > depth || (r.depth == depth && r.line.score > score)) {
      depth = r.depth;
      score = r.line.score;
      bestDepth = r.depth;
      line = r.line;
      found = true;
    }
  }
  return found;
}
