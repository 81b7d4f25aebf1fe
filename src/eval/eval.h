// Evaluation: static score of the position and its piece-square tables.
#pragma once

#include "board/board.h"

enum PieceKind : int { PawnKind = 0, KnightKind, BishopKind, RookKind, QueenKind, KingKind };

// Kind of a non-empty piece code (white and black alike).
constexpr int KindOf(int piece) { return (piece - 1) >> 1; }

// The table each kind uses at every total-material count; the count is a
// byte, and a set-up position can hold far more material than a game.
constexpr int MaterialCounts = 256;
extern const int16_t* PieceSquareChoice[6][MaterialCounts];

void InitPieceSquareChoice();

// The sixteen tables, named by the least total material they apply to.
extern const int16_t KingTable71[64], KingTable47[64], KingTable15[64], KingTable0[64];
extern const int16_t PawnTable71[64], PawnTable63[64], PawnTable15[64], PawnTable0[64];
extern const int16_t KnightTable71[64], KnightTable0[64];
extern const int16_t BishopTable71[64], BishopTable0[64];
extern const int16_t RookTable71[64], RookTable0[64];
extern const int16_t QueenTable71[64], QueenTable0[64];

// Entry for a white piece of that kind on s in the table chosen by the
// current total material (callers pass 63 - s for a black piece).
inline int16_t PieceSquare(int kind, Square s) {
  return PieceSquareChoice[kind][pos.totalMaterial][s];
}

constexpr int PawnHashSize = 1 << 20;
extern uint32_t PawnHashTable[PawnHashSize];

int16_t Evaluate();
void ClearPawnHash();

// Parts of the score, computed afresh (no cache), for tests and tuning.
int PawnStructureScore();          // White's view
int KingShelterIndex(int colour);  // 0 (well covered) .. 15 (open, enemy queen)
