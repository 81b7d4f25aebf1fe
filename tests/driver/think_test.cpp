// Thinking, input polling and pondering through pipes.
#include <gtest/gtest.h>

#include <regex>

#include "../support/engine_process.h"

// The search from "go" must still be running 700 ms later with no input, and then "force" must end
// it; the time measured is from sending "force" to seeing "move ".
TEST(Thinking, SearchRunsUntilInputArrivesAndStopsQuickly) {
  EngineSession e;
  e.Send("test\ngo\n");
  // The line end after "go" must not stop the search by itself.
  EXPECT_FALSE(e.WaitFor("move ", 700));
  // The time is read just before the send, so the latency covers the pipe both ways plus the
  // engine's reaction.
  long long sent = EngineProcess::Now();
  e.Send("force\n");
  ASSERT_TRUE(e.WaitFor("move ", 2000));
  long long latency = EngineProcess::Now() - sent;
  // The limit is 150 ms with a TimeScale of 1, or 300 ms with a TimeScale of 2.
  const long long limit = 150 * TimeScale;   // the poll itself answers within about 50 ms
  EXPECT_LT(latency, limit) << "search stopped " << latency << " ms after input";
  EXPECT_EQ(e.Finish(), 0);
}

TEST(Thinking, ClosedInputEndsTheSearchAndTheEngine) {
  EngineSession e;
  e.Send("test\ngo\n");
  // No move within 300 ms means the search is still running when Finish is called, so the zero
  // exit code shows that the search and the engine both end.
  EXPECT_FALSE(e.WaitFor("move ", 300));
  EXPECT_EQ(e.Finish(5000), 0);
}

TEST(Thinking, PlaysAndLogsAGame) {
  EngineSession e;
  // In xboard, "time" and "otim" are in centiseconds, so each side has 30 s. Sending e2e4 after
  // "new" makes the engine answer for Black.
  e.Send("new\neasy\nlevel 40 5 0\ntime 3000\notim 3000\ne2e4\n");
  ASSERT_TRUE(e.WaitFor("move ", 10000));
  e.Send("quit\n");
  EXPECT_EQ(e.Finish(), 0);
  std::string log = e.Log();
  // The two log lines must be adjacent and in this order.
  EXPECT_NE(log.find("-Z: entered StartEngine, goodPonder: 0\n*** xxx czas uzyty: 0\n"), std::string::npos)
      << log;
  // This is the position after e2e4: Black to move, en passant square e3.
  EXPECT_NE(log.find("-FEN:\trnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3\n"), std::string::npos);
  EXPECT_NE(log.find("- NO ponder move\n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(log, std::regex("\nmove [a-h][1-8][a-h][1-8]\tscore: -?\\d+\n")));
  // Keys of the game moves are logged in hexadecimal.
  EXPECT_TRUE(std::regex_search(log, std::regex("::cmd:: e2e4\n[0-9a-f]+ [0-9a-f]+\n")));
}

TEST(Thinking, ClaimsMateAfterItsMatingMove) {
  EngineSession e;
  e.Send("setboard 6k1/5ppp/8/8/8/8/8/R5K1 w - -\neasy\ngo\n");
  ASSERT_TRUE(e.WaitFor("{Zelmot mates 1}\n", 10000)) << e.output;
  // The result claim must come on the line right after the mating move.
  EXPECT_NE(e.output.find("move a1a8\n1-0 {Zelmot mates 1}\n"), std::string::npos);
}

TEST(Thinking, MatedOrStalematedEngineOnlyClaims) {
  struct {
    const char* fen;
    const char* claim;
  } cases[] = {
      {"7k/6Q1/6K1/8/8/8/8/8 b - -", "1-0 {Zelmot mated 0}\n"},
      {"7k/8/6QK/8/8/8/8/8 b - -", "1/2-1/2 {Draw by stalemate (1)}\n"},
  };
  for (auto& c : cases) {
    EngineSession e;
    e.Send(std::string("setboard ") + c.fen + "\ngo\n");
    ASSERT_TRUE(e.WaitFor(c.claim, 5000)) << e.output;
    // The engine has no legal move, so no "move " may appear anywhere in its output.
    EXPECT_EQ(e.output.find("move "), std::string::npos);
  }
}

TEST(Pondering, PredictedReplyContinuesOtherReplyTakesBack) {
  // Each pass runs a fresh game. In the first the reply is the pondered move; in the second it is
  // another move.
  for (bool predicted : {true, false}) {
    EngineSession e;
    e.Send("new\nhard\nlevel 40 5 0\ntime 3000\notim 3000\ne2e4\n");
    ASSERT_TRUE(e.WaitFor("move ", 10000));
    // As a GUI does: the clock first (which ends the ponder search and logs
    // the predicted move), then the reply.
    usleep(300000);
    e.Send("time 3000\notim 3000\n");
    std::string pondered;
    // The log is polled up to 200 times at 20 ms, about 4 s, until the ponder move's line ends
    // with a newline.
    for (int i = 0; i < 200 && pondered.empty(); ++i) {
      std::string log = e.Log();
      size_t at = log.find("-ponder move: ");
      if (at != std::string::npos && log.find('\n', at) != std::string::npos)
        pondered = log.substr(at + 14, log.find('\n', at) - at - 14);
      else usleep(20000);
    }
    ASSERT_FALSE(pondered.empty()) << e.Log();
    std::string reply = pondered;
    // The reply is a2a3, or h2h3 when a2a3 was the pondered move, so it always differs from the
    // prediction.
    if (!predicted) reply = reply == "a2a3" ? "h2h3" : "a2a3";
    // Searching from this offset skips the engine's earlier "move " line.
    size_t before = e.output.size();
    e.Send(reply + "\n");
    ASSERT_TRUE(e.WaitFor("move ", 10000, before)) << e.output;
    e.Send("force\nquit\n");
    EXPECT_EQ(e.Finish(), 0);
    std::string log = e.Log();
    EXPECT_NE(log.find(predicted ? "-GOOD PONDER\n" : "-BAD PONDER\n"), std::string::npos) << log;
    if (predicted) {
      EXPECT_NE(log.find("entered StartEngine, goodPonder: 1\n"), std::string::npos);
    }
    EXPECT_EQ(e.output.find("Illegal move"), std::string::npos) << e.output;
  }
}

TEST(Thinking, GameLongerThanTheHistoryStack) {
  const char* cycle[] = {"g1f3", "g8f6", "f3g1", "f6g8"};
  const char* white[] = {"a2a3", "b2b3", "c2c3", "d2d3", "e2e3", "h2h3",
                         "a3a4", "b3b4", "c3c4", "d3d4", "e3e4", "h3h4"};
  const char* black[] = {"a7a6", "b7b6", "c7c6", "d7d6", "e7e6", "h7h6",
                         "a6a5", "b6b5", "c6c5", "d6d5", "e6e5", "h6h5"};
  EngineSession e;
  // 3000 plies of knight shuffling: drawn long ago, and the engine says so.
  std::string input = "new\nforce\n";
  // The knights come home every 4 plies, and with no pawn move or capture the fifty-move rule
  // applies.
  for (int i = 0; i < 3000; ++i) input += std::string(cycle[i % 4]) + "\n";
  e.Send(input + "easy\ngo\n");
  ASSERT_TRUE(e.WaitFor("1/2-1/2 {Draw by 50 moves rule (3)}\n", 20000)) << e.output;
  // 1080 plies with a pawn move now and then: a live game longer than the
  // history stack, searched at the end.
  input = "new\nforce\n";
  // Each round is 88 knight plies plus one pawn move per side, 90 plies in all. A pawn move within
  // every 100 plies keeps the fifty-move rule off for all 1080 plies.
  for (int k = 0; k < 12; ++k) {
    for (int i = 0; i < 88; ++i) input += std::string(cycle[i % 4]) + "\n";
    input += std::string(white[k]) + "\n" + black[k] + "\n";
  }
  // The offset makes the wait ignore the draw claim from the first game.
  size_t before = e.output.size();
  e.Send(input + "level 40 5 0\ntime 1000\notim 1000\ngo\n");
  ASSERT_TRUE(e.WaitFor("move ", 20000, before)) << e.output.substr(before);
  e.Send("quit\n");
  EXPECT_EQ(e.Finish(), 0);
  EXPECT_EQ(e.output.find("Illegal move"), std::string::npos);
}
