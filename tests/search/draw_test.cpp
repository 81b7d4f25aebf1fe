// Draw tests: insufficient material, fifty-move rule, repetitions, and the
// look-ahead for a quiet piece move.
#include "search_support.h"

using namespace searchtest;

namespace {

constexpr const char* Start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -";

Move Code(const char* text) { return BoardTextToMove(text); }

TEST(DrawTest, MaterialAndFiftyMoveRule) {
  struct Case {
    const char* fen;
    int fifty;
    Move expected;
  } cases[] = {
      {"8/8/4k3/8/8/3NK3/8/8 w - -", 0, MaterialCode},     // king and knight
      {"8/8/4k3/8/8/3BK3/8/8 b - -", 120, MaterialCode},   // material before fifty
      {"8/8/4k3/8/8/3PK3/8/8 w - -", 0, 0},                // a pawn can still mate
      {"8/8/4k3/8/8/2NNK3/8/8 w - -", 0, 0},               // 6 units
      {Start, 3, 0},
      {Start, 99, 0},
      {Start, 100, FiftyCode},
      {Start, 150, FiftyCode},
  };
  for (const Case& c : cases) {
    SetPosition(c.fen);
    historyTop->fifty = uint16_t(c.fifty);
    EXPECT_EQ(DrawTest(1), c.expected) << c.fen << " fifty " << c.fifty;
    EXPECT_EQ(DrawTest(2), c.expected) << c.fen << " fifty " << c.fifty;
  }
}

TEST(DrawTest, RepetitionCountsEarlierOccurrences) {
  SetPosition(Start);
  PlayMoves({"g1f3", "g8f6", "f3g1", "f6g8"});   // start position, second time
  EXPECT_EQ(DrawTest(1), RepetitionCode);
  EXPECT_EQ(DrawTest(2), 0);
  PlayMoves({"g1f3", "g8f6", "f3g1", "f6g8"});   // third time
  EXPECT_EQ(DrawTest(2), RepetitionCode);
}

TEST(DrawTest, PositionRightAfterAnIrreversibleMoveCounts) {
  SetPosition(Start);
  // The knight dance repeats the position reached by e3 (fifty 0 there).
  PlayMoves({"e2e3", "g8f6", "g1f3", "f6g8", "f3g1"});
  EXPECT_EQ(DrawTest(1), RepetitionCode);
}

TEST(DrawTest, RepetitionAfterIgnoresPawnMovesCapturesAndCastling) {
  SetPosition("r3k2r/pppq1ppp/2n2n2/3pp3/3PP3/2N2N2/PPPQ1PPP/R3K2R w KQkq -");
  historyTop->fifty = 99;   // any quiet piece move would give 2
  for (const char* text : {"e1g1", "e1c1", "d4e5", "e4d5", "h2h3", "f3e5"})
    EXPECT_EQ(RepetitionAfter(Code(text)), 0) << text;
  EXPECT_EQ(RepetitionAfter(0), 0);
  EXPECT_EQ(RepetitionAfter(MateCode), 0);
  EXPECT_EQ(RepetitionAfter(Code("f3g5")), 2);
}

TEST(DrawTest, RepetitionAfterNearTheFiftyMoveRule) {
  struct Case {
    int fifty;   // before the move
    int expected;
  } cases[] = {{2, 0}, {50, 0}, {74, 0}, {75, 1}, {98, 1}, {99, 2}};
  for (const Case& c : cases) {
    SetPosition(Start);
    historyTop->fifty = uint16_t(c.fifty);
    EXPECT_EQ(RepetitionAfter(Code("g1f3")), c.expected) << "fifty " << c.fifty;
  }
}

TEST(DrawTest, RepetitionAfterCountsUpToTwo) {
  SetPosition(Start);
  const HistoryEntry* before = historyTop;
  PlayMoves({"g1f3", "g8f6", "f3g1"});
  EXPECT_EQ(RepetitionAfter(Code("f6g8")), 1);   // back to the start position
  EXPECT_EQ(RepetitionAfter(Code("f6h5")), 0);
  PlayMoves({"f6g8", "g1f3", "g8f6", "f3g1"});
  EXPECT_EQ(RepetitionAfter(Code("f6g8")), 2);
  // The look-ahead leaves the history as it was.
  EXPECT_EQ(historyTop, before + 7);
  EXPECT_EQ(historyTop->key, pos.key);
}

}   // namespace
