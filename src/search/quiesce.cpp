// Quiescence: captures and queen promotions after a stand pat, or all
// evasions when the side is in a check sequence of the main search.
#include <utility>

#include "eval/eval.h"
#include "search/search.h"

namespace {

constexpr int LastQuiesceDepth = -8;
constexpr int LastPly = PlyRecordCount - 1;   // a move made here is only evaluated

void RescoreForQuiesce(MoveEntry* start, MoveEntry* end, const PlyRecord* rec) {
  const Move hash = rec->hashMove, k1 = rec->killer1, k2 = rec->killer2;
  for (MoveEntry* p = start; p < end; ++p) {
    if (p->move == hash) p->score = 30000;
    else if (p->move == k1) p->score = int16_t(p->score + 1500);
    else if (p->move == k2) p->score = int16_t(p->score + 1000);
  }
}

// A capture by the side to move on the board as it stands, by its squares.
bool IsCaptureOfSideToMove(Move m) {
  const int mover = pos.board[MoveFrom(m)], victim = pos.board[MoveTo(m)];
  return mover && victim && (mover & 1) == sideToMove && (victim & 1) != sideToMove;
}

bool TakesKing(Move m) {
  const int victim = pos.board[MoveTo(m)];
  return victim == WKing || victim == BKing;
}

void RecordQuiesceKiller(PlyRecord* rec, Move m) {
  if (m != rec->killer1) {
    rec->killer2 = rec->killer1;
    rec->killer1 = m;
  }
}

}   // namespace

int16_t Quiesce(int depth, int ply, int alpha, int beta) {
  if (ply > selectiveDepth) selectiveDepth = ply;
  PlyRecord* rec = plyRecords + ply;
  const int side = sideToMove;

  const TTEntry* hit = ProbeTT();
  CopyProbe(rec, hit);
  if (hit && HashDecides(rec, depth, alpha, beta)) return rec->hashScore;
  // Moves likely to come first: their buckets load during the evaluation.
  if (rec->hashMove) PrefetchTT(rec->hashMove);
  else if (IsCaptureOfSideToMove(rec->killer1)) PrefetchTT(rec->killer1);

  MoveEntry* start = ListStart(rec);
  // Check detection only inside a check sequence of the main search.
  bool inCheck = false;
  if (inCheckCount[side] != 0) {
    ComputeCheckInfo(rec->info);
    inCheck = rec->info.checkers != 0;
  }

  int best;
  if (inCheck) {
    rec->listEnd = GenerateEvasions(start, rec->info);
    best = NoScore;
  } else {
    const int standPat = Evaluate();
    if (standPat >= beta) {
      StoreTT(ScoreToTable(standPat, ply), 0, BoundLower, 0);
      return int16_t(standPat);
    }
    if (standPat > alpha) alpha = standPat;
    best = standPat;
    rec->listEnd = GenerateCaptures(start);
  }
  FillUndo(rec->undo);
  RescoreForQuiesce(start, rec->listEnd, rec);

  int bound = BoundUpper;
  Move bestMoveHere = 0;
  // Each pick also finds the next one, so that its table slot loads while
  // this move is searched.
  MoveEntry* next = nullptr;
  for (MoveEntry* entry = start; entry < rec->listEnd; ++entry) {
    std::swap(*entry, *(next ? next : HighestScore(entry, rec->listEnd)));
    next = entry + 1 < rec->listEnd ? HighestScore(entry + 1, rec->listEnd) : nullptr;
    const Move m = entry->move;
    // The previous move left a king en prise: the parent discards it.
    if (TakesKing(m)) {
      StoreTT(KingCaptureScore, m, BoundExact, 0);
      return KingCaptureScore;
    }
    PrefetchTT(m);
    if (next) PrefetchTT(next->move);
    ++movesMade;
    MakeMove(m, rec->undo);
    int s;
    if (depth <= LastQuiesceDepth || ply >= LastPly) s = -Evaluate();
    else if (NoMatingMaterial()) s = 0;
    else s = -Quiesce(depth - 1, ply + 1, -beta, -alpha);
    UnmakeMove(m, rec->undo);
    entry->score = int16_t(s);
    if (s <= best) continue;
    if (s > alpha) {
      if (s >= beta) {
        RecordQuiesceKiller(rec, m);
        StoreTT(ScoreToTable(s, ply), m, BoundLower, 0);
        return int16_t(s);
      }
      alpha = s;
      bound = BoundExact;
    }
    best = s;
    bestMoveHere = m;
  }

  if (inCheck) {
    if (best == NoScore) {
      const int score = ply - MateScore;
      StoreTT(ScoreToTable(score, ply), MateCode, BoundExact, 0);
      return int16_t(score);
    }
    if (bestMoveHere == 0) PrintBoard(pos.board);   // cannot happen with legal play
    StoreTT(ScoreToTable(best, ply), bestMoveHere, bound, 1);
    return int16_t(best);
  }
  // Inside a check sequence a stand pat that stayed best is not stored.
  if (inCheckCount[side] == 0 || bestMoveHere != 0) StoreTT(ScoreToTable(best, ply), bestMoveHere, bound, 0);
  return int16_t(best);
}
