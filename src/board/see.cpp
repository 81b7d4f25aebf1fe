// Static exchange evaluation: the capture sequence on one square, played
// out on attacker bitboards, turned into an ordering score.
#include "board/board.h"

namespace {

// Square-value term of the exchange: the table entry at s itself, for
// both colours (no reflection for black pieces here).
inline int Pst(int piece, Square s) { return PieceSquare(KindOf(piece), s); }

struct Exchange {
  Square to;
  Bitboard attackers, rookSliders, bishopSliders;
  int nextCode[2];

  // Sliders hidden behind square a along the lines through `to`.
  Bitboard XrayDiagonal(Square a) {
    Bitboard hits = BishopLookup(a) & BishopEmpty[a] & BishopEmpty[to] & bishopSliders;
    attackers |= hits;
    bishopSliders &= ~hits;
    return hits;
  }
  Bitboard XrayStraight(Square a) {
    Bitboard hits = RookLookup(a) & RookEmpty[a] & RookEmpty[to] & rookSliders;
    attackers |= hits;
    rookSliders &= ~hits;
    return hits;
  }
  void XrayBehind(int piece, Square a) {
    switch (KindOf(piece)) {
      case PawnKind:
      case BishopKind: XrayDiagonal(a); break;
      case RookKind: XrayStraight(a); break;
      case QueenKind:
        // A rook or bishop found behind a queen is cheaper than the queen:
        // the attacker search must start at its kind again.
        if (XrayStraight(a)) {
          if (nextCode[Black] > BRook) nextCode[Black] = BRook;
          if (nextCode[White] > WRook) nextCode[White] = WRook;
        } else if (XrayDiagonal(a)) {
          if (nextCode[Black] > BBishop) nextCode[Black] = BBishop;
          if (nextCode[White] > WBishop) nextCode[White] = WBishop;
        }
        break;
      default: break;
    }
  }
  void XrayBehindMover(int piece, Square from) {
    if (KindOf(piece) == QueenKind) {
      if (!XrayStraight(from)) XrayDiagonal(from);
    } else {
      XrayBehind(piece, from);
    }
  }

  // Least valuable attacker of `side`; 0 when the exchange stops.
  int LeastValuable(int side, Square& sq) {
    const int last = PieceOf(QueenKind, side);
    for (int code = nextCode[side]; code <= last; code += 2) {
      Bitboard b = pos.pieceBB[code] & attackers;
      if (b) {
        sq = BitScan(b);
        attackers &= ~(b & (0 - b));
        return code;
      }
    }
    Square k = pos.kingSquare[side];
    if (!(KingAttacks[to] & SquareMask[k])) return 0;
    attackers &= ~SquareMask[k];
    if (attackers) return 0;   // the king never takes into a defended square
    sq = k;
    return PieceOf(KingKind, side);
  }
};

}   // namespace

int16_t StaticExchange(int piece, Square from, Square to, Bitboard rookSliders, Bitboard bishopSliders) {
  const int victim = pos.board[to];
  const Bitboard* bb = pos.pieceBB;
  const int mover = sideToMove;
  int positional = -Pst(piece, from);
  // A piece taking a pawn-defended man worth over a pawn and a half less
  // loses the difference less half a pawn: the pawn retakes first, and the
  // exchange below would stop right there.
  const int kind = KindOf(piece);
  if (kind != PawnKind && kind != KingKind && (PawnAttacks[mover][to] & bb[PieceOf(PawnKind, mover ^ 1)])) {
    const int loss = PieceValue[piece] - PieceValue[victim];
    if (loss > 150) return int16_t(positional + Pst(piece, to) + 50 - loss - 30000);
  }
  int gain[34];
  gain[0] = PieceValue[victim];

  Exchange x;
  x.to = to;
  x.attackers = (BishopLookup(to) & bishopSliders) | (RookLookup(to) & rookSliders) |
                (KingAttacks[to] & (SquareMask[pos.kingSquare[White]] | SquareMask[pos.kingSquare[Black]])) |
                (KnightAttacks[to] & (bb[WKnight] | bb[BKnight])) | (PawnAttacks[White][to] & bb[BPawn]) |
                (PawnAttacks[Black][to] & bb[WPawn]);
  const bool pawnsInvolved = x.attackers & (bb[WPawn] | bb[BPawn]);
  x.nextCode[Black] = pawnsInvolved ? BPawn : BKnight;
  x.nextCode[White] = pawnsInvolved ? WPawn : WKnight;
  x.attackers &= ~SquareMask[from];
  x.rookSliders = rookSliders & ~SquareMask[from];
  x.bishopSliders = bishopSliders & ~SquareMask[from];

  if ((piece == WPawn && RowOf(to) == 0) || (piece == BPawn && RowOf(to) == 7)) {
    // The pawn counts as a queen from here on, its x-ray too: a rook or
    // queen behind it on the file joins the exchange on the last rank.
    gain[0] += 800;
    piece = PieceOf(QueenKind, piece & 1);
    x.XrayBehindMover(piece, from);
  } else if (KindOf(piece) == KingKind) {
    if (x.attackers & pos.colourBB[mover ^ 1]) return -32767;
  } else {
    x.XrayBehindMover(piece, from);
  }
  positional += Pst(piece, to);

  int side = mover ^ 1;
  auto finish = [&](int g0) {
    if (g0 == 0) return int16_t(positional - 30001);
    if (victim) positional += Pst(victim, to);
    return int16_t(positional + g0 - 9500);
  };
  if (!(x.attackers & pos.colourBB[side])) return finish(gain[0]);

  x.rookSliders &= ~x.attackers;
  x.bishopSliders &= ~x.attackers;
  int n = 1, current = piece;
  while (n < 33) {
    Square sq = 0;
    int code = x.LeastValuable(side, sq);
    if (!code) break;
    x.nextCode[side] = code;
    gain[n] = PieceValue[current] - gain[n - 1];
    current = code;
    if (gain[n] - PieceValue[current] > 50) {
      if (side != mover) return int16_t(positional + PieceValue[current] / 2 - gain[n] - 30000);
      if (gain[0] == 0) return int16_t(positional - 30001);
      if (victim) positional += Pst(victim, to);
      return int16_t(positional + gain[n - 2] - 9500);
    }
    x.XrayBehind(code, sq);
    ++n;
    side ^= 1;
    if (!(x.attackers & pos.colourBB[side])) break;
  }
  for (int i = n - 1; i >= 1; --i)
    if (gain[i - 1] > -gain[i]) gain[i - 1] = -gain[i];
  if (gain[0] <= -50) return int16_t(positional + gain[0] - 30000);
  return finish(gain[0]);
}
