// The bench: fixed positions searched to fixed depths from fresh tables.
// Its total count of moves made is the search's signature: any change to a
// score, an ordering or a pruning decision shows in it.
#pragma once

#include <cstdint>

#include "board/board.h"

struct BenchPosition {
  const char* name;
  const char* fen;
  int depth;
};

extern const BenchPosition BenchPositions[];
extern const int BenchPositionCount;

struct BenchResult {
  uint64_t nodes;   // the node counter: moves made by alpha-beta and root nodes
  uint64_t moves;   // every move made, quiescence included
  int64_t ms;
  Move best;
};

// Searches one bench position to its depth plus extraDepth, as "setboard"
// then a search with no clock would; nothing is printed.
BenchResult SearchBenchPosition(const BenchPosition& p, int extraDepth);

// "zelmot bench [extra depth]": one line per position, then
// "N nodes N nps" (N all moves made) as the last line. Returns the exit code.
int RunBench(int argc, char** argv);
