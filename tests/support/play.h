// Test support: coordinate moves played on the board as the search plays
// them, each checked to be legal where it is played.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "notation/notation.h"

// Plays the moves on the current position; they are not taken back (their
// undo records stay in a static array, room for 128 plies).
inline void PlayMoves(const std::vector<std::string>& moves) {
  static UndoInfo undo[128];
  ASSERT_LE(moves.size(), 128u);
  int i = 0;
  for (const std::string& text : moves) {
    const Move m = BoardTextToMove(text.c_str());
    ASSERT_NE(m, 0) << text;
    ASSERT_TRUE(IsLegalMove(m)) << text;
    FillUndo(undo[i]);
    MakeMove(m, undo[i++]);
  }
}

inline void PlayMoves(std::initializer_list<const char*> moves) {
  PlayMoves(std::vector<std::string>(moves.begin(), moves.end()));
}

// The moves in one text, separated by blanks ("e2e4 e7e5").
inline void PlayMoves(const std::string& moves) {
  std::istringstream words(moves);
  std::vector<std::string> list;
  for (std::string word; words >> word;) list.push_back(word);
  PlayMoves(list);
}
