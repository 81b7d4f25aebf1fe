// The one way into the search: the time budget of a move, the answer, and
// the result claims after the engine's move.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "driver/driver.h"
#include "notation/notation.h"

TEST(Budget, MovesToGoFollowTheGuisMoveNumbers) {
  InitTables();
  struct Case {
    const char* fen;
    int gamePly, perControl;
    long long clockCs, incrementMs;
    int movesToGo;
    long long budgetMs, ceilingMs;
  } cases[] = {
      {StartFen, 1, 40, 30000, 0, 40, 6500, 299950},   // share 750 less 100
      {StartFen, 79, 40, 1000, 0, 1, 8100, 9950},      // White's 40th move: nine tenths
      {StartFen, 80, 40, 1000, 0, 1, 8100, 9950},      // Black's 40th move
      {StartFen, 81, 40, 3000, 0, 40, 750, 29950},     // the next control
      {StartFen, 3, 0, 3300, 2000, 33, 3000, 24950},   // one control, increment
      {StartFen, 1, 40, 200, 0, 40, 50, 1950},         // share 5: nothing taken off
      // Black to move at the set-up: White's moves are numbered one higher.
      {"4k3/8/8/8/8/8/8/4K3 b - - 0 1", 1, 40, 4000, 0, 40, 1000, 39950},
      {"4k3/8/8/8/8/8/8/4K3 b - - 0 1", 2, 40, 3900, 0, 39, 1000, 38950},
      {"4k3/8/8/8/8/8/8/4K3 b - - 0 1", 79, 40, 1000, 0, 1, 8100, 9950},
      {"4k3/8/8/8/8/8/8/4K3 b - - 0 1", 80, 40, 4000, 0, 40, 1000, 39950},
      // A set-up at move 38: three moves to the control.
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 38", 1, 40, 3000, 0, 3, 9000, 29950},
      {"4k3/8/8/8/8/8/8/4K3 w - -", 1, 40, 4000, 0, 40, 1000, 39950},
      // The increment comes only after the move: four increments stay on the
      // clock, but below them a move still gets half the increment, or half
      // the clock when that is less ("level 0 1 2" at 1 s and at 9 s,
      // "level 0 0:30 5" at 3 s and at 22 s).
      {StartFen, 1, 0, 100, 2000, 33, 475, 475},
      {StartFen, 1, 0, 900, 2000, 33, 1000, 1000},
      {StartFen, 1, 0, 300, 5000, 33, 1475, 1475},
      {StartFen, 1, 0, 2200, 5000, 33, 2500, 2500},
      {StartFen, 1, 0, 0, 2000, 33, 1, 1},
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
    EXPECT_EQ(b.ceilingMs, c.ceilingMs) << c.fen << " ply " << c.gamePly;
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
      {movetime, 450, 450},   // the overhead is the interface's: a fixed time keeps it
      {blackOnly, 1000, 32950},
      {whiteOnly, 1000, 32950},
      {overhead, 1000, 1000},   // 9 s less 0.1 s overhead: half the increment
      {none, UnlimitedMs, UnlimitedMs},
  };
  for (const Case& c : cases) {
    const MoveBudget b = MakeBudget(c.limits);
    EXPECT_EQ(b.budgetMs, c.budgetMs);
    EXPECT_EQ(b.ceilingMs, c.ceilingMs);
  }
}

// Over clocks, increments, moves to go and fixed times: a move never takes
// the whole clock, gets at least half the increment whenever half the clock
// allows it, and uses a fixed move time all but a small margin.
TEST(Budget, IncrementsAndFixedTimesAreUsed) {
  InitTables();
  ASSERT_TRUE(ReadFen(StartFen));
  constexpr int64_t clocks[] = {0, 50, 300, 1000, 3000, 8000, 20000, 60000, 600000};
  constexpr int64_t increments[] = {0, 100, 1000, 2000, 5000};
  constexpr int controls[] = {0, 1, 2, 40};
  constexpr int64_t overheads[] = {0, 30, 100};
  for (int64_t clock : clocks)
    for (int64_t increment : increments)
      for (int moves : controls)
        for (int64_t overhead : overheads) {
          SearchLimits l;
          l.clockMs[White] = clock;
          l.incrementMs[White] = increment;
          l.movesToGo = moves;
          l.overheadMs = overhead;
          const MoveBudget b = MakeBudget(l);
          const int64_t usable = clock - overhead - SafetyMarginMs;
          const std::string at = std::to_string(clock) + "+" + std::to_string(increment) + " mtg " +
                                 std::to_string(moves) + " overhead " + std::to_string(overhead);
          EXPECT_GE(b.budgetMs, 1) << at;
          EXPECT_LE(b.budgetMs, b.ceilingMs) << at;
          EXPECT_LE(b.ceilingMs, std::max<int64_t>(1, usable)) << at;
          if (usable >= increment) {
            EXPECT_GE(b.budgetMs, increment / 2) << at;
          }
        }
  // The cases the increment gave away: 3 s + 1 s and 20 s + 5 s with
  // 30 ms of overhead took 1 ms and 22 ms.
  struct Case {
    int64_t clock, increment, expected;
  } cases[] = {{3000, 1000, 500}, {20000, 5000, 2500}, {60000, 5000, 5000 + 1810}};
  for (const Case& c : cases) {
    SearchLimits l;
    l.clockMs[White] = l.clockMs[Black] = c.clock;
    l.incrementMs[White] = l.incrementMs[Black] = c.increment;
    l.overheadMs = 30;
    EXPECT_EQ(MakeBudget(l).budgetMs, c.expected) << c.clock << "+" << c.increment;
  }
  for (int64_t time : {1, 5, 10, 100, 500, 1000, 60000}) {
    SearchLimits l;
    l.moveTimeMs = time;
    l.overheadMs = 30;
    const MoveBudget b = MakeBudget(l);
    EXPECT_EQ(b.budgetMs, b.ceilingMs) << time;
    EXPECT_LE(b.budgetMs, time) << time;
    EXPECT_GE(b.budgetMs, std::max<int64_t>(1, time * 9 / 10)) << time;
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
