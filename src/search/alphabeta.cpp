// Alpha-beta below the root: fail-soft negamax with principal-variation
// windows, table cut-offs, null move, internal iterative deepening, a check
// extension for repeated checks, killers and history, and the input poll.
#include "search/search.h"

namespace {

// Children of nodes at this ply or deeper are quiescence nodes; with the
// null-move child one ply further and quiescence's own ply limit this keeps
// every node within the ply records.
constexpr int LastAlphaBetaParentPly = 127;
static_assert(LastAlphaBetaParentPly + 2 < PlyRecordCount, "ply records too few");
// Moves one node may put off while other threads search them; later ones
// are searched at once.
constexpr int MaxDeferred = 32;

// Null move; returns a score >= beta when it refutes the node, NoScore
// after an abort (stopRequested set), else any lower value.
int TryNullMove(PlyRecord* rec, int depth, int ply, int beta) {
  const int side = sideToMove;
  const int r = depth > 6 && pos.pieceMaterial[side] >= 9 ? 3 : 2;
  const bool predictedToFail = rec->hashDepth > 0 && rec->hashDepth >= depth - r - 1 &&
                               rec->hashScore < beta && rec->hashBound != BoundLower;
  if (predictedToFail) return beta - 1;
  if (!rec->listEnd) rec->listEnd = ListStart(rec);
  MakeNullMove(rec->undo);
  (rec + 1)->listEnd = nullptr;
  const int s = depth > r + 1 ? -AlphaBeta(depth - r - 1, ply + 1, -beta, -beta + 1, false)
                              : -Quiesce(0, ply + 1, -beta, -beta + 1);
  UnmakeNullMove(rec->undo);
  rec->listEnd = nullptr;
  if (PollDue() && StopNow(false)) return NoScore;
  return s;
}

int SearchChild(int depth, int ply, int alpha, int beta, bool fullWindow) {
  if (depth <= 1 || ply >= LastAlphaBetaParentPly) return -Quiesce(0, ply + 1, -beta, -alpha);
  if (fullWindow) return -AlphaBeta(depth - 1, ply + 1, -beta, -alpha, true);
  int s = -AlphaBeta(depth - 1, ply + 1, -alpha - 1, -alpha, true);
  if (s > alpha && s < beta) s = -AlphaBeta(depth - 1, ply + 1, -beta, -alpha, true);
  return s;
}

}   // namespace

int16_t AlphaBeta(int depth, int ply, int alpha, int beta, bool nullAllowed) {
  PlyRecord* rec = plyRecords + ply;
  const int side = sideToMove;

  const TTEntry* hit = ProbeTT();
  CopyProbe(rec, hit);
  // A stored result is not trusted when its move runs into a repetition.
  if (hit && rec->hashDepth >= depth && HashDecides(rec, depth, alpha, beta) &&
      RepetitionAfter(rec->hashMove) == 0)
    return rec->hashScore;

  // The hash move comes first: its bucket loads meanwhile (the parent has
  // asked for the null move's).
  if (rec->hashMove) PrefetchTT(rec->hashMove);

  const BusyMark busy(depth);
  int best = NoScore, bound = BoundUpper;
  Move bestMoveHere = 0;
  ComputeCheckInfo(rec->info);
  const bool inCheck = rec->info.checkers != 0;

  if (nullAllowed && !inCheck && pos.pieceMaterial[side] != 0) {
    const int s = TryNullMove(rec, depth, ply, beta);
    if (stopRequested) return NoScore;
    // A mate found after passing proves nothing: passing is no move, and a
    // lone king is often in zugzwang. Only the moves can show the mate.
    if (s >= beta && s < MateThreshold) return int16_t(s);
  }

  if (rec->hashDepth < depth - 2) {
    AlphaBeta(depth - 2, ply, alpha, beta, nullAllowed);
    if (stopRequested) return NoScore;   // aborted: the caller discards us
    if (const TTEntry* e = ProbeTT()) rec->hashMove = EntryMove(e);
  }

  // The first check of a side on the path is not extended, later ones are.
  int ext = 0;
  if (inCheck && inCheckCount[side]++ > 0) ext = 1;

  MoveEntry* start = ListStart(rec);
  if (!rec->listEnd) rec->listEnd = GenerateMoves(start, rec->info);
  FillUndo(rec->undo);
  RescoreForSearch(start, rec->listEnd, rec);

  // Children searched by alpha-beta start with a null move.
  const bool childIsAlphaBeta = depth + ext > 1 && ply < LastAlphaBetaParentPly;
  // With several threads, a move into a position another thread is
  // searching waits until the others are done: by then the table may hold
  // its result.
  const bool mayDefer = threadedSearch && depth + ext - 1 >= BusyMinDepth;
  MoveEntry* deferred[MaxDeferred];
  int deferredCount = 0;
  int16_t result = 0;
  // Searches one move; true when the node is decided (result set).
  auto searchMove = [&](MoveEntry* entry) {
    const Move m = entry->move;
    ++nodeCount;
    ++movesMade;
    MakeMove(m, rec->undo);
    int s;
    if (KingLeftInCheck(m, side)) {
      s = NoScore;
    } else if (DrawTest(1)) {
      s = 0;
    } else {
      (rec + 1)->listEnd = nullptr;
      s = SearchChild(depth + ext, ply, alpha, beta, bound == BoundUpper);
    }
    UnmakeMove(m, rec->undo);
    if (PollDue() && StopNow(true)) {
      if (inCheck) --inCheckCount[side];
      result = int16_t(best);
      return true;
    }
    entry->score = int16_t(s);
    if (s <= best) return false;
    if (s > alpha) {
      if (s >= beta) {
        if (inCheck) --inCheckCount[side];
        RecordKiller(rec, m);
        HistoryTable[side][m & 4095] += uint32_t(depth * depth);
        StoreTT(ScoreToTable(s, ply), m, BoundLower, depth);
        result = int16_t(s);
        return true;
      }
      alpha = s;
      bound = BoundExact;
    }
    best = s;
    bestMoveHere = m;
    return false;
  };
  StartPicking(rec, start);
  MoveEntry* keyBase = nullptr;
  for (; PickNextMove(rec, keyBase); ++rec->cursor) {
    MoveEntry* entry = rec->cursor;
    const Move m = entry->move;
    if (mayDefer && best != NoScore && deferredCount < MaxDeferred &&
        IsBusy(BusyKey(KeyAfter(m), side ^ 1))) {
      deferred[deferredCount++] = entry;
      ZELMOT_STATS(CountDeferred());
      continue;
    }
    PrefetchTT(m);
    if (rec->nextPick) PrefetchTT(rec->nextPick->move);
    if (childIsAlphaBeta) {
      PrefetchNullReplyTT(m);
      if (rec->nextPick) PrefetchNullReplyTT(rec->nextPick->move);
    }
    if (searchMove(entry)) return result;
  }
  // The list's entries behind the cursor stay where they are.
  for (int i = 0; i < deferredCount; ++i) {
    PrefetchTT(deferred[i]->move);
    if (searchMove(deferred[i])) return result;
  }

  if (inCheck) --inCheckCount[side];
  if (best == NoScore) {
    if (inCheck) {
      const int score = ply - MateScore;
      StoreTT(ScoreToTable(score, ply), MateCode, BoundExact, depth);
      return int16_t(score);
    }
    StoreTT(0, StalemateCode, BoundExact, depth);
    return 0;
  }
  if (bestMoveHere == 0) PrintBoard(pos.board);   // cannot happen with legal play
  StoreTT(ScoreToTable(best, ply), bestMoveHere, bound, depth);
  return int16_t(best);
}
