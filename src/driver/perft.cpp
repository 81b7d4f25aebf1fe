// Perft: counts of legal move sequences by depth, timed, and the count
// below each root move (UCI's "go perft").
#include <cinttypes>
#include <cstdio>

#include "driver/driver.h"

// Counts every legal node from the current record's position down to depth, not only the leaves:
// depth 2 from the start position gives 20 + 400 = 420. Moves are generated without the legality
// test, and each one that leaves the mover's king in check is unmade uncounted. nodeCount still
// grows for it. Each level works in the next PlyRecord, and currentRecord is restored before the
// unmake.
uint64_t PerftCount(int depth) {
  PlyRecord* rec = currentRecord;
  ComputeCheckInfo(rec->info);
  MoveEntry* first = ListStart(rec);
  MoveEntry* end = GenerateMoves(first, rec->info);
  rec->listEnd = end;
  FillUndo(rec->undo);
  const int mover = sideToMove;
  uint64_t count = 0;
  for (rec->cursor = first; rec->cursor < end; ++rec->cursor) {
    Move m = rec->cursor->move;
    ++nodeCount;
    MakeMove(m, rec->undo);
    if (!KingLeftInCheck(m, mover)) {
      ++count;
      if (depth >= 2) {
        currentRecord = rec + 1;
        currentRecord->listEnd = nullptr;
        count += PerftCount(depth - 1);
        currentRecord = rec;
      }
    }
    UnmakeMove(m, rec->undo);
  }
  return count;
}

// The root record's list is made empty at the move stack's start, and the counting begins in the
// record after it. Each row prints PerftCount(i), so it includes the shallower plies too; total
// sums all rows.
void RunPerft(int depth) {
  if (depth > 127) depth = 127;
  PlyRecord* root = currentRecord;
  root->listEnd = MoveStack;
  MoveStack[0].move = 0;
  nodeCount = 0;
  currentRecord = root + 1;
  currentRecord->listEnd = nullptr;
  uint64_t total = 0;
  ComputeCheckInfo(currentRecord->info);
  std::printf("ply\tduration\tnodes\n");
  for (int i = 1; i <= depth; ++i) {
    int64_t start = NowMs();
    uint64_t n = PerftCount(i);
    std::printf("%d\t%2.1f\t%" PRIu64 "\n", i, double(NowMs() - start) / 1000.0, n);
    total += n;
  }
  currentRecord = root;
  std::printf("total nodes: %" PRIu64 "\n", total);
  std::printf("(total moves[32]: %u)\n", unsigned(nodeCount));
}

// Works on a copy of the legal moves so that PerftCount can reuse the move stack above the root.
void PerftDivide(int depth) {
  if (depth < 1) depth = 1;
  if (depth > 127) depth = 127;
  PlyRecord* root = currentRecord;
  root->listEnd = MoveStack;
  MoveStack[0].move = 0;
  Move moves[MaxMoves];
  const int n = GenerateLegalMoves(moves);
  uint64_t total = 0;
  char text[8];
  for (int i = 0; i < n; ++i) {
    UndoInfo undo;
    FillUndo(undo);
    MakeMove(moves[i], undo);
    currentRecord = root + 1;
    currentRecord->listEnd = nullptr;
    // PerftCount counts every node down to its depth: the leaves are the difference.
    uint64_t count = 1;
    // Worked example: a child with 20 replies, each with 20 answers, at depth 3 gives 420 - 20 =
    // 400 leaves.
    if (depth > 1) count = PerftCount(depth - 1) - (depth > 2 ? PerftCount(depth - 2) : 0);
    currentRecord = root;
    UnmakeMove(moves[i], undo);
    MoveToText(text, moves[i]);
    std::printf("%s: %" PRIu64 "\n", text, count);
    total += count;
  }
  std::printf("\nNodes searched: %" PRIu64 "\n", total);
}
