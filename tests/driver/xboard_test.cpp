// The xboard commands GUIs, match runners and libraries send beside the
// basic ones: ping, take-backs, move now, limits, thinking output, analysis.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine_process.h"

namespace {

// The FEN the search logged last: the position the engine thought about.
std::string LastSearchFen(const std::string& log) {
  const size_t at = log.rfind("-FEN:\t");
  if (at == std::string::npos) return "";
  return log.substr(at + 6, log.find('\n', at) - at - 6);
}

}   // namespace

// Take-backs keep the engine's board in step with the GUI's: it thinks
// about the position the GUI shows.
TEST(Xboard, TakeBacksKeepTheBoardInStep) {
  struct Case {
    const char* commands;
    const char* fen;
  } cases[] = {
      {"new\nforce\ne2e4\ne7e5\nremove\nd2d4\ngo\n",
       "rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq d3"},
      {"new\nforce\ne2e4\ne7e5\nundo\ne7e6\nwhite\ngo\n",
       "rnbqkbnr/pppp1ppp/4p3/8/4P3/8/PPPP1PPP/RNBQKBNR w KQkq -"},
      // Back to the set-up position of a FEN with Black to move.
      {"setboard 4k3/8/8/8/8/8/4P3/4K3 b - - 0 30\nforce\ne8d7\ne2e4\nremove\ngo\n",
       "4k3/8/8/8/8/8/4P3/4K3 b - -"},
      // A take-back of more moves than were played changes nothing.
      {"new\nforce\ne2e4\nremove\ne7e5\ngo\n", "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e6"},
  };
  for (const Case& c : cases) {
    EngineSession e;
    e.Send(std::string("easy\nst 1\n") + c.commands);
    ASSERT_TRUE(e.WaitFor("move ", 5000)) << c.commands << e.output;
    e.Send("quit\n");
    EXPECT_EQ(e.Finish(), 0);
    EXPECT_EQ(LastSearchFen(e.Log()), c.fen) << c.commands;
  }
}

// Take-backs of moves that are not there are refused; a tool that set the
// board up (converters end on the start position) leaves none to take back.
TEST(Xboard, TakeBackWithoutMovesSaysSo) {
  struct Case {
    const char* commands;
    const char* message;
  } cases[] = {
      {"new\nforce\nundo\n", "Error (no moves to take back): undo\n"},
      {"new\nforce\ne2e4\nremove\n", "Error (no moves to take back): remove\n"},
      {"new\nforce\ne2e4\ne7e5\npgn2pos " ZELMOT_FIXTURES "/book-games.pgn\nundo\n",
       "Error (no moves to take back): undo\n"},
  };
  for (const Case& c : cases) {
    EngineSession e;
    e.Send(std::string(c.commands) + "quit\n");
    EXPECT_EQ(e.Finish(), 0);
    EXPECT_NE(e.output.find(c.message), std::string::npos) << c.commands << e.output;
  }
}

// "ping" is answered in order: at once when idle or pondering (the ponder
// search goes on), after the move while thinking.
TEST(Xboard, PingIsAnsweredInOrder) {
  EngineSession e;
  e.Send("ping 1\nnew\nhard\nst 1\ngo\nping 2\n");
  ASSERT_TRUE(e.WaitFor("pong 2\n", 5000)) << e.output;
  EXPECT_LT(e.output.find("pong 1\n"), e.output.find("move "));
  EXPECT_GT(e.output.find("pong 2\n"), e.output.find("move ")) << e.output;
  // Now it ponders on the reply it expects (a command already waiting after
  // the move would keep it from starting).
  usleep(300000);
  const long long sent = EngineProcess::Now();
  e.Send("ping 3\n");
  ASSERT_TRUE(e.WaitFor("pong 3\n", 2000));
  EXPECT_LT(EngineProcess::Now() - sent, AnswerLimitMs);
  e.Send("quit\n");
  EXPECT_EQ(e.Finish(), 0);
  // The ping did not end the ponder search: "quit" did.
  const std::string log = e.Log();
  EXPECT_GT(log.rfind("-Z: exited StartEngine"), log.find("::cmd:: ping 3\n")) << log;
}

// "?" makes the engine move at once; the silent commands never end a search.
TEST(Xboard, MoveNowAndSilentCommands) {
  EngineSession e;
  e.Send("test\ngo\n");
  EXPECT_FALSE(e.WaitFor("move ", 300));
  e.Send(
      "name Quit Newman\nrating 2100 1900\ncomputer\nrandom\notim 100\naccepted ping\nrejected memory\n"
      "draw\nhint\nbk\npost\n");
  EXPECT_FALSE(e.WaitFor("move ", 500)) << e.output;
  const long long sent = EngineProcess::Now();
  e.Send("?\n");
  ASSERT_TRUE(e.WaitFor("move ", 2000));
  EXPECT_LT(EngineProcess::Now() - sent, AnswerLimitMs);
}

// Thinking lines carry integers: ply, centipawns (mates as 100000 + moves),
// centiseconds, nodes, then the line; "sd" limits the depth, "nopost"
// silences them.
TEST(Xboard, ThinkingLinesAndLimits) {
  struct Case {
    const char* commands;
    const char* line;   // a regex every thinking line must match
    int deepest;        // the last ply shown, 0: no lines
  } cases[] = {
      {"new\neasy\nlevel 40 5 0\ntime 30000\notim 30000\nsd 4\ngo\n", R"(\d \-?\d+ \d+ \d+ [a-h1-8qrbn ]+)",
       4},
      {"setboard 6k1/5ppp/8/8/8/8/8/R5K1 w - -\neasy\nlevel 40 5 0\ntime 30000\notim 30000\nsd 5\ngo\n",
       R"(\d (100001|-?\d+) \d+ \d+ .*)", 5},
      {"setboard r5rk/5p1p/5R2/4B3/8/8/7P/7K w - -\neasy\nlevel 40 5 0\ntime 30000\notim 30000\nsd 6\ngo\n",
       R"(\d (100003|-?\d+) \d+ \d+ .*)", 6},
      // The first iteration is two plies deep.
      {"new\neasy\nlevel 40 5 0\ntime 30000\notim 30000\nsd 1\ngo\n", R"(\d \-?\d+ \d+ \d+ .*)", 2},
      {"new\neasy\nnopost\nlevel 40 5 0\ntime 30000\notim 30000\nsd 3\ngo\n", "", 0},
  };
  for (const Case& c : cases) {
    EngineSession e;
    const size_t from = e.output.size();
    e.Send(c.commands);
    ASSERT_TRUE(e.WaitFor("move ", 10000)) << c.commands;
    e.Send("quit\n");
    EXPECT_EQ(e.Finish(), 0);
    const std::string out = e.output.substr(from, e.output.find("move ", from) - from);
    static const std::regex lineStart(R"((^|\n)(\d+) )");
    int deepest = 0;
    for (std::sregex_iterator it(out.begin(), out.end(), lineStart), end; it != end; ++it)
      deepest = std::stoi((*it)[2]);
    EXPECT_EQ(deepest, c.deepest) << c.commands << out;
    if (c.deepest) {
      const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
      EXPECT_TRUE(std::regex_match(last, std::regex(std::string(c.line) + "\n"))) << last;
    }
  }
}

// Analysis: thinking lines, never a move; moves, take-backs and set-ups
// start a new analysis; "exit" ends it.
TEST(Xboard, AnalyseNeverMoves) {
  EngineSession e;
  e.Send("new\npost\nanalyze\n");
  ASSERT_TRUE(e.WaitFor("\n4 ", 5000)) << e.output;
  e.Send(".\ne2e4\n");
  EXPECT_FALSE(e.WaitFor("move ", 500));
  EXPECT_EQ(LastSearchFen(e.Log()), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3");
  e.Send("undo\n");
  EXPECT_FALSE(e.WaitFor("move ", 300));
  EXPECT_EQ(LastSearchFen(e.Log()), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -");
  e.Send("setboard 6k1/5ppp/8/8/8/8/8/R5K1 w - -\n");
  ASSERT_TRUE(e.WaitFor(" 100001 ", 3000)) << e.output;
  e.Send("exit\nping 9\n");
  ASSERT_TRUE(e.WaitFor("pong 9\n"));
  e.Send("quit\n");
  EXPECT_EQ(e.Finish(), 0);
  EXPECT_EQ(e.output.find("move "), std::string::npos) << e.output;
}

// Analysis has no end of its own: it deepens past a mate and past an "sd"
// left from a game, so that a client waiting for a depth gets it.
TEST(Xboard, AnalysisGoesOnAfterAMateAndAnOldDepth) {
  struct Case {
    const char* setup;
    const char* deep;   // a line deeper than the mate and the old depth
  } cases[] = {
      {"new\nsd 4\nsetboard r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 0 1\n",
       "\n12 100002 "},
      {"new\nsd 3\nsetboard 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1\n", "\n9 100001 "},
  };
  for (const Case& c : cases) {
    EngineSession e;
    e.Send(std::string(c.setup) + "post\nanalyze\n");
    EXPECT_TRUE(e.WaitFor(c.deep, 20000 * TimeScale)) << e.output;
    e.Send("exit\nping 9\n");
    ASSERT_TRUE(e.WaitFor("pong 9\n"));
  }
}

// A fixed time a move and a smaller table still give moves in time.
TEST(Xboard, FixedTimeAndMemory) {
  EngineSession e;
  e.Send("memory 8\nnew\neasy\nst 1\ngo\n");
  const long long sent = EngineProcess::Now();
  ASSERT_TRUE(e.WaitFor("move ", 5000));
  const long long took = EngineProcess::Now() - sent;
  EXPECT_GT(took, 500);
  EXPECT_LT(took, 1300 * TimeScale);
}

// Commands as today's clients send them: each line's output, ended by a
// "ping" whose "pong" comes after everything before it.
TEST(Xboard, ClientsCommandsDoWhatTheyMean) {
  struct Case {
    const char* why;
    const char* commands;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"a move in a result's comment is not played",
       "new\nforce\nresult 0-1 {White makes an illegal move: e2e4}\n",
       {},
       {"move ", "Illegal"}},
      {"time and otim are separate, in either order",
       "new\nforce\ne2e4\nlevel 40 5 0\notim 30000\ntime 30000\nnopost\neasy\nst 0.3\ngo\n",
       {"move "},
       {"\n1 ", "\n2 ", "\n3 "}},
      {"white and black keep the en-passant right and the record",
       "new\nforce\ne2e4\na7a6\ne4e5\nd7d5\nblack\ntime 1000\notim 1000\nwhite\nforce\ne5d6\nundo\nundo\n",
       {},
       {"Illegal", "Error"}},
      {"an illegal set-up is refused until the next one",
       "new\nsetboard 4k3/8/8/8/8/8/4Q3/4K3 w - - 0 1\ngo\ne2e4\n",
       {"tellusererror Illegal position\nError (illegal position): go\nError (illegal position): e2e4\n"},
       {"move "}},
      {"a legal set-up after a refused one plays",
       "setboard 4k3/8/8/8/8/8/4Q3/4K3 w - - 0 1\nsetboard 4k3/8/8/8/8/8/4Q3/4K3 b - - 0 1\neasy\nst "
       "0.2\ngo\n",
       {"tellusererror Illegal position\n", "move e8"},
       {"Error"}},
      {"a mate on the board comes before the fifty-move rule",
       "setboard k7/1Q6/2K5/8/8/8/8/8 b - - 100 90\ngo\n",
       {"1-0 {Zelmot mated 0}\n"},
       {"50 moves"}},
      {"a mating move at the fifty-move limit claims the mate",
       "setboard k7/8/2K5/8/8/8/1Q6/8 w - - 99 90\neasy\nsd 3\ngo\n",
       {"move b2b7\n", "1-0 {Zelmot mates 1}\n"},
       {"50 moves"}},
      {"\"result\" keeps the board: the game goes on in force mode",
       "new\nforce\ne2e4\ne7e5\nresult 1-0 {adjudicated}\nforce\ng1f3\nb8c6\n",
       {},
       {"Illegal", "Error", "move "}},
      {"a command takes its arguments from its own line only",
       "new\nping\nforce\ncores\nping 3\nmemory\nping 4\ne2e4\n",
       {"pong\npong 3\npong 4\n"},
       {"Illegal", "pong force"}},
      {"the move comes with the reply expected to it, and \"hint\" repeats it",
       "new\neasy\nsd 4\ngo\nforce\nhint\n",
       {"\nHint: "},
       {}},
      {"mated on the board: the protocol's mate form and no \"#\"",
       "setboard 7k/6Q1/6K1/8/8/8/8/8 b - - 0 1\npost\ngo\n",
       {" -100000 ", "1-0 {Zelmot mated 0}"},
       {"#", "-8100"}},
      {"the FEN's half-move clock counts toward the fifty-move rule",
       "setboard 6k1/8/8/8/8/8/8/R5K1 w - - 99 80\neasy\nst 0.2\ngo\n",
       {"1/2-1/2 {Draw by 50 moves rule (33)}\n"},
       {}},
  };
  for (const Case& c : cases) {
    EngineProcess e;
    e.Handshake();
    const size_t from = e.output.size();
    e.Send(std::string(c.commands) + "ping 99\n");
    ASSERT_TRUE(e.WaitFor("pong 99\n", 10000, from)) << c.why << "\n" << e.output.substr(from);
    e.Send("quit\n");
    EXPECT_EQ(e.Finish(), 0);
    const std::string out = e.output.substr(from);
    for (const std::string& text : c.present)
      EXPECT_NE(out.find(text), std::string::npos) << c.why << "\n" << out;
    for (const std::string& text : c.absent)
      EXPECT_EQ(out.find(text), std::string::npos) << c.why << "\n" << out;
  }
}

// Commands after a game's "result" are read as commands again (cutechess
// sends "result ... {Black loses on time}" and then pings).
TEST(Xboard, ResultThenPingIsAnswered) {
  EngineProcess e;
  e.Handshake();
  e.Send("new\nforce\ne2e4\nresult 1-0 {Black loses on time}\nping 17\n");
  ASSERT_TRUE(e.WaitFor("pong 17\n", 2000)) << e.output;
  e.Send("new\nping 18\nquit\n");
  EXPECT_EQ(e.Finish(), 0);
  EXPECT_NE(e.output.find("pong 17\npong 18\n"), std::string::npos) << e.output;
}

// A client that answers the features only after "feature done=1" (as
// python-chess does) is not waited for.
TEST(Xboard, HandshakeDoesNotWaitForAnswers) {
  EngineProcess e;
  e.Send("xboard\nprotover 2\n");
  ASSERT_TRUE(e.WaitFor("feature done=1\n", 5000)) << e.output;
  e.Send("accepted done\naccepted setboard\naccepted colors\nping 1\nquit\n");
  EXPECT_EQ(e.Finish(), 0);
  EXPECT_NE(e.output.find("pong 1\n"), std::string::npos) << e.output;
  EXPECT_NE(e.output.find("feature colors=0\nfeature variants=\"normal,fischerandom\"\n"), std::string::npos);
}

// The move comes within the clock, whatever the increment; fixed times may
// be fractions; "nps" makes nodes the clock.
TEST(Xboard, MovesWithinTheClock) {
  struct Case {
    const char* commands;
    long long minMs, maxMs;
  } cases[] = {
      {"level 0 1 2\ntime 100\notim 100\n", 0, 1000},
      {"level 0 0:30 5\ntime 300\notim 300\n", 0, 3000},
      // A fractional increment counts: 0.5 s and a share of 0.3 s.
      {"level 0 0:10 0.5\ntime 1000\notim 1000\n", 650, 2000},
      {"st 0.5\n", 300, 1000},
      {"nps 1\nst 20000\n", 0, 3000},
  };
  for (const Case& c : cases) {
    EngineProcess e;
    e.Handshake();
    e.Send(std::string("new\neasy\n") + c.commands);
    e.Send("ping 1\n");
    ASSERT_TRUE(e.WaitFor("pong 1\n"));
    const long long sent = EngineProcess::Now();
    e.Send("go\n");
    ASSERT_TRUE(e.WaitFor("move ", 10000)) << c.commands;
    const long long took = EngineProcess::Now() - sent;
    EXPECT_GE(took, c.minMs) << c.commands;
    EXPECT_LT(took, c.maxMs * TimeScale) << c.commands;
    e.Send("quit\n");
    EXPECT_EQ(e.Finish(), 0);
  }
}

// "sd" alone limits a search without a clock, and "new" clears it.
TEST(Xboard, DepthAloneAndNewClearsIt) {
  EngineProcess e;
  e.Handshake();
  e.Send("new\neasy\npost\nsd 5\ngo\n");
  ASSERT_TRUE(e.WaitFor("move ", 20000)) << e.output;
  EXPECT_NE(e.output.find("\n5 "), std::string::npos) << e.output;
  EXPECT_EQ(e.output.find("\n6 "), std::string::npos) << e.output;
  const size_t from = e.output.size();
  e.Send("new\nsd 3\nnew\nst 1\ngo\n");
  ASSERT_TRUE(e.WaitFor("move ", 20000, from)) << e.output;
  EXPECT_NE(e.output.find("\n4 ", from), std::string::npos) << e.output.substr(from);
  e.Send("quit\n");
  EXPECT_EQ(e.Finish(), 0);
}

// With several lines a depth shows the move played last, the line a GUI
// keeps for the move; every line ends with its last move.
TEST(Xboard, SeveralLinesEndWithThePlayedOne) {
  EngineSession e;
  e.Send("option MultiPV=3\nnew\npost\neasy\nsd 5\ngo\n");
  ASSERT_TRUE(e.WaitFor("move ", 20000)) << e.output;
  ASSERT_TRUE(e.WaitFor("\n", 1000, e.output.find("move ")));
  static const std::regex line(R"(5 -?\d+ \d+ \d+ (\S+).*)");
  std::vector<std::string> firsts;
  std::istringstream lines(e.output);
  std::smatch m;
  for (std::string text; std::getline(lines, text);)
    if (std::regex_match(text, m, line)) firsts.push_back(m[1]);
  ASSERT_EQ(firsts.size(), 3u) << e.output;
  const size_t played = e.output.find("move ");
  EXPECT_EQ(e.output.substr(played + 5, firsts.back().size()), firsts.back()) << e.output;
  EXPECT_EQ(e.output.find(" \n"), std::string::npos) << e.output;
}
