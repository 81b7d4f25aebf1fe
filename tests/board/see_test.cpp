// Exchange evaluation as quiescence sees it: a capture or queen promotion
// that loses material is left out of the capture list.
#include <gtest/gtest.h>

#include "notation/notation.h"
#include "test_support.h"

namespace {

// Whether the capture list of the side to move holds `text`.
bool QuiescenceKeeps(const char* fen, const char* text) {
  InitEngineForTests();
  EXPECT_TRUE(ReadFen(fen)) << fen;
  const Move move = BoardTextToMove(text);
  EXPECT_NE(move, 0) << text;
  MoveEntry list[MaxMoves];
  MoveEntry* end = GenerateCaptures(list);
  for (MoveEntry* e = list; e < end; ++e)
    if (e->move == move) return true;
  return false;
}

TEST(StaticExchange, PromotionPushCountsTheSlidersBehindThePawn) {
  struct Case {
    const char* fen;
    const char* move;
    bool kept;
  } cases[] = {
      // The rook or queen behind the pawn retakes on e8: the new queen is safe.
      {"r7/4P2k/8/8/8/8/8/4RK2 w - -", "e7e8q", true},
      {"r7/4P2k/8/8/8/8/8/4QK2 w - -", "e7e8q", true},
      {"3rk3/8/8/8/8/8/3p4/R6K b - -", "d2d1q", true},
      // An enemy rook behind the pawn takes the queen as soon as it stands.
      {"7k/4P3/8/8/8/8/K7/4r3 w - -", "e7e8q", false},
      // Nothing behind: the rook on the back rank wins the queen.
      {"r6k/4P3/8/8/8/8/8/5K2 w - -", "e7e8q", false},
      // Nothing attacks the promotion square.
      {"7k/4P3/8/8/8/8/8/5K2 w - -", "e7e8q", true},
  };
  for (const Case& c : cases) EXPECT_EQ(QuiescenceKeeps(c.fen, c.move), c.kept) << c.fen << " " << c.move;
}

}   // namespace
