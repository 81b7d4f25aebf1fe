// Making and unmaking moves: incremental updates, snapshot restores.
#include "board/board.h"

namespace {

// Pawn keys use the low 32 bits of the same Zobrist entries as the full key.
inline PawnKey Low(uint64_t z) { return PawnKey(z); }

// Toggles a castling right's key and bit if the right is still held.
inline void DropRight(unsigned bit, Square keySquare) {
  // The entry is toggled only while the right is held, so each right's key is toggled at most
  // once, the rule KeysDifferByLostRights relies on.
  if (pos.castling & bit) {
    pos.castling &= ~bit;
    pos.key ^= ZobristTable[0][keySquare];
  }
}

// A move from or a capture on a castling rook's start square loses that
// rook's right (the corners in standard chess).
inline void DropRookRights(Square s) {
  // rightsAt[s] names the rights tied to a rook start square; only rights still held are dropped.
  const unsigned lost = pos.castling & pos.rules.rightsAt[s];
  if (!lost) return;
  for (int i = 0; i < 4; ++i)
    if (lost & CastlingRightOf[i]) DropRight(CastlingRightOf[i], CastlingKeySquare[i]);
}

inline void DropKingRights(int c) {
  if (c == White) {
    // Any king step loses both rights of its colour; these key squares match CastlingKeySquare for
    // indexes 1 and 3 (White) and 0 and 2 (Black).
    DropRight(WhiteKingSide, 62);
    DropRight(WhiteQueenSide, 58);
  } else {
    DropRight(BlackKingSide, 6);
    DropRight(BlackQueenSide, 2);
  }
}

// Only the three rotated occupancies; the plain occupancy is rebuilt from the colour bitboards
// after each change.
inline void ToggleRotated(Square s) {
  pos.occRot90 ^= SquareMaskRot90[s];
  pos.occA1H8 ^= SquareMaskA1H8[s];
  pos.occA8H1 ^= SquareMaskA8H1[s];
}

// Promoted kind by (type & 3).
constexpr int PromotedKind[4] = {QueenKind, KnightKind, RookKind, BishopKind};

// Indexed by the mover: a white pawn taking on d6 (19) removes the black pawn on d5 (19 + 8 = 27);
// Black moves towards higher rows, so its victim is 8 below the target.
constexpr int EpOffset[2] = {-8, 8};   // captured pawn's square from the target

// Both pieces are lifted before either is placed: the king may stay where
// it is, and king and rook may swap squares.
void MakeCastling(int type, int c, HistoryEntry* e) {
  const int i = type - CastleBK;
  const CastlingPath& path = pos.rules.path[i];
  const Square kingFrom = MoveFrom(path.move), kingTo = MoveTo(path.move);
  // The right just used keeps its key: stored files depend on this rule.
  const int other = i ^ 2;
  if (pos.castling & CastlingRightOf[other]) pos.key ^= ZobristTable[0][CastlingKeySquare[other]];
  pos.castling &= ~(CastlingRightOf[i] | CastlingRightOf[other]);
  int king = PieceOf(KingKind, c), rook = PieceOf(RookKind, c);
  pos.kingSquare[c] = uint8_t(kingTo);
  pos.key ^= ZobristTable[king][kingFrom] ^ ZobristTable[king][kingTo] ^ ZobristTable[rook][path.rookFrom] ^
             ZobristTable[rook][path.rookTo];
  // With a king on f1 and a rook on g1 castling short, the king lands on g1 and the rook on f1;
  // doing every clear before any set keeps either piece from being wiped.
  pos.board[kingFrom] = Empty;
  pos.board[path.rookFrom] = Empty;
  pos.board[kingTo] = uint8_t(king);
  pos.board[path.rookTo] = uint8_t(rook);
  // When the rook already stands on its destination, rookFrom equals rookTo and the mask is zero.
  const Bitboard rookMask = SquareMask[path.rookFrom] ^ SquareMask[path.rookTo];
  pos.pieceBB[rook] ^= rookMask;
  // Squares named twice cancel in the XOR: in the f1/g1 swap both stay set, as both stay occupied;
  // the four rotated toggles below cancel the same way.
  pos.colourBB[c] ^= rookMask ^ SquareMask[kingFrom] ^ SquareMask[kingTo];
  pos.occupied = pos.colourBB[Black] | pos.colourBB[White];
  ToggleRotated(kingFrom);
  ToggleRotated(kingTo);
  ToggleRotated(path.rookFrom);
  ToggleRotated(path.rookTo);
  e->fifty = 0;
}

inline __attribute__((always_inline)) void MakePieceStep(Square f, Square t, int c, UndoInfo& undo,
                                                         HistoryEntry* e) {
  // Only the from-square is toggled here: the caller toggles t for a quiet move, and on a capture
  // t stays occupied.
  ToggleRotated(f);
  int p = pos.board[f];
  Bitboard fromTo = SquareMask[f] | SquareMask[t];
  pos.key ^= ZobristTable[p][f] ^ ZobristTable[p][t];
  if (p >= WKing) {
    pos.kingSquare[c] = uint8_t(t);
    DropKingRights(c);
  } else {
    // The whole bitboard is saved so UnmakeMove can put it back instead of reversing the XOR.
    undo.movedPieceBB = pos.pieceBB[p];
    pos.pieceBB[p] ^= fromTo;
    if (p <= BPawn) {
      // Overrides the count MakeMove wrote for a quiet move, which is why MakeMove sets fifty
      // before this call.
      e->fifty = 0;
      pos.pawnKey ^= Low(ZobristTable[p][f] ^ ZobristTable[p][t]);
      if (t - f == 16 || f - t == 16) {
        // A double step always hashes the square passed, e.g. e2 (52) to e4 (36) gives e3 (44),
        // whether or not a pawn can take there; such squares lie on rows 2 and 5, never on the
        // castling key squares sharing table row 0.
        pos.epSquare = uint8_t((f + t) >> 1);
        pos.key ^= ZobristTable[0][pos.epSquare];
        pos.pawnKey ^= Low(ZobristTable[0][pos.epSquare]);
      }
    } else if (p == WRook || p == BRook) {
      DropRookRights(f);
    }
  }
  pos.board[t] = uint8_t(p);
  pos.board[f] = Empty;
  pos.colourBB[c] ^= fromTo;
  pos.occupied = pos.colourBB[Black] | pos.colourBB[White];
}

// Takes the piece on t off the board for a capture (not en passant).
inline int RemoveCaptured(Square t, int o) {
  // board[t] and the rotated occupancies are left alone: the mover overwrites t and the square
  // stays occupied. The pawn key is left to the caller.
  int captured = pos.board[t];
  pos.pieceBB[captured] ^= SquareMask[t];
  pos.colourBB[o] ^= SquareMask[t];
  pos.key ^= ZobristTable[captured][t];
  return captured;
}

void MakePromotion(Square f, Square t, int type, int c, int o, UndoInfo& undo, HistoryEntry* e) {
  int pawn = PieceOf(PawnKind, c);
  int promoted = PieceOf(PromotedKind[type & 3], c);
  // The pawn counted one unit of totalMaterial, as MakeEnPassant's decrement shows, so the total
  // grows by the new piece's units less one; pieceMaterial counts pieces only and gains the full
  // units.
  int delta = MaterialUnits[promoted] - 1;
  if (type <= PromoB) {
    // A quiet promotion fills an empty square, so t's rotated bits must be set; on a capture t
    // stays occupied.
    ToggleRotated(t);
    pos.pieceMaterial[c] += int8_t(delta + 1);
  } else {
    int captured = RemoveCaptured(t, o);
    undo.captured = uint8_t(captured);
    // Taking a rook on its start square costs its owner that castling right.
    DropRookRights(t);
    pos.pieceMaterial[c] += int8_t(delta + 1);
    pos.pieceMaterial[o] -= MaterialUnits[captured];
    // delta now holds the net change for undo: the new piece's units less one, less the captured
    // piece's units.
    delta -= MaterialUnits[captured];
  }
  undo.materialDelta = int8_t(delta);
  pos.totalMaterial = uint8_t(pos.totalMaterial + delta);
  ToggleRotated(f);
  undo.movedPieceBB = pos.pieceBB[pawn];
  pos.board[f] = Empty;
  pos.board[t] = uint8_t(promoted);
  pos.pawnCount[c]--;
  pos.key ^= ZobristTable[pawn][f] ^ ZobristTable[promoted][t];
  // The pawn leaves the pawn key; no pawn can stand on the last row, so nothing captured changes
  // it.
  pos.pawnKey ^= Low(ZobristTable[pawn][f]);
  pos.pieceBB[promoted] |= SquareMask[t];
  pos.pieceBB[pawn] ^= SquareMask[f];
  pos.colourBB[c] ^= SquareMask[f] | SquareMask[t];
  pos.occupied = pos.colourBB[Black] | pos.colourBB[White];
  e->fifty = 0;
}

void MakeEnPassant(Square f, Square t, int c, int o, UndoInfo& undo, HistoryEntry* e) {
  Square s = t + EpOffset[c];
  int pawn = PieceOf(PawnKind, c);
  int captured = pos.board[s];
  undo.movedPieceBB = pos.pieceBB[pawn];
  undo.captured = uint8_t(captured);
  pos.board[t] = pos.board[f];
  pos.board[f] = Empty;
  pos.board[s] = Empty;
  pos.pawnCount[o]--;
  // The captured pawn is one unit; pieceMaterial is untouched because it counts pieces only.
  pos.totalMaterial--;
  uint64_t z = ZobristTable[captured][s] ^ ZobristTable[pawn][f] ^ ZobristTable[pawn][t];
  pos.key ^= z;
  // All three entries are pawns, so the pawn key takes the same change.
  pos.pawnKey ^= Low(z);
  pos.colourBB[o] ^= SquareMask[s];
  pos.pieceBB[captured] ^= SquareMask[s];
  pos.pieceBB[pawn] ^= SquareMask[f] | SquareMask[t];
  pos.colourBB[c] ^= SquareMask[f] | SquareMask[t];
  pos.occupied = pos.colourBB[Black] | pos.colourBB[White];
  ToggleRotated(f);
  // These tables have 48 entries, enough because t lies on row 2 or 5 (at most 47); with f toggled
  // above, one entry per target covers t filling and s emptying.
  pos.occRot90 ^= EpMaskRot90[t];
  pos.occA1H8 ^= EpMaskA1H8[t];
  pos.occA8H1 ^= EpMaskA8H1[t];
  e->fifty = 0;
}

}   // namespace

void MakeMove(Move move, UndoInfo& undo) {
  const Square f = MoveFrom(move), t = MoveTo(move);
  const int type = TypeOf(move), c = sideToMove, o = c ^ 1;
  // Type 3 also marks the game-end codes; null moves go through MakeNullMove.
  if (type == NullType) throw ProgramError{"MakeMove: null-move code"};

  HistoryEntry* prev = historyTop;
  // The move is recorded on the entry of the position it is played from; the new top entry
  // receives the resulting key at the end.
  prev->move = move;
  HistoryEntry* e = ++historyTop;

  // The old en-passant square is unhashed before MakePieceStep may hash a new one; in the other
  // order a fresh double step's square would be cleared.
  if (pos.epSquare) {
    pos.key ^= ZobristTable[0][pos.epSquare];
    pos.pawnKey ^= Low(ZobristTable[0][pos.epSquare]);
    pos.epSquare = 0;
  }

  switch (type) {
    case Quiet:
      // MakePieceStep toggles only f, so a quiet move's empty target is toggled here.
      ToggleRotated(t);
      e->fifty = uint16_t(prev->fifty + 1);
      MakePieceStep(f, t, c, undo, e);
      break;
    case Capture: {
      int captured = RemoveCaptured(t, o);
      undo.captured = uint8_t(captured);
      // Negative: the captured piece's units leave totalMaterial and, for a piece rather than a
      // pawn, its owner's pieceMaterial.
      undo.materialDelta = int8_t(-MaterialUnits[captured]);
      pos.totalMaterial = uint8_t(pos.totalMaterial + undo.materialDelta);
      if (captured <= BPawn) {
        pos.pawnCount[o]--;
        pos.pawnKey ^= Low(ZobristTable[captured][t]);
      } else {
        pos.pieceMaterial[o] += undo.materialDelta;
      }
      DropRookRights(t);
      e->fifty = 0;
      MakePieceStep(f, t, c, undo, e);
      break;
    }
    case EnPassant: MakeEnPassant(f, t, c, o, undo, e); break;
    case CastleBK:
    case CastleWK:
    case CastleBQ:
    case CastleWQ: MakeCastling(type, c, e); break;
    // Types 4 to 11, the promotions; type 3 has already thrown.
    default: MakePromotion(f, t, type, c, o, undo, e); break;
  }

  sideToMove = o;
  // This key is what the repetition tests compare against earlier entries.
  e->key = pos.key;
  AssertPositionConsistent("MakeMove");
}

void UnmakeMove(Move move, UndoInfo& undo) {
  const Square f = MoveFrom(move), t = MoveTo(move);
  const int type = TypeOf(move);
  if (type == NullType) throw ProgramError{"UnmakeMove: null-move code"};
  // MakeMove flipped the side, so the mover is the other one.
  const int c = sideToMove ^ 1, o = c ^ 1;
  sideToMove = c;

  // These come back whole from the record FillUndo filled; the opponent's colour bitboard is not
  // in it and is repaired per case below.
  pos.occRot90 = undo.rotated[0];
  pos.occA1H8 = undo.rotated[1];
  pos.occA8H1 = undo.rotated[2];
  pos.occupied = undo.occupied;
  pos.colourBB[c] = undo.moverBB;
  pos.epSquare = undo.epSquare;
  pos.key = undo.key;
  pos.pawnKey = undo.pawnKey;

  switch (type) {
    case Quiet:
    case Capture: {
      pos.castling = undo.castling;
      if (type == Capture) {
        int captured = undo.captured;
        pos.totalMaterial = uint8_t(pos.totalMaterial - undo.materialDelta);
        if (captured <= BPawn) pos.pawnCount[o]++;
        else pos.pieceMaterial[o] -= undo.materialDelta;
        pos.pieceBB[captured] |= SquareMask[t];
        pos.colourBB[o] |= SquareMask[t];
      }
      // Kings have no bitboard: when t holds the mover's king the move was a king step, otherwise
      // the moved piece's saved bitboard is put back.
      if (t == pos.kingSquare[c]) pos.kingSquare[c] = uint8_t(f);
      else pos.pieceBB[pos.board[t]] = undo.movedPieceBB;
      pos.board[f] = pos.board[t];
      pos.board[t] = type == Capture ? undo.captured : uint8_t(Empty);
      break;
    }
    case EnPassant: {
      Square s = t + EpOffset[c];
      pos.totalMaterial++;
      pos.board[f] = pos.board[t];
      pos.board[t] = Empty;
      pos.pawnCount[o]++;
      pos.board[s] = undo.captured;
      pos.colourBB[o] |= SquareMask[s];
      pos.pieceBB[undo.captured] |= SquareMask[s];
      pos.pieceBB[PieceOf(PawnKind, c)] = undo.movedPieceBB;
      break;
    }
    case CastleBK:
    case CastleWK:
    case CastleBQ:
    case CastleWQ: {
      const CastlingPath& path = pos.rules.path[type - CastleBK];
      int rook = PieceOf(RookKind, c);
      pos.castling = undo.castling;
      pos.kingSquare[c] = uint8_t(f);
      pos.board[t] = Empty;   // cleared before the start squares are set: they may overlap
      pos.board[path.rookTo] = Empty;
      pos.board[f] = uint8_t(PieceOf(KingKind, c));
      pos.board[path.rookFrom] = uint8_t(rook);
      // The mask is zero when the rook did not move.
      pos.pieceBB[rook] ^= SquareMask[path.rookFrom] ^ SquareMask[path.rookTo];
      break;
    }
    default: {
      // promoted is read before board[t] is overwritten.
      int pawn = PieceOf(PawnKind, c), promoted = pos.board[t];
      pos.totalMaterial = uint8_t(pos.totalMaterial - undo.materialDelta);
      pos.pawnCount[c]++;
      pos.board[f] = uint8_t(pawn);
      pos.pieceBB[pawn] = undo.movedPieceBB;
      pos.pieceBB[promoted] ^= SquareMask[t];
      pos.pieceMaterial[c] -= MaterialUnits[promoted];
      if (type >= CapPromoQ) {
        int captured = undo.captured;
        // Only a capturing promotion can change castling, by taking a rook on its start square.
        pos.castling = undo.castling;
        pos.pieceBB[captured] |= SquareMask[t];
        pos.colourBB[o] |= SquareMask[t];
        pos.pieceMaterial[o] += MaterialUnits[captured];
        pos.board[t] = uint8_t(captured);
      } else {
        pos.board[t] = Empty;
      }
      break;
    }
  }
  // The entry below keeps its move field; the next MakeMove or MakeNullMove overwrites it.
  --historyTop;
  AssertPositionConsistent("UnmakeMove");
}

void MakeNullMove(UndoInfo& undo) {
  const int o = sideToMove ^ 1;
  HistoryEntry* prev = historyTop;
  prev->move = NullMoveCode;
  HistoryEntry* e = ++historyTop;
  // A pass adds one to the fifty-move count, as a quiet piece move does.
  e->fifty = uint16_t(prev->fifty + 1);
  undo.key = pos.key;
  undo.pawnKey = pos.pawnKey;
  undo.epSquare = pos.epSquare;
  // No side-to-move entry is hashed here or in MakeMove; only the en-passant square leaves the
  // key.
  if (pos.epSquare) {
    pos.key ^= ZobristTable[0][pos.epSquare];
    pos.pawnKey ^= Low(ZobristTable[0][pos.epSquare]);
    pos.epSquare = 0;
  }
  // materialDelta holds the king square of the side now to move, a value from 0 to 63 that fits
  // the field.
  undo.materialDelta = int8_t(pos.kingSquare[o]);
  undo.castling = pos.castling;
  e->key = pos.key;
  sideToMove = o;
  AssertPositionConsistent("MakeNullMove");
}

void UnmakeNullMove(UndoInfo& undo) {
  const int o = sideToMove;
  // o is the colour whose king square MakeNullMove saved, so the square goes back to the same
  // king.
  pos.kingSquare[o] = uint8_t(undo.materialDelta);
  sideToMove = o ^ 1;
  pos.castling = undo.castling;
  pos.epSquare = undo.epSquare;
  pos.pawnKey = undo.pawnKey;
  pos.key = undo.key;
  --historyTop;
  AssertPositionConsistent("UnmakeNullMove");
}
