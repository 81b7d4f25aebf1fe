// Move selection: good moves by plain score, the rest by history and score,
// and lists too long for the key array by plain score until the rest fits.
#include <cstdint>
#include <vector>

#include "search_support.h"

using namespace searchtest;

namespace {

std::vector<Move> PickAll(PlyRecord* rec, MoveEntry* start, int count) {
  rec->listEnd = start + count;
  StartPicking(rec, start);
  std::vector<Move> order;
  MoveEntry* keyBase = nullptr;
  for (; PickNextMove(rec, keyBase); ++rec->cursor) order.push_back(rec->cursor->move);
  return order;
}

TEST(MoveOrder, GoodMovesByScoreThenHistory) {
  SetPosition("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -");
  ClearHistoryTable();
  MoveEntry* start = MoveStack + 1000;
  const MoveEntry list[] = {{-30000, 1}, {-9000, 2}, {-30000, 3}, {30000, 4},
                            {-30001, 5}, {-9500, 6}, {-30000, 7}};
  std::copy(std::begin(list), std::end(list), start);
  HistoryTable[White][7] = 5;
  HistoryTable[White][5] = 7;      // outweighs its one point less of score
  HistoryTable[Black][3] = 1000;   // the other side's counters play no part
  // Equal keys go to the first in list order, which earlier swaps have
  // changed: 1 was swapped behind 3.
  const std::vector<Move> order = PickAll(plyRecords + 5, start, 7);
  EXPECT_EQ(order, (std::vector<Move>{4, 2, 6, 5, 7, 3, 1}));
}

TEST(MoveOrder, ListLongerThanTheKeyArrayGoesByPlainScore) {
  SetPosition("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -");
  ClearHistoryTable();
  constexpr int Count = OrderKeyCount + 44;
  MoveEntry* start = MoveStack + 1000;
  auto scoreOf = [](int move) { return int16_t(-20000 - ((move - 1) * 7919) % Count); };
  for (int i = 0; i < Count; ++i) start[i] = MoveEntry{scoreOf(i + 1), Move(i + 1)};
  HistoryTable[White][Count] = 1u << 30;   // would come first by history
  PlyRecord& next = plyRecords[6];
  next.killer1 = 0x1234;
  next.cursor = nullptr;
  const std::vector<Move> order = PickAll(plyRecords + 5, start, Count);
  ASSERT_EQ(order.size(), size_t(Count));
  // Plain scores while the rest is longer than the key array, then keys.
  for (int i = 1; i < Count - OrderKeyCount; ++i) ASSERT_GT(scoreOf(order[i - 1]), scoreOf(order[i])) << i;
  EXPECT_EQ(order[Count - OrderKeyCount], Move(Count));
  EXPECT_EQ(next.killer1, 0x1234);   // nothing written past the record's keys
  EXPECT_EQ(next.cursor, nullptr);
}

// Long lists are scanned several entries at a time: the entry found must
// still be the first of the highest score, wherever the ties and the list's
// end fall, and history keys past 2^31 must still count as the highest.
TEST(MoveOrder, WideScansFindTheFirstHighest) {
  uint64_t state = 12345;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return uint32_t(state >> 33);
  };
  MoveEntry* start = MoveStack + 1000;
  for (int length = 1; length <= 40; ++length)
    for (int round = 0; round < 50; ++round) {
      for (int i = 0; i < length; ++i) {
        // Few distinct scores, so that ties are common; both extremes occur.
        const int16_t scores[] = {INT16_MIN, -30000, -9500, 0, 30000, INT16_MAX};
        start[i] = MoveEntry{scores[next() % 6], Move(next())};
      }
      MoveEntry* expected = start;
      for (int i = 1; i < length; ++i)
        if (start[i].score > expected->score) expected = start + i;
      ASSERT_EQ(HighestScore(start, start + length), expected) << length << " " << round;
    }
}

TEST(MoveOrder, HistoryKeysPastTwoToTheThirtyFirstComeFirst) {
  SetPosition("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -");
  ClearHistoryTable();
  constexpr int Count = 20;
  MoveEntry* start = MoveStack + 1000;
  for (int i = 0; i < Count; ++i) start[i] = MoveEntry{-30000, Move(i + 1)};
  HistoryTable[White][7] = 1u << 31;
  HistoryTable[White][13] = (1u << 31) + 5;
  HistoryTable[White][3] = 1000;
  const std::vector<Move> order = PickAll(plyRecords + 5, start, Count);
  ASSERT_EQ(order.size(), size_t(Count));
  EXPECT_EQ(order[0], 13);
  EXPECT_EQ(order[1], 7);
  EXPECT_EQ(order[2], 3);
}

}   // namespace
