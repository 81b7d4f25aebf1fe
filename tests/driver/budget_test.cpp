// The one way into the search: the time budget of a move, the answer, and
// the result claims after the engine's move.
#include <gtest/gtest.h>

#include <algorithm>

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
      {StartFen, 1, 40, 30000, 0, 40, 6500},    // share 750 less 100
      {StartFen, 79, 40, 1000, 0, 1, 8100},     // White's 40th move: nine tenths
      {StartFen, 80, 40, 1000, 0, 1, 8100},     // Black's 40th move
      {StartFen, 81, 40, 3000, 0, 40, 750},     // the next control
      {StartFen, 3, 0, 3300, 2000, 33, 3000},   // one control, increment
      {StartFen, 1, 40, 200, 0, 40, 50},        // share 5: nothing taken off
      // Black to move at the set-up: White's moves are numbered one higher.
      {"4k3/8/8/8/8/8/8/4K3 b - - 0 1", 1, 40, 4000, 0, 40, 1000},
      {"4k3/8/8/8/8/8/8/4K3 b - - 0 1", 2, 40, 3900, 0, 39, 1000},
      {"4k3/8/8/8/8/8/8/4K3 b - - 0 1", 79, 40, 1000, 0, 1, 8100},
      {"4k3/8/8/8/8/8/8/4K3 b - - 0 1", 80, 40, 4000, 0, 40, 1000},
      // A set-up at move 38: three moves to the control.
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 38", 1, 40, 3000, 0, 3, 9000},
      {"4k3/8/8/8/8/8/8/4K3 w - -", 1, 40, 4000, 0, 40, 1000},
      // The increment comes only after the move: the budget stays within
      // the clock less the margin and four increments ("level 0 1 2" at 1 s
      // and at 9 s, "level 0 0:30 5" at 3 s and at 22 s).
      {StartFen, 1, 0, 100, 2000, 33, 1},
      {StartFen, 1, 0, 900, 2000, 33, 950},
      {StartFen, 1, 0, 300, 5000, 33, 1},
      {StartFen, 1, 0, 2200, 5000, 33, 1950},
      {StartFen, 1, 0, 0, 2000, 33, 1},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ReadFen(c.fen)) << c.fen;
    gamePly = c.gamePly;
    movesPerControl = c.perControl;
    incrementMs = c.incrementMs;
    ownClockCs = c.clockCs;
    clockGiven = true;
    const MoveBudget b = MakeBudget(XboardLimits());
    EXPECT_EQ(b.movesToGo, c.movesToGo) << c.fen << " ply " << c.gamePly;
    EXPECT_EQ(b.budgetMs, c.budgetMs) << c.fen << " ply " << c.gamePly;
    EXPECT_EQ(b.ceilingMs, std::max(1LL, c.clockCs * 10 - SafetyMarginMs - 4 * c.incrementMs)) << c.fen;
  }
  movesPerControl = 0;
  incrementMs = 0;
  ownClockCs = 0;
  clockGiven = false;
}

// Fixed times, clocks given for one side only, the interface's overhead
// and the xboard limits that are no clock at all.
TEST(Budget, EveryLimitGivesABoundedSearch) {
  InitTables();
  ASSERT_TRUE(ReadFen("4k3/8/8/8/8/8/8/4K3 b - - 0 1"));
  struct Case {
    SearchLimits limits;
    int64_t budgetMs, ceilingMs;
  };
  SearchLimits movetime, blackOnly, whiteOnly, overhead, none;
  movetime.moveTimeMs = 500;
  movetime.overheadMs = 30;
  blackOnly.clockMs[Black] = 33000;
  whiteOnly.clockMs[White] = 33000;   // Black to move: the one clock given counts
  overhead.clockMs[Black] = 9000;
  overhead.incrementMs[Black] = 2000;
  overhead.overheadMs = 100;
  const Case cases[] = {
      {movetime, 420, 420},
      {blackOnly, 1000, 32950},
      {whiteOnly, 1000, 32950},
      {overhead, 850, 850},   // 9 s less 0.1 s overhead, 50 ms and four increments
      {none, UnlimitedMs, UnlimitedMs},
  };
  for (const Case& c : cases) {
    const MoveBudget b = MakeBudget(c.limits);
    EXPECT_EQ(b.budgetMs, c.budgetMs);
    EXPECT_EQ(b.ceilingMs, c.ceilingMs);
  }
}

// xboard: "st" is a fixed time, "sd" without a clock is a depth alone, and
// "nps" turns the time into nodes.
TEST(Budget, XboardLimitsFromItsCommands) {
  InitTables();
  ASSERT_TRUE(ReadFen(StartFen));
  struct Case {
    int64_t fixedMs;
    int depth;
    bool clock;
    int64_t nps;
    int64_t moveTimeMs, clockMs;
    uint64_t nodes;
  } cases[] = {
      {500, 0, true, 0, 500, -1, 0},         {0, 6, false, 0, 0, -1, 0}, {0, 6, true, 0, 0, 30000, 0},
      {0, 0, false, 0, 0, 30000, 0},           // no limit at all: the last clock
      {20000000, 0, false, 1, 0, -1, 20000},   // nps 1, st 20000
      {0, 0, true, 1000, 0, -1, 750},          // 750 ms: 30 s over 40 moves
  };
  for (const auto& c : cases) {
    fixedMoveMs = c.fixedMs;
    xboardDepthLimit = c.depth;
    clockGiven = c.clock;
    xboardNps = c.nps;
    ownClockCs = 3000;
    movesPerControl = 40;
    gamePly = 1;
    const SearchLimits l = XboardLimits();
    EXPECT_EQ(l.moveTimeMs, c.moveTimeMs) << c.fixedMs << " " << c.depth;
    EXPECT_EQ(l.clockMs[White], c.clockMs) << c.fixedMs << " " << c.depth;
    EXPECT_EQ(l.depth, c.depth);
    EXPECT_EQ(l.nodes, c.nodes) << c.fixedMs << " " << c.nps;
  }
  fixedMoveMs = 0;
  xboardDepthLimit = 0;
  clockGiven = false;
  xboardNps = 0;
  ownClockCs = 0;
  movesPerControl = 0;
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

// A drawn root is claimed unsearched when the caller asks for claims (the
// xboard player), and searched otherwise; the answer is always playable.
TEST(StartSearch, DrawnRootsAndAnswers) {
  InitTables();
  struct Case {
    const char* fen;   // its half-move clock counts
    bool claim;
    Move code;   // 0: a legal move
  } cases[] = {
      {"8/8/4k3/8/8/3NK3/8/8 w - - 0 1", true, MaterialCode},
      {"r3k3/8/8/8/8/8/8/4K2R w - - 100 80", true, FiftyCode},
      {"r3k3/8/8/8/8/8/8/4K2R w - - 100 80", false, 0},
      {"7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", false, MateCode},
      {"7k/8/6QK/8/8/8/8/8 b - - 0 1", false, StalemateCode},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ReadFen(c.fen)) << c.fen;
    SearchLimits limits;
    limits.depth = 4;
    limits.book = false;
    limits.claimDraws = c.claim;
    const SearchAnswer a = StartSearch(limits);
    EXPECT_FALSE(a.fromBook);
    if (c.code) EXPECT_EQ(a.move, c.code) << c.fen;
    else EXPECT_TRUE(IsLegalMove(a.move)) << c.fen;
  }
}
