// The engine with two search threads under a pretend GUI, in both protocols:
// a pondering game, commands answered while the threads search, mates found,
// fewer threads than asked.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <regex>
#include <string>

#include "engine_process.h"

namespace {

// Starts the engine in UCI mode with two search threads.
void UciStartTwoThreads(EngineProcess& e) {
  e.Send("uci\nsetoption name Threads value 2\nisready\n");
  ASSERT_TRUE(e.WaitFor("readyok\n")) << e.output;
}

// Starts the engine in xboard mode with two search threads.
void XboardStartTwoThreads(EngineProcess& e) {
  e.Handshake();
  ASSERT_NE(e.output.find("feature smp=1\n"), std::string::npos) << e.output;
  e.Send("cores 2\n");
}

// The last "bestmove" line after `from`: the move and the expected reply.
std::pair<std::string, std::string> BestMoveAfter(const std::string& output, size_t from) {
  static const std::regex best(R"(bestmove (\S+)(?: ponder (\S+))?\n)");
  std::smatch m;
  const std::string tail = output.substr(from);
  if (!std::regex_search(tail, m, best)) return {};
  return {m[1], m[2]};
}

}   // namespace

// The interface plays the reply the engine expects, so every ponder search
// ends with "ponderhit"; every move must be legal where it is played (the
// engine refuses an illegal one in "position" with an info string).
TEST(ThreadsPipe, UciGameWithPonder) {
  EngineProcess e;
  UciStartTwoThreads(e);
  e.Send("setoption name Ponder value true\nsetoption name OwnBook value false\n");
  std::string moves = "e2e4 e7e5";
  size_t from = e.output.size();
  e.Send("position startpos moves " + moves + "\ngo wtime 4000 btime 4000 winc 100 binc 100\n");
  for (int turn = 0; turn < 5; ++turn) {
    ASSERT_TRUE(e.WaitFor("bestmove ", 5000, from)) << e.output;
    ASSERT_TRUE(e.WaitFor("\n", 1000, e.output.find("bestmove ", from)));
    const auto [best, reply] = BestMoveAfter(e.output, from);
    ASSERT_FALSE(best.empty() || best == "0000") << e.output;
    if (reply.empty()) break;   // no expected reply: the game has nothing to ponder
    moves += " " + best + " " + reply;
    from = e.output.size();
    e.Send("position startpos moves " + moves + "\ngo ponder wtime 4000 btime 4000 winc 100 binc 100\n");
    EXPECT_FALSE(e.WaitFor("bestmove ", 300, from)) << "a ponder search moved by itself";
    e.Send("ponderhit\n");
  }
  e.Send("isready\n");
  ASSERT_TRUE(e.WaitFor("readyok\n", 5000, from));
  e.Send("quit\n");
  EXPECT_EQ(e.Finish(), 0);
  EXPECT_EQ(e.output.find("info string illegal"), std::string::npos) << moves << "\n" << e.output;
}

// Commands taken while the threads search are answered as fast as with one;
// those that end the search end it at once.
TEST(ThreadsPipe, CommandsDuringASearchAnswerAtOnce) {
  struct Case {
    const char* what;
    bool uci;
    const char* start;     // starts a search that would run on
    const char* running;   // shown once the search runs
    const char* command;
    const char* answer;
    const char* then;   // ends the search, or nothing
    const char* ended;
  } cases[] = {
      {"uci isready, stop", true, "position startpos moves d2d4 d7d5 c2c4\ngo infinite\n", "info depth 4",
       "isready\n", "readyok\n", "stop\n", "bestmove "},
      {"uci stop while pondering", true, "position startpos moves e2e4\ngo ponder wtime 9000 btime 9000\n",
       "info depth 4", "stop\n", "bestmove ", "", ""},
      {"xboard ping in analysis, exit", false, "new\npost\nanalyze\n", "\n4 ", "ping 5\n", "pong 5\n",
       "exit\nping 6\n", "pong 6\n"},
      {"xboard move now", false, "new\npost\nst 60\ngo\n", "\n4 ", "?\n", "move ", "", ""},
  };
  for (const Case& c : cases) {
    EngineProcess e;
    if (c.uci) UciStartTwoThreads(e);
    else XboardStartTwoThreads(e);
    e.Send(c.start);
    ASSERT_TRUE(e.WaitFor(c.running, 5000)) << c.what << "\n" << e.output;
    size_t from = e.output.size();
    long long sent = EngineProcess::Now();
    e.Send(c.command);
    ASSERT_TRUE(e.WaitFor(c.answer, 2000, from)) << c.what;
    EXPECT_LT(EngineProcess::Now() - sent, AnswerLimitMs) << c.what;
    if (*c.then) {
      from = e.output.size();
      sent = EngineProcess::Now();
      e.Send(c.then);
      ASSERT_TRUE(e.WaitFor(c.ended, 2000, from)) << c.what;
      EXPECT_LT(EngineProcess::Now() - sent, AnswerLimitMs) << c.what;
    }
    e.Send("quit\n");
    EXPECT_EQ(e.Finish(), 0) << c.what;
  }
}

// Mates are found, scored and played with helpers writing into the table.
TEST(ThreadsPipe, MatesFound) {
  struct Case {
    bool uci;
    const char* commands;
    const char* found;   // the mate's score or result
    const char* move;
  } cases[] = {
      {true, "position fen r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 1 1\ngo depth 7\n",
       "score mate 2 ", "bestmove d5f6"},
      {true, "position fen r5rk/5p1p/5R2/4B3/8/8/7P/7K w - - 0 1\ngo wtime 5000 btime 5000\n",
       "score mate 3 ", "bestmove f6a6"},
      {false, "setboard 6k1/5ppp/8/8/8/8/8/R5K1 w - -\npost\nst 2\ngo\n", "1-0 {Zelmot mates 1}",
       "move a1a8"},
      {false, "setboard r5rk/5p1p/5R2/4B3/8/8/7P/7K w - -\npost\nsd 6\ngo\n", " 100003 ", "move f6a6"},
  };
  for (const Case& c : cases) {
    EngineProcess e;
    if (c.uci) UciStartTwoThreads(e);
    else XboardStartTwoThreads(e);
    e.Send(c.commands);
    ASSERT_TRUE(e.WaitFor(c.move, 10000)) << c.commands << "\n" << e.output;
    EXPECT_TRUE(e.WaitFor(c.found, 1000)) << c.commands << "\n" << e.output;
    e.Send("quit\n");
    EXPECT_EQ(e.Finish(), 0);
  }
}

// "go nodes" limits the moves of all threads together, the count shown.
TEST(ThreadsPipe, NodeLimitCountsEveryThread) {
  struct Case {
    int threads;
    long long nodes, slack;   // polls and a busy machine's scheduling
  } cases[] = {{2, 300000, 60000}, {4, 1000000, 150000}};
  for (const Case& c : cases) {
    EngineProcess e;
    e.Send("uci\nsetoption name Threads value " + std::to_string(c.threads) + "\nisready\n");
    ASSERT_TRUE(e.WaitFor("readyok\n")) << e.output;
    e.Send("position startpos moves g1f3\ngo nodes " + std::to_string(c.nodes) + "\n");
    ASSERT_TRUE(e.WaitFor("bestmove ", 20000)) << e.output;
    static const std::regex nodes(R"(info depth \d+ seldepth .* nodes (\d+) )");
    long long last = 0;
    for (std::sregex_iterator it(e.output.begin(), e.output.end(), nodes), end; it != end; ++it)
      last = std::stoll((*it)[1]);
    // The threads stop within a few polls of the limit (one thread alone
    // counted to the limit while the others' moves came on top).
    EXPECT_GE(last, c.nodes) << c.threads << " threads\n" << e.output;
    EXPECT_LE(last, c.nodes + c.slack) << c.threads << " threads\n" << e.output;
    e.Send("quit\n");
    EXPECT_EQ(e.Finish(), 0);
  }
}

// When the system refuses helper threads (here: too little address space
// for their stacks), both protocols say how many threads search, and the
// search goes on with those.
TEST(ThreadsPipe, FewerThreadsThanAskedAreSaid) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers need more address space than the limit leaves";
#endif
  struct Case {
    bool uci;
    const char* ask;
    const char* said;
    const char* go;
    const char* answer;
  };
  const Case cases[] = {
      {true, "setoption name Threads value 256\n", "info string only ", "position startpos\ngo depth 4\n",
       "bestmove "},
      {false, "cores 256\n", "telluser only ", "new\nsd 4\ngo\n", "move "},
  };
  for (const Case& c : cases) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(600) << 20;   // the table and a few dozen 8 MB stacks
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    EngineProcess e;   // inherits the limit
    ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
    if (c.uci) e.Send("uci\n");
    else e.Handshake();
    e.Send(c.ask);
    ASSERT_TRUE(e.WaitFor(c.said)) << e.output;
    EXPECT_TRUE(e.WaitFor(" of 256 search threads: the system refused more\n")) << e.output;
    const size_t from = e.output.size();
    e.Send(c.go);
    EXPECT_TRUE(e.WaitFor(c.answer, 10000 * TimeScale, from)) << e.output;
    e.Send("quit\n");
    EXPECT_EQ(e.Finish(), 0);
  }
}

// With several lines asked for, the last depth shown has every one of them,
// even when a helper reached that depth first.
TEST(ThreadsPipe, EveryMultiPvLineAtTheLastDepth) {
  EngineProcess e;
  UciStartTwoThreads(e);
  e.Send("setoption name MultiPV value 4\nsetoption name OwnBook value false\n");
  for (int run = 0; run < 12; ++run) {
    const size_t from = e.output.size();
    e.Send("ucinewgame\nposition startpos\ngo depth 7\n");
    ASSERT_TRUE(e.WaitFor("bestmove ", 20000, from)) << e.output.substr(from);
    static const std::regex depth7(R"(info depth 7 seldepth \d+ multipv (\d) score \S+ -?\d+ nodes)");
    const std::string out = e.output.substr(from);
    std::string lines;
    for (std::sregex_iterator it(out.begin(), out.end(), depth7), end; it != end; ++it) lines += (*it)[1];
    EXPECT_EQ(lines, "1234") << "run " << run << "\n" << out;
  }
  e.Send("quit\n");
  EXPECT_EQ(e.Finish(), 0);
}
