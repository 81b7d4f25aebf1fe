// Temporary stand-ins until the evaluation lands; delete this file then.
#include "eval/eval.h"

static const int16_t ZeroTable[64] = {};
const int16_t* PieceSquareChoice[6][192];
uint32_t PawnHashTable[PawnHashSize];

void InitPieceSquareChoice() {
  for (auto& kind : PieceSquareChoice)
    for (auto& t : kind) t = ZeroTable;
}
int16_t Evaluate() { return 0; }
void ClearPawnHash() {}
