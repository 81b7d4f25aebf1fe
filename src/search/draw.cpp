// Draw tests on the game-history stack: insufficient material, the
// fifty-move rule and repetitions; and the same question for a quiet piece
// move before it is made.
#include "search/search.h"

namespace {

// Counts earlier occurrences of key among the entries 4, 6, 8... below the
// entry numbered top (same side to move), back to the last irreversible
// move, stopping at limit. top may be one past the stack's top entry.
int CountRepetitions(int top, HashKey key, int limit) {
  int count = 0;
  int i = top - 4;
  if (i < 0) return 0;
  for (int left = pos.history[i].fifty; left >= 0 && i >= 0; left -= 2, i -= 2)
    if (pos.history[i].key == key && ++count >= limit) break;
  return count;
}

}   // namespace

Move DrawTest(int n) {
  if (NoMatingMaterial()) return MaterialCode;
  const int fifty = historyTop->fifty;
  if (fifty < 4) return 0;
  // A move that mates ends the game before the fifty-move rule can.
  if (fifty > 99) return SideToMoveMated() ? 0 : FiftyCode;
  return CountRepetitions(HistoryDepth(), pos.key, n) >= n ? RepetitionCode : 0;
}

int RepetitionAfter(Move move) {
  if (TypeOf(move) != Quiet) return 0;
  const int from = MoveFrom(move), to = MoveTo(move);
  const int piece = pos.board[from];
  if (from == to || piece == Empty || piece == WPawn || piece == BPawn) return 0;
  // The entry the move would push, kept in locals: the stack is not touched.
  const int fifty = historyTop->fifty + 1;
  if (fifty < 4) return 0;
  if (fifty > 99) return 2;
  if (fifty > 75) return 1;
  const HashKey key = pos.key ^ ZobristTable[piece][from] ^ ZobristTable[piece][to];
  return CountRepetitions(HistoryDepth() + 1, key, 2);
}
