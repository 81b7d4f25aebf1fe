// Text of the board's own things: coordinate moves and the FEN of the
// current position.
#include "board/board.h"

CastlingText castlingText = CastlingText::KingStep;
bool chess960Game = false;

char* MoveToText(char* buffer, Move move) { return MoveToText(buffer, move, castlingText); }

char* MoveToText(char* buffer, Move move, CastlingText form) {
  const int type = TypeOf(move);
  char* out = buffer;
  Square from = MoveFrom(move), to = MoveTo(move);
  if (type >= CastleBK) {
    const bool kingSide = type == CastleBK || type == CastleWK;
    if (form == CastlingText::Letters) {
      for (const char* c = kingSide ? "O-O" : "O-O-O"; *c;) *out++ = *c++;
      *out = 0;
      return out;
    }
    // The game's castling rules give the squares: the type alone names the castling.
    const CastlingPath& path = pos.rules.path[type - CastleBK];
    from = MoveFrom(path.move);
    to = MoveTo(path.move);
    // A king's step of one file or none would read as a king move: king to rook.
    const int step = FileOf(to) - FileOf(from);
    if (form == CastlingText::KingTakesRook || (step < 2 && step > -2)) to = path.rookFrom;
  }
  out = WriteSquare(WriteSquare(out, from), to);
  if (type >= PromoQ && type <= CapPromoB) *out++ = "qnrb"[type & 3];
  *out = 0;
  return out;
}

namespace {

// The castling rook of index i is the outermost rook of its colour on its
// wing: X-FEN names it by K or Q, an inner rook by its file.
bool OutermostRook(int i) {
  const CastlingPath& path = pos.rules.path[i];
  const int rook = PieceOf(RookKind, i & 1), step = i < 2 ? 1 : -1;
  for (Square s = path.rookFrom + step; FileOf(s) != (i < 2 ? 0 : 7) && RowOf(s) == RowOf(path.rookFrom);
       s += step)
    if (pos.board[s] == rook) return false;
  return true;
}

// The castling field: KQkq in standard chess and for the outermost rooks of
// a Chess960 game (X-FEN), a rook's file otherwise; a standard game's
// position with Chess960 rights names every rook by its file.
char* WriteCastlingField(char* out) {
  if (!pos.castling) *out++ = '-';
  constexpr int order[4] = {1, 3, 0, 2};   // K, Q, k, q
  constexpr char named[4] = {'k', 'K', 'q', 'Q'};
  // Standard rooks are the outermost: every position a converter writes.
  if (pos.rules.standard) {
    for (int i : order)
      if (pos.castling & CastlingRightOf[i]) *out++ = named[i];
    return out;
  }
  const bool files = !chess960Game;
  for (int i : order) {
    if (!(pos.castling & CastlingRightOf[i])) continue;
    if (!files && OutermostRook(i)) {
      *out++ = named[i];
    } else {
      const char file = char('a' + FileOf(pos.rules.path[i].rookFrom));
      *out++ = (i & 1) == White ? char(file - 'a' + 'A') : file;
    }
  }
  return out;
}

}   // namespace

char* WriteFenFields(char* out) {
  *out++ = ' ';
  *out++ = sideToMove == White ? 'w' : 'b';
  *out++ = ' ';
  out = WriteCastlingField(out);
  *out++ = ' ';
  if (pos.epSquare) {
    out = WriteSquare(out, pos.epSquare);
  } else {
    *out++ = '-';
  }
  *out = 0;
  return out;
}

char* WriteRankText(char* out, const uint8_t* rank) {
  int empty = 0;
  for (int f = 0; f < 8; ++f) {
    const int piece = rank[f];
    if (!piece) {
      ++empty;
      continue;
    }
    if (empty) *out++ = char('0' + empty);
    empty = 0;
    *out++ = PieceChars[piece <= 12 ? piece : 0];
  }
  if (empty) *out++ = char('0' + empty);
  return out;
}

char* WritePlacement(char* out, const uint8_t* board) {
  for (int row = 0; row < 8; ++row) {
    if (row) *out++ = '/';
    out = WriteRankText(out, board + 8 * row);
  }
  return out;
}

char* WriteFen(char* buffer) { return WriteFenFields(WritePlacement(buffer, pos.board)); }
