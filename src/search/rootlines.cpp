// Root lines: the analysis state of the root (MultiPV lines, the moves the
// root may play, the mate that is enough) and the reporting hooks.
#include <algorithm>
#include <utility>

#include "search/search.h"

int multiPvCount = 1;
thread_local Move allowedRootMoves[MaxMoves];
thread_local int allowedRootCount = 0;
int mateLimit = 0;
RootLine rootLines[MaxMultiPv];
int rootLineCount = 0;
thread_local int rootLineIndex = 0;
int rootMovesTotal = 0;
int completedDepth = 0;
void (*rootMoveReporter)(Move, int) = nullptr;
void (*boundReporter)(int, int, const RootLine&) = nullptr;
void (*pollReporter)() = nullptr;

bool RootMoveAllowed(Move move) {
  if (allowedRootCount == 0) return true;
  const Move* begin = allowedRootMoves;
  const Move* end = begin + allowedRootCount;
  return std::find(begin, end, move) != end;
}

MoveEntry* KeepAllowedRootMoves(MoveEntry* start, MoveEntry* end) {
  if (allowedRootCount == 0) return end;
  return std::stable_partition(start, end, [](const MoveEntry& e) { return RootMoveAllowed(e.move); });
}

int AllowedLegalRootMoves() {
  Move moves[MaxMoves];
  const int n = GenerateLegalMoves(moves);
  return int(std::count_if(moves, moves + n, RootMoveAllowed));
}

void WalkRootLine(Move first, int score, int bound, RootLine& line) {
  line.score = score;
  line.bound = bound;
  line.length = LineFrom(first, line.moves, MaxLineMoves, line.mated);
}

void SortRootLines(int count) {
  std::stable_sort(rootLines, rootLines + count,
                   [](const RootLine& a, const RootLine& b) { return a.score > b.score; });
  // The root list's front follows, so that the next iteration tries the
  // lines in this order.
  for (int i = 0; i < count; ++i) {
    if (rootLines[i].length == 0) continue;
    for (int j = i; j < count; ++j)
      if (MoveStack[j].move == rootLines[i].moves[0]) {
        std::swap(MoveStack[i], MoveStack[j]);
        break;
      }
  }
}
