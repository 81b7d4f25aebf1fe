// Evaluation: piece-square tables, their choice by material, and the static
// score (symmetry, pawn cache, clamps, hand-computed small positions).
#include "eval/eval.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "notation/notation.h"

namespace {

void SetPosition(const char* fen) {
  static const bool tablesReady = (InitTables(), true);
  (void)tablesReady;
  ASSERT_TRUE(ReadFen(fen)) << fen;
  ClearPawnHash();
}

int EvalFen(const char* fen) {
  SetPosition(fen);
  return Evaluate();
}

// ---------------------------------------------------------------- tables

struct TableCase {
  const char* name;
  const int16_t* table;
  int smallest, largest;
  bool fileSymmetric;
  int rank8;   // value of every rank-8 entry, or 0 when not fixed
};

const TableCase Tables[] = {
    {"King71", KingTable71, -55, 12, true, 0},      {"King47", KingTable47, -35, 6, true, 0},
    {"King15", KingTable15, -8, 4, true, 0},        {"King0", KingTable0, -26, 9, true, 0},
    {"Pawn71", PawnTable71, -9, 99, false, 99},     {"Pawn63", PawnTable63, -9, 199, true, 199},
    {"Pawn15", PawnTable15, -9, 299, true, 299},    {"Pawn0", PawnTable0, -9, 499, false, 499},
    {"Knight71", KnightTable71, -25, 17, true, 0},  {"Knight0", KnightTable0, -19, 13, true, 0},
    {"Bishop71", BishopTable71, -31, 12, false, 0}, {"Bishop0", BishopTable0, -15, 13, false, 0},
    {"Rook71", RookTable71, -13, 12, true, 0},      {"Rook0", RookTable0, -8, 12, true, 0},
    {"Queen71", QueenTable71, -4, 9, true, 0},      {"Queen0", QueenTable0, -4, 9, true, 0},
};

TEST(PieceSquareTables, RangesAndShapes) {
  for (const TableCase& c : Tables) {
    SCOPED_TRACE(c.name);
    int lo = c.table[0], hi = c.table[0];
    bool symmetric = true;
    for (Square s = 0; s < 64; ++s) {
      lo = std::min(lo, int(c.table[s]));
      hi = std::max(hi, int(c.table[s]));
      if (c.table[s] != c.table[(s & 56) | (7 - (s & 7))]) symmetric = false;
      if (c.rank8 && s < 8) {
        EXPECT_EQ(c.table[s], c.rank8) << s;
      }
    }
    EXPECT_EQ(lo, c.smallest);
    EXPECT_EQ(hi, c.largest);
    EXPECT_EQ(symmetric, c.fileSymmetric);
  }
  EXPECT_EQ(PawnTable0[28], 28);   // e5
  EXPECT_EQ(PawnTable0[30], 30);   // g5
}

TEST(PieceSquareTables, ChoiceByTotalMaterial) {
  static const bool tablesReady = (InitTables(), true);
  (void)tablesReady;
  struct Case {
    int m;
    const int16_t* expected[6];   // pawn, knight, bishop, rook, queen, king
  };
  const Case cases[] = {
      {255, {PawnTable71, KnightTable71, BishopTable71, RookTable71, QueenTable71, KingTable71}},
      {71, {PawnTable71, KnightTable71, BishopTable71, RookTable71, QueenTable71, KingTable71}},
      {70, {PawnTable63, KnightTable0, BishopTable0, RookTable0, QueenTable0, KingTable47}},
      {63, {PawnTable63, KnightTable0, BishopTable0, RookTable0, QueenTable0, KingTable47}},
      {62, {PawnTable15, KnightTable0, BishopTable0, RookTable0, QueenTable0, KingTable47}},
      {47, {PawnTable15, KnightTable0, BishopTable0, RookTable0, QueenTable0, KingTable47}},
      {46, {PawnTable15, KnightTable0, BishopTable0, RookTable0, QueenTable0, KingTable15}},
      {15, {PawnTable15, KnightTable0, BishopTable0, RookTable0, QueenTable0, KingTable15}},
      {14, {PawnTable0, KnightTable0, BishopTable0, RookTable0, QueenTable0, KingTable0}},
      {0, {PawnTable0, KnightTable0, BishopTable0, RookTable0, QueenTable0, KingTable0}},
  };
  for (const Case& c : cases)
    for (int kind = PawnKind; kind <= KingKind; ++kind)
      EXPECT_EQ(PieceSquareChoice[kind][c.m], c.expected[kind]) << "m " << c.m << " kind " << kind;
  // No change of table anywhere but at the four thresholds.
  for (int m = 1; m < MaterialCounts; ++m)
    for (int kind = PawnKind; kind <= KingKind; ++kind)
      if (m != 71 && m != 63 && m != 47 && m != 15) {
        EXPECT_EQ(PieceSquareChoice[kind][m], PieceSquareChoice[kind][m - 1]) << m;
      }
}

// ---------------------------------------------------------------- symmetry

enum class Mirror { Vertical, Rotation };

// The position seen from the other side: colours swapped, the board flipped
// top to bottom (Vertical) or turned half round (Rotation), the other side to
// move. Castling and en passant are dropped.
std::string MirrorFen(const std::string& fen, Mirror mirror) {
  char board[64] = {}, out[64] = {};
  size_t i = 0;
  for (int s = 0; s < 64 && i < fen.size(); ++i) {
    char c = fen[i];
    if (c == '/') continue;
    if (c >= '1' && c <= '8') s += c - '0';
    else board[s++] = c;
  }
  for (int s = 0; s < 64; ++s) {
    char c = board[s];
    if (!c) continue;
    out[mirror == Mirror::Vertical ? s ^ 56 : 63 - s] =
        char(std::isupper(c) ? std::tolower(c) : std::toupper(c));
  }
  std::string placement;
  for (int row = 0; row < 8; ++row) {
    int empty = 0;
    for (int f = 0; f < 8; ++f) {
      char c = out[8 * row + f];
      if (!c) {
        ++empty;
        continue;
      }
      if (empty) placement += char('0' + empty);
      empty = 0;
      placement += c;
    }
    if (empty) placement += char('0' + empty);
    if (row < 7) placement += '/';
  }
  char side = fen[fen.find(' ') + 1];
  return placement + (side == 'w' ? " b - -" : " w - -");
}

TEST(Evaluate, StartPositionIsLevelForBothSides) {
  EXPECT_EQ(EvalFen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -"), 0);
  EXPECT_EQ(EvalFen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq -"), 0);
}

// Black's square values are read half-turned (63 - s) while castled-king
// cover, king squares and the rest are read rank-flipped, so each position
// uses the mirror under which it is exactly symmetric.
TEST(Evaluate, MirroredPositionScoresTheSameForTheOtherSide) {
  struct Case {
    const char* fen;
    Mirror mirror;
  };
  const Case cases[] = {
      // Opening material, bishops, pawns on asymmetric squares of the tables.
      {"r1bqk2r/pppp1ppp/2n2n2/2b1p3/2B1P3/3P1N2/PPP2PPP/RNBQK2R w KQkq -", Mirror::Rotation},
      {"rnbqkb1r/pp2pppp/3p1n2/8/3NP3/2N5/PPP2PPP/R1BQKB1R b KQkq -", Mirror::Rotation},
      // Trapped bishop on a7.
      {"r2qk2r/B4ppp/1p2pn2/8/3P4/8/PP3PPP/R2QK2R b - -", Mirror::Rotation},
      // Kings in the corners with open files, queens, king safety on.
      {"k1r5/8/2nq4/5b2/8/2QN4/3B4/5R1K w - -", Mirror::Rotation},
      // Rook endgame with rooks on the seventh and second ranks.
      {"6k1/1R3ppp/8/3p4/1P6/8/r4PPP/6K1 w - -", Mirror::Rotation},
      // Pawn endgame (the least-material pawn table is not file-symmetric).
      {"8/5k2/1p4p1/p1p2P2/P1P4P/1P6/6K1/8 b - -", Mirror::Rotation},
      // Material imbalance: rook against knight, two minors against a rook,
      // a lone queen with a rook.
      {"4k3/pp3ppp/2n5/8/8/8/PP3PPP/3RK3 w - -", Mirror::Rotation},
      {"3rk3/ppp2ppp/8/8/8/2N5/PPP1BPPP/4K3 w - -", Mirror::Rotation},
      {"6k1/8/8/8/8/8/8/QR4K1 w - -", Mirror::Vertical},
      // Castled kings with uneven pawn cover.
      {"r4rk1/pp3ppp/2n1q3/3p4/3P4/P1N1Q1P1/1P3P1P/R4RK1 w - -", Mirror::Vertical},
      {"2kr3r/ppp2ppp/2n5/3q4/8/2N5/PPPQ1PPP/2KR3R b - -", Mirror::Vertical},
      {"1r2n1k1/5p1p/6p1/3q4/8/2Q5/5PPP/1R2N1K1 w - -", Mirror::Vertical},
  };
  for (const Case& c : cases) {
    std::string mirrored = MirrorFen(c.fen, c.mirror);
    SCOPED_TRACE(std::string(c.fen) + "  vs  " + mirrored);
    int original = EvalFen(c.fen);
    EXPECT_EQ(Evaluate(), original);   // served from the pawn cache
    EXPECT_EQ(EvalFen(mirrored.c_str()), original);
    EXPECT_EQ(Evaluate(), original);
  }
}

// ---------------------------------------------------------------- pawn cache

TEST(Evaluate, CachedPawnScoreFromAnotherStageIsNotReused) {
  // Same pawns, but the queens are off: the pawn table changes at 71.
  const char* withQueens = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -";
  const char* withoutQueens = "rnb1kbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNB1KBNR b KQkq -";
  SetPosition(withQueens);
  Evaluate();
  const PawnKey key = pos.pawnKey;
  const int earlyPawns = PawnStructureScore();
  const uint32_t earlySlot = PawnHashTable[key & (PawnHashSize - 1)];
  ASSERT_NE(earlySlot, 0u);

  SetPosition(withoutQueens);
  ASSERT_EQ(pos.pawnKey, key);
  ASSERT_NE(PawnStructureScore(), earlyPawns);
  const int fresh = Evaluate();
  PawnHashTable[key & (PawnHashSize - 1)] = earlySlot;   // as if left by the search
  EXPECT_EQ(Evaluate(), fresh);
  EXPECT_EQ(Evaluate(), fresh);
}

// ---------------------------------------------------------------- clamps

TEST(Evaluate, DrawishMaterialAndScoreLimits) {
  struct Case {
    const char* fen;
    int sign;   // 0: exactly 0; +1 positive; -1 negative
  };
  const Case cases[] = {
      {"8/8/4k3/8/8/8/8/4K3 w - -", 0},
      {"8/8/4k3/8/8/8/8/4KN2 w - -", 0},
      {"8/8/4k3/8/8/8/8/4KB2 b - -", 0},
      // A knight up without pawns cannot win; the other side's view is kept.
      {"8/4p3/4k3/8/8/8/8/4KN2 w - -", 0},
      {"8/4p3/4k3/8/8/8/8/4KN2 b - -", -1},
      {"4kn2/8/8/8/8/4K3/4P3/8 b - -", 0},
      {"4kn2/8/8/8/8/4K3/4P3/8 w - -", -1},
      // Bishop and knight can mate.
      {"8/8/4k3/8/8/8/8/3NKB2 w - -", 1},
      {"8/8/4k3/8/8/8/8/3NKB2 b - -", -1},
  };
  for (const Case& c : cases) {
    const int score = EvalFen(c.fen);
    EXPECT_EQ((score > 0) - (score < 0), c.sign) << c.fen << " scores " << score;
  }
  // Nine queens stay below the mate scores of the search.
  EXPECT_EQ(EvalFen("RNBQKBNR/QQQQQQQQ/8/8/8/6p1/6pp/7k w - -"), 7900);
  EXPECT_EQ(EvalFen("7K/8/8/8/8/8/qqqqqqqq/rnbqkbnr w - -"), -7900);
  // Material no game can reach (24 queens; 14 queens round a king, an
  // attack count past the end of the attack weights) never gets to the
  // evaluation: the position reader refuses it.
  EXPECT_FALSE(ReadFen("QQQQQQQQ/QQQQQQQQ/QQQQQQQQ/8/8/8/7k/K7 b - -"));
  EXPECT_FALSE(ReadFen("8/2QQQQQ1/3QQQ2/3QkQ2/3QQQ2/2Q5/8/K7 b - -"));
}

// ---------------------------------------------------------------- pawn terms

TEST(Evaluate, PawnStructureTerms) {
  const int16_t* P = PawnTable0;   // pawns and kings only: least material
  struct Case {
    const char* fen;
    int expected;
  };
  const Case cases[] = {
      // d4 hit by c5 and e5, held by c3: -(3 - 1) * 8; c5 and e5 isolated
      // (e5 with an open file ahead).
      {"4k3/8/8/2p1p3/3P4/2P5/8/4K3 w - -",
       (P[42] + 100) + (P[35] + 100 - 16) - (P[37] + 100) + 16 - (P[35] + 100) + 16 + 6},
      // Doubled passed pawns: only the front one is passed; both isolated.
      {"4k3/8/3P4/3P4/8/8/8/4K3 w - -", (P[19] + 100 - 8 + 5 * 16 - 16 - 6) + (P[27] + 100 - 8 - 16 - 6)},
      // e4 hit once, undefended; f2 passed; d5 isolated.
      {"4k3/8/8/3p4/4P3/8/5P2/4K3 w - -", (P[36] + 100 - 16) + (P[53] + 100 + 16) - (P[36] + 100) + 16 + 6},
      // Black passed pawn on c2.
      {"4k3/8/8/8/8/8/2p5/4K3 w - -", -(P[13] + 100) - 6 * 16 + 16 + 6},
  };
  for (const Case& c : cases) {
    SetPosition(c.fen);
    EXPECT_EQ(PawnStructureScore(), c.expected) << c.fen;
  }
}

// ---------------------------------------------------------------- king shelter

TEST(Evaluate, KingShelterIndex) {
  struct Case {
    const char* fen;
    int white, black;
  };
  const Case cases[] = {
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -", 1, 1},
      // Kings on the edge files look at one neighbour file only.
      {"k7/8/8/8/3q4/1Q6/8/7K w - -", 10, 10},
      // Everything open and the enemy queen on: the largest index.
      {"4k3/8/8/7q/8/8/8/4K3 w - -", 15, 14},
      {"6k1/6p1/8/8/8/8/5PPP/6K1 w - -", 2, 4},
      {"4k3/8/8/8/8/8/4P3/4K3 w - -", 9, 11},
  };
  for (const Case& c : cases) {
    SetPosition(c.fen);
    EXPECT_EQ(KingShelterIndex(White), c.white) << c.fen;
    EXPECT_EQ(KingShelterIndex(Black), c.black) << c.fen;
  }
}

// Positions symmetric but for the pawns in front of the kings: what is left
// after the pawn structure is the pawn cover of the castled kings.
TEST(Evaluate, CastledKingPawnCover) {
  struct Case {
    const char* fen;
    int expected;
  };
  const Case cases[] = {
      // f2 g2 h2: 3 * 12; f7 g7 and h6: 2 * 12 + 6.
      {"r2q2k1/pp3pp1/7p/8/8/8/PP3PPP/R2Q2K1 w - -", 36 - 30},
      // The same with rooks beside the kings: no cover counted.
      {"3q2rk/pp3pp1/7p/8/8/8/PP3PPP/3Q2RK w - -", 0},
      // a2 b2 c2: 3 * 9; a7 b7 c7 and a6: 3 * 9 + 4.
      {"1k1rq3/ppp4p/p7/8/8/8/PPP4P/1K1RQ3 w - -", 27 - 31},
  };
  for (const Case& c : cases) {
    SetPosition(c.fen);
    EXPECT_EQ(Evaluate() - PawnStructureScore(), c.expected) << c.fen;
  }
}

// A white pawn far up the king's file covers the king: shelter index 15
// (weight 4) becomes 10 (weight 3) against Black's attack count 5 (queen on
// h4: tropism 4 and the king zone; the rooks add nothing): 15 points.
TEST(Evaluate, KingSafetyWeighsShelterByAttack) {
  SetPosition("1k2r3/8/7r/8/7q/R7/2Q5/R5K1 w - -");
  const int open = Evaluate() - PawnStructureScore();
  ASSERT_EQ(KingShelterIndex(White), 15);
  SetPosition("1k2r3/6P1/7r/8/7q/R7/2Q5/R5K1 w - -");
  ASSERT_EQ(KingShelterIndex(White), 10);
  EXPECT_EQ(Evaluate() - PawnStructureScore() - open, 15);
}

// ---------------------------------------------------------------- whole scores

// Small positions worked out by hand, term by term.
TEST(Evaluate, HandComputedPositions) {
  const int16_t* K = KingTable0;
  struct Case {
    const char* fen;
    int expected;
  };
  const Case cases[] = {
      // Rooks a7 and b7 on the seventh, black king on g8: +18 +18 +48.
      // a7: open file 20, mobility 6; b7: open file 20, mobility 13; major
      // balance +1 without queens: +100.
      {"6k1/RR6/8/8/8/8/8/K7 w - -", (K[56] - K[6]) + (RookTable0[8] + 500 + 20 + 2 * 6 - 14) +
                                         (RookTable0[9] + 500 + 20 + 2 * 13 - 14) + 18 + 18 + 48 + 100},
      {"6k1/RR6/8/8/8/8/8/K7 b - -", -((K[56] - K[6]) + (RookTable0[8] + 500 + 20 + 2 * 6 - 14) +
                                       (RookTable0[9] + 500 + 20 + 2 * 13 - 14) + 18 + 18 + 48 + 100)},
      // Black king on the seventh: +18 +18 +18.
      {"8/RR5k/8/8/8/8/8/K7 b - -", -((K[56] - K[15]) + (RookTable0[8] + 500 + 20 + 2 * 6 - 14) +
                                      (RookTable0[9] + 500 + 20 + 2 * 13 - 14) + 18 + 18 + 18 + 100)},
      // Bishops a7 and h7 both trapped (b6, g6): -220 once; bishop pair +40;
      // two minors up: +100. Each bishop sees two squares; the black pawns
      // are passed and isolated.
      {"4k3/B6B/1p4p1/8/8/8/8/4K3 w - -", (K[60] - K[4]) - 2 * (PawnTable0[46] + 100 + 2 * 16 - 16 - 6) +
                                              (BishopTable0[8] + 325 + 5 * 2 - 2 - 24) +
                                              (BishopTable0[15] + 325 + 5 * 2 - 2 - 24) - 220 + 40 + 100},
      // Rook behind its passed pawn: +20; mobility 4; passed pawn on d3.
      {"4k3/8/8/8/8/3P4/8/3RK3 w - -", (K[60] - K[4]) + (PawnTable0[43] + 100 + 2 * 16 - 16 - 6) +
                                           (RookTable0[59] + 500 + 20 + 2 * 4 - 14) + 100},
      // Knight: worth 320 + (pawns on the board - 6).
      {"4k3/8/8/8/8/8/4P3/1N2K3 w - -",
       (K[60] - K[4]) + (PawnTable0[52] + 100 + 16 - 16 - 6) + (KnightTable0[57] + 320 + 1 - 6)},
      // Queen and rook: the lone queen +60; the queen's diagonal meets the
      // king zone: attack count 1, weight 1.
      {"6k1/8/8/8/8/8/8/QR4K1 w - -", (K[62] - K[6]) + (QueenTable0[56] + 950 + 14 - 13) +
                                          (RookTable0[57] + 500 + 20 + 2 * 11 - 14) + 60 + 1},
  };
  for (const Case& c : cases) EXPECT_EQ(EvalFen(c.fen), c.expected) << c.fen;
}

}   // namespace
