// The one way into the search: limits become the search's control block
// (budget, ceiling, depth, nodes), then the book or the search answers with
// a move that is always legal.
#include <algorithm>

#include "driver/driver.h"

namespace {

// The deepest iteration the search runs.
constexpr int MaxDepth = 127;

// The share of the clock in centiseconds, as the xboard budget always took it.
int64_t ClockShareMs(int64_t leftMs, int movesToGo) {
  int64_t shareCs = leftMs / 10 / movesToGo;
  if (shareCs >= 500) shareCs -= 100;
  else if (shareCs >= 220) shareCs -= 50;
  return shareCs * (movesToGo == 1 ? 9 : 10);
}

void ApplyLimits(const SearchLimits& l) {
  // The first iteration searches two plies: a smaller limit gets those. A
  // mate in N needs 2N - 1 plies; the search stops early on a proven mate.
  const int depth = l.depth > 0 ? l.depth : l.mate > 0 ? 2 * l.mate : MaxDepth;
  maxSearchDepth = std::clamp(depth, 2, MaxDepth);
  maxSearchNodes = l.nodes;
  mateLimit = l.mate;
  const MoveBudget b = MakeBudget(l);
  movesToGo = b.movesToGo;
  moveBudgetMs = b.budgetMs;
  budgetCeilingMs = b.ceilingMs;
  // Nothing at all limits the search: only a command ends it.
  infiniteSearch = l.infinite || (b.budgetMs == UnlimitedMs && !l.depth && !l.nodes && !l.mate);
  engineMode = l.ponder ? Pondering : Thinking;
  stopRequested = false;
}

// The move the search chose if it is playable, else the first legal move.
Move PlayableMove(const SearchLimits& l) {
  if (bestMove == MateCode || bestMove == StalemateCode) return bestMove;
  if (l.claimDraws && (bestMove == RepetitionCode || bestMove == FiftyCode || bestMove == MaterialCode))
    return bestMove;
  if (bestMove && TypeOf(bestMove) != NullType && IsLegalMove(bestMove) && RootMoveAllowed(bestMove))
    return bestMove;
  const Move first = FirstAllowedMove();
  bestMove = first ? first : SideToMoveMated() ? MateCode : StalemateCode;
  return bestMove;
}

}   // namespace

Move FirstLegalMove() {
  Move moves[MaxMoves];
  return GenerateLegalMoves(moves) ? moves[0] : 0;
}

MoveBudget MakeBudget(const SearchLimits& l) {
  const int side = sideToMove;
  // Larger times would overflow the clock arithmetic; no game lasts 35 years.
  if (l.moveTimeMs > 0) {
    // A fixed time is the interface's promise: all of it but a small margin.
    const int64_t time = std::min(l.moveTimeMs, UnlimitedMs);
    const int64_t fixed = std::max<int64_t>(1, time - std::min(SafetyMarginMs, time / 10));
    return MoveBudget{1, fixed, fixed};
  }
  // With one clock given, the interface meant it for the side to move.
  const int64_t given = l.clockMs[side] >= 0 ? l.clockMs[side] : l.clockMs[side ^ 1];
  if (given < 0) return MoveBudget{1, UnlimitedMs, UnlimitedMs};
  const int64_t clock = std::min(given, UnlimitedMs);
  const int64_t left = std::max<int64_t>(0, clock - l.overheadMs);
  const int64_t increment = std::clamp<int64_t>(l.incrementMs[side], 0, UnlimitedMs);
  // The increment arrives only after the move: it never stretches a move
  // past the clock, and a reserve of increments stays on it, so that a
  // late reply (a loaded machine, a slow interface) never forfeits. Below
  // that reserve a move may still take half the increment, and half the
  // clock at most: the clock then grows back to the reserve in a few moves
  // instead of every move being given away at depth 2.
  const int64_t usable = std::max<int64_t>(1, left - SafetyMarginMs);
  const int64_t share = std::min(increment / 2, usable / 2);
  const int64_t ceiling =
      std::min(usable, std::max({int64_t(1), left - SafetyMarginMs - ReservedIncrements * increment, share}));
  const int moves = l.movesToGo > 0 ? std::min(l.movesToGo, 100000) : DefaultMovesToGo;
  const int64_t budget = std::min(increment + ClockShareMs(left, moves), ceiling);
  return MoveBudget{moves, std::max<int64_t>(1, budget), ceiling};
}

SearchAnswer StartSearch(const SearchLimits& l) {
  if (!l.afterPonder) searchStartMs = NowMs();
  engineLog << "-Z: entered StartEngine, goodPonder: " << (l.afterPonder ? 1 : 0) << std::endl;
  engineLog << "*** xxx czas uzyty: " << NowMs() - searchStartMs << std::endl;
  // A restricted root is analysed, never answered from the book.
  if (l.book && !l.ponder && !l.infinite && allowedRootCount == 0) {
    if (const Move book = GameBookMove()) {
      bestMove = book;
      bestScore = 0;
      engineLog << "-Z: exited StartEngine" << std::endl;
      return SearchAnswer{book, true};
    }
  }
  // A mate on the board comes before any draw rule.
  if (l.claimDraws && !SideToMoveMated()) {
    if (const Move code = DrawTest(2)) {
      bestMove = code;
      bestScore = 0;
      engineLog << "-Z: exited StartEngine" << std::endl;
      return SearchAnswer{code, false};
    }
  }
  SearchLimits limits = l;
  const bool weakened = StrengthLimitApplies(l);
  const int lines = multiPvCount;
  if (weakened) LimitStrength(limits);
  ApplyLimits(limits);
  IterativeDeepening();
  if (weakened) WeakenedChoice();
  multiPvCount = lines;
  engineLog << "-Z: exited StartEngine" << std::endl;
  return SearchAnswer{PlayableMove(l), false};
}

SearchLimits XboardLimits() {
  SearchLimits l;
  const int side = sideToMove;
  l.depth = xboardDepthLimit;
  if (fixedMoveMs > 0) {
    l.moveTimeMs = fixedMoveMs;
  } else if (clockGiven || !xboardDepthLimit) {
    // Without a "time" the clock is the last one given (none: 0, a quick move).
    l.clockMs[side] = ownClockCs * 10;
    l.incrementMs[side] = incrementMs;
    // The GUI counts a control in move numbers from the set-up position's
    // number; this is the number of the move the engine is about to make.
    const long long move = (gamePly - 1 + setupPlyOffset) / 2 + 1;
    l.movesToGo = movesPerControl ? int(movesPerControl - (move - 1) % movesPerControl) : 0;
  }
  if (xboardNps > 0) {
    // Nodes stand for time: the budget in seconds times the rate, and no clock.
    const int64_t ms = l.moveTimeMs > 0 ? l.moveTimeMs : MakeBudget(l).budgetMs;
    if (ms != UnlimitedMs) l.nodes = uint64_t(std::clamp(double(xboardNps) * double(ms) / 1000, 1.0, 1e15));
    l.moveTimeMs = 0;
    l.clockMs[0] = l.clockMs[1] = -1;
  }
  return l;
}
