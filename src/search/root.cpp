// Root search: searches the root list kept across iterations, moves the best
// move to the front of the part not yet given a line and tests the clock
// after every root move.
#include <utility>

#include "search/search.h"

namespace {

// The table's entry for the root holds the best move of the whole root: a
// later MultiPV line or a restricted root neither reads nor writes it.
bool WholeRoot() { return rootLineIndex == 0 && allowedRootCount == 0; }

void StoreRoot(int score, Move move, int bound) {
  if (WholeRoot()) StoreTT(score, move, bound, iterationDepth);
}

// The stored result for the root decides the iteration only when it is deep
// enough and names the move already at the front of the root list.
bool RootHashDecides(int& alpha, int& beta) {
  PlyRecord* const root = plyRecords;   // the thread's own
  const int score = root->hashScore, bound = root->hashBound;
  const bool decides = bound == BoundExact || (bound == BoundLower && score >= beta) ||
                       (bound == BoundUpper && score <= alpha);
  if (decides) return root->listEnd && root->hashMove == MoveStack[0].move;
  if (aspirationState == 0) {
    if (bound == BoundLower && score > alpha) alpha = score;
    if (bound == BoundUpper && score < beta) beta = score;
  }
  return false;
}

int SearchRootChild(int alpha, int beta, bool fullWindow) {
  plyRecords[1].listEnd = nullptr;
  if (iterationDepth == 1) return -Quiesce(0, 1, -beta, -alpha);
  const int d = iterationDepth - 1;
  if (fullWindow) return -AlphaBeta(d, 1, -beta, -alpha, true);
  int s = -AlphaBeta(d, 1, -alpha - 1, -alpha, true);
  if (s > alpha && s < beta) s = -AlphaBeta(d, 1, -beta, -alpha, true);
  return s;
}

int16_t RootFailHigh(MoveEntry* entry, int s) {
  PlyRecord* const root = plyRecords;   // the thread's own
  const Move m = entry->move;
  RecordKiller(root, m);
  HistoryTable[sideToMove][m & 4095] += uint32_t(iterationDepth * iterationDepth);
  StoreRoot(s, m, BoundLower);
  std::swap(*entry, MoveStack[rootLineIndex]);
  return int16_t(s);
}

int16_t RootWithoutMoves() {
  PlyRecord* const root = plyRecords;   // the thread's own
  const bool inCheck = root->info.checkers != 0;
  const Move code = inCheck ? MateCode : StalemateCode;
  const int score = inCheck ? -MateScore : 0;
  MoveStack[0] = MoveEntry{int16_t(score), code};
  StoreRoot(score, code, BoundExact);
  return int16_t(score);
}

}   // namespace

int16_t RootSearch(int alpha, int beta) {
  PlyRecord* const root = plyRecords;   // the thread's own
  const int side = sideToMove;
  const TTEntry* hit = ProbeTT();
  CopyProbe(root, hit);
  if (hit && WholeRoot() && root->hashDepth >= iterationDepth && RootHashDecides(alpha, beta)) {
    // The front move's score is the iteration's result: the caller reads it there.
    MoveStack[0].score = root->hashScore;
    return root->hashScore;
  }

  int best = NoScore, bound = BoundUpper;
  MoveEntry* bestEntry = nullptr;
  if (!root->listEnd) root->listEnd = KeepAllowedRootMoves(MoveStack, GenerateMoves(MoveStack, root->info));
  MoveEntry* const first = MoveStack + rootLineIndex;
  FillUndo(root->undo);
  RescoreForSearch(first, root->listEnd, root);

  StartPicking(root, first);
  MoveEntry* keyBase = nullptr;
  int legalMoves = 0;
  for (; PickNextMove(root, keyBase); ++root->cursor) {
    MoveEntry* entry = root->cursor;
    const Move m = entry->move;
    // A game-end code left at the front by an earlier iteration (no legal
    // move) is no move to make.
    if (TypeOf(m) == NullType) continue;
    ++nodeCount;
    ++movesMade;
    MakeMove(m, root->undo);
    int s;
    if (KingLeftInCheck(m, side)) {
      s = NoScore;
    } else {
      if (rootMoveReporter && !IsHelperThread()) rootMoveReporter(m, rootLineIndex + ++legalMoves);
      s = DrawTest(2) ? 0 : SearchRootChild(alpha, beta, bound == BoundUpper);
    }
    UnmakeMove(m, root->undo);
    if (StopNow(false)) return int16_t(best);
    entry->score = int16_t(s);
    if (s <= best) continue;
    best = s;
    bestEntry = entry;
    if (s > alpha) {
      if (s >= beta) return RootFailHigh(entry, s);
      alpha = s;
      bound = BoundExact;
    }
  }

  if (!bestEntry) return RootWithoutMoves();
  if (bestEntry->move == 0) PrintBoard(pos.board);   // cannot happen with legal play
  StoreRoot(best, bestEntry->move, bound);
  std::swap(*bestEntry, *first);
  return int16_t(best);
}
