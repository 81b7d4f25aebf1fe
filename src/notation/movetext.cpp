// Coordinate move text read against the game position (moves from the
// interface) or the search board; castling also as the king taking its
// rook and as O-O / O-O-O.
#include "notation/notation.h"

namespace {

int PromotionOffset(char c, bool anyCase) {
  if (anyCase && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  switch (c) {
    case 'q': return 0;
    case 'n': return 1;
    case 'r': return 2;
    case 'b': return 3;
    default: return -1;
  }
}

// Castling by its letters ("O-O", "0-0-0", with a check mark or not) for
// the side given; 0 for other text or without the right.
Move CastlingByLetters(const char* text, unsigned castling, int side) {
  const char mark = text[0];
  if ((mark != 'O' && mark != '0') || text[1] != '-' || text[2] != mark) return 0;
  const bool queenSide = text[3] == '-' && text[4] == mark;
  const char* end = text + (queenSide ? 5 : 3);
  if (*end && *end != '+' && *end != '#') return 0;
  const int i = CastlingIndex(side, !queenSide);
  return (castling & CastlingRightOf[i]) ? pos.rules.path[i].move : 0;
}

// Castling in coordinates: the king taking its own castling rook (e1h1,
// always castling), or the king's step to its destination when that is two
// files or more (e1g1; a one-file step is a king move); 0 for other moves.
Move CastlingByCoordinates(Square from, Square to, unsigned castling) {
  for (int i = 0; i < 4; ++i) {
    if (!(castling & CastlingRightOf[i])) continue;
    const CastlingPath& path = pos.rules.path[i];
    if (from != MoveFrom(path.move)) continue;
    const int step = FileOf(to) - FileOf(from);
    if (to == path.rookFrom || (to == MoveTo(path.move) && (step >= 2 || step <= -2))) return path.move;
  }
  return 0;
}

Move TextToMove(const char* text, const uint8_t* board, unsigned castling, int epSquare, int side,
                bool anyCase) {
  if (Move letters = CastlingByLetters(text, castling, side)) return letters;
  if (text[0] < 'a' || text[0] > 'h' || text[1] < '1' || text[1] > '8') return 0;
  if (text[2] < 'a' || text[2] > 'h' || text[3] < '1' || text[3] > '8') return 0;
  Square from = SquareOf(text), to = SquareOf(text + 2);
  if (castling)
    if (Move castlingMove = CastlingByCoordinates(from, to, castling)) return castlingMove;
  if (board[from] <= BPawn) {
    if (!text[4]) {
      if (epSquare && to == epSquare) return MakeMoveCode(from, to, EnPassant);
    } else {
      int offset = PromotionOffset(text[4], anyCase);
      if (offset < 0) return MakeMoveCode(from, to, Quiet);
      return MakeMoveCode(from, to, (board[to] ? CapPromoQ : PromoQ) + offset);
    }
  }
  return MakeMoveCode(from, to, board[to] ? Capture : Quiet);
}

// The game position's side to move, from the plies before and since its set-up.
int GameSideToMove() { return (setupPlyOffset + gamePly - 1) % 2 ? Black : White; }

}   // namespace

Move GameTextToMove(const char* text) {
  return TextToMove(text, pos.gameBoard, pos.gameCastling, pos.gameEpSquare, GameSideToMove(), false);
}

Move BoardTextToMove(const char* text) {
  return TextToMove(text, pos.board, pos.castling, pos.epSquare, sideToMove, true);
}
