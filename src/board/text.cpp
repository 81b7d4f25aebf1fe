// Text of the board's own things: coordinate moves and the FEN of the
// current position.
#include "board/board.h"

namespace {

constexpr const char* CastlingText[4] = {"e8g8", "e1g1", "e8c8", "e1c1"};

}   // namespace

char* MoveToText(char* buffer, Move move) {
  int type = TypeOf(move);
  const char* fixed = type >= CastleBK ? CastlingText[type - CastleBK] : nullptr;
  char* out = buffer;
  if (fixed) {
    while (*fixed) *out++ = *fixed++;
  } else {
    Square from = MoveFrom(move), to = MoveTo(move);
    out = WriteSquare(WriteSquare(out, from), to);
    if (type >= PromoQ) *out++ = "qnrb"[type & 3];
  }
  *out = 0;
  return out;
}

char* WriteFenFields(char* out) {
  *out++ = ' ';
  *out++ = sideToMove == White ? 'w' : 'b';
  *out++ = ' ';
  if (!pos.castling) *out++ = '-';
  if (pos.castling & WhiteKingSide) *out++ = 'K';
  if (pos.castling & WhiteQueenSide) *out++ = 'Q';
  if (pos.castling & BlackKingSide) *out++ = 'k';
  if (pos.castling & BlackQueenSide) *out++ = 'q';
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
