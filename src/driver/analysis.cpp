// Analysis and play for people: the MultiPV option, restricted roots and
// the strength limit (a node budget and a chosen inaccuracy among lines).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

#include "driver/driver.h"

int multiPvOption = 1;
bool strengthLimited = false;
int strengthElo = DefaultElo;

namespace {

// What a level may spend and give away: nodes per move, and how far below
// the best line a move it plays may score (centipawns).
struct Level {
  int elo;
  uint64_t nodes;
  int marginCp;
};
constexpr Level Levels[] = {
    {MinElo, 150, 180}, {1400, 1100, 95}, {1800, 55000, 25}, {2200, 4000000, 0}, {MaxElo, 4000000, 0},
};
// Lines a limited search keeps to choose from.
constexpr int LimitedLines = 4;

// The level for an Elo, between the table's rows geometrically for nodes
// and linearly for the margin.
Level LevelFor(int elo) {
  elo = std::clamp(elo, MinElo, MaxElo);
  const Level* hi = Levels + 1;
  while (hi->elo < elo) ++hi;
  const Level& lo = hi[-1];
  const double t = double(elo - lo.elo) / double(hi->elo - lo.elo);
  const double nodes = std::exp(std::log(double(lo.nodes)) * (1 - t) + std::log(double(hi->nodes)) * t);
  const int margin = int(std::lround(lo.marginCp * (1 - t) + hi->marginCp * t));
  return Level{elo, uint64_t(nodes), margin};
}

std::mt19937& Random() {
  static std::mt19937 random(uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()));
  return random;
}

}   // namespace

void RestrictRoot(const Move* moves, int count) {
  allowedRootCount = 0;
  for (int i = 0; i < count && allowedRootCount < MaxMoves; ++i) {
    const Move* begin = allowedRootMoves;
    const Move* end = begin + allowedRootCount;
    if (IsLegalMove(moves[i]) && std::find(begin, end, moves[i]) == end)
      allowedRootMoves[allowedRootCount++] = moves[i];
  }
}

Move FirstAllowedMove() {
  Move moves[MaxMoves];
  const int n = GenerateLegalMoves(moves);
  for (int i = 0; i < n; ++i)
    if (RootMoveAllowed(moves[i])) return moves[i];
  return 0;
}

bool StrengthLimitApplies(const SearchLimits& l) { return strengthLimited && !l.infinite; }

void LimitStrength(SearchLimits& l) {
  const Level level = LevelFor(strengthElo);
  l.nodes = l.nodes ? std::min(l.nodes, level.nodes) : level.nodes;
  // Without a margin the best line is played: no other lines are needed.
  if (level.marginCp > 0) multiPvCount = std::max(multiPvCount, LimitedLines);
}

Move WeakenedChoice() {
  const int margin = LevelFor(strengthElo).marginCp;
  if (rootLineCount < 2 || margin == 0) return bestMove;
  // Each line's score plus a random share of the margin: a line far below
  // the best is never played, a close one often.
  std::uniform_int_distribution<int> noise(0, std::max(1, margin));
  int chosen = 0, top = NoScore;
  for (int k = 0; k < rootLineCount; ++k) {
    const RootLine& line = rootLines[k];
    if (line.length == 0 || line.score < rootLines[0].score - margin) continue;
    // A mate for us stays the choice; a line into a mate against us never is.
    if (line.score <= -MateThreshold || rootLines[0].score >= MateThreshold) continue;
    const int value = line.score + noise(Random());
    if (value > top) top = value, chosen = k;
  }
  std::swap(rootLines[0], rootLines[chosen]);
  bestMove = rootLines[0].moves[0];
  bestScore = int16_t(rootLines[0].score);
  return bestMove;
}
