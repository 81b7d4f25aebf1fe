// Move ordering: re-scoring of hash move and killers, and the two-phase
// selection (plain scores for the good moves, then history keys).
#include <utility>

#include "search/search.h"

namespace {

constexpr int GoodMoveFloor = -10000;   // good captures, queen promotions, killers
constexpr uint32_t KeyOffset = 33000;   // lifts every 16-bit score above zero

MoveEntry* HighestScore(MoveEntry* from, MoveEntry* end) {
  MoveEntry* best = from;
  for (MoveEntry* p = from + 1; p < end; ++p)
    if (p->score > best->score) best = p;
  return best;
}

void FillOrderKeys(PlyRecord* rec, MoveEntry* from, MoveEntry* end) {
  const uint32_t* history = HistoryTable[sideToMove];
  uint32_t* key = rec->orderKeys;
  for (MoveEntry* p = from; p < end; ++p, ++key)
    *key = history[p->move & 4095] + uint32_t(p->score + int(KeyOffset));
}

void PickByKey(PlyRecord* rec, MoveEntry* keyBase) {
  MoveEntry* cur = rec->cursor;
  uint32_t* keys = rec->orderKeys;
  const int first = int(cur - keyBase), count = int(rec->listEnd - keyBase);
  int best = first;
  for (int i = first + 1; i < count; ++i)
    if (keys[i] > keys[best]) best = i;
  std::swap(*cur, keyBase[best]);
  std::swap(keys[first], keys[best]);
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
    return true;
  }
  std::swap(*cur, *HighestScore(cur, end));
  if (cur->score >= GoodMoveFloor) return true;
  // A list longer than the key array keeps going by plain score.
  if (end - cur > OrderKeyCount) return true;
  keyBase = cur;
  FillOrderKeys(rec, cur, end);
  PickByKey(rec, keyBase);
  return true;
}
