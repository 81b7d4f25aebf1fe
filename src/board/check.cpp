// Check detection, the legality test after a move, move validity, diagram.
#include <cstdio>

#include "board/board.h"

namespace {

// Whether square s is attacked by the pieces of colour `by` (kings not
// looked at), on the current occupancy.
bool AttackedBy(Square s, int by) {
  // Kings are not looked at, so a square beside the enemy king alone does not count; SideInCheck
  // and CastlingPathAttacked add that test themselves.
  const Bitboard* bb = pos.pieceBB;
  if (KnightAttacks[s] & bb[PieceOf(KnightKind, by)]) return true;
  // A pawn of colour by attacks s from the squares that a pawn of the other colour standing on s
  // would attack, so the table is read with by ^ 1.
  if (PawnAttacks[by ^ 1][s] & bb[PieceOf(PawnKind, by)]) return true;
  Bitboard queens = bb[PieceOf(QueenKind, by)];
  Bitboard rooks = bb[PieceOf(RookKind, by)] | queens, bishops = bb[PieceOf(BishopKind, by)] | queens;
  // Queens sit in both slider sets. QueenEmpty[s] serves as a cheap filter: when no such slider
  // lies in it, both occupancy lookups are skipped.
  if (!((rooks | bishops) & QueenEmpty[s])) return false;
  if ((rooks & RookEmpty[s]) && (rooks & RookLookup(s))) return true;
  if ((bishops & BishopEmpty[s]) && (bishops & BishopLookup(s))) return true;
  return false;
}

// After a castling move: a square of the king's way from its start to its
// destination (the destination is tested by the caller) attacked, or next
// to the enemy king. The rook stands on its destination, where it cannot
// shield any of these squares, and is gone from its start.
// Kept out of line: inlined, its loop would cost every legality test a
// longer prologue.
__attribute__((noinline)) bool CastlingPathAttacked(Move move, int us) {
  // The path index is type − CastleBK (0..3). kingSquares runs from the king's start to its
  // destination, so an attacked start square, castling out of check, also fails.
  const Bitboard way = pos.rules.path[TypeOf(move) - CastleBK].kingSquares;
  if (KingAttacks[pos.kingSquare[us ^ 1]] & way) return true;
  // Adjacency was tested on the whole way above because AttackedBy ignores kings; the destination
  // is masked out here since KingLeftInCheck already ran AttackedBy on it.
  for (Bitboard b = way & ~SquareMask[MoveTo(move)]; b;)
    if (AttackedBy(PopLowest(b), us ^ 1)) return true;
  return false;
}

}   // namespace

// Enemy kings never appear in checkers. The ray fields are written only inside the branches below,
// when sliders of that kind stand in the empty-board mask of the king's square.
void ComputeCheckInfo(CheckInfo& info) {
  const int us = sideToMove, them = us ^ 1;
  const Square k = pos.kingSquare[us];
  const Bitboard* bb = pos.pieceBB;
  Bitboard queens = bb[PieceOf(QueenKind, them)];
  Bitboard rooks = bb[PieceOf(RookKind, them)] | queens, bishops = bb[PieceOf(BishopKind, them)] | queens;
  info.checkers = 0;
  if ((rooks | bishops) & QueenEmpty[k]) {
    if (rooks & RookEmpty[k]) {
      info.rookRays = RookLookup(k);
      info.checkers = rooks & info.rookRays;
    }
    if (bishops & BishopEmpty[k]) {
      // When the rook lines held no checker, rookRays is cleared before the diagonal checkers are
      // added.
      if (!info.checkers) info.rookRays = 0;
      info.bishopRays = BishopLookup(k);
      info.checkers |= bishops & info.bishopRays;
    }
  }
  info.checkers |= bb[PieceOf(KnightKind, them)] & KnightAttacks[k];
  // Indexed by our own colour: an enemy pawn checks k from the squares a pawn of ours on k would
  // attack.
  info.checkers |= bb[PieceOf(PawnKind, them)] & PawnAttacks[us][k];
}

// Called after MakeMove with mover the side that just moved, since sideToMove has already flipped;
// returns 1 when that king is attacked, or for castling when the way it crossed is.
int KingLeftInCheck(Move move, int mover) {
  if (AttackedBy(pos.kingSquare[mover], mover ^ 1)) return 1;
  if (!IsCastling(move)) return 0;
  return CastlingPathAttacked(move, mover);
}

// Unlike KingLeftInCheck, kings touching each other also count as check for either colour.
bool SideInCheck(int colour) {
  return AttackedBy(pos.kingSquare[colour], colour ^ 1) ||
         (KingAttacks[pos.kingSquare[colour]] & SquareMask[pos.kingSquare[colour ^ 1]]);
}

namespace {

// Rows count from the eighth rank, so White advances by −8 and Black by +8; a white double step
// lands on row 4, a black one on row 3.
template <int Us> bool PawnMoveValid(Square f, Square t, int type) {
  constexpr int Up = Us == White ? -8 : 8;
  constexpr int LastRow = Us == White ? 0 : 7;
  constexpr int DoubleRow = Us == White ? 4 : 3;
  const uint8_t* b = pos.board;
  auto enemy = [&](Square s) { return b[s] && (b[s] & 1) != Us; };
  bool onLastRow = RowOf(t) == LastRow;
  // The file guards stop a capture wrapping across the edge: a white pawn on a2 (48) would reach
  // 48 − 9 = 39, which is h4, refused because its file is 0.
  bool diagonal = (t == f + Up - 1 && FileOf(f) > 0) || (t == f + Up + 1 && FileOf(f) < 7);
  switch (type) {
    case Quiet:
      // A plain push onto the last row is refused: it must be coded as a promotion.
      if (b[t] || onLastRow) return false;
      return t == f + Up || (t == f + 2 * Up && RowOf(t) == DoubleRow && !b[f + Up]);
    // t != 0 because zero marks no en-passant square.
    case EnPassant: return t == pos.epSquare && t != 0 && !b[t] && diagonal;
    case PromoQ:
    case PromoN:
    case PromoR:
    case PromoB: return onLastRow && t == f + Up && !b[t];
    case Capture: return !onLastRow && diagonal && enemy(t);
    case CapPromoQ:
    case CapPromoN:
    case CapPromoR:
    case CapPromoB: return onLastRow && diagonal && enemy(t);
    default: return false;
  }
}

}   // namespace

// Tests a move code against the current position without generating moves; checks are not looked
// at, so a valid move may still leave the king attacked.
bool IsMoveValid(Move move) {
  const Square f = MoveFrom(move), t = MoveTo(move);
  const int type = TypeOf(move), p = pos.board[f];
  if (!p || (p & 1) != sideToMove) return false;
  if (p <= BPawn)
    return sideToMove == White ? PawnMoveValid<White>(f, t, type) : PawnMoveValid<Black>(f, t, type);
  // Only pawns get past with other types, so castling codes are refused here.
  if (type != Quiet && type != Capture) return false;
  Bitboard reach;
  switch (p) {
    case WKnight:
    case BKnight: reach = KnightAttacks[f]; break;
    case WBishop:
    case BBishop: reach = BishopLookup(f); break;
    case WRook:
    case BRook: reach = RookLookup(f); break;
    case WQueen:
    case BQueen: reach = QueenLookup(f); break;
    default:
      if (f != pos.kingSquare[sideToMove]) return false;
      reach = KingAttacks[f];
      break;
  }
  // Slider reach comes from the current occupancy, so a blocked path fails here; the target test
  // below settles own and enemy pieces.
  if (!(reach & SquareMask[t])) return false;
  int target = pos.board[t];
  if (type == Quiet) return target == Empty;
  return target != Empty && (target & 1) != sideToMove;
}

// Rank 8 prints first, its number at the start of the row; codes above 12 print as empty.
void PrintBoard(const uint8_t* board) {
  for (int s = 0; s < 64; ++s) {
    if ((s & 7) == 0) std::printf("\n%d ", 8 - (s >> 3));
    int p = board[s] <= 12 ? board[s] : 0;
    std::printf("%c ", PieceChars[p]);
  }
  std::printf("\n\n  A B C D E F G H\n");
}

bool IsLegalMove(Move move) {
  // Zero and every type-3 code, game-end codes included, are refused before any generation.
  if (!move || TypeOf(move) == NullType) return false;
  MoveEntry list[MaxMoves];
  CheckInfo info;
  ComputeCheckInfo(info);
  MoveEntry* end = GenerateMoves(list, info);
  for (MoveEntry* e = list; e < end; ++e) {
    if (e->move != move) continue;
    UndoInfo undo;
    // FillUndo must precede MakeMove: UnmakeMove restores occupancies, keys, castling and the
    // en-passant square from this record.
    FillUndo(undo);
    const int mover = sideToMove;
    MakeMove(move, undo);
    const bool illegal = KingLeftInCheck(move, mover);
    UnmakeMove(move, undo);
    return !illegal;
  }
  return false;
}

int GenerateLegalMoves(Move* moves) {
  MoveEntry list[MaxMoves];
  CheckInfo info;
  ComputeCheckInfo(info);
  MoveEntry* end = GenerateMoves(list, info);
  const int mover = sideToMove;
  int count = 0;
  for (MoveEntry* e = list; e < end; ++e) {
    UndoInfo undo;
    FillUndo(undo);
    MakeMove(e->move, undo);
    if (!KingLeftInCheck(e->move, mover)) moves[count++] = e->move;
    UnmakeMove(e->move, undo);
  }
  return count;
}

bool SideToMoveMated() {
  CheckInfo info;
  ComputeCheckInfo(info);
  Move moves[MaxMoves];
  // The check test runs first, so a side not in check returns false without generating moves;
  // stalemate reads false.
  return info.checkers && GenerateLegalMoves(moves) == 0;
}
