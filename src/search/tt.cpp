// Transposition table: two halves (one per side to move) of 2^20 buckets of
// three entries, with a depth-and-age replacement rule; shared by the
// search threads without locks.
#include <cstring>
#include <utility>
#include <vector>

#include "search/search.h"
#include "system/system.h"

namespace {

// The table's memory: one zeroed block for both halves, on huge pages
// where the system has them.
class Block {
 public:
  explicit Block(uint64_t buckets)
      : bytes_(2 * buckets * TTBucketBytes), data_(static_cast<TTEntry*>(AllocateLargeBlock(bytes_))) {}
  Block(const Block&) = delete;
  Block& operator=(Block&& other) noexcept {
    std::swap(bytes_, other.bytes_);
    std::swap(data_, other.data_);
    return *this;
  }
  ~Block() { FreeLargeBlock(data_, bytes_); }
  TTEntry* get() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  uint64_t bytes_ = 0;
  TTEntry* data_ = nullptr;
};

Block tableMemory(TTBuckets);

}   // namespace

TableLayout ttLayout = {{reinterpret_cast<TTEntry (*)[3]>(tableMemory.get()),
                         reinterpret_cast<TTEntry (*)[3]>(tableMemory.get()) + TTBuckets},
                        TTBuckets - 1};

namespace {

constexpr uint32_t MatchMask = 0xFFF00000;   // low-half bits above the index
constexpr int MinStoredScore = -StoredScoreBias;

inline uint32_t KeyLow() { return uint32_t(pos.key); }
inline uint32_t KeyHigh() { return uint32_t(pos.key >> 32); }

inline TTEntry* Bucket() { return ttLayout.halves[sideToMove][KeyLow() & ttLayout.bucketMask]; }

// The game ply that ages entries. A helper reads its own copy (see
// SetHelperTableAge): it may still be winding down while the main thread
// already plays on and changes gamePly.
thread_local const int* tableAge = &gamePly;
thread_local int helperTableAge = 0;

// The one intended race between search threads: the shared table's words
// are read and written as relaxed atomics, and a torn entry fails Matches.
inline uint32_t Load(const uint32_t& word) { return __atomic_load_n(&word, __ATOMIC_RELAXED); }
inline void Store(uint32_t& word, uint32_t value) { __atomic_store_n(&word, value, __ATOMIC_RELAXED); }

inline TTEntry LoadEntry(const TTEntry& e) { return TTEntry{Load(e.word0), Load(e.word1), Load(e.word2)}; }
inline void StoreEntry(TTEntry& e, const TTEntry& value) {
  Store(e.word0, value.word0);
  Store(e.word1, value.word1);
  Store(e.word2, value.word2);
}

// The high key half as stored: the move and word2 folded in.
inline uint32_t Folded(uint32_t high, uint32_t word0, uint32_t word2) {
  return high ^ (word0 & 0xFFFF) ^ word2;
}

inline bool Matches(const TTEntry& e, uint32_t low, uint32_t high) {
  return ((e.word0 ^ low) & MatchMask) == 0 && e.word1 == Folded(high, e.word0, e.word2);
}

thread_local TTEntry probed;   // the thread's copy of its last hit

// Plies since the slot was stored. The age keeps only 9 bits, so the gap is
// taken modulo 512: past game ply 511 the entries of the running search
// still count as fresh instead of all looking 512 plies old.
inline int AgeGap(const TTEntry& e) {
  int gap = *tableAge - int((e.word2 >> 9) & 511);
  return gap >= 0 ? gap & 511 : gap;
}

// The slot gives way to an entry of this depth and bound.
inline bool SlotLoses(const TTEntry& e, int depth, int bound) {
  int v = int16_t(AgeGap(e) + depth - EntryDepth(&e));
  return v > 0 || (v == 0 && EntryBound(&e) > bound);
}

// The same position's entry gives way to a deeper one, or to a better
// bound at the same depth.
inline bool Improves(const TTEntry& e, int depth, int bound) {
  const int d = EntryDepth(&e);
  return depth > d || (depth == d && EntryBound(&e) > bound);
}

#ifdef ZELMOT_THREAD_STATS
// Which thread wrote each slot (index + 1; 0: none), beside the table.
std::vector<uint8_t> writers;
struct alignas(64) Counters {
  std::atomic<uint64_t> stores{0}, duplicated{0}, evicted{0}, deferred{0};
};
Counters counters[MaxSearchThreads];

uint8_t& WriterOf(const TTEntry* b, int slot) {
  return writers[size_t(b - ttLayout.halves[0][0]) + size_t(slot)];
}
uint8_t Writer(const TTEntry* b, int slot) { return __atomic_load_n(&WriterOf(b, slot), __ATOMIC_RELAXED); }
void SetWriter(const TTEntry* b, int slot, uint8_t w) {
  __atomic_store_n(&WriterOf(b, slot), w, __ATOMIC_RELAXED);
}
uint8_t Me() { return uint8_t(SearchThreadIndex() + 1); }

// Another thread's entry of this search is about to go.
void CountEviction(const TTEntry* b, int slot) {
  const TTEntry e = LoadEntry(b[slot]);
  const uint8_t w = Writer(b, slot);
  if ((e.word0 | e.word1 | e.word2) && AgeGap(e) == 0 && w && w != Me())
    counters[SearchThreadIndex()].evicted.fetch_add(1, std::memory_order_relaxed);
}

void CountStore(const TTEntry* b, uint32_t low, uint32_t high, int depth) {
  Counters& c = counters[SearchThreadIndex()];
  c.stores.fetch_add(1, std::memory_order_relaxed);
  for (int i = 0; i < 3; ++i) {
    const TTEntry e = LoadEntry(b[i]);
    const uint8_t w = Writer(b, i);
    if (Matches(e, low, high) && AgeGap(e) == 0 && w && w != Me() && EntryDepth(&e) >= depth) {
      c.duplicated.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
}
#endif

inline void StoreSlot(TTEntry* b, int slot, const TTEntry& fresh) {
  ZELMOT_STATS(CountEviction(b, slot));
  ZELMOT_STATS(SetWriter(b, slot, Me()));
  StoreEntry(b[slot], fresh);
}

// Slot 0 moves down to slot 1 to make room.
inline void ShiftSlot0(TTEntry* b, const TTEntry& first) {
  ZELMOT_STATS(CountEviction(b, 1));
  ZELMOT_STATS(SetWriter(b, 1, Writer(b, 0)));
  StoreEntry(b[1], first);
}

}   // namespace

#ifdef ZELMOT_THREAD_STATS
ThreadStats ThreadStatsOf(int index) {
  const Counters& c = counters[index];
  return ThreadStats{c.stores.load(), c.duplicated.load(), c.evicted.load(), c.deferred.load()};
}
void ResetThreadStats() {
  writers.assign(size_t(2 * (ttLayout.bucketMask + 1) * 3), 0);
  for (Counters& c : counters) c.stores = c.duplicated = c.evicted = c.deferred = 0;
}
void CountDeferred() { counters[SearchThreadIndex()].deferred.fetch_add(1, std::memory_order_relaxed); }
#endif

const TTEntry* ProbeTT() {
  const uint32_t low = KeyLow(), high = KeyHigh();
  const TTEntry* b = Bucket();
  for (int i = 0; i < 3; ++i) {
    const TTEntry e = LoadEntry(b[i]);
    if (Matches(e, low, high)) {
      probed = e;
      return &probed;
    }
  }
  return nullptr;
}

// Set by the first store, so that clearing an untouched table (a set-up
// right after another, the converters) costs nothing. Threads only ever set
// it, and only when it is still clear: a store on every table store would
// pass its cache line between the search threads all the time.
static bool tableUsed = false;   // static storage starts zeroed

void StoreTT(int score, Move move, int bound, int depth) {
  if (!__atomic_load_n(&tableUsed, __ATOMIC_RELAXED)) __atomic_store_n(&tableUsed, true, __ATOMIC_RELAXED);
  const uint32_t low = KeyLow(), high = KeyHigh();
  if (score < MinStoredScore) score = MinStoredScore;
  if (score > MaxStoredScore) score = MaxStoredScore;
  depth &= 0x7F;
  const uint32_t word0 = (low & 0xFFFF0000) | move;
  const uint32_t word2 = uint32_t(score - MinStoredScore) << 18 | uint32_t(*tableAge & 511) << 9 |
                         uint32_t(bound) | uint32_t(depth);
  const TTEntry fresh{word0, Folded(high, word0, word2), word2};
  TTEntry* b = Bucket();
  ZELMOT_STATS(CountStore(b, low, high, depth));
  const TTEntry first = LoadEntry(b[0]);
  if (Matches(first, low, high)) {
    if (Improves(first, depth, bound)) StoreSlot(b, 0, fresh);
    return;
  }
  // Threads searching the same tree store the same positions: a second
  // copy in the bucket would push out an entry of another position.
  if (threadedSearch) {
    for (int i = 1; i < 3; ++i) {
      const TTEntry e = LoadEntry(b[i]);
      if (!Matches(e, low, high)) continue;
      if (Improves(e, depth, bound)) StoreSlot(b, i, fresh);
      return;
    }
  }
  if (SlotLoses(first, depth, bound)) {
    ShiftSlot0(b, first);
    StoreSlot(b, 0, fresh);
  } else if (SlotLoses(LoadEntry(b[1]), depth, bound)) {
    StoreSlot(b, 1, fresh);
  } else {
    StoreSlot(b, 2, fresh);
  }
}

void SetEntryMove(Move move) {
  const uint32_t low = KeyLow(), high = KeyHigh();
  TTEntry* b = Bucket();
  for (int i = 0; i < 3; ++i) {
    TTEntry e = LoadEntry(b[i]);
    if (!Matches(e, low, high)) continue;
    e.word0 = (e.word0 & 0xFFFF0000) | move;
    e.word1 = Folded(high, e.word0, e.word2);
    StoreEntry(b[i], e);
    return;
  }
}

// Cleared by an allocation, set by the first zeroing.
static bool tablePrepared = false;

void SetHelperTableAge(int ply) {
  helperTableAge = ply;
  tableAge = &helperTableAge;
}

void ClearTT() {
  WaitForHelpers();
  if (!tableUsed) return;
  std::memset(tableMemory.get(), 0, 2 * (ttLayout.bucketMask + 1) * TTBucketBytes);
  tableUsed = false;
  tablePrepared = true;
}

void PrepareTT() {
  WaitForHelpers();
  if (tablePrepared) return;
  tableUsed = true;
  ClearTT();
}

uint64_t SetTableSize(int megabytes) {
  WaitForHelpers();
  const uint64_t bytes = uint64_t(megabytes < 1 ? 1 : megabytes) << 20;
  uint64_t buckets = 1;
  while (2 * (2 * buckets) * TTBucketBytes <= bytes) buckets *= 2;
  if (buckets - 1 != ttLayout.bucketMask) {
    // Allocate first: when memory is short the old table stays.
    Block fresh(buckets);
    if (!fresh) return 2 * (ttLayout.bucketMask + 1) * TTBucketBytes;
    tableMemory = std::move(fresh);
    ttLayout.halves[0] = reinterpret_cast<TTEntry(*)[3]>(tableMemory.get());
    ttLayout.halves[1] = ttLayout.halves[0] + buckets;
    ttLayout.bucketMask = buckets - 1;
    tableUsed = false;
    tablePrepared = false;
  }
  ClearTT();
  return 2 * buckets * TTBucketBytes;
}

int TableFullness() {
  int fresh = 0;
  for (int i = 0; i < 1000; ++i) {
    const TTEntry e = LoadEntry(ttLayout.halves[i & 1][(i / 2) & ttLayout.bucketMask][0]);
    if ((e.word0 | e.word1 | e.word2) && AgeGap(e) == 0) ++fresh;
  }
  return fresh;
}

void CopyProbe(PlyRecord* rec, const TTEntry* e) {
  if (!e) {
    rec->hashMove = 0;
    rec->hashDepth = 0;
    return;
  }
  rec->hashMove = EntryMove(e);
  rec->hashDepth = uint8_t(EntryDepth(e));
  rec->hashScore = int16_t(ScoreFromTable(EntryScore(e), int(rec - plyRecords)));
  rec->hashBound = EntryBound(e);
}

bool HashDecides(const PlyRecord* rec, int depth, int& alpha, int& beta) {
  const int score = rec->hashScore;
  const bool narrow = !(aspirationState != 0 && depth == iterationDepth);
  switch (rec->hashBound) {
    case BoundExact: return true;
    case BoundLower:
      if (score >= beta) return true;
      if (narrow && score > alpha) alpha = score;
      return false;
    default:
      if (score <= alpha) return true;
      if (narrow && score < beta) beta = score;
      return false;
  }
}
