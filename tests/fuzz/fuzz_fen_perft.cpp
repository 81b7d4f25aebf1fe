// ReadFen on arbitrary text, then a short perft over whatever the engine
// accepted: every move made and taken back restores the position exactly,
// and the incremental keys equal keys computed from scratch.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "fuzz_support.h"
#include "notation/notation.h"

namespace {

// Key squares of the four castling rights (the empty row of the key table).
constexpr struct {
  unsigned right;
  Square keySquare;
} RightKeys[] = {{WhiteKingSide, 62}, {WhiteQueenSide, 58}, {BlackKingSide, 6}, {BlackQueenSide, 2}};

unsigned RightUsedBy(Move m) {
  switch (TypeOf(m)) {
    case CastleWK: return WhiteKingSide;
    case CastleWQ: return WhiteQueenSide;
    case CastleBK: return BlackKingSide;
    case CastleBQ: return BlackQueenSide;
    default: return 0;
  }
}

// What the keys must be: pieces and the pending en-passant square, plus the
// key of every right lost since the set-up other than the one a castling
// move used (`keyed` holds those rights).
void CheckKeys(unsigned keyed) {
  HashKey key;
  PawnKey pawnKey;
  ComputeKeysWithEnPassant(key, pawnKey);
  for (const auto& r : RightKeys)
    if (keyed & r.right) key ^= ZobristTable[0][r.keySquare];
  FUZZ_CHECK(pos.key == key, "incremental key differs from the key computed from scratch");
  FUZZ_CHECK(pos.pawnKey == pawnKey, "incremental pawn key differs from the one computed from scratch");
}

// A generated move moves a piece of the side to move and never takes a king.
void CheckMoveShape(Move m) {
  FUZZ_CHECK(m && TypeOf(m) != NullType, "generator produced a null or marker move");
  if (IsCastling(m)) return;
  int from = MoveFrom(m), to = MoveTo(m);
  int piece = pos.board[from], target = pos.board[to];
  FUZZ_CHECK(from != to, "generated move goes nowhere");
  FUZZ_CHECK(piece && (piece & 1) == (sideToMove == White), "generated move of no own piece");
  FUZZ_CHECK(target != WKing && target != BKing, "generated move takes a king");
  if (target) FUZZ_CHECK((target & 1) != (piece & 1), "generated move takes an own piece");
  if (TypeOf(m) == EnPassant) FUZZ_CHECK(to == pos.epSquare && !target, "en passant onto a wrong square");
}

void CheckEnPassantAfter(Move m, int piece) {
  if (!pos.epSquare) return;
  int from = MoveFrom(m), to = MoveTo(m);
  FUZZ_CHECK((piece == WPawn || piece == BPawn) && TypeOf(m) == Quiet &&
                 (from - to == 16 || to - from == 16) && pos.epSquare == (from + to) / 2,
             "en-passant square without a double pawn step");
}

void CheckNullMove() {
  PositionSnapshot before;
  TakeSnapshot(before);
  UndoInfo undo;
  FillUndo(undo);
  MakeNullMove(undo);
  UnmakeNullMove(undo);
  FUZZ_CHECK(SameAsSnapshot(before), "null move taken back does not restore the position");
}

uint64_t Walk(int depth, unsigned keyed) {
  CheckInfo info;
  ComputeCheckInfo(info);
  // Room far beyond any real list: an overlong list is itself a finding.
  MoveEntry list[1024];
  MoveEntry* end = GenerateMoves(list, info);
  const int n = int(end - list);
  FUZZ_CHECK(n <= 256, "more than 256 generated moves (callers keep lists of 256)");
  Move sorted[1024];
  for (int i = 0; i < n; ++i) sorted[i] = list[i].move;
  std::sort(sorted, sorted + n);
  FUZZ_CHECK(std::adjacent_find(sorted, sorted + n) == sorted + n, "a move generated twice");

  uint64_t count = 0;
  const int mover = sideToMove;
  for (int i = 0; i < n; ++i) {
    const Move m = list[i].move;
    CheckMoveShape(m);
    const bool legal = IsLegalMove(m);
    const int piece = pos.board[MoveFrom(m)];
    PositionSnapshot before;
    TakeSnapshot(before);
    const unsigned rights = pos.castling;
    UndoInfo undo;
    FillUndo(undo);
    MakeMove(m, undo);
    const bool illegal = KingLeftInCheck(m, mover) != 0;
    FUZZ_CHECK(legal == !illegal, "IsLegalMove disagrees with making the move");
    FUZZ_CHECK((pos.castling & ~rights) == 0, "a move gained a castling right");
    if (!illegal) {
      ++count;
      CheckPositionConsistent();
      CheckEnPassantAfter(m, piece);
      const unsigned nowKeyed = keyed ^ (rights & ~pos.castling & ~RightUsedBy(m));
      CheckKeys(nowKeyed);
      if (depth > 1) count += Walk(depth - 1, nowKeyed);
    }
    UnmakeMove(m, undo);
    FUZZ_CHECK(SameAsSnapshot(before), "move taken back does not restore the position");
  }
  if (!info.checkers && depth > 1) CheckNullMove();
  return count;
}

// The FEN the engine writes, with the half-move clock it read, reads back
// to the same position.
void CheckFenRoundTrip() {
  char fen[120];
  char* end = WriteFen(fen);
  std::snprintf(end, size_t(fen + sizeof fen - end), " %d 1", int(historyTop->fifty));
  PositionSnapshot before;
  TakeSnapshot(before);
  FUZZ_CHECK(ReadFen(fen), "the engine's own FEN is refused");
  FUZZ_CHECK(SameAsSnapshot(before), "the engine's own FEN reads back differently");
}

}   // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QuietOutput();
  InitEngineOnce();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 400) return -1;   // "setboard" passes at most 254 characters
  std::string text(reinterpret_cast<const char*>(data), size);
  ReadFen(StartFen);
  PositionSnapshot start;
  TakeSnapshot(start);

  const bool accepted = ReadFen(text.c_str());
  // Refused text leaves the previous position; an EPD operand that names no
  // move is refused with the position set.
  if (!accepted && SameAsSnapshot(start)) return 0;
  CheckPositionConsistent();
  CheckKeys(0);
  FUZZ_CHECK(pos.epSquare == 0 || RowOf(pos.epSquare) == (sideToMove == White ? 2 : 5),
             "en-passant square off the third or sixth rank");
  CheckFenRoundTrip();

  // Depth 3 where the tree stays small, else 2.
  MoveEntry list[1024];
  CheckInfo info;
  ComputeCheckInfo(info);
  int rootMoves = int(GenerateMoves(list, info) - list);
  PositionSnapshot root;
  TakeSnapshot(root);
  Walk(rootMoves <= 12 ? 3 : 2, 0);
  FUZZ_CHECK(SameAsSnapshot(root), "perft does not leave the position as it found it");
  return 0;
}
