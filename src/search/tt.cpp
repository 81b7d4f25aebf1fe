// Transposition table: two halves (one per side to move) of 2^20 buckets of
// three entries, with a depth-and-age replacement rule; shared by the
// search threads without locks.
#include <cstring>
#include <utility>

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

TTEntry (*TransTable[2])[3] = {reinterpret_cast<TTEntry (*)[3]>(tableMemory.get()),
                               reinterpret_cast<TTEntry (*)[3]>(tableMemory.get()) + TTBuckets};
uint64_t ttBucketMask = TTBuckets - 1;

namespace {

constexpr uint32_t MatchMask = 0xFFF00000;   // low-half bits above the index
constexpr int MinStoredScore = -StoredScoreBias;

inline uint32_t KeyLow() { return uint32_t(pos.key); }
inline uint32_t KeyHigh() { return uint32_t(pos.key >> 32); }

inline TTEntry* Bucket() { return TransTable[sideToMove][KeyLow() & ttBucketMask]; }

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

}   // namespace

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

// Set by every store, so that clearing an untouched table (a set-up right
// after another, the converters) costs nothing. Threads only ever set it.
static bool tableUsed = false;   // static storage starts zeroed

void StoreTT(int score, Move move, int bound, int depth) {
  __atomic_store_n(&tableUsed, true, __ATOMIC_RELAXED);
  const uint32_t low = KeyLow(), high = KeyHigh();
  if (score < MinStoredScore) score = MinStoredScore;
  if (score > MaxStoredScore) score = MaxStoredScore;
  depth &= 0x7F;
  const uint32_t word0 = (low & 0xFFFF0000) | move;
  const uint32_t word2 = uint32_t(score - MinStoredScore) << 18 | uint32_t(*tableAge & 511) << 9 |
                         uint32_t(bound) | uint32_t(depth);
  const TTEntry fresh{word0, Folded(high, word0, word2), word2};
  TTEntry* b = Bucket();
  const TTEntry first = LoadEntry(b[0]);
  if (Matches(first, low, high)) {
    int d0 = EntryDepth(&first);
    if (depth > d0 || (depth == d0 && EntryBound(&first) > bound)) StoreEntry(b[0], fresh);
    return;
  }
  if (SlotLoses(first, depth, bound)) {
    StoreEntry(b[1], first);
    StoreEntry(b[0], fresh);
  } else if (SlotLoses(LoadEntry(b[1]), depth, bound)) {
    StoreEntry(b[1], fresh);
  } else {
    StoreEntry(b[2], fresh);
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
  std::memset(tableMemory.get(), 0, 2 * (ttBucketMask + 1) * TTBucketBytes);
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
  if (buckets - 1 != ttBucketMask) {
    // Allocate first: when memory is short the old table stays.
    Block fresh(buckets);
    if (!fresh) return 2 * (ttBucketMask + 1) * TTBucketBytes;
    tableMemory = std::move(fresh);
    TransTable[0] = reinterpret_cast<TTEntry(*)[3]>(tableMemory.get());
    TransTable[1] = TransTable[0] + buckets;
    ttBucketMask = buckets - 1;
    tableUsed = false;
    tablePrepared = false;
  }
  ClearTT();
  return 2 * buckets * TTBucketBytes;
}

int TableFullness() {
  int fresh = 0;
  for (int i = 0; i < 1000; ++i) {
    const TTEntry e = LoadEntry(TransTable[i & 1][(i / 2) & ttBucketMask][0]);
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
