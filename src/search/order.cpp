// Move ordering: re-scoring of hash move and killers, and the two-phase
// selection (plain scores for the good moves, then history keys).
#include <utility>

#include "search/search.h"

namespace {

constexpr int GoodMoveFloor = -10000;   // good captures, queen promotions, killers
constexpr uint32_t KeyOffset = 33000;   // lifts every 16-bit score above zero

void FillOrderKeys(PlyRecord* rec, MoveEntry* from, MoveEntry* end) {
  const uint32_t* history = HistoryTable[sideToMove];
  uint32_t* key = rec->orderKeys;
  for (MoveEntry* p = from; p < end; ++p, ++key)
    *key = history[p->move & 4095] + uint32_t(p->score + int(KeyOffset));
}

// Index of the first highest key from `first` on.
int HighestKey(const uint32_t* keys, int first, int count) {
  int best = first;
  for (int i = first + 1; i < count; ++i)
    if (keys[i] > keys[best]) best = i;
  return best;
}

void PickByKey(PlyRecord* rec, MoveEntry* keyBase) {
  MoveEntry* cur = rec->cursor;
  uint32_t* keys = rec->orderKeys;
  const int first = int(cur - keyBase), count = int(rec->listEnd - keyBase);
  const int best = rec->nextPick ? int(rec->nextPick - keyBase) : HighestKey(keys, first, count);
  std::swap(*cur, keyBase[best]);
  std::swap(keys[first], keys[best]);
}

// The entry the next pick will take: the same search the pick itself runs,
// on entries no search below this node writes to.
MoveEntry* NextPick(const PlyRecord* rec, MoveEntry* keyBase) {
  MoveEntry* next = rec->cursor + 1;
  if (next >= rec->listEnd) return nullptr;
  if (!keyBase) return HighestScore(next, rec->listEnd);
  return keyBase + HighestKey(rec->orderKeys, int(next - keyBase), int(rec->listEnd - keyBase));
}

}  // namespace

void RescoreForSearch(MoveEntry* start, MoveEntry* end, const PlyRecord* rec) {
  const Move hash = rec->hashMove, k1 = rec->killer1, k2 = rec->killer2;
  for (MoveEntry* p = start; p < end; ++p) {
    if (p->move == hash) p->score = 30000;
    else if (p->move == k1) p->score = -9998;
    else if (p->move == k2) p->score = -9999;
  }
}

bool PickNextMove(PlyRecord* rec, MoveEntry*& keyBase) {
  MoveEntry* cur = rec->cursor;
  MoveEntry* end = rec->listEnd;
  if (cur >= end) return false;
  if (keyBase) {
    PickByKey(rec, keyBase);
  } else {
    std::swap(*cur, *(rec->nextPick ? rec->nextPick : HighestScore(cur, end)));
    // A list longer than the key array keeps going by plain score.
    if (cur->score < GoodMoveFloor && end - cur <= OrderKeyCount) {
      keyBase = cur;
      FillOrderKeys(rec, cur, end);
      rec->nextPick = nullptr;
      PickByKey(rec, keyBase);
    }
  }
  rec->nextPick = NextPick(rec, keyBase);
  return true;
}
