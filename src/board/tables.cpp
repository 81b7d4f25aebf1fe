// Precomputed attack tables, rotated layouts and evaluation masks.
#include "board/board.h"

// Indexed by piece code 0..12, where 0 is an empty square and each value appears twice, once per
// colour; kings count 0 material units, so they never add to material totals.
const int16_t PieceValue[13] = {0, 100, 100, 320, 320, 325, 325, 500, 500, 950, 950, 2000, 2000};
const int8_t MaterialUnits[13] = {0, 1, 1, 3, 3, 3, 3, 5, 5, 9, 9, 0, 0};

// InitTables fills every table below; square s is bit 63 - s of a Bitboard, so square 0 is the
// most significant bit.
Bitboard KingAttacks[64];
Bitboard KnightAttacks[64];
Bitboard PawnAttacks[2][64];
// Indexed by square and the 8-bit occupancy of the line through it; for a diagonal shorter than 8
// squares, only its low len bits are used.
Bitboard RankAttacks[64][256];
Bitboard FileAttacks[64][256];
Bitboard DiagA1H8Attacks[64][256];
Bitboard DiagA8H1Attacks[64][256];
Bitboard SquareMask[64];
Bitboard SquareMaskRot90[64];
Bitboard SquareMaskA1H8[64];
Bitboard SquareMaskA8H1[64];
// Indexed by en-passant target square; only targets 16..23 and 40..47 are filled, each with its
// own bit and the bit of the pawn that made the double push.
Bitboard EpMaskRot90[48];
Bitboard EpMaskA1H8[48];
Bitboard EpMaskA8H1[48];
Bitboard QueenEmpty[64];
Bitboard RookEmpty[64];
Bitboard BishopEmpty[64];
Bitboard FileMaskExcl[64];
Bitboard AdjacentFiles[64];
Bitboard PassedMaskWhite[64];
Bitboard PassedMaskBlack[64];
Bitboard FrontFileWhite[64];
Bitboard FrontFileBlack[64];

namespace {

// Position of each square in the diagonal listings (0 = first listed).
// a1-h8 layout: diagonals r + f = 0..14, each from its largest row upward.
// a8-h1 layout: diagonals f - r = 7..-7, each from its smallest row down.
struct DiagonalLayout {
  // numberX is a square's position in that diagonal listing; shifting the rotated occupancy right
  // by shiftX and ANDing with maskX leaves that square's diagonal as its low bits.
  uint8_t numberA1H8[64], numberA8H1[64];
  uint8_t shiftA1H8[64], maskA1H8[64], shiftA8H1[64], maskA8H1[64];
};

constexpr DiagonalLayout MakeDiagonalLayout() {
  DiagonalLayout d{};
  int k = 0;
  for (int sum = 0; sum <= 14; ++sum) {
    int first = k, len = 0;
    for (int r = 7; r >= 0; --r) {
      int f = sum - r;
      if (f < 0 || f > 7) continue;
      d.numberA1H8[r * 8 + f] = uint8_t(k++);
      ++len;
    }
    for (int r = 0; r < 8; ++r) {
      int f = sum - r;
      if (f < 0 || f > 7) continue;
      // The diagonal occupies bits 63 - first down to 64 - first - len, so this shift moves its
      // last-listed square to bit 0. For sum 0 (one square): first 0, len 1, shift 63, mask 1.
      d.shiftA1H8[r * 8 + f] = uint8_t(64 - first - len);
      d.maskA1H8[r * 8 + f] = uint8_t((1u << len) - 1);
    }
  }
  k = 0;
  for (int diff = 7; diff >= -7; --diff) {
    int first = k, len = 0;
    for (int r = 0; r < 8; ++r) {
      int f = r + diff;
      if (f < 0 || f > 7) continue;
      d.numberA8H1[r * 8 + f] = uint8_t(k++);
      ++len;
    }
    for (int r = 0; r < 8; ++r) {
      int f = r + diff;
      if (f < 0 || f > 7) continue;
      d.shiftA8H1[r * 8 + f] = uint8_t(64 - first - len);
      d.maskA8H1[r * 8 + f] = uint8_t((1u << len) - 1);
    }
  }
  return d;
}

// Computed at compile time; InitTables copies the shifts and masks into the global arrays.
constexpr DiagonalLayout Layout = MakeDiagonalLayout();

}   // namespace

uint8_t ShiftA1H8[64], MaskA1H8[64], ShiftA8H1[64], MaskA8H1[64];

// Square s moves to bit 8 * file + 7 - row, so each file becomes a contiguous byte. This reads
// SquareMask, so it returns 0 until InitMasks has filled SquareMask.
Bitboard RotateRot90(Bitboard b) {
  Bitboard r = 0;
  for (int s = 0; s < 64; ++s)
    if (b & SquareMask[s]) r |= Bitboard(1) << (8 * FileOf(s) + 7 - RowOf(s));
  return r;
}

Bitboard RotateA1H8(Bitboard b) {
  Bitboard r = 0;
  for (int s = 0; s < 64; ++s)
    if (b & SquareMask[s]) r |= Bitboard(1) << (63 - Layout.numberA1H8[s]);
  return r;
}

Bitboard RotateA8H1(Bitboard b) {
  Bitboard r = 0;
  for (int s = 0; s < 64; ++s)
    if (b & SquareMask[s]) r |= Bitboard(1) << (63 - Layout.numberA8H1[s]);
  return r;
}

namespace {

uint8_t BitScanTable[64];

Bitboard Bit(int r, int f) { return Bitboard(1) << (63 - (r * 8 + f)); }
bool OnBoard(int r, int f) { return r >= 0 && r < 8 && f >= 0 && f < 8; }

// Squares reached from (r, f) stepping by the given deltas, each ray ending
// on the first square whose line bit is set in the index.
template <typename LineBit>
Bitboard SlideLine(int r, int f, const int (*steps)[2], unsigned index, LineBit lineBit) {
  // Each ray includes the blocking square, so captures are covered; the start square's own index
  // bit is never tested.
  Bitboard b = 0;
  for (int d = 0; d < 2; ++d) {
    int rr = r + steps[d][0], ff = f + steps[d][1];
    while (OnBoard(rr, ff)) {
      b |= Bit(rr, ff);
      if (index & (1u << lineBit(rr, ff))) break;
      rr += steps[d][0];
      ff += steps[d][1];
    }
  }
  return b;
}

Bitboard Steps(int r, int f, const int (*deltas)[2], int n) {
  Bitboard b = 0;
  for (int i = 0; i < n; ++i)
    if (OnBoard(r + deltas[i][0], f + deltas[i][1])) b |= Bit(r + deltas[i][0], f + deltas[i][1]);
  return b;
}

void InitStepAttacks() {
  static const int king[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
  static const int knight[8][2] = {{-2, -1}, {-2, 1}, {-1, -2}, {-1, 2}, {1, -2}, {1, 2}, {2, -1}, {2, 1}};
  for (int s = 0; s < 64; ++s) {
    KingAttacks[s] = Steps(RowOf(s), FileOf(s), king, 8);
    KnightAttacks[s] = Steps(RowOf(s), FileOf(s), knight, 8);
    Bitboard single = Bitboard(1) << (63 - s);
    // s - 9 is one rank up toward the a-file (a left shift by 9), s - 7 toward the h-file.
    PawnAttacks[White][s] = ((single & ~FileA) << 9) | ((single & ~FileH) << 7);
    PawnAttacks[Black][s] = ((single & ~FileA) >> 7) | ((single & ~FileH) >> 9);
  }
}

void InitSliderAttacks() {
  static const int rank[2][2] = {{0, 1}, {0, -1}};
  static const int file[2][2] = {{-1, 0}, {1, 0}};
  static const int a1h8[2][2] = {{-1, 1}, {1, -1}};
  static const int a8h1[2][2] = {{-1, -1}, {1, 1}};
  for (int s = 0; s < 64; ++s) {
    int r = RowOf(s), f = FileOf(s);
    for (unsigned i = 0; i < 256; ++i) {
      // Each lambda maps a square to its bit in the shifted line occupancy. On an a1-h8 diagonal
      // that bit is rr - rmin, which equals min(rr, 7 - ff).
      RankAttacks[s][i] = SlideLine(r, f, rank, i, [](int, int ff) { return 7 - ff; });
      FileAttacks[s][i] = SlideLine(r, f, file, i, [](int rr, int) { return 7 - rr; });
      // An index with bits above the diagonal's mask cannot arise from masking, so it gets an
      // empty entry.
      DiagA1H8Attacks[s][i] = i > MaskA1H8[s] ? 0 : SlideLine(r, f, a1h8, i, [](int rr, int ff) {
        return rr < 7 - ff ? rr : 7 - ff;
      });
      DiagA8H1Attacks[s][i] =
          i > MaskA8H1[s] ? 0
                          : SlideLine(r, f, a8h1, i, [](int rr, int ff) { return 7 - (rr > ff ? rr : ff); });
    }
  }
}

void InitMasks() {
  // SquareMask must be filled first, because the Rotate functions test against it.
  for (int s = 0; s < 64; ++s) SquareMask[s] = Bitboard(1) << (63 - s);
  for (int s = 0; s < 64; ++s) {
    int r = RowOf(s), f = FileOf(s);
    SquareMaskRot90[s] = RotateRot90(SquareMask[s]);
    SquareMaskA1H8[s] = RotateA1H8(SquareMask[s]);
    SquareMaskA8H1[s] = RotateA8H1(SquareMask[s]);
    FileMaskExcl[s] = AdjacentFiles[s] = 0;
    PassedMaskWhite[s] = PassedMaskBlack[s] = FrontFileWhite[s] = FrontFileBlack[s] = 0;
    for (int rr = 0; rr < 8; ++rr) {
      if (rr != r) FileMaskExcl[s] |= Bit(rr, f);
      if (f > 0) AdjacentFiles[s] |= Bit(rr, f - 1);
      if (f < 7) AdjacentFiles[s] |= Bit(rr, f + 1);
      for (int ff = f - 1; ff <= f + 1; ++ff) {
        if (ff < 0 || ff > 7) continue;
        // Smaller row numbers lie ahead of a White pawn, so this covers the squares ahead on its
        // own and neighbouring files; Black uses the larger rows.
        if (rr < r) PassedMaskWhite[s] |= Bit(rr, ff);
        if (rr > r) PassedMaskBlack[s] |= Bit(rr, ff);
      }
      if (rr < r) FrontFileWhite[s] |= Bit(rr, f);
      if (rr > r) FrontFileBlack[s] |= Bit(rr, f);
    }
  }
  for (int s = 0; s < 64; ++s) {
    // Index 0 is an empty line, so these are empty-board attacks; InitSliderAttacks must already
    // have run.
    RookEmpty[s] = RankAttacks[s][0] | FileAttacks[s][0];
    BishopEmpty[s] = DiagA1H8Attacks[s][0] | DiagA8H1Attacks[s][0];
    QueenEmpty[s] = RookEmpty[s] | BishopEmpty[s];
  }
  for (int t = 0; t < 48; ++t) {
    // Example: target 18 pairs with 26, one row further from row 0; target 42 pairs with 34. Any
    // other target gets no mask.
    int other = t >= 16 && t <= 23 ? t + 8 : t >= 40 ? t - 8 : -1;
    if (other < 0) continue;
    EpMaskRot90[t] = SquareMaskRot90[t] | SquareMaskRot90[other];
    EpMaskA1H8[t] = SquareMaskA1H8[t] | SquareMaskA1H8[other];
    EpMaskA8H1[t] = SquareMaskA8H1[t] | SquareMaskA8H1[other];
  }
}

unsigned FoldIndex(Bitboard b) {
  // b & -b isolates the lowest set bit, which is the highest-numbered square; subtracting 1 sets
  // every bit below it, before folding to 32 bits and keeping the product's top 6 bits.
  Bitboard y = (b & (0 - b)) - 1;
  uint32_t f = uint32_t(y) ^ uint32_t(y >> 32);
  return (f * 0x78291ACFu) >> 26;
}

void InitBitScanTable() {
  // Stores 63 - bit so that the lookup returns a square; the table is only correct if each
  // single-bit board folds to a different index.
  for (int bit = 0; bit < 64; ++bit) BitScanTable[FoldIndex(Bitboard(1) << bit)] = uint8_t(63 - bit);
}

}   // namespace

Square BitScanFolded(Bitboard b) { return BitScanTable[FoldIndex(b)]; }

void InitTables() {
  // The calling thread's history stack, for what reads it before any set-up
  // (the UCI game record at the first "position").
  if (!historyTop) historyTop = pos.history;
  // Later calls return at once, so the tables are built only once; historyTop is still set on each
  // call if it is unset.
  static bool done = false;
  if (done) return;
  done = true;
  for (int s = 0; s < 64; ++s) {
    // These must be copied before InitSliderAttacks, which reads MaskA1H8 and MaskA8H1.
    ShiftA1H8[s] = Layout.shiftA1H8[s];
    MaskA1H8[s] = Layout.maskA1H8[s];
    ShiftA8H1[s] = Layout.shiftA8H1[s];
    MaskA8H1[s] = Layout.maskA8H1[s];
  }
  InitBitScanTable();
  InitStepAttacks();
  InitSliderAttacks();
  InitMasks();
  InitPieceSquareChoice();
}
