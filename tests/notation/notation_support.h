// Shared helpers for the notation tests: tables, fixtures, random legal
// games in PGN.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/files.h"
#include "../support/random_games.h"
#include "notation/notation.h"

// Own namespace: other suites have helpers of the same names.
namespace notation_tests {

// Key of the start position, taken once when the tests start.
inline HashKey StartKey() {
  static HashKey key = [] {
    ReadFen(StartFen);
    return pos.key;
  }();
  return key;
}

inline void InitNotationTests() {
  static const bool ready = (InitTables(), StartKey(), true);
  (void)ready;
}

inline std::string FixturePath(const std::string& name) {
  return std::string(ZELMOT_FIXTURES) + "/pgn/" + name;
}

// Deterministic random legal games in PGN: tags, SAN, move numbers.
struct RandomGames {
  Xorshift rng;
  explicit RandomGames(uint64_t seed) : rng(seed) {}
  uint64_t Next() { return rng.Next(); }

  // One game from the start position (which it leaves as it found it).
  std::string Game(int maxPlies, std::vector<Move>* played = nullptr) {
    const RandomGame game = PlayRandomGame(rng, maxPlies);
    std::string text;
    for (size_t i = 0; i < game.moves.size(); ++i) {
      if (i % 2 == 0) text += std::to_string(i / 2 + 1) + ". ";
      text += game.sans[i].data();
      text += i % 12 == 11 ? '\n' : ' ';
    }
    if (played) *played = game.moves;
    const char* result = ResultText(game.letter);
    return std::string("[Event \"Random\"]\n[Result \"") + result + "\"]\n\n" + text + result + "\n\n";
  }
};

// The engine is back at the start position with no move on its stack.
inline void ExpectStartPosition() {
  char fen[96];
  WriteFen(fen);
  EXPECT_STREQ(fen, StartFen);
  EXPECT_EQ(pos.key, StartKey());
  EXPECT_EQ(HistoryDepth(), 0);
  EXPECT_EQ(sideToMove, White);
}

}   // namespace notation_tests
