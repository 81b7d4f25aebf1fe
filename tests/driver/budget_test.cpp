// The time budget of a move, and the result claims after the engine's move.
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "notation/notation.h"

TEST(Budget, MovesToGoFollowTheGuisMoveNumbers) {
  InitTables();
  struct Case {
    const char* fen;
    int gamePly, perControl;
    long long clockCs, incrementMs;
    int movesToGo;
    long long budgetMs;
  } cases[] = {
      {StartFen, 1, 40, 30000, 0, 40, 6500},            // share 750 less 100
      {StartFen, 79, 40, 1000, 0, 1, 8100},             // White's 40th move: nine tenths
      {StartFen, 80, 40, 1000, 0, 1, 8100},             // Black's 40th move
      {StartFen, 81, 40, 3000, 0, 40, 750},             // the next control
      {StartFen, 3, 0, 3300, 2000, 33, 3000},           // one control, increment
      {StartFen, 1, 40, 200, 0, 40, 50},                // share 5: nothing taken off
      // Black to move at the set-up: White's moves are numbered one higher.
      {"4k3/8/8/8/8/8/8/4K3 b - - 0 1", 1, 40, 4000, 0, 40, 1000},
      {"4k3/8/8/8/8/8/8/4K3 b - - 0 1", 2, 40, 3900, 0, 39, 1000},
      {"4k3/8/8/8/8/8/8/4K3 b - - 0 1", 79, 40, 1000, 0, 1, 8100},
      {"4k3/8/8/8/8/8/8/4K3 b - - 0 1", 80, 40, 4000, 0, 40, 1000},
      // A set-up at move 38: three moves to the control.
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 38", 1, 40, 3000, 0, 3, 9000},
      {"4k3/8/8/8/8/8/8/4K3 w - -", 1, 40, 4000, 0, 40, 1000},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ReadFen(c.fen)) << c.fen;
    gamePly = c.gamePly;
    movesPerControl = c.perControl;
    incrementMs = c.incrementMs;
    ownClockCs = c.clockCs;
    clockPending = true;
    UpdateMoveBudget();
    EXPECT_EQ(movesToGo, c.movesToGo) << c.fen << " ply " << c.gamePly;
    EXPECT_EQ(moveBudgetMs, c.budgetMs) << c.fen << " ply " << c.gamePly;
    EXPECT_FALSE(clockPending);
  }
  movesPerControl = 0;
  incrementMs = 0;
}

TEST(Claims, MateIsClaimedOnlyWhenTheBoardShowsIt) {
  InitTables();
  struct Case {
    const char* fen;   // after the engine's move, the opponent to move
    int score;
    const char* claim;
  } cases[] = {
      {"R5k1/5ppp/8/8/8/8/8/6K1 b - -", 8099, "1-0 {Zelmot mates 1}\n"},
      // A "mate in one" score from the table for a longer mate: no claim.
      {"6k1/5ppp/8/8/8/8/8/R5K1 b - -", 8099, nullptr},
      {"6k1/5ppp/8/8/8/8/8/R5K1 b - -", 8097, nullptr},
      {"6K1/5PPP/8/8/8/8/8/r5k1 w - -", 8050, nullptr},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ReadFen(c.fen)) << c.fen;
    bestScore = int16_t(c.score);
    const char* claim = ClaimAfterMove();
    EXPECT_STREQ(claim, c.claim) << c.fen;
  }
}
