// Temporary stand-ins until the evaluation lands; delete this file then.
#include "eval/eval.h"

uint32_t PawnHashTable[PawnHashSize];

int16_t Evaluate() { return 0; }
void ClearPawnHash() {}
