// Move ordering: re-scoring of hash move and killers, and the two-phase
// selection (plain scores for the good moves, then history keys).
#include <cstddef>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
#if defined(__SSE2__)
  if (count - first >= WideScanLength) {
    // Unsigned order by signed compares: flip the top bit.
    const __m128i flip = _mm_set1_epi32(int(0x80000000u));
    __m128i top = _mm_set1_epi32(int(0x80000000u));
    int i = first;
    for (; i + 4 <= count; i += 4) {
      const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + i)), flip);
      const __m128i greater = _mm_cmpgt_epi32(v, top);
      top = _mm_or_si128(_mm_and_si128(greater, v), _mm_andnot_si128(greater, top));
    }
    uint32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), _mm_xor_si128(top, flip));
    uint32_t highest = lanes[0];
    for (uint32_t lane : lanes) highest = lane > highest ? lane : highest;
    for (; i < count; ++i) highest = keys[i] > highest ? keys[i] : highest;
    for (i = first;; ++i)
      if (keys[i] == highest) return i;
  }
#endif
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

}   // namespace

#if defined(__SSE2__)
MoveEntry* HighestScoreWide(MoveEntry* from, MoveEntry* end) {
  const int n = int(end - from);
  // An entry is a 32-bit lane with the score in its low half: the move
  // halves are set to the lowest score so that they never win.
  static_assert(sizeof(MoveEntry) == 4 && offsetof(MoveEntry, score) == 0, "entry layout");
  const __m128i scoreHalf = _mm_set1_epi32(0xFFFF), lowestMove = _mm_set1_epi32(int(0x80000000u));
  __m128i top = _mm_set1_epi16(INT16_MIN);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    top = _mm_max_epi16(top, _mm_or_si128(_mm_and_si128(v, scoreHalf), lowestMove));
  }
  top = _mm_max_epi16(top, _mm_shuffle_epi32(top, 0x4E));
  top = _mm_max_epi16(top, _mm_shuffle_epi32(top, 0xB1));
  int highest = int16_t(_mm_cvtsi128_si32(top));
  for (; i < n; ++i) highest = from[i].score > highest ? from[i].score : highest;
  for (MoveEntry* p = from;; ++p)
    if (p->score == highest) return p;
}
#endif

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
