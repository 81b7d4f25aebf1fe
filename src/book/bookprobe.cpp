// Book probing in play: a move is a book move when the position it leads to
// is stored in the book of the side then to move.
#include "book/book.h"
#include "book/polyglot.h"
#include "system/system.h"

Move ChooseBookMove() {
  // The BookFile option replaces the engine's own book, or (after a bad
  // file) leaves the engine without one.
  if (PolyglotBookInUse()) return ChoosePolyglotMove();
  if (BookDisabled()) return 0;
  const int mover = sideToMove;
  const int opponent = mover ^ 1;
  if (openingBook.side[opponent].count == 0) return 0;

  CheckInfo info;
  ComputeCheckInfo(info);
  MoveEntry list[MaxMoves];
  MoveEntry* end = GenerateMoves(list, info);
  if (end == list) return 0;

  UndoInfo undo;
  FillUndo(undo);
  Move candidates[MaxMoves];
  int count = 0;
  for (MoveEntry* e = end; e != list;) {
    Move move = (--e)->move;
    MakeMove(move, undo);
    // A damaged or colliding book must never make the engine play an illegal move.
    if (!KingLeftInCheck(move, mover) && BookContains(opponent, pos.key)) candidates[count++] = move;
    UnmakeMove(move, undo);
  }
  if (count == 0) return 0;
  return candidates[NowMs() % count];
}
