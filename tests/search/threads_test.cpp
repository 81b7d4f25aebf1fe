// The threaded search in the test process: helpers beside the main thread
// give legal moves and sound scores, stop with it, and leave the one-thread
// search as it was. The ThreadSanitizer stage runs these.
#include <dirent.h>

#include <cstdlib>
#include <vector>

#include "search_support.h"

using namespace searchtest;

namespace {

// Sets the thread count for one test and puts it back to 1 afterwards.
struct ThreadCount {
  explicit ThreadCount(int n) { searchThreads = n; }
  ~ThreadCount() { searchThreads = 1; }
};

TEST(Threads, HelpersGiveLegalMovesAndSoundScores) {
  struct Case {
    const char* fen;
    int threads, depth;
    int score;          // expected exactly when a mate, else a bound on its size
    const char* move;   // expected best move, or null for any legal one
  } cases[] = {
      {"r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq -", 2, 6, MateScore - 3, "d5f6"},
      {"r1b1kb1r/pppp1ppp/5q2/4n3/3KP3/2N3PN/PPP4P/R1BQ1B1R b kq -", 3, 7, MateScore - 5, "f8c5"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -", 2, 8, 100, nullptr},
      {"r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - -", 4, 7, 300, nullptr},
      {"8/pp3k2/2p1rpp1/4p2p/P3P2P/1P3PP1/2R3K1/8 w - -", 2, 10, 300, nullptr},
  };
  for (const Case& c : cases) {
    const ThreadCount threads(c.threads);
    SetPosition(c.fen);
    SearchToDepth(c.depth);
    EXPECT_TRUE(IsLegalMove(bestMove)) << c.fen;
    if (c.score > MateThreshold) {
      EXPECT_EQ(bestScore, c.score) << c.fen;
    } else {
      EXPECT_LT(std::abs(bestScore), c.score) << c.fen;
    }
    if (c.move) {
      EXPECT_EQ(MoveText(bestMove), c.move) << c.fen;
    }
    WaitForHelpers();
    EXPECT_GT(HelperNodeCount(), 0u) << c.fen;
  }
}

// A search that ends by its own limit ends the helpers too (else this hangs).
TEST(Threads, HelpersStopWithTheMainThread) {
  struct Case {
    const char* what;
    int depth;
    uint64_t nodes;
  } cases[] = {
      {"node limit", 127, 30000},
      {"depth limit", 5, 0},
  };
  for (const Case& c : cases) {
    const ThreadCount threads(3);
    SetPosition("r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - -");
    maxSearchNodes = c.nodes;
    SearchToDepth(c.depth);
    maxSearchNodes = 0;
    EXPECT_TRUE(IsLegalMove(bestMove)) << c.what;
  }
}

// Counts the table's entries searched to some depth whose score is the
// one an aborted search returns (NoScore, either sign): a search never
// stores it below the root's children as a result.
int AbortedScoresStored() {
  WaitForHelpers();   // they may still be winding down
  int found = 0;
  for (int side = 0; side < 2; ++side)
    for (uint64_t i = 0; i <= ttLayout.bucketMask; ++i)
      for (const TTEntry& e : ttLayout.halves[side][i])
        if (EntryDepth(&e) > 0 && std::abs(EntryScore(&e)) == -NoScore) ++found;
  return found;
}

// A helper stopped in the middle of its tree unwinds without storing the
// scores of its cut-short nodes (the next search would trust them).
TEST(Threads, StoppedHelpersStoreNoAbortedScores) {
  const char* fens[] = {
      "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - -",
      "r1bq1rk1/pp2ppbp/2np1np1/8/3NP3/2N1BP2/PPPQ2PP/R3KB1R w KQ -",
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -",
  };
  const ThreadCount threads(2);
  SetTableSize(1);
  for (const char* fen : fens) {
    for (uint64_t nodes : {30000, 100000}) {
      SetPosition(fen);
      maxSearchNodes = nodes;
      SearchToDepth(127);
      maxSearchNodes = 0;
      EXPECT_EQ(AbortedScoresStored(), 0) << fen << " after " << nodes << " nodes";
    }
  }
  SetTableSize(DefaultTableMegabytes);
}

// Helpers leave nothing behind in the main thread: a one-thread search after
// a threaded one, from fresh tables, walks the tree it walked before.
TEST(Threads, OneThreadAfterHelpersWalksTheSameTree) {
  const char* fen = "6k1/2p1P1p1/2p4p/7q/2PPQ3/5R2/4K3/r7 b - -";
  auto oneThreadNodes = [fen] {
    SetPosition(fen);
    ClearHistoryAndKillers();
    SearchToDepth(7);
    return nodeCount;
  };
  const uint32_t before = oneThreadNodes();
  {
    const ThreadCount threads(2);
    SetPosition(fen);
    SearchToDepth(7);
  }
  EXPECT_EQ(oneThreadNodes(), before);
  EXPECT_EQ(HelperNodeCount(), 0u);
}

// Threads of this process, from the kernel's list.
int ProcessThreads() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Helpers are made once and parked between searches: more searches, or
// fewer threads, make no new ones.
TEST(Threads, HelpersAreMadeOnce) {
  SetPosition("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq -");
  {
    const ThreadCount threads(4);
    SearchToDepth(4);
  }
  WaitForHelpers();
  const int made = ProcessThreads();
  for (int n : {4, 2, 4, 3}) {
    const ThreadCount threads(n);
    SearchToDepth(5);
    EXPECT_TRUE(IsLegalMove(bestMove)) << n;
    WaitForHelpers();
    EXPECT_EQ(ProcessThreads(), made) << n << " threads";
  }
}

// Whichever thread gives the answer, the move played, the line shown and
// the table's move for the reply agree, and the answer is as deep as asked.
TEST(Threads, AnswerMoveLineAndReplyAgree) {
  const char* fens[] = {
      "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - -",
      "r1bq1rk1/pp2ppbp/2np1np1/8/3NP3/2N1BP2/PPPQ2PP/R3KB1R w KQ -",
      "8/pp3k2/2p1rpp1/4p2p/P3P2P/1P3PP1/2R3K1/8 w - -",
  };
  const ThreadCount threads(3);
  for (const char* fen : fens) {
    SetPosition(fen);
    SearchToDepth(8);
    WaitForHelpers();
    EXPECT_EQ(completedDepth, 8) << fen;
    ASSERT_EQ(rootLineCount, 1) << fen;
    const RootLine& line = rootLines[0];
    ASSERT_GE(line.length, 2) << fen;
    EXPECT_EQ(line.moves[0], bestMove) << fen;
    EXPECT_EQ(line.score, bestScore) << fen;
    UndoInfo undo;
    FillUndo(undo);
    MakeMove(bestMove, undo);
    const TTEntry* reply = ProbeTT();
    ASSERT_NE(reply, nullptr) << fen;
    EXPECT_EQ(EntryMove(reply), line.moves[1]) << fen;
    UnmakeMove(bestMove, undo);
  }
}

// What a reported mate line was: its score's plies to the mate, its
// length and whether it ends in a mate on the board.
struct MateLine {
  int plies, length;
  bool legal, mated;
};
std::vector<MateLine> mateLines;

void RecordMateLine(int, int, const char*) {
  const RootLine& line = rootLines[0];
  if (line.bound != BoundExact || std::abs(line.score) < MateThreshold) return;
  MateLine seen{MateScore - std::abs(line.score), line.length, true, false};
  UndoInfo undo[MaxLineMoves];
  int made = 0;
  for (; made < line.length && seen.legal; ++made) {
    seen.legal = IsLegalMove(line.moves[made]);
    if (!seen.legal) break;
    FillUndo(undo[made]);
    MakeMove(line.moves[made], undo[made]);
  }
  seen.mated = SideToMoveMated();
  while (made-- > 0) UnmakeMove(line.moves[made], undo[made]);
  mateLines.push_back(seen);
}

// Every line shown with a mate score is that mate, whichever thread found
// it: exactly as many plies as the score says, ending in a mate on the
// board, or cut short where the table proves no more (then no mate at its
// end); never longer, nor a mate at another distance.
TEST(Threads, MateLinesAsLongAsTheirScores) {
  const char* fens[] = {
      "1K6/8/8/2k5/5Q2/8/8/8 b - - 0 1",
      "8/2Q5/8/7k/8/8/8/5K2 w - - 0 1",
      "8/8/1Q6/8/1k6/4K3/8/8 b - - 0 1",
  };
  iterationReporter = RecordMateLine;
  for (int n : {1, 2, 4}) {
    const ThreadCount threads(n);
    for (const char* fen : fens) {
      ClearTT();
      SetPosition(fen);
      mateLines.clear();
      SearchToDepth(10);
      WaitForHelpers();
      for (const MateLine& m : mateLines) {
        EXPECT_TRUE(m.legal) << fen << " with " << n << " threads";
        EXPECT_LE(m.length, m.plies) << fen << " with " << n << " threads";
        EXPECT_EQ(m.mated, m.length == m.plies)
            << fen << " with " << n << " threads: " << m.length << " plies for a mate in " << m.plies;
      }
      // One thread is repeatable: it finds the mate by this depth, whole.
      if (n == 1) {
        ASSERT_FALSE(mateLines.empty()) << fen;
        EXPECT_TRUE(mateLines.back().mated) << fen;
      }
    }
  }
  iterationReporter = nullptr;
}

// The table may be resized between threaded searches.
TEST(Threads, TableResizedBetweenSearches) {
  const ThreadCount threads(2);
  for (int megabytes : {1, 16, DefaultTableMegabytes}) {
    SetTableSize(megabytes);
    SetPosition("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq -");
    SearchToDepth(6);
    EXPECT_TRUE(IsLegalMove(bestMove)) << megabytes;
  }
}

}   // namespace
