// Thinking under xboard: book or search, the move played and printed,
// result claims, pondering on the expected reply.
#include <cstdio>

#include "book/book.h"
#include "book/polyglot.h"
#include "driver/driver.h"
#include "notation/notation.h"

namespace {

// The result text a game-end code stands for when the engine is to move.
const char* GameEndText(Move code) {
  switch (code) {
    case StalemateCode: return "1/2-1/2 {Draw by stalemate (1)}\n";
    case MateCode: return sideToMove == Black ? "1-0 {Zelmot mated 0}\n" : "0-1 {Zelmot mated 0}\n";
    case RepetitionCode: return "1/2-1/2 {Draw by 3 fold repetition (2)}\n";
    case FiftyCode: return "1/2-1/2 {Draw by 50 moves rule (3)}\n";
    case MaterialCode: return "1/2-1/2 {Draw by insufficient material to mate (4)}\n";
    default: return nullptr;
  }
}

}   // namespace

const char* ClaimAfterMove() {
  // Mate scores come from the table unadjusted for distance, so a "mate in
  // one" score may belong to a longer mate: a GUI forfeits a false claim,
  // hence the board decides.
  if (bestScore > MateThreshold) {
    if (!SideToMoveMated()) return nullptr;
    if (bestScore == MateScore - 1)
      return sideToMove == Black ? "1-0 {Zelmot mates 1}\n" : "0-1 {Zelmot mates 1}\n";
    const TTEntry* e = ProbeTT();
    if (e && EntryMove(e) == MateCode)
      return sideToMove == Black ? "1-0 {Zelmot mates 1#}\n" : "0-1 {Zelmot mates 1#}\n";
    return nullptr;
  }
  // A mate on the board ends the game before the fifty-move rule does.
  if (SideToMoveMated()) return sideToMove == Black ? "1-0 {Zelmot mates 1#}\n" : "0-1 {Zelmot mates 1#}\n";
  switch (DrawTest(2)) {
    case RepetitionCode: return "1/2-1/2 {Draw by 3 fold repetition (22)}\n";
    case FiftyCode: return "1/2-1/2 {Draw by 50 moves rule (33)}\n";
    case MaterialCode: return "1/2-1/2 {Draw by insufficient material to mate (44)}\n";
    default: return nullptr;
  }
}

Move PonderCandidate(Move played) {
  // The reply of the line shown, when the move played begins it.
  const RootLine& line = rootLines[0];
  if (played && rootLineCount > 0 && line.length >= 2 && line.moves[0] == played &&
      IsLegalMove(line.moves[1]))
    return line.moves[1];
  const TTEntry* e = ProbeTT();
  if (!e) return 0;
  Move m = EntryMove(e);
  // A stale or colliding entry must never be made on the game position.
  if (!m || TypeOf(m) == NullType || !IsLegalMove(m)) return 0;
  return m;
}

// The engine's own book holds standard positions: a Chess960 game consults
// a Polyglot book file only.
Move GameBookMove() {
  if (!bookEnabled || gamePly >= 64) return 0;
  if ((chess960Game || !pos.rules.standard) && !PolyglotBookInUse()) return 0;
  return ChooseBookMove();
}

namespace {

// The move, then the reply expected to it ("Hint:"); returns that reply.
Move PlayAndPrint(Move move) {
  char text[8];
  ApplyGameMove(move);
  MoveToText(text, move);
  std::printf("move %s\n", text);
  const Move reply = PonderCandidate(move);
  if (reply) {
    MoveToText(text, reply);
    std::printf("Hint: %s\n", text);
  }
  return reply;
}

void Ponder(Move m) {
  char text[8];
  FillUndo(ponderRecord.undo);
  engineMode = Pondering;
  currentRecord = &ponderRecord;
  ponderMove = m;
  MakeMove(m, ponderRecord.undo);
  currentRecord = plyRecords;
  SearchLimits limits;
  limits.ponder = true;
  limits.book = false;
  limits.depth = xboardDepthLimit;
  StartSearch(limits);
  MoveToText(text, m);
  engineLog << "-ponder move: " << text << std::endl;
}

}   // namespace

void TakeBackPonderMove() {
  if (engineMode != Pondering) return;
  if (ponderMove) {
    UnmakeMove(ponderMove, ponderRecord.undo);
    currentRecord = plyRecords;
    ponderMove = 0;
  }
  engineMode = Playing;
}

void StopEngine() {
  engineLog << "-Z: entered StopEngine" << std::endl;
  engineMode = Force;
  stopRequested = true;
  searchStartMs = 0;
  engineLog << "-Z: exited StopEngine" << std::endl;
}

void Think() {
  SearchLimits limits = XboardLimits();
  limits.claimDraws = true;
  limits.afterPonder = engineMode == Pondering;
  engineMode = Thinking;
  const SearchAnswer answer = StartSearch(limits);
  // "exclude" and "include" speak of this position only: never of the ponder search.
  RestrictRoot(nullptr, 0);
  char text[8];

  if (answer.fromBook) {
    const Move reply = PlayAndPrint(answer.move);
    MoveToText(text, answer.move);
    engineLog << "move (book) " << text << std::endl;
    AnswerPendingPings();
    engineMode = Playing;
    const Move candidate = ponderEnabled ? reply : 0;
    if (candidate) return Ponder(candidate);
    engineLog << "- NO ponder move" << std::endl;
    return;
  }

  const char* result = GameEndText(answer.move);
  Move reply = 0;
  if (!result) {
    reply = PlayAndPrint(answer.move);
    MoveToText(text, answer.move);
    engineLog << "move " << text << "\tscore: " << bestScore << std::endl;
    result = ClaimAfterMove();
  }
  engineMode = Playing;
  if (result) std::fputs(result, stdout);
  AnswerPendingPings();
  if (!result && ponderEnabled && !InputAvailable() && reply) return Ponder(reply);
  engineLog << "- NO ponder move" << std::endl;
}
