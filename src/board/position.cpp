// The one global position and its history stack.
#include <cstring>

#include "board/board.h"

Position pos;
int sideToMove = White;
HistoryEntry* historyTop = pos.history;
int gamePly = 0;
int setupPlyOffset = 0;
bool positionReady = false;

void ComputeKeysFromScratch(HashKey& key, PawnKey& pawnKey) {
  key = 0;
  pawnKey = 0;
  for (int s = 0; s < 64; ++s) {
    int p = pos.board[s];
    if (!p) continue;
    key ^= ZobristTable[p][s];
    if (p == WPawn || p == BPawn) pawnKey ^= PawnKey(ZobristTable[p][s]);
  }
}

void CompactHistory() {
  if (HistoryDepth() <= HistorySize - HistoryReserve) return;
  // The repetition and fifty-move walks never look further back than 100
  // entries, so the most recent HistoryKeep are all that matter.
  HistoryEntry* from = historyTop - (HistoryKeep - 1);
  std::memmove(pos.history, from, HistoryKeep * sizeof(HistoryEntry));
  std::memset(pos.history + HistoryKeep, 0, (historyTop - pos.history + 1 - HistoryKeep) * sizeof(HistoryEntry));
  historyTop = pos.history + HistoryKeep - 1;
}
