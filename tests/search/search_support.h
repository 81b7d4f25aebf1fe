// Shared set-up for the search tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include "../support/play.h"
#include "board/board.h"
#include "driver/driver.h"
#include "notation/notation.h"
#include "search/search.h"

namespace searchtest {

// The search polls standard input; under a test runner stdin may be closed
// or /dev/null, which counts as a waiting command. An empty pipe whose
// writer stays open never reports input.
inline void QuietStdin() {
  static bool done = false;
  if (done) return;
  int fds[2];
  if (pipe(fds) == 0) dup2(fds[0], STDIN_FILENO);
  done = true;
}

// Fresh tables and the given position, as after "setboard".
inline void SetPosition(const char* fen) {
  static bool tables = (InitTables(), true);
  (void)tables;
  QuietStdin();
  ASSERT_TRUE(ReadFen(fen)) << fen;
  currentRecord = plyRecords;
  stopRequested = false;
  aspirationState = 0;
}

// Iterative deepening to a fixed depth with no clock: while pondering the
// budget is ignored and no thinking line is printed.
inline void SearchToDepth(int depth, int mode = Pondering) {
  engineMode = mode;
  maxSearchDepth = depth;
  stopRequested = false;
  searchStartMs = NowMs();
  moveBudgetMs = int64_t(1) << 40;
  movesToGo = 30;
  IterativeDeepening();
}

inline std::string MoveText(Move m) {
  char text[16] = {};
  MoveToText(text, m);
  return text;
}

}   // namespace searchtest
