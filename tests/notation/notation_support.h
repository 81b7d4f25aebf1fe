// Shared helpers for the notation tests: tables, scratch folders, files,
// random legal games.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

inline std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string FixturePath(const std::string& name) {
  return std::string(ZELMOT_FIXTURES) + "/pgn/" + name;
}

// A fresh folder that becomes the working directory for the test's lifetime.
struct ScratchDir {
  std::string path, previous;
  ScratchDir() {
    char name[] = "/tmp/zelmot-notation-XXXXXX";
    path = mkdtemp(name);
    char here[4096];
    previous = getcwd(here, sizeof here) ? here : "/tmp";
    if (chdir(path.c_str()) != 0) std::abort();
  }
  ~ScratchDir() {
    if (chdir(previous.c_str()) != 0) std::abort();
    std::string command = "rm -rf '" + path + "'";
    if (std::system(command.c_str()) != 0) std::perror("rm");
  }
};

// Deterministic random legal games in PGN: tags, SAN, move numbers.
struct RandomGames {
  uint64_t state;
  explicit RandomGames(uint64_t seed) : state(seed | 1) {}
  uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }

  // One game from the start position (which it leaves as it found it).
  std::string Game(int maxPlies, std::vector<Move>* played = nullptr) {
    static UndoInfo undo[MaxGamePlies];
    Move moves[MaxGamePlies];
    std::string text;
    int plies = 0;
    char letter = 0;
    while (plies < maxPlies) {
      Move legal[MaxMoves];
      int count = GenerateLegalMoves(legal);
      if (count == 0) {
        CheckInfo info;
        ComputeCheckInfo(info);
        letter = !info.checkers ? 'D' : sideToMove == White ? 'B' : 'W';
        break;
      }
      Move move = legal[Next() % count];
      char san[16];
      MoveToSan(san, move);
      if (plies % 2 == 0) text += std::to_string(plies / 2 + 1) + ". ";
      text += san;
      text += plies % 12 == 11 ? '\n' : ' ';
      moves[plies] = move;
      FillUndo(undo[plies]);
      MakeMove(move, undo[plies]);
      ++plies;
    }
    for (int i = plies - 1; i >= 0; --i) UnmakeMove(moves[i], undo[i]);
    if (played) played->assign(moves, moves + plies);
    if (!letter) letter = "WBD"[Next() % 3];
    const char* result = letter == 'W' ? "1-0" : letter == 'B' ? "0-1" : "1/2-1/2";
    return std::string("[Event \"Random\"]\n[Result \"") + result + "\"]\n\n" + text + result +
           "\n\n";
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

}  // namespace notation_tests
