// Static evaluation: material, square values, pawn structure, king shelter
// and attack, mobility, a few piece patterns and material imbalance, summed
// for White and returned from the side to move's view.
#include <cstring>

#include "eval/eval.h"
#include "system/system.h"

// On huge pages where the system has them: the cache is probed at every
// evaluation, mostly far from the last probe.
alignas(LargeBlockAlignment) uint32_t PawnHashTable[PawnHashSize];
static const bool pawnHashAdvised = AdviseLargeBlock(PawnHashTable, sizeof PawnHashTable);

namespace {

constexpr Bitboard Bit(Square s) { return Bitboard(1) << (63 - s); }

// A square named from White's side, seen from colour C's side (rank flipped).
template <int C> constexpr Square Rel(Square s) { return C == White ? s : s ^ 56; }
template <int C> constexpr Bitboard RelBit(Square s) { return Bit(Rel<C>(s)); }
// Piece-square tables are read by White at s and by Black at the square
// reflected through the centre.
template <int C> constexpr Square TableSquare(Square s) { return C == White ? s : 63 - s; }

constexpr Bitboard BuildLightSquares() {
  Bitboard b = 0;
  for (Square s = 0; s < 64; ++s)
    if (((s >> 3) + (s & 7)) % 2 == 0) b |= Bit(s);   // a8 is light
  return b;
}
constexpr Bitboard LightSquares = BuildLightSquares();

struct DistanceTable {
  int8_t d[64][64];
  constexpr DistanceTable() : d() {
    for (int a = 0; a < 64; ++a)
      for (int b = 0; b < 64; ++b) {
        int dr = (a >> 3) - (b >> 3), df = (a & 7) - (b & 7);
        dr = dr < 0 ? -dr : dr;
        df = df < 0 ? -df : df;
        d[a][b] = int8_t(dr > df ? dr : df);
      }
  }
};
constexpr DistanceTable Distance;

// Pressure on the enemy king by Chebyshev distance: knight, bishop, rook, queen.
// clang-format off
constexpr int8_t Tropism[4][8] = {
    {4, 5, 5, 2, 1, 0, 0, 0},
    {5, 5, 4, 2, 1, 0, 0, 0},
    {6, 5, 4, 2, 1, 0, 0, 0},
    {9, 9, 8, 4, 2, 1, 0, 0},
};

// clang-format on

// Tropism of a piece kind (knight .. queen) on s toward a king on k, looked
// up in one step.
struct TropismTable {
  int8_t t[4][64][64];
  constexpr TropismTable() : t() {
    for (int kind = 0; kind < 4; ++kind)
      for (int s = 0; s < 64; ++s)
        for (int k = 0; k < 64; ++k) t[kind][s][k] = Tropism[kind][Distance.d[s][k]];
  }
};
constexpr TropismTable TropismAt;

// clang-format off
constexpr int16_t ShelterWeight[16] = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4};

constexpr int MaxAttackCount = 127;
struct AttackWeightTable {
  int16_t w[MaxAttackCount + 1];
  constexpr AttackWeightTable() : w() {
    constexpr int16_t head[58] = {
        0,   1,   3,   8,   10,  15,  20,  25,  30,  35,  40,  45,  50,  55,  60,
        65,  70,  75,  80,  85,  90,  95,  100, 110, 115, 117, 120, 122, 125, 127,
        130, 132, 135, 137, 140, 142, 145, 147, 150, 152, 155, 157, 160, 162, 165,
        167, 170, 172, 165, 167, 170, 172, 175, 177, 190, 192, 195, 197};
    for (int i = 0; i <= MaxAttackCount; ++i) w[i] = i < 58 ? head[i] : 200;
  }
};
constexpr AttackWeightTable AttackWeight;
// clang-format on
static_assert(AttackWeight.w[47] == 172 && AttackWeight.w[48] == 165 && AttackWeight.w[57] == 197 &&
              AttackWeight.w[58] == 200);

// Scores beyond this would be taken for mate scores (8100 - ply) by the search.
constexpr int MaxEvalScore = 7900;

// ---------------------------------------------------------------- king shelter

// Pawn cover in front of a castled king, from C's side (positive is good for C).
template <int C> int ShelterPawns() {
  constexpr int Them = 1 - C;
  const Bitboard pawns = pos.pieceBB[PieceOf(PawnKind, C)];
  const Bitboard rooks = pos.pieceBB[PieceOf(RookKind, C)];
  const int q = pos.pieceBB[PieceOf(QueenKind, Them)] ? 11 : 5;
  const Square k = pos.kingSquare[C];
  int total = 0;
  if (k == Rel<C>(61) || k == Rel<C>(62) || k == Rel<C>(63)) {   // f1 g1 h1
    if (!(rooks & (RelBit<C>(62) | RelBit<C>(63)))) {
      total += (q + 1) * PopCount(pawns & (RelBit<C>(53) | RelBit<C>(54) | RelBit<C>(55)));
      if (pawns & (RelBit<C>(46) | RelBit<C>(47))) total += (q + 1) >> 1;
    }
  } else if (k == Rel<C>(56) || k == Rel<C>(57) || k == Rel<C>(58)) {   // a1 b1 c1
    if (!(rooks & (RelBit<C>(56) | RelBit<C>(57)))) {
      total += (q - 2) * PopCount(pawns & (RelBit<C>(48) | RelBit<C>(49) | RelBit<C>(50)));
      if (pawns & (RelBit<C>(40) | RelBit<C>(41))) total += (q - 2) >> 1;
    }
  }
  return total;
}

// Openness of a file next to the king, added to the shelter index.
inline int NeighbourFileShelter(int index, Bitboard file, Bitboard own, Bitboard enemy) {
  if (!(own & file)) index += index < 4 ? 2 : 3;
  if (!(enemy & file)) index += index < 4 ? 1 : 2;
  return index;
}

// 0 (closed, no enemy queen) .. 15 (open files round the king, enemy queen).
template <int C> int ShelterIndex() {
  constexpr int Them = 1 - C;
  const Bitboard own = pos.pieceBB[PieceOf(PawnKind, C)], enemy = pos.pieceBB[PieceOf(PawnKind, Them)];
  const Square k = pos.kingSquare[C];
  int index = (own & FileMaskExcl[k]) ? 0 : 2;
  if (!(enemy & FileMaskExcl[k])) index += index == 0 ? 1 : 2;
  if (FileOf(k) != 7) index = NeighbourFileShelter(index, FileMaskExcl[k + 1], own, enemy);
  if (FileOf(k) != 0) index = NeighbourFileShelter(index, FileMaskExcl[k - 1], own, enemy);
  if (pos.pieceBB[PieceOf(QueenKind, Them)]) ++index;
  return index;
}

// ---------------------------------------------------------------- pawns

// Pawn score of colour C alone (positive is good for C).
template <int C> int PawnTerms(const int16_t* table) {
  constexpr int Them = 1 - C;
  const Bitboard own = pos.pieceBB[PieceOf(PawnKind, C)], enemy = pos.pieceBB[PieceOf(PawnKind, Them)];
  const Bitboard* passedMask = C == White ? PassedMaskWhite : PassedMaskBlack;
  const Bitboard* frontFile = C == White ? FrontFileWhite : FrontFileBlack;
  int p = 0;
  for (Bitboard b = own; b;) {
    const Square s = PopLowest(b);
    const Square rs = TableSquare<C>(s);
    p += table[rs] + 100;
    bool passed = !(enemy & passedMask[s]);
    if (own & FileMaskExcl[s]) {
      p -= 8;
      if (own & frontFile[s]) passed = false;   // only the foremost pawn of a file
    }
    if (passed) p += (7 - RowOf(rs)) * 16;
    if (!(own & AdjacentFiles[s])) {
      p -= 16;
      if (!(enemy & frontFile[s])) p -= 6;
    } else if (!passed && rs > 15) {
      const Bitboard attackers = enemy & PawnAttacks[C][s];
      if (attackers) {
        const int w = (attackers & (attackers - 1)) ? 3 : 2;
        p -= (w - PopCount(own & PawnAttacks[Them][s])) * 8;
      }
    }
  }
  return p;
}

// Which pawn table applies; a cached pawn score is only valid for its own.
inline uint32_t PawnStage(int totalMaterial) {
  return (totalMaterial >= 71) + (totalMaterial >= 63) + (totalMaterial >= 15);
}

// Set by the first store, so that clearing an untouched cache costs nothing;
// only when still clear, or every store would pass its line between threads.
bool pawnHashUsed = false;   // static storage starts zeroed

// Slot: bits 20-31 key check, bits 16-19 pawn-table stage, bits 0-15 score
// + 8190 (never 0; a pawn score stays far inside +-8190). The search threads
// share the cache: a slot is one word, read and written whole (relaxed
// atomics), so no thread sees half of another's store.
int PawnStructure(int totalMaterial) {
  const PawnKey key = pos.pawnKey;
  const uint32_t stage = PawnStage(totalMaterial);
  uint32_t* const slotAddress = &PawnHashTable[key & (PawnHashSize - 1)];
  const uint32_t slot = __atomic_load_n(slotAddress, __ATOMIC_RELAXED);
  if ((slot >> 20) == (key >> 20) && (slot & 0xFFFF) != 0 && ((slot >> 16) & 0xF) == stage)
    return int(slot & 0xFFFF) - 8190;
  const int p = PawnStructureScore();
  if (!__atomic_load_n(&pawnHashUsed, __ATOMIC_RELAXED))
    __atomic_store_n(&pawnHashUsed, true, __ATOMIC_RELAXED);
  __atomic_store_n(slotAddress, (key & 0xFFF00000u) | (stage << 16) | uint32_t(p + 8190), __ATOMIC_RELAXED);
  return p;
}

// ---------------------------------------------------------------- pieces

struct PieceTally {
  int score;           // White's view
  int kingAttack[2];   // pressure on the king of each colour
  int minor;           // white knights and bishops minus black ones
  int major;           // white rooks and queens minus black ones
};

template <int C> bool BishopTrapped(Bitboard bishops) {
  const Bitboard enemyPawns = pos.pieceBB[PieceOf(PawnKind, 1 - C)];
  return ((bishops & RelBit<C>(8)) && (enemyPawns & RelBit<C>(17))) ||   // a7, b6
         ((bishops & RelBit<C>(1)) && (enemyPawns & RelBit<C>(10))) ||   // b8, c7
         ((bishops & RelBit<C>(6)) && (enemyPawns & RelBit<C>(13))) ||   // g8, f7
         ((bishops & RelBit<C>(15)) && (enemyPawns & RelBit<C>(22)));    // h7, g6
}

template <int C> int RookFile(Square s) {
  constexpr int Them = 1 - C;
  const Bitboard ownPawns = pos.pieceBB[PieceOf(PawnKind, C)] & FileMaskExcl[s];
  const Bitboard enemyPawns = pos.pieceBB[PieceOf(PawnKind, Them)];
  if (ownPawns) {
    const Square q = BitScan(ownPawns);   // highest square number
    const Bitboard* passedMask = C == White ? PassedMaskWhite : PassedMaskBlack;
    const bool behind = C == White ? s > q : s < q;
    return behind && !(enemyPawns & passedMask[q]) ? 20 : 0;
  }
  return (enemyPawns & FileMaskExcl[s]) ? 8 : 20;
}

// What the pieces of one kind earn each: value, a weight per pawn on the
// board, a constant, a weight per attacked square not held by an own piece,
// and whether they count as minor pieces in the imbalance.
template <int Kind> struct PieceTraits;
template <> struct PieceTraits<KnightKind> {
  static constexpr int Value = 320, PerPawn = 1, Constant = -6, PerSquare = 0;
  static constexpr bool Minor = true;
  static Bitboard Attacks(Square s) { return KnightAttacks[s]; }
};
template <> struct PieceTraits<BishopKind> {
  static constexpr int Value = 325, PerPawn = -1, Constant = -24, PerSquare = 5;
  static constexpr bool Minor = true;
  static Bitboard Attacks(Square s) { return BishopLookup(s); }
};
template <> struct PieceTraits<RookKind> {
  static constexpr int Value = 500, PerPawn = 0, Constant = -14, PerSquare = 2;
  static constexpr bool Minor = false;
  static Bitboard Attacks(Square s) { return RookLookup(s); }
};
template <> struct PieceTraits<QueenKind> {
  static constexpr int Value = 950, PerPawn = 0, Constant = -13, PerSquare = 1;
  static constexpr bool Minor = false;
  static Bitboard Attacks(Square s) { return QueenLookup(s); }
};

// Terms of a whole set: a trapped bishop and the bishop pair; rooks on the
// seventh rank, more with two there and the enemy king on its back rank.
template <int C, int Kind> int SetTerms(Bitboard pieces, Square enemyKing) {
  int sum = 0;
  if constexpr (Kind == BishopKind) {
    if (BishopTrapped<C>(pieces)) sum -= 220;
    if ((pieces & LightSquares) && (pieces & ~LightSquares)) sum += 40;
  } else if constexpr (Kind == RookKind) {
    const int seventh = C == White ? 1 : 6;
    const int onSeventh = PopCount(pieces & RowMask(seventh));
    if (onSeventh) {
      sum += 18;
      if (onSeventh >= 2) {
        sum += 18;
        const int kingRow = RowOf(enemyKing);
        if (kingRow == (C == White ? 0 : 7)) sum += 48;
        else if (kingRow == seventh) sum += 18;
      }
    }
  }
  return sum;
}

// The pieces of one kind and colour: square value, material, mobility,
// file and set terms into the score; tropism and king-zone hits into the
// pressure on the enemy king; the count into the imbalance balance.
template <int C, int Kind> void Pieces(PieceTally& t, int pawnTotal) {
  using K = PieceTraits<Kind>;
  constexpr int Them = 1 - C;
  const int16_t* table = PieceSquareChoice[Kind][pos.totalMaterial];
  const Square king = pos.kingSquare[Them];
  const Bitboard zone = KingAttacks[king];
  const Bitboard notOwn = ~pos.colourBB[C];
  const Bitboard pieces = pos.pieceBB[PieceOf(Kind, C)];
  int sum = 0, attack = 0, count = 0;
  for (Bitboard b = pieces; b; ++count) {
    const Square s = PopLowest(b);
    const Bitboard a = K::Attacks(s);
    sum += table[TableSquare<C>(s)];
    if constexpr (K::PerSquare != 0) sum += K::PerSquare * PopCount(a & notOwn);
    if constexpr (Kind == RookKind) sum += RookFile<C>(s);
    attack += TropismAt.t[Kind - KnightKind][s][king] + ((a & zone) != 0);
  }
  sum += count * (K::Value + K::PerPawn * pawnTotal + K::Constant) + SetTerms<C, Kind>(pieces, king);
  t.score += C == White ? sum : -sum;
  t.kingAttack[Them] += attack;
  (K::Minor ? t.minor : t.major) += C == White ? count : -count;
}

// ---------------------------------------------------------------- imbalance

int Imbalance(int minor, int major) {
  const bool whiteQueen = pos.pieceBB[WQueen] != 0, blackQueen = pos.pieceBB[BQueen] != 0;
  const bool queensBalanced = whiteQueen == blackQueen;
  const bool onlyWhiteQueen = whiteQueen && !blackQueen, onlyBlackQueen = blackQueen && !whiteQueen;
  const int whitePieces = pos.pieceMaterial[White], blackPieces = pos.pieceMaterial[Black];
  int s = 0;
  if (minor != 0) {
    switch (major) {
      case -2:
        if (minor > 2) s += 130;
        break;
      case -1:
        if (minor > 1) s += 100;
        else if (minor == 1) s -= 60;
        if (onlyWhiteQueen && whitePieces >= 12) s += 60;
        break;
      case 0:
        if (queensBalanced) s += minor > 0 ? 100 : -100;
        break;
      case 1:
        if (minor < -1) s -= 100;
        else if (minor == -1) s += 60;
        if (onlyBlackQueen && blackPieces >= 12) s -= 60;
        break;
      case 2:
        if (minor < -2) s -= 130;
        break;
      default: break;
    }
  } else if (major == 0) {
    if (onlyWhiteQueen) s += 60;
    if (onlyBlackQueen) s -= 60;
  } else {
    if (queensBalanced) s += major > 0 ? 100 : -100;
    if (onlyWhiteQueen && whitePieces >= 12) s += 60;
    if (onlyBlackQueen && blackPieces >= 12) s -= 60;
  }
  return s;
}

// Only several promoted queens round one king could pass the table's end.
inline int AttackWeightOf(int count) {
  return AttackWeight.w[count < MaxAttackCount ? count : MaxAttackCount];
}

}   // namespace

int16_t Evaluate() {
  const int totalMaterial = pos.totalMaterial;
  if (NoMatingMaterial()) return 0;
  const int pawnTotal = pos.pawnCount[White] + pos.pawnCount[Black];

  const int16_t* kingTable = PieceSquareChoice[KingKind][totalMaterial];
  int score = kingTable[pos.kingSquare[White]] - kingTable[pos.kingSquare[Black]];

  int shelterWhite = 0, shelterBlack = 0;
  if (totalMaterial > 35) {
    score += ShelterPawns<White>() - ShelterPawns<Black>();
    shelterWhite = ShelterIndex<White>();
    shelterBlack = ShelterIndex<Black>();
  }

  // The pawn slot loads while the pieces are counted.
  if (pawnTotal > 0) __builtin_prefetch(&PawnHashTable[pos.pawnKey & (PawnHashSize - 1)]);

  PieceTally t = {score, {0, 0}, 0, 0};
  Pieces<White, KnightKind>(t, pawnTotal);
  Pieces<Black, KnightKind>(t, pawnTotal);
  Pieces<White, BishopKind>(t, pawnTotal);
  Pieces<Black, BishopKind>(t, pawnTotal);
  Pieces<White, RookKind>(t, pawnTotal);
  Pieces<Black, RookKind>(t, pawnTotal);
  Pieces<White, QueenKind>(t, pawnTotal);
  Pieces<Black, QueenKind>(t, pawnTotal);
  score = t.score;
  if (pawnTotal > 0) score += PawnStructure(totalMaterial);

  if (pos.pieceMaterial[White] >= 5 || pos.pieceMaterial[Black] >= 5) score += Imbalance(t.minor, t.major);

  if (pos.pieceMaterial[Black] > 13)
    score -= ShelterWeight[shelterWhite] * AttackWeightOf(t.kingAttack[White]);
  if (pos.pieceMaterial[White] > 13)
    score += ShelterWeight[shelterBlack] * AttackWeightOf(t.kingAttack[Black]);

  if (sideToMove == Black) score = -score;
  // A side that cannot win is never better than a draw.
  if (score > 0 && pos.pawnCount[sideToMove] == 0 && pos.pieceMaterial[sideToMove] < 5) return 0;
  if (score > MaxEvalScore) score = MaxEvalScore;
  if (score < -MaxEvalScore) score = -MaxEvalScore;
  return int16_t(score);
}

int PawnStructureScore() {
  const int16_t* table = PieceSquareChoice[PawnKind][pos.totalMaterial];
  return PawnTerms<White>(table) - PawnTerms<Black>(table);
}

int KingShelterIndex(int colour) { return colour == White ? ShelterIndex<White>() : ShelterIndex<Black>(); }

void ClearPawnHash() {
  if (!pawnHashUsed) return;
  std::memset(PawnHashTable, 0, sizeof PawnHashTable);
  pawnHashUsed = false;
}
