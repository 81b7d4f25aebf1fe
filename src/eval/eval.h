// Evaluation: static score of the position and its pawn-structure cache.
#pragma once

#include "board/board.h"

constexpr int PawnHashSize = 1 << 20;
extern uint32_t PawnHashTable[PawnHashSize];

int16_t Evaluate();
void ClearPawnHash();

// Parts of the score, computed afresh (no cache), for tests and tuning.
int PawnStructureScore();           // White's view
int KingShelterIndex(int colour);   // 0 (well covered) .. 15 (open, enemy queen)
