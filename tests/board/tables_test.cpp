// Attack tables, rotated layouts, bit scan, keys and the move functions'
// bookkeeping on hand-picked positions.
#include <gtest/gtest.h>

#include <set>

#include "../support/play.h"
#include "notation/notation.h"
#include "test_support.h"

namespace {

Bitboard Set(std::initializer_list<const char*> squares) {
  Bitboard b = 0;
  for (const char* s : squares) b |= SquareMask[SquareOf(s)];
  return b;
}

}   // namespace

TEST(Tables, SquaresAndMasks) {
  InitEngineForTests();
  EXPECT_EQ(SquareOf("e3"), 44);
  EXPECT_EQ(SquareOf("e6"), 20);
  EXPECT_EQ(SquareMask[0], 1ULL << 63);
  EXPECT_EQ(PassedMaskWhite[SquareOf("d8")], 0u);
  EXPECT_EQ(PassedMaskBlack[SquareOf("d1")], 0u);
  EXPECT_EQ(PassedMaskWhite[SquareOf("a6")], Set({"a7", "a8", "b7", "b8"}));
  EXPECT_EQ(AdjacentFiles[SquareOf("h3")], FileMaskExcl[SquareOf("g3")] | SquareMask[SquareOf("g3")]);
}

TEST(Tables, SliderLookupsMatchTheRule) {
  InitEngineForTests();
  // a1 with d1 occupied on the first rank: b1, c1, d1 only.
  Bitboard rankIndex = 0x80 | 0x10;
  EXPECT_EQ(RankAttacks[SquareOf("a1")][rankIndex], Set({"b1", "c1", "d1"}));
  EXPECT_EQ(FileAttacks[SquareOf("e1")][0], Set({"e2", "e3", "e4", "e5", "e6", "e7", "e8"}));
  for (unsigned i = 0; i < 256; ++i) EXPECT_EQ(DiagA1H8Attacks[SquareOf("a8")][i], 0u);
  EXPECT_EQ(ShiftA1H8[SquareOf("a8")], 63);
  EXPECT_EQ(ShiftA1H8[SquareOf("b8")], 61);
  EXPECT_EQ(ShiftA1H8[SquareOf("h8")], 28);
  EXPECT_EQ(ShiftA1H8[SquareOf("h1")], 0);
  EXPECT_EQ(MaskA1H8[SquareOf("a1")], 255);
  EXPECT_EQ(MaskA1H8[SquareOf("a7")], 3);
  EXPECT_EQ(ShiftA8H1[SquareOf("h8")], 63);
  EXPECT_EQ(ShiftA8H1[SquareOf("a8")], 28);
  EXPECT_EQ(ShiftA8H1[SquareOf("a1")], 0);

  // Every lookup through the rotated occupancies equals a plain ray walk.
  ASSERT_TRUE(ReadFen("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -"));
  for (Square s = 0; s < 64; ++s) {
    Bitboard rook = 0, bishop = 0;
    const int dirs[8][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
    for (int d = 0; d < 8; ++d) {
      int r = RowOf(s) + dirs[d][0], f = FileOf(s) + dirs[d][1];
      while (r >= 0 && r < 8 && f >= 0 && f < 8) {
        (d < 4 ? rook : bishop) |= SquareMask[r * 8 + f];
        if (pos.occupied & SquareMask[r * 8 + f]) break;
        r += dirs[d][0];
        f += dirs[d][1];
      }
    }
    EXPECT_EQ(RookLookup(s), rook) << s;
    EXPECT_EQ(BishopLookup(s), bishop) << s;
  }
}

TEST(Tables, BitScanWalksFromH1TowardA8) {
  InitEngineForTests();
  EXPECT_EQ(BitScan(SquareMask[63]), 63);
  EXPECT_EQ(BitScan(SquareMask[0]), 0);
  EXPECT_EQ(BitScan(Set({"a1", "h1"})), SquareOf("h1"));
  for (int s = 0; s < 64; ++s)
    EXPECT_EQ(BitScanFolded(SquareMask[s] | SquareMask[0]), BitScan(SquareMask[s]));
}

TEST(Keys, TableIsDistinctAndNonZero) {
  std::set<uint64_t> full;
  std::set<uint32_t> low;
  for (auto& row : ZobristTable)
    for (uint64_t z : row) {
      EXPECT_NE(z, 0u);
      full.insert(z);
      low.insert(uint32_t(z));
    }
  EXPECT_EQ(full.size(), 832u);
  EXPECT_EQ(low.size(), 832u);
  // Stored books and databases depend on these exact values.
  EXPECT_EQ(ZobristTable[1][52], ZobristData.v[1][52]);
}

TEST(Keys, IncrementalRules) {
  InitEngineForTests();
  ASSERT_TRUE(ReadFen(StartFen));
  HashKey startKey = pos.key;
  HashKey scratch;
  PawnKey pawnScratch;
  ComputeKeysFromScratch(scratch, pawnScratch);
  EXPECT_EQ(startKey, scratch);

  PlayMoves({"e2e4"});   // the en-passant target is hashed until the next move
  ComputeKeysFromScratch(scratch, pawnScratch);
  EXPECT_EQ(pos.key, scratch ^ ZobristTable[0][SquareOf("e3")]);
  EXPECT_EQ(pos.pawnKey, pawnScratch ^ PawnKey(ZobristTable[0][SquareOf("e3")]));
  PlayMoves({"e7e5"});
  ComputeKeysFromScratch(scratch, pawnScratch);
  EXPECT_EQ(pos.key, scratch ^ ZobristTable[0][SquareOf("e6")]);

  // Transposed knight moves reach the same key.
  ASSERT_TRUE(ReadFen(StartFen));
  PlayMoves({"g1f3", "g8f6", "b1c3"});
  HashKey a = pos.key;
  ASSERT_TRUE(ReadFen(StartFen));
  PlayMoves({"b1c3", "g8f6", "g1f3"});
  EXPECT_EQ(pos.key, a);
}

// The keys found ahead of a move (for loading its table slots early) are
// the keys the move makes, for every move that only moves and takes pieces.
TEST(Keys, KeysAheadOfAMoveMatchTheMove) {
  InitEngineForTests();
  const char* fens[] = {
      StartFen,
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -",
      "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6",   // en-passant square to clear
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - -",
  };
  int checked = 0;
  for (const char* fen : fens) {
    ASSERT_TRUE(ReadFen(fen));
    Move moves[MaxMoves];
    const int n = GenerateLegalMoves(moves);
    for (int i = 0; i < n; ++i) {
      const Move m = moves[i];
      const int type = TypeOf(m);
      if (type != Quiet && type != Capture) continue;   // the moves the shortcut leaves out
      const HashKey ahead = KeyAfter(m), placement = PlacementKeyAfter(m);
      const Square f = MoveFrom(m), t = MoveTo(m);
      const bool doubleStep = pos.board[f] <= BPawn && (t - f == 16 || f - t == 16);
      UndoInfo undo;
      FillUndo(undo);
      const HashKey castlingKeys = pos.key;
      MakeMove(m, undo);
      const HashKey made = pos.key;
      const bool rightsKept = pos.castling == undo.castling;
      UnmakeMove(m, undo);
      ASSERT_EQ(pos.key, castlingKeys);
      if (!rightsKept) continue;   // a lost right changes the key too
      EXPECT_EQ(ahead, made) << fen << " " << m;
      EXPECT_EQ(placement, doubleStep ? made ^ ZobristTable[0][(f + t) >> 1] : made) << fen << " " << m;
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
}

TEST(Keys, CastlingKeepsTheKeyOfTheRightUsed) {
  InitEngineForTests();
  const char* fen = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -";
  ASSERT_TRUE(ReadFen(fen));
  HashKey before = pos.key;
  PlayMoves({"e1g1"});
  EXPECT_EQ(pos.castling, BlackKingSide | BlackQueenSide);
  HashKey pieces =
      ZobristTable[WKing][60] ^ ZobristTable[WKing][62] ^ ZobristTable[WRook][63] ^ ZobristTable[WRook][61];
  EXPECT_EQ(pos.key, before ^ pieces ^ ZobristTable[0][58]);

  // The same placement by king and rook steps loses both keys (and the
  // black rook's round trip loses Black's queen-side key).
  ASSERT_TRUE(ReadFen(fen));
  HashKey start = pos.key;
  PlayMoves({"e1f2", "a8b8", "h1f1", "b8a8", "f2g1"});
  HashKey expected = start ^ pieces ^ ZobristTable[0][58] ^ ZobristTable[0][62] ^ ZobristTable[0][2];
  EXPECT_EQ(pos.key, expected);
}

TEST(MoveFunctions, CountersAndRights) {
  InitEngineForTests();
  struct Case {
    const char* fen;
    const char* move;
    int totalDelta, moverMaterialDelta;
    unsigned castlingAfter;
    int fiftyAfter;
  } cases[] = {
      {"4k2r/8/8/8/8/8/8/4K2R b Kk -", "h8h1", -5, 0, 0, 0},    // capture on h1 loses White's right
      {"k7/4P3/8/8/8/8/8/4K3 w - -", "e7e8n", 2, 3, 0, 0},      // knight promotion
      {"k2r4/4P3/8/8/8/8/8/4K3 w - -", "e7d8q", 3, 9, 0, 0},    // takes a rook, promotes to a queen
      {"4k3/8/8/8/8/8/8/4K1N1 w - -", "g1f3", 0, 0, 0, 1},      // quiet knight move
      {"4k3/8/8/8/8/8/8/4K2R w K -", "e1g1", 0, 0, 0, 0},       // castling
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6", "e5d6", -1, 0, 0, 0},   // en passant
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ReadFen(c.fen)) << c.fen;
    int total = pos.totalMaterial, mover = sideToMove, material = pos.pieceMaterial[mover];
    PlayMoves({c.move});
    EXPECT_EQ(pos.totalMaterial - total, c.totalDelta) << c.move;
    EXPECT_EQ(pos.pieceMaterial[mover] - material, c.moverMaterialDelta) << c.move;
    EXPECT_EQ(pos.castling, c.castlingAfter) << c.move;
    EXPECT_EQ(historyTop->fifty, c.fiftyAfter) << c.move;
    ExpectConsistentPosition();
  }
}

TEST(MoveFunctions, LongGamesKeepTheirRecentHistory) {
  InitEngineForTests();
  ASSERT_TRUE(ReadFen(StartFen));
  const char* cycle[] = {"g1f3", "g8f6", "f3g1", "f6g8"};
  static UndoInfo undo;
  for (int i = 0; i < 5000; ++i) {
    CompactHistory();
    Move m = BoardTextToMove(cycle[i % 4]);
    FillUndo(undo);
    MakeMove(m, undo);
    ASSERT_LE(HistoryDepth(), HistorySize - HistoryReserve + 1);
  }
  ExpectConsistentPosition();
  // The fifty-move counter and the repetitions are still visible.
  EXPECT_EQ(historyTop->fifty, 5000);
  EXPECT_EQ(pos.key, historyTop[-4].key);
}

TEST(Checks, CastlingThroughAndOutOfCheck) {
  InitEngineForTests();
  struct Case {
    const char* fen;
    const char* move;
    bool legal;
  } cases[] = {
      {"4r1k1/8/8/8/8/8/8/R3K2R w KQ -", "e1g1", false},   // out of check
      {"4r1k1/8/8/8/8/8/8/R3K2R w KQ -", "e1c1", false},
      {"6k1/8/8/8/8/8/5n2/R3K2R w KQ -", "e1g1", true},   // knight on f2 hits d1 and h1
      {"6k1/8/8/8/8/8/5n2/R3K2R w KQ -", "e1c1", false},
      {"6k1/8/8/8/8/8/b7/R3K2R w KQ -", "e1c1", true},    // bishop on a2 only hits b1
      {"6k1/8/8/8/8/b7/8/R3K2R w KQ -", "e1c1", false},   // c1 attacked
      {"r3k2r/8/8/8/8/8/8/4KR2 b kq -", "e8g8", false},   // f8 attacked
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ReadFen(c.fen)) << c.fen;
    EXPECT_EQ(IsLegalMove(BoardTextToMove(c.move)), c.legal) << c.fen << " " << c.move;
  }
}
