// Transposition table: probe, the replacement rule, score and field packing.
#include "search_support.h"

using namespace searchtest;

namespace {

constexpr const char* Start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -";
constexpr int Self = 9;   // tag of the current position in the cases below

struct Slot {
  int tag = 0;   // 0 empty, Self the current position, else another position
  int depth = 0;
  int bound = 0;
  int age = 0;
};

uint32_t HighOf(int tag) {
  return tag == Self ? uint32_t(pos.key >> 32) : uint32_t(pos.key >> 32) ^ (0x01010101u * tag);
}

TTEntry* CurrentBucket() { return ttLayout.halves[sideToMove][pos.key & (TTBuckets - 1)]; }

// The stored second word: the high key half with the move and word2 folded in.
uint32_t Folded(uint32_t high, uint32_t word0, uint32_t word2) { return high ^ (word0 & 0xFFFF) ^ word2; }

TTEntry MakeEntry(const Slot& s) {
  if (s.tag == 0) return TTEntry{0, 0, 0};
  const uint32_t word0 = (uint32_t(pos.key) & 0xFFFF0000) | uint32_t(0x100 + s.tag);
  const uint32_t word2 =
      uint32_t(8190) << 18 | uint32_t(s.age & 511) << 9 | uint32_t(s.bound) | uint32_t(s.depth);
  return TTEntry{word0, Folded(HighOf(s.tag), word0, word2), word2};
}

int TagOf(const TTEntry& e) {
  if (e.word0 == 0 && e.word1 == 0 && e.word2 == 0) return 0;
  for (int tag = 1; tag <= Self; ++tag)
    if (e.word1 == Folded(HighOf(tag), e.word0, e.word2)) return tag;
  return -1;
}

TEST(TranspositionTable, ReplacementRule) {
  const int L = BoundLower, U = BoundUpper, X = BoundExact;
  struct Case {
    const char* what;
    int gamePly;
    Slot before[3];
    int depth, bound;        // the new entry, for the current position
    int after[3];            // tags found in the slots afterwards
    bool stored;             // the new entry was written
    bool threaded = false;   // stored by a search with helpers
  } cases[] = {
      {"empty bucket", 1, {{}, {}, {}}, 0, U, {Self, 0, 0}, true},
      {"same position, exact over lower", 7, {{Self, 4, L, 7}, {}, {}}, 4, X, {Self, 0, 0}, true},
      {"same position, lower over upper", 7, {{Self, 4, U, 7}, {}, {}}, 4, L, {Self, 0, 0}, true},
      {"same position, upper keeps exact", 7, {{Self, 4, X, 7}, {}, {}}, 4, U, {Self, 0, 0}, false},
      {"same position, shallower kept out", 7, {{Self, 4, U, 7}, {}, {}}, 3, X, {Self, 0, 0}, false},
      {"same position, deeper replaces", 7, {{Self, 4, X, 7}, {}, {}}, 5, U, {Self, 0, 0}, true},
      {"deeper than slot 0 pushes it down",
       7,
       {{1, 5, X, 7}, {2, 1, X, 7}, {3, 0, X, 7}},
       6,
       X,
       {Self, 1, 3},
       true},
      {"deeper than slot 1 only", 7, {{1, 5, X, 7}, {2, 1, X, 7}, {3, 0, X, 7}}, 2, X, {1, Self, 3}, true},
      {"equal depth, slot 1 bound weaker",
       7,
       {{1, 5, X, 7}, {2, 1, U, 7}, {3, 0, X, 7}},
       1,
       L,
       {1, Self, 3},
       true},
      {"equal depth, slot 1 bound as strong",
       7,
       {{1, 5, X, 7}, {2, 1, L, 7}, {3, 0, X, 7}},
       1,
       L,
       {1, 2, Self},
       true},
      {"old deep entry counts as shallower", 17, {{1, 5, X, 7}, {2, 9, X, 17}, {}}, 0, U, {Self, 1, 0}, true},
      // Past game ply 511 the age gap is taken modulo 512.
      {"fresh entry stays past ply 511",
       600,
       {{1, 5, X, 600 % 512}, {2, 5, X, 600 % 512}, {}},
       0,
       U,
       {1, 2, Self},
       true},
      {"gap across the age wrap", 520, {{1, 30, X, 500}, {2, 0, X, 500}, {}}, 0, U, {1, Self, 0}, true},
      // With helpers a position keeps one slot: the copy below slot 0 is
      // updated where it is, or kept when it is as deep.
      {"one thread: copy below slot 0 pushes down",
       7,
       {{1, 1, X, 7}, {2, 0, X, 7}, {Self, 3, U, 7}},
       4,
       X,
       {Self, 1, Self},
       true},
      {"threads: copy in slot 2 updated in place",
       7,
       {{1, 1, X, 7}, {2, 0, X, 7}, {Self, 3, U, 7}},
       4,
       X,
       {1, 2, Self},
       true,
       true},
      {"threads: deeper copy in slot 1 kept",
       7,
       {{1, 1, X, 7}, {Self, 6, X, 7}, {}},
       4,
       X,
       {1, Self, 0},
       false,
       true},
  };
  for (const Case& c : cases) {
    SetPosition(Start);
    gamePly = c.gamePly;
    TTEntry* b = CurrentBucket();
    for (int i = 0; i < 3; ++i) b[i] = MakeEntry(c.before[i]);
    const TTEntry old0 = b[0];
    threadedSearch = c.threaded;
    StoreTT(-123, 0x0D24, c.bound, c.depth);
    threadedSearch = false;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(TagOf(b[i]), c.after[i]) << c.what << ", slot " << i;
    const TTEntry* e = ProbeTT();
    ASSERT_NE(e, nullptr) << c.what;
    if (!c.stored) {
      if (!c.threaded) EXPECT_EQ(e->word2, old0.word2) << c.what;
      else EXPECT_NE(EntryMove(e), 0x0D24) << c.what;
      continue;
    }
    EXPECT_EQ(EntryScore(e), -123) << c.what;
    EXPECT_EQ(EntryMove(e), 0x0D24) << c.what;
    EXPECT_EQ(EntryBound(e), c.bound) << c.what;
    EXPECT_EQ(EntryDepth(e), c.depth) << c.what;
    EXPECT_EQ(int((e->word2 >> 9) & 511), c.gamePly % 512) << c.what;
  }
}

TEST(TranspositionTable, HalvesBySideToMove) {
  SetPosition(Start);
  gamePly = 1;
  StoreTT(55, 0x0D24, BoundExact, 3);
  ASSERT_NE(ProbeTT(), nullptr);
  SetPosition("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq -");
  EXPECT_EQ(ProbeTT(), nullptr);   // same key, other side to move
  StoreTT(-20, 0x0314, BoundLower, 2);
  sideToMove = White;
  EXPECT_EQ(ProbeTT(), nullptr);   // the set-up cleared the table
  sideToMove = Black;
  ASSERT_NE(ProbeTT(), nullptr);
  EXPECT_EQ(EntryScore(ProbeTT()), -20);
  ClearTT();
  EXPECT_EQ(ProbeTT(), nullptr);
}

TEST(TranspositionTable, ScoresKeepTheirValueAndRange) {
  SetPosition(Start);
  gamePly = 1;
  // Mate scores are stored as found; out-of-range values are clamped so they
  // never reach the age, bound or depth bits.
  struct Case {
    int score, stored;
  } cases[] = {{-8097, -8097}, {8099, 8099}, {-8190, -8190}, {8190, 8190},
               {8193, 8193},   {0, 0},       {-9000, -8190}, {9000, 8193}};
  for (const Case& c : cases) {
    ClearTT();
    StoreTT(c.score, 0x0D24, BoundUpper, 127);
    const TTEntry* e = ProbeTT();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(EntryScore(e), c.stored) << c.score;
    EXPECT_EQ(EntryBound(e), BoundUpper) << c.score;
    EXPECT_EQ(EntryDepth(e), 127) << c.score;
  }
}

TEST(TranspositionTable, ProbeFindsTheFirstMatchingSlot) {
  SetPosition(Start);
  TTEntry* b = CurrentBucket();
  b[1] = MakeEntry({Self, 3, BoundLower, 1});
  b[2] = MakeEntry({Self, 8, BoundExact, 1});
  // The probe hands back a copy: slots are told apart by their depths.
  auto depthFound = [] {
    const TTEntry* e = ProbeTT();
    return e ? EntryDepth(e) : -1;
  };
  EXPECT_EQ(depthFound(), 3);
  // Only the key bits above the index take part besides the high half.
  b[1].word0 ^= 0x00010000;   // bit 16: below the compared bits
  EXPECT_EQ(depthFound(), 3);
  b[1].word0 ^= 0x00100000;   // bit 20: compared
  EXPECT_EQ(depthFound(), 8);
}

// Words of two entries for the same position mixed, as a reader may see
// them while another thread writes: the mix never passes the key test.
TEST(TranspositionTable, TornEntriesFailTheKeyTest) {
  SetPosition(Start);
  gamePly = 1;
  TTEntry* b = CurrentBucket();
  StoreTT(40, 0x0D24, BoundExact, 5);
  const TTEntry a = b[0];
  b[0] = TTEntry{0, 0, 0};
  StoreTT(-70, 0x0314, BoundLower, 6);
  const TTEntry c = b[0];
  b[1] = b[2] = TTEntry{0, 0, 0};
  struct Case {
    const char* what;
    TTEntry mixed;
  } cases[] = {
      {"first word of another write", {c.word0, a.word1, a.word2}},
      {"second word of another write", {a.word0, c.word1, a.word2}},
      {"third word of another write", {a.word0, a.word1, c.word2}},
  };
  for (const Case& k : cases) {
    b[0] = k.mixed;
    EXPECT_EQ(ProbeTT(), nullptr) << k.what;
  }
  b[0] = a;
  ASSERT_NE(ProbeTT(), nullptr);
  EXPECT_EQ(EntryScore(ProbeTT()), 40);
}

}   // namespace
