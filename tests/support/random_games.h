// Test and benchmark support: the one xorshift generator, and random legal
// games played with it from the current position.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "notation/notation.h"

// The 64-bit xorshift (13, 7, 17): fast, and the same sequence on
// every machine, so a seed names a set of games.
struct Xorshift {
  uint64_t state;
  explicit Xorshift(uint64_t seed) : state(seed | 1) {}
  uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

struct RandomGame {
  std::vector<Move> moves;
  std::vector<std::array<char, 12>> sans;   // each move's SAN, check marks included
  char letter;   // W, B or D: the mate or stalemate that ended it, else drawn at random
};

// Plays up to maxPlies random legal moves from the current position, then
// takes them all back; one number of rng per move, and one for the result of
// a game that did not end on the board.
inline RandomGame PlayRandomGame(Xorshift& rng, int maxPlies) {
  static UndoInfo undo[MaxGamePlies];
  RandomGame game{{}, {}, 0};
  while (int(game.moves.size()) < maxPlies && int(game.moves.size()) < MaxGamePlies) {
    Move legal[MaxMoves];
    const int count = GenerateLegalMoves(legal);
    if (count == 0) {
      CheckInfo info;
      ComputeCheckInfo(info);
      game.letter = !info.checkers ? 'D' : sideToMove == White ? 'B' : 'W';
      break;
    }
    const Move move = legal[rng.Next() % count];
    game.sans.emplace_back();
    MoveToSan(game.sans.back().data(), move);
    FillUndo(undo[game.moves.size()]);
    MakeMove(move, undo[game.moves.size()]);
    game.moves.push_back(move);
  }
  for (int i = int(game.moves.size()) - 1; i >= 0; --i) UnmakeMove(game.moves[i], undo[i]);
  if (!game.letter) game.letter = "WBD"[rng.Next() % 3];
  return game;
}

inline const char* ResultText(char letter) {
  return letter == 'W' ? "1-0" : letter == 'B' ? "0-1" : "1/2-1/2";
}
