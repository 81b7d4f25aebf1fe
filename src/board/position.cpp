// Each thread's position and history stack, and the game's ply counters.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/board.h"

// Each thread has its own position. The generators and the exchange evaluator read this object
// rather than taking a parameter.
thread_local Position pos;
thread_local int sideToMove = White;
// Points at the newest entry inside pos.history. FirstInconsistency requires it to stay within the
// stack and carry pos.key.
thread_local HistoryEntry* historyTop = nullptr;
// These three are plain globals, shared by all threads, unlike the three above.
int gamePly = 0;
int setupPlyOffset = 0;
bool positionReady = false;

// Only the pieces are hashed here; castling rights and side to move are left out. Row 0 of
// ZobristTable is never used for a piece, because empty squares are skipped.
void ComputeKeysFromScratch(HashKey& key, PawnKey& pawnKey) {
  key = 0;
  pawnKey = 0;
  for (int s = 0; s < 64; ++s) {
    int p = pos.board[s];
    if (!p) continue;
    key ^= ZobristTable[p][s];
    // The pawn key reuses the pawns' full-key entries, narrowed to PawnKey.
    if (p == WPawn || p == BPawn) pawnKey ^= PawnKey(ZobristTable[p][s]);
  }
}

void ComputeKeysWithEnPassant(HashKey& key, PawnKey& pawnKey) {
  ComputeKeysFromScratch(key, pawnKey);
  if (!pos.epSquare) return;
  // Row 0 doubles as the en-passant entry, indexed by the target square, and it is folded into
  // both keys.
  key ^= ZobristTable[0][pos.epSquare];
  pawnKey ^= PawnKey(ZobristTable[0][pos.epSquare]);
}

namespace {

// The squares of one rank from a to b, both included.
Bitboard Span(Square a, Square b) {
  Bitboard span = 0;
  // The loop walks square numbers from the smaller to the larger. Example: Span(62, 60) sets
  // squares 60, 61 and 62.
  for (Square s = a < b ? a : b; s <= (a < b ? b : a); ++s) span |= SquareMask[s];
  return span;
}

}   // namespace

// Index i gives colour i & 1 and king side when i < 2. A negative king or rook file falls back to
// the e-file king and the h- or a-file rook.
void SetCastlingRules(const int kingFile[2], const int rookFile[4]) {
  CastlingRules& rules = pos.rules;
  // rightsAt is built by OR below, so it must be cleared first.
  std::memset(rules.rightsAt, 0, sizeof rules.rightsAt);
  rules.standard = true;
  for (int i = 0; i < 4; ++i) {
    const int colour = i & 1;
    const bool kingSide = i < 2;
    const Square back = colour == White ? 56 : 0;
    const bool held = rookFile[i] >= 0 && kingFile[colour] >= 0;
    const int kingAt = held ? kingFile[colour] : 4, rookAt = held ? rookFile[i] : kingSide ? 7 : 0;
    // The king always ends on the g- or c-file and the rook on the f- or d-file, whatever files
    // they start on.
    const Square kingFrom = back + kingAt, kingTo = back + (kingSide ? 6 : 2);
    const Square rookFrom = back + rookAt, rookTo = back + (kingSide ? 5 : 3);
    CastlingPath& path = rules.path[i];
    path.kingSquares = Span(kingFrom, kingTo);
    // Example, White king side with standard files: king 60 to 62, rook 63 to 61. The union 60 to
    // 63 minus the start squares 60 and 63 leaves 61 and 62.
    path.mustBeEmpty =
        (path.kingSquares | Span(rookFrom, rookTo)) & ~(SquareMask[kingFrom] | SquareMask[rookFrom]);
    path.move = MakeMoveCode(kingFrom, kingTo, CastleBK + i);
    path.rookFrom = uint8_t(rookFrom);
    path.rookTo = uint8_t(rookTo);
    // Marks the rook's start square with the right, so a move from or onto it can clear the right.
    rules.rightsAt[rookFrom] |= uint8_t(CastlingRightOf[i]);
    if (kingAt != 4 || rookAt != (kingSide ? 7 : 0)) rules.standard = false;
  }
}

void SetStandardCastlingRules() {
  constexpr int kingFile[2] = {4, 4}, rookFile[4] = {7, 7, 0, 0};
  SetCastlingRules(kingFile, rookFile);
}

namespace {

// The castling rights by their key squares: a right's entry is toggled only
// when the right is lost, and not at all for the right a castling move used.
struct RightKey {
  unsigned right;
  Square keySquare;
};
// The key squares are the kings' castling destination squares set up in SetCastlingRules (back
// rank plus 6 or 2).
constexpr RightKey RightKeys[4] = {
    {WhiteKingSide, 62}, {WhiteQueenSide, 58}, {BlackKingSide, 6}, {BlackQueenSide, 2}};

}   // namespace

// Tries all 16 subsets of the four rights. A subset counts only if none of its rights is still
// held, and it matches when its entries XOR to a ^ b. The empty subset covers a == b. Example:
// subset 5 stands for both king-side rights.
bool KeysDifferByLostRights(HashKey a, HashKey b) {
  const HashKey rest = a ^ b;
  for (unsigned subset = 0; subset < 16; ++subset) {
    HashKey rights = 0;
    bool possible = true;
    for (int i = 0; i < 4; ++i) {
      if (!(subset >> i & 1)) continue;
      rights ^= ZobristTable[0][RightKeys[i].keySquare];
      possible = possible && !(pos.castling & RightKeys[i].right);
    }
    if (possible && rights == rest) return true;
  }
  return false;
}

namespace {

// The keys agree with the pieces and the pending en-passant square; what is
// left of the key is some lost rights' entries, none of a right still held.
const char* KeyInconsistency() {
  HashKey key;
  PawnKey pawnKey;
  ComputeKeysWithEnPassant(key, pawnKey);
  // The pawn key must match exactly, en-passant entry included. Only the full key may carry
  // lost-right entries.
  if (pos.pawnKey != pawnKey) return "pawn key differs from the key computed from scratch";
  if (KeysDifferByLostRights(pos.key, key)) return nullptr;
  return "key differs from the key computed from scratch";
}

// Every right held has its king and rook on their start squares, the rook
// on its wing's side of the king, and a move from or onto the rook's square
// loses the right.
const char* CastlingInconsistency() {
  // Rights outside the four known bits are rejected before each right is checked against its path.
  if (pos.castling & ~(WhiteKingSide | WhiteQueenSide | BlackKingSide | BlackQueenSide))
    return "castling rights hold an unknown bit";
  for (int i = 0; i < 4; ++i) {
    if (!(pos.castling & CastlingRightOf[i])) continue;
    const int colour = i & 1;
    const CastlingPath& path = pos.rules.path[i];
    const Square kingFrom = MoveFrom(path.move), rookFrom = path.rookFrom;
    if (pos.board[kingFrom] != PieceOf(KingKind, colour) || pos.board[rookFrom] != PieceOf(RookKind, colour))
      return "castling right without its king and rook on their start squares";
    // The rook's file must be above the king's for the king side. The king must be on row 7 for
    // White and row 0 for Black.
    if ((i < 2) != (FileOf(rookFrom) > FileOf(kingFrom)) || RowOf(kingFrom) != (colour == White ? 7 : 0))
      return "castling rook on the wrong side of its king";
    if (!(pos.rules.rightsAt[rookFrom] & CastlingRightOf[i])) return "castling rook's square keeps no right";
  }
  return nullptr;
}

// The checks run in order and the first failure is returned, so later checks may rely on earlier
// ones, such as the in-range kingSquare used to index board.
const char* FirstInconsistency() {
  // Indexed by piece code. Entry 0 stays empty, because empty squares are skipped.
  Bitboard pieces[13] = {};
  int total = 0, pieceMaterial[2] = {}, pawns[2] = {};
  for (Square s = 0; s < 64; ++s) {
    const int p = pos.board[s];
    if (p > BKing) return "mailbox holds a bad piece code";
    if (!p) continue;
    pieces[p] |= SquareMask[s];
    total += MaterialUnits[p];
    // Colour is the code's low bit. Pawns are counted, and only non-pawn units go into
    // pieceMaterial.
    if (p <= BPawn) ++pawns[p & 1];
    else pieceMaterial[p & 1] += MaterialUnits[p];
  }
  // Kings are left out of this comparison and are checked through kingSquare below.
  for (int p = WPawn; p <= BQueen; ++p)
    if (pos.pieceBB[p] != pieces[p]) return "piece bitboard differs from the mailbox";
  if (PopCount(pieces[WKing]) != 1 || PopCount(pieces[BKing]) != 1) return "not one king a side";
  for (int c = Black; c <= White; ++c)
    if (pos.kingSquare[c] >= 64 || pos.board[pos.kingSquare[c]] != PieceOf(KingKind, c))
      return "king square differs from the mailbox";
  Bitboard colour[2] = {};
  for (int p = WPawn; p <= BKing; ++p) colour[p & 1] |= pieces[p];
  if (pos.colourBB[White] != colour[White] || pos.colourBB[Black] != colour[Black])
    return "colour bitboard differs from the mailbox";
  if (pos.occupied != (colour[White] | colour[Black])) return "occupancy differs from the colours";
  if (pos.occRot90 != RotateRot90(pos.occupied)) return "rotated occupancy (90) differs";
  if (pos.occA1H8 != RotateA1H8(pos.occupied)) return "rotated occupancy (a1h8) differs";
  if (pos.occA8H1 != RotateA8H1(pos.occupied)) return "rotated occupancy (a8h1) differs";
  // The sum is narrowed to uint8_t before comparing.
  if (pos.totalMaterial != uint8_t(total)) return "total material differs from the mailbox";
  for (int c = Black; c <= White; ++c) {
    if (pos.pieceMaterial[c] != pieceMaterial[c]) return "piece material differs from the mailbox";
    if (pos.pawnCount[c] != pawns[c]) return "pawn count differs from the mailbox";
  }
  if (sideToMove != White && sideToMove != Black) return "side to move";
  if (historyTop < pos.history || historyTop >= pos.history + HistorySize)
    return "history top out of the stack";
  if (historyTop->key != pos.key) return "history top's key differs from the position key";
  // Castling is checked before the keys, because KeysDifferByLostRights relies on pos.castling
  // holding only the known rights.
  if (const char* what = CastlingInconsistency()) return what;
  return KeyInconsistency();
}

}   // namespace

// failure may be null, and it is written only when a check fails.
bool PositionIsConsistent(const char** failure) {
  const char* what = FirstInconsistency();
  if (what && failure) *failure = what;
  return what == nullptr;
}

#ifndef NDEBUG
// Exists only in builds without NDEBUG. It prints the caller's label and the failed check, then
// aborts.
void AssertPositionConsistent(const char* where) {
  const char* what = nullptr;
  if (PositionIsConsistent(&what)) return;
  std::fprintf(stderr, "position inconsistent after %s: %s\n", where, what);
  std::abort();
}
#endif

// Runs only once the stack is deeper than HistorySize - HistoryReserve. It moves the newest
// HistoryKeep entries to the base and zeroes the rest up to the old top.
void CompactHistory() {
  if (HistoryDepth() <= HistorySize - HistoryReserve) return;
  // The repetition and fifty-move walks never look further back than 100
  // entries, so the most recent HistoryKeep are all that matter.
  HistoryEntry* from = historyTop - (HistoryKeep - 1);
  // memmove is needed because the source and destination ranges can overlap.
  std::memmove(pos.history, from, HistoryKeep * sizeof(HistoryEntry));
  // Example with 200 entries and HistoryKeep 120: entries 80 to 199 move to 0 to 119, 120 to 199
  // are zeroed, and the top becomes index 119.
  std::memset(pos.history + HistoryKeep, 0,
              (historyTop - pos.history + 1 - HistoryKeep) * sizeof(HistoryEntry));
  historyTop = pos.history + HistoryKeep - 1;
}
