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

namespace {

// Plies to the mate a proven score speaks of (either side mating); 0: none.
int MatePlies(int score) {
  if (score >= MateThreshold && score <= MateScore) return MateScore - score;
  if (score <= -MateThreshold && score >= -MateScore) return MateScore + score;
  return 0;
}

enum Distance { Contradicted, Consistent, Proven };

Distance DistanceOf(int plies);

// The last two plies are read off the board: the leaves' quiescence stores
// no entries. Mating in one: some move mates; mated in two: every move
// allows a mate in one.
bool ProvenOnBoard(int plies) {
  Move moves[MaxMoves];
  const int n = GenerateLegalMoves(moves);
  const bool needsAll = plies == 2;
  for (int i = 0; i < n; ++i) {
    UndoInfo undo;
    FillUndo(undo);
    MakeMove(moves[i], undo);
    const bool keeps = DistanceOf(plies - 1) == Proven;
    UnmakeMove(moves[i], undo);
    if (keeps != needsAll) return keeps;
  }
  return needsAll && n > 0;
}

// What the table's entry for the current position says of a distance.
Distance TableDistance(int plies) {
  const TTEntry* e = ProbeTT();
  if (!e) return Contradicted;
  const int expected = plies % 2 ? MateScore - plies : plies - MateScore;
  const int stored = EntryScore(e), bound = EntryBound(e);
  if (bound == BoundExact) return stored == expected ? Proven : Contradicted;
  // A bound proves the distance from the side it bounds, and otherwise
  // leaves it open when the score may still be that far.
  const bool lower = bound == BoundLower;
  if (lower ? stored > expected : stored < expected) return Contradicted;
  const bool proves = lower ? expected > 0 : expected < 0;
  return proves && stored == expected ? Proven : Consistent;
}

// Whether the current position is mated in `plies` (even) or mates in
// `plies` (odd), exactly: proven by the table's entry or the board, or
// only not ruled out by the entry's bound.
Distance DistanceOf(int plies) {
  if (plies == 0) return SideToMoveMated() ? Proven : Contradicted;
  if (DrawTest(1)) return Contradicted;
  const Distance d = TableDistance(plies);
  return d != Proven && plies <= 2 && ProvenOnBoard(plies) ? Proven : d;
}

// A move from the current position into one `plies` - 1 from the mate,
// proven if there is one, else one the table leaves open; the table's move
// first. 0 when none is.
Move MoveKeepingDistance(int plies, bool& proven) {
  Move moves[MaxMoves];
  const int n = GenerateLegalMoves(moves);
  const TTEntry* e = ProbeTT();
  const Move hashMove = e ? EntryMove(e) : 0;
  Move* const hashAt = std::find(moves, moves + n, hashMove);
  if (hashAt != moves + n) std::rotate(moves, hashAt, hashAt + 1);
  Move open = 0;
  for (int i = 0; i < n; ++i) {
    UndoInfo undo;
    FillUndo(undo);
    MakeMove(moves[i], undo);
    const Distance d = DistanceOf(plies - 1);
    UnmakeMove(moves[i], undo);
    if (d == Proven) {
      proven = true;
      return moves[i];
    }
    if (d == Consistent && !open) open = moves[i];
  }
  proven = false;
  return open;
}

// A mate's line from the root move, as long as the score says: each move
// leads to a position proven that far from the mate; where the table
// proves none, the moves it leaves open are followed, and kept only when
// they reach the mate at the distance. Otherwise the line ends where the
// proof does.
int MateLineFrom(Move first, int plies, Move* line, bool& mated) {
  UndoInfo undo[MaxLineMoves];
  int n = 0, provenLength = 0;
  bool proven = true;
  Move m = first;
  while (m && n < plies && n < MaxLineMoves) {
    line[n] = m;
    FillUndo(undo[n]);
    MakeMove(m, undo[n]);
    ++n;
    if (proven) provenLength = n;
    bool step = false;
    m = n < plies ? MoveKeepingDistance(plies - n, step) : 0;
    proven = proven && step;
  }
  mated = SideToMoveMated();
  if (!(mated && n == plies)) {
    for (; n > provenLength; --n) UnmakeMove(line[n - 1], undo[n - 1]);
    mated = false;
  }
  for (int i = n; i-- > 0;) UnmakeMove(line[i], undo[i]);
  return n;
}

}   // namespace

void WalkRootLine(Move first, int score, int bound, RootLine& line) {
  line.score = score;
  line.bound = bound;
  const int plies = MatePlies(score);
  const bool playable = first && TypeOf(first) != NullType && IsLegalMove(first);
  if (bound == BoundExact && plies > 0 && playable)
    line.length = MateLineFrom(first, plies, line.moves, line.mated);
  else line.length = LineFrom(first, line.moves, MaxLineMoves, line.mated);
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
