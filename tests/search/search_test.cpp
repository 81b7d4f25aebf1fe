// Alpha-beta, quiescence, root search and iterative deepening: mates found,
// game ends at the root, time and input stops, the ply limit, determinism.
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "search_support.h"

using namespace searchtest;

namespace {

// The log of this test process, in a file of its own: test processes run
// side by side in one folder, and each would rewrite a shared Zelmot.log.
const std::string& LogPath() {
  static const std::string path = [] {
    std::string p = "/tmp/zelmot-search-test-" + std::to_string(getpid()) + ".log";
    engineLog.close();
    engineLog.open(p, std::ios::out | std::ios::trunc);
    return p;
  }();
  return path;
}

std::streamoff LogSize() {
  std::ifstream log(LogPath(), std::ios::ate);
  return log ? std::streamoff(log.tellg()) : 0;
}

std::string LogFrom(std::streamoff offset) {
  std::ifstream log(LogPath());
  log.seekg(offset);
  std::stringstream text;
  text << log.rdbuf();
  return text.str();
}

void ExpectMateFound(const char* fen, int depth, int matingPly, const char* firstMove) {
  SetPosition(fen);
  SearchToDepth(depth);
  EXPECT_EQ(bestScore, 8100 - matingPly) << fen;
  if (firstMove) {
    EXPECT_EQ(MoveText(bestMove), firstMove) << fen;
  }
  char pv[128];
  PvText(pv, 12);
  const std::string text = pv;
  EXPECT_TRUE(text.size() >= 2 && text.compare(text.size() - 2, 2, "# ") == 0) << fen << ": pv " << text;
}

TEST(Search, FindsMateInTwo) {
  // Knight sacrifice opens the bishop's diagonal to f7.
  ExpectMateFound("r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq -", 4, 3, "d5f6");
  // The next search starts from the stored mate: window (8067, 8100), depth 2.
  const std::streamoff start = LogSize();
  const Move found = bestMove;
  SearchToDepth(4);
  EXPECT_EQ(bestScore, 8097);
  const std::string log = LogFrom(start);
  EXPECT_NE(log.find("---------- mate score from hash!!! m:" + std::to_string(found) + "\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("-E: 2:\t8097\t"), std::string::npos) << log;
  EXPECT_NE(log.find("--- MATE: 8097\n"), std::string::npos) << log;
}

TEST(Search, FindsMateInThree) {
  // The king is drawn out: Bc5+ Kxc5 Qb6+ Kd5 Qd6#.
  ExpectMateFound("r1b1kb1r/pppp1ppp/5q2/4n3/3KP3/2N3PN/PPP4P/R1BQ1B1R b kq -", 6, 5, "f8c5");
}

TEST(Search, GameEndsAtTheRoot) {
  struct Case {
    const char* fen;
    Move move;
    int score;
  } cases[] = {
      {"7k/5Q2/6K1/8/8/8/8/8 b - -", StalemateCode, 0},
      // Mated with a pseudo-legal king step left: the later iterations must
      // not try to play the game-end code put at the front of the list.
      {"7k/6Q1/6K1/8/8/8/8/8 b - -", MateCode, -8100},
      {"k7/1Q6/1K6/8/8/8/8/8 b - -", MateCode, -8100},
  };
  for (const Case& c : cases) {
    SetPosition(c.fen);
    const std::streamoff start = LogSize();
    SearchToDepth(8);
    const std::string log = LogFrom(start);
    if (c.move == StalemateCode) {
      // Stalemate is shown as its first iteration, then the search ends
      // (an analysis goes on, line by line, as for a mate).
      EXPECT_NE(log.find("-----STALEMATED---\n"), std::string::npos) << log;
      EXPECT_NE(log.find("-E: 2:\t0\t1/2 - 1/2 (stalemate)\n"), std::string::npos) << log;
      EXPECT_EQ(log.find("-E: 3:"), std::string::npos) << log;
    } else {
      // Four iterations report the mate, then the search ends.
      EXPECT_NE(log.find("-E: 5:\t-8100\t# \n--- MATE: -8100\n"), std::string::npos) << log;
      EXPECT_EQ(log.find("-E: 6:"), std::string::npos) << log;
    }
    EXPECT_EQ(bestMove, c.move) << c.fen;
    EXPECT_EQ(bestScore, c.score) << c.fen;
    EXPECT_EQ(MoveStack[0].move, c.move) << c.fen;
  }
}

// A drawn root is searched like any other (whether to claim is the
// caller's business): a legal move, and the draw's score where every move
// keeps the draw.
TEST(Search, DrawnRootIsSearched) {
  struct Case {
    const char* fen;
    int fifty;
  } cases[] = {
      {"8/8/4k3/8/8/3NK3/8/8 w - -", 0},
      {"r3k3/8/8/8/8/8/8/4K2R w - -", 100},
  };
  for (const Case& c : cases) {
    SetPosition(c.fen);
    historyTop->fifty = uint16_t(c.fifty);
    SearchToDepth(4);
    EXPECT_TRUE(IsLegalMove(bestMove)) << c.fen;
    EXPECT_EQ(bestScore, 0) << c.fen;
  }
  // A third occurrence: the queen still mates.
  SetPosition("6k1/5ppp/8/8/8/8/5PPP/1Q4K1 w - -");
  PlayMoves({"b1b2", "g8h8", "b2b1", "h8g8", "b1b2", "g8h8", "b2b1", "h8g8"});
  SearchToDepth(4);
  EXPECT_EQ(bestMove, BoardTextToMove("b1b8"));
  EXPECT_GT(bestScore, MateThreshold);
}

TEST(Search, MoveThatRepeatsForTheThirdTimeScoresZeroAtTheRoot) {
  // White is a rook up. The root occurs for the first time, but Nh3-g1
  // leads to a position seen twice before (reached by Nf3-g1).
  SetPosition("rnbqkbn1/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQq -");
  PlayMoves({"g1f3", "g8f6", "f3g1", "f6g8", "g1f3", "g8f6", "f3g1", "f6g8", "g1h3", "g8f6"});
  SearchToDepth(3);
  const Move back = BoardTextToMove("h3g1");
  bool found = false;
  for (MoveEntry* e = MoveStack; e < plyRecords[0].listEnd; ++e)
    if (e->move == back) {
      found = true;
      EXPECT_EQ(e->score, 0);
    }
  EXPECT_TRUE(found);
  EXPECT_GT(bestScore, 300);
  EXPECT_NE(bestMove, back);
}

TEST(Search, ThinkingLinesAndLog) {
  SetPosition("6k1/2p1P1p1/2p4p/7q/2PPQ3/5R2/4K3/r7 b - -");
  std::ifstream log(LogPath());
  log.seekg(0, std::ios::end);
  const std::streamoff logStart = log.tellg();
  testing::internal::CaptureStdout();
  iterationReporter = XboardThinkingLine;
  SearchToDepth(4, Thinking);
  iterationReporter = nullptr;
  const std::string out = testing::internal::GetCapturedStdout();
  // ply, centipawns, centiseconds, nodes, line.
  const std::regex line(R"(([0-9]+) (-?[0-9]+) ([0-9]+) ([0-9]+) (.*)\n)");
  int expectedDepth = 2;
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
    EXPECT_EQ(std::stoi((*it)[1]), expectedDepth++);
  }
  EXPECT_EQ(expectedDepth, 5) << out;

  // The log: a miss for the root, the position, then one line per iteration.
  log.clear();
  log.seekg(logStart);
  std::stringstream rest;
  rest << log.rdbuf();
  const std::string text = rest.str();
  EXPECT_NE(text.find("---------- brak hm na poczatku!!!\n-FEN:\t6k1/2p1P1p1/2p4p/7q/2PPQ3/5R2/4K3/r7 b - -"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n-E: 2:\t"), std::string::npos) << text;
  EXPECT_NE(text.find("\n-E: 4:\t"), std::string::npos) << text;
  EXPECT_EQ(text.find("-PONDER:"), std::string::npos) << text;

  // Pondering: no thinking lines, each iteration marked in the log, and the
  // root's table entry from the last search is taken up.
  testing::internal::CaptureStdout();
  SearchToDepth(5, Pondering);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  rest.str("");
  log.clear();
  rest << log.rdbuf();
  EXPECT_NE(rest.str().find("-PONDER:\n-E: 4:\t"), std::string::npos) << rest.str();
  EXPECT_EQ(rest.str().find("brak hm"), std::string::npos) << rest.str();
}

// A deeper result for the root, stored by another searcher (a helper),
// decides the iteration: the score given is the table's, and the front of
// the root list, where the iteration's result is read, says the same.
TEST(Search, DeepRootEntryDecidesTheIteration) {
  SetPosition("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq -");
  SearchToDepth(4);
  const Move front = MoveStack[0].move;
  StoreTT(123, front, BoundExact, 9);
  iterationDepth = 5;
  aspirationState = 0;
  stopRequested = false;
  EXPECT_EQ(RootSearch(-MateScore, MateScore), 123);
  EXPECT_EQ(MoveStack[0].move, front);
  EXPECT_EQ(MoveStack[0].score, 123);
}

TEST(Search, SpentBudgetStillCompletesDepthTwo) {
  const char* fen = "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq -";
  SetPosition(fen);
  SearchToDepth(2);
  const Move depthTwo = bestMove;
  const int16_t depthTwoScore = bestScore;

  SetPosition(fen);
  engineMode = Thinking;
  maxSearchDepth = 20;
  stopRequested = false;
  searchStartMs = NowMs();
  moveBudgetMs = 0;
  testing::internal::CaptureStdout();
  IterativeDeepening();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(stopRequested);
  EXPECT_EQ(bestMove, depthTwo);
  EXPECT_EQ(bestScore, depthTwoScore);
  EXPECT_EQ(out.find("    3 "), std::string::npos) << out;
}

TEST(Search, NoFinishedIterationStillGivesALegalMove) {
  SetPosition("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq -");
  SearchToDepth(1);   // below the first iteration: nothing is searched
  EXPECT_TRUE(IsLegalMove(bestMove)) << bestMove;
  SetPosition("7k/6Q1/6K1/8/8/8/8/8 b - -");
  SearchToDepth(1);
  EXPECT_EQ(bestMove, MateCode);
}

// The poll compares the node counter with the next poll mark across the
// counter's wrap, so polling neither stops early nor stops for good.
TEST(Search, PollsAcrossTheNodeCounterWrap) {
  struct Case {
    uint32_t count, next;
  } cases[] = {{100, 2000}, {0xFFFFFFF0u, 0x10u}, {0xFFFFFF00u, 0xFFFFFFF0u}};
  for (const Case& c : cases) {
    SetPosition("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq -");
    engineMode = Thinking;
    searchStartMs = NowMs();
    moveBudgetMs = -1;   // spent: the first poll stops the search
    iterationDepth = 9;
    inCheckCount[0] = inCheckCount[1] = 0;
    nodeCount = c.count;
    nextPoll = c.next;
    plyRecords[1].listEnd = nullptr;
    plyRecords[0].listEnd = MoveStack;
    const HashKey key = pos.key;
    AlphaBeta(8, 1, -8190, 8190, true);
    EXPECT_TRUE(stopRequested) << c.count;
    const int32_t past = int32_t(nodeCount - c.next);
    EXPECT_GE(past, 1) << c.count;
    EXPECT_LE(past, 64) << c.count;
    EXPECT_EQ(pos.key, key);
    EXPECT_EQ(inCheckCount[0] + inCheckCount[1], 0);
  }
}

// Nodes near the last ply record: alpha-beta children turn into quiescence,
// null-move children sit one ply further, quiescence stops at the last
// record. Run under the address sanitizer this catches any step past it.
TEST(Search, DeepPliesStayWithinThePlyRecords) {
  const char* fens[] = {
      "6k1/2p1P1p1/2p4p/7q/2PPQ3/5R2/4K3/r7 b - -",
      "3q2k1/5ppp/8/8/8/8/5PPP/3Q2K1 w - -",
      "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq -",
  };
  for (const char* fen : fens) {
    for (int ply : {120, 126, 127, 128, 131, 135}) {
      SetPosition(fen);
      engineMode = Pondering;
      iterationDepth = 60;
      nodeCount = 0;
      nextPoll = 1u << 30;
      // Both sides "in check earlier": quiescence searches evasions.
      inCheckCount[0] = inCheckCount[1] = 1;
      plyRecords[ply - 1].listEnd = MoveStack + 256;
      plyRecords[ply].listEnd = nullptr;
      const HashKey key = pos.key;
      const HistoryEntry* top = historyTop;
      if (ply <= 128) AlphaBeta(5, ply, -8190, 8190, ply <= 127);
      Quiesce(0, ply, -8190, 8190);
      EXPECT_EQ(pos.key, key) << fen << " ply " << ply;
      EXPECT_EQ(historyTop, top) << fen << " ply " << ply;
      EXPECT_EQ(inCheckCount[0], 1);
      EXPECT_EQ(inCheckCount[1], 1);
    }
  }
}

TEST(Search, PerpetualChecksToTheDepthLimit) {
  // Queens on open boards: check after check, each one extended.
  for (const char* fen :
       {"5k2/8/8/8/8/8/8/q5QK w - -", "7k/8/6Q1/8/8/8/q7/7K b - -", "3q3k/8/8/8/8/8/8/3Q3K w - -"}) {
    SetPosition(fen);
    SearchToDepth(9);
    EXPECT_FALSE(stopRequested) << fen;
    EXPECT_TRUE(IsLegalMove(bestMove)) << fen;
  }
}

}   // namespace

namespace {

// A fixed position, depth and history give a fixed tree. The figures pin the
// tree down: a change of evaluation, ordering or pruning shows up here and
// must be a deliberate one (then record the new figures).
TEST(Search, FixedTreeForFixedPositionAndDepth) {
  struct Case {
    const char* fen;
    int depth;
    uint32_t nodes;
    const char* move;
  } cases[] = {
      {"6k1/2p1P1p1/2p4p/7q/2PPQ3/5R2/4K3/r7 b - -", 7, 26223, "h5h2"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -", 6, 22314, "e2e3"},
      {"r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - -", 6, 23525, "c3d5"},
      {"8/pp3k2/2p1rpp1/4p2p/P3P2P/1P3PP1/2R3K1/8 w - -", 8, 21885, "c2d2"},
  };
  for (const Case& c : cases) {
    uint32_t nodes[2];
    Move moves[2];
    for (int run = 0; run < 2; ++run) {
      SetPosition(c.fen);
      SearchToDepth(c.depth);
      nodes[run] = nodeCount;
      moves[run] = bestMove;
    }
    EXPECT_EQ(nodes[0], nodes[1]) << c.fen;
    EXPECT_EQ(moves[0], moves[1]) << c.fen;
    EXPECT_EQ(nodes[0], c.nodes) << c.fen;
    EXPECT_EQ(MoveText(moves[0]), c.move) << c.fen;
  }
}

}   // namespace

// A fail high at the root is shown before it is searched again, with the
// move that failed high and its lower bound: here the score jumps above the
// window at depth 12.
TEST(Search, FailHighIsReported) {
  static std::vector<RootLine> bounds;
  bounds.clear();
  SetPosition("5rk1/1ppb3p/p1pb4/6q1/3P1p1r/2P1R2P/PP1BQ1P1/5RKN w - -");
  boundReporter = [](int, int line, const RootLine& result) {
    EXPECT_EQ(line, 0);
    bounds.push_back(result);
  };
  SearchToDepth(12, Thinking);
  boundReporter = nullptr;
  ASSERT_FALSE(bounds.empty());
  bool lower = false;
  for (const RootLine& b : bounds) {
    EXPECT_NE(b.bound, BoundExact);
    EXPECT_GT(b.length, 0);
    lower = lower || b.bound == BoundLower;
  }
  EXPECT_TRUE(lower);
}
