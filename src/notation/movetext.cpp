// Coordinate move text read against the game position (moves from the
// interface) or the search board.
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

Move TextToMove(const char* text, const uint8_t* board, unsigned castling, int epSquare, bool anyCase) {
  if (text[0] < 'a' || text[0] > 'h' || text[1] < '1' || text[1] > '8') return 0;
  if (text[2] < 'a' || text[2] > 'h' || text[3] < '1' || text[3] > '8') return 0;
  Square from = SquareOf(text), to = SquareOf(text + 2);
  if (castling) {
    if (from == 4 && (castling & (BlackKingSide | BlackQueenSide))) {
      if (to == 2 && (castling & BlackQueenSide)) return MoveBQ;
      if (to == 6 && (castling & BlackKingSide)) return MoveBK;
    }
    if (from == 60 && (castling & (WhiteKingSide | WhiteQueenSide))) {
      if (to == 58 && (castling & WhiteQueenSide)) return MoveWQ;
      if (to == 62 && (castling & WhiteKingSide)) return MoveWK;
    }
  }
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

}   // namespace

Move GameTextToMove(const char* text) {
  return TextToMove(text, pos.gameBoard, pos.gameCastling, pos.gameEpSquare, false);
}

Move BoardTextToMove(const char* text) {
  return TextToMove(text, pos.board, pos.castling, pos.epSquare, true);
}
