#include "test_support.h"

void InitEngineForTests() { InitTables(); }

void ExpectConsistentPosition() {
  Bitboard pieces[13] = {};
  int pawns[2] = {}, material[2] = {}, total = 0;
  for (int s = 0; s < 64; ++s) {
    int p = pos.board[s];
    if (!p) continue;
    pieces[p] |= SquareMask[s];
    if (p >= WKing) {
      ASSERT_EQ(pos.kingSquare[p & 1], s);
      continue;
    }
    if (p <= BPawn) pawns[p & 1]++;
    else material[p & 1] += MaterialUnits[p];
    total += MaterialUnits[p];
  }
  for (int p = 1; p <= 10; ++p) ASSERT_EQ(pos.pieceBB[p], pieces[p]) << "piece " << p;
  for (int c = 0; c < 2; ++c) {
    Bitboard all = pieces[11 + (c == Black)];
    for (int p = 2 - c; p <= 10; p += 2) all |= pieces[p];
    ASSERT_EQ(pos.colourBB[c], all);
    ASSERT_EQ(pos.pawnCount[c], pawns[c]);
    ASSERT_EQ(pos.pieceMaterial[c], material[c]);
  }
  ASSERT_EQ(pos.totalMaterial, total);
  ASSERT_EQ(pos.occupied, pos.colourBB[0] | pos.colourBB[1]);
  ASSERT_EQ(pos.occRot90, RotateRot90(pos.occupied));
  ASSERT_EQ(pos.occA1H8, RotateA1H8(pos.occupied));
  ASSERT_EQ(pos.occA8H1, RotateA8H1(pos.occupied));
  ASSERT_EQ(historyTop->key, pos.key);
}
