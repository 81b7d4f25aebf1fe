// The engine under a pretend UCI interface: options, positions, limits, the
// commands taken while a search runs, info lines and mate distances.
#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <string>

#include "engine_process.h"

namespace {

// Starts the engine in UCI mode and waits for "uciok".
void UciStart(EngineProcess& e) {
  e.Send("uci\n");
  ASSERT_TRUE(e.WaitFor("uciok\n")) << e.output;
}

// The move of the last "bestmove" line after `from`, with its ponder move.
std::smatch LastBestMove(const std::string& output) {
  static const std::regex best(R"(bestmove (\S+)(?: ponder (\S+))?\n)");
  std::smatch m, last;
  for (auto it = output.cbegin(); std::regex_search(it, output.cend(), m, best); it = m[0].second) last = m;
  return last;
}

// The score of the last info line.
std::string LastScore(const std::string& output) {
  static const std::regex score(R"(score (cp -?\d+|mate -?\d+))");
  std::smatch m;
  std::string last;
  for (auto it = output.cbegin(); std::regex_search(it, output.cend(), m, score); it = m[0].second)
    last = m[1];
  return last;
}

}   // namespace

TEST(Uci, IdentifiesItselfWithItsOptions) {
  EngineSession e(Protocol::Uci);
  EXPECT_EQ(e.output.rfind("id name Zelmot\nid author ", 0), 0u) << e.output;
  for (const char* option :
       {"option name Hash type spin default 72 min 1 max ",
        "option name Threads type spin default 1 min 1 max 256\n",
        "option name Ponder type check default false\n", "option name OwnBook type check default true\n",
        "option name Move Overhead type spin default 30 min 0 max 5000\n"})
    EXPECT_NE(e.output.find(option), std::string::npos) << option;
  e.Send("isready\n");
  EXPECT_TRUE(e.WaitFor("readyok\n"));
  e.Send("quit\n");
  EXPECT_EQ(e.Finish(), 0);
  EXPECT_NE(e.Log().find("::cmd:: isready\n"), std::string::npos);
}

// Fixed-depth searches from set-up positions: the best move and the reply
// it expects are legal, the info line carries every field.
TEST(Uci, SearchesPositionsAndGivesLegalMoves) {
  struct Case {
    const char* position;
    const char* best;   // a regex for the move
  } cases[] = {
      {"startpos", "[a-h][1-8][a-h][1-8]"},
      {"startpos moves e2e4 e7e5 g1f3", "[a-h][1-8][a-h][1-8]"},
      // Only one legal move: the king's.
      {"fen 7k/8/8/8/8/8/6q1/7K w - - 0 1", "h1g2"},
      {"fen 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", "a1a8"},
      // Promotion with the letter in lower case.
      {"fen 8/P6k/8/8/8/8/8/K7 w - - 0 1", "a7a8q"},
      // Two mates in one after a search of the position before: the line
      // shown starts with the move played.
      {"fen 6k1/5p1p/8/pP4P1/4N3/1P2n2K/1P1p2r1/8 b - - 2 41 moves d2d1q b5b6", "d1[a-h][1-8]"},
  };
  for (const Case& c : cases) {
    EngineSession e(Protocol::Uci);
    e.Send(std::string("position ") + c.position + "\ngo depth 5\n");
    ASSERT_TRUE(e.WaitFor("bestmove ")) << c.position;
    e.WaitFor("\n", 1000, e.output.find("bestmove "));
    const std::smatch best = LastBestMove(e.output);
    EXPECT_TRUE(std::regex_match(best[1].str(), std::regex(c.best))) << c.position << "\n" << e.output;
    EXPECT_TRUE(std::regex_search(e.output,
                                  std::regex(R"(info depth \d+ seldepth \d+ score (cp|mate) -?\d+ nodes \d+ )"
                                             R"(nps \d+ time \d+ hashfull \d+ pv [a-h][1-8])")))
        << e.output;
    const size_t lastPv = e.output.rfind(" pv ");
    EXPECT_EQ(e.output.substr(lastPv + 4, best[1].length()), best[1].str()) << e.output;
    // The expected reply must be legal after the move: the engine accepts both.
    if (best[2].matched) {
      e.Send(std::string("position ") + c.position +
             (std::string(c.position).find("moves") == std::string::npos ? " moves " : " ") + best[1].str() +
             " " + best[2].str() + "\nisready\n");
      ASSERT_TRUE(e.WaitFor("readyok\n"));
      EXPECT_EQ(e.output.find("info string illegal"), std::string::npos) << e.output;
    }
  }
}

// Mated or stalemated: one line with "mate 0" or "cp 0" (a client's
// analysis needs a score), then the null move; an infinite search waits
// for "stop" first.
TEST(Uci, NoLegalMoveGivesTheNullMove) {
  struct Case {
    const char* fen;
    const char* go;
    const char* line;
  } cases[] = {
      {"7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", "go depth 4\n", "info depth 0 score mate 0\nbestmove 0000\n"},
      {"7k/8/6QK/8/8/8/8/8 b - - 0 1", "go depth 4\n", "info depth 0 score cp 0\nbestmove 0000\n"},
      {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "go wtime 1000 btime 1000\n",
       "info depth 0 score cp 0\nbestmove 0000\n"},
      {"7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", "go infinite\n", "info depth 0 score mate 0\n"},
  };
  for (const Case& c : cases) {
    EngineSession e(Protocol::Uci);
    const size_t from = e.output.size();
    e.Send(std::string("position fen ") + c.fen + "\n" + c.go);
    EXPECT_TRUE(e.WaitFor(c.line, 10000, from)) << c.fen << "\n" << e.output;
    if (std::string(c.go) != "go infinite\n") continue;
    EXPECT_FALSE(e.WaitFor("bestmove", 300, from)) << e.output;
    e.Send("stop\n");
    EXPECT_TRUE(e.WaitFor("info depth 0 score mate 0\nbestmove 0000\n", 2000, from)) << e.output;
  }
}

// Mate scores count moves from the root, for the side that mates (positive)
// and the side that is mated (negative), whichever colour it is.
TEST(Uci, MateScoresCountTheMovesToMate) {
  struct Case {
    const char* position;
    const char* score;
  } cases[] = {
      {"fen 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", "mate 1"},
      {"fen r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 1 1", "mate 2"},
      {"fen r2Bk2r/ppp2ppp/3p4/2bNp3/2Pnn1b1/3P4/PP2NPPP/R2QKB1R b KQkq - 1 1", "mate 2"},
      {"fen r5rk/5p1p/5R2/4B3/8/8/7P/7K w - - 0 1", "mate 3"},
      {"fen 7k/7p/8/8/4b3/5r2/5P1P/R5RK b - - 0 1", "mate 3"},
      {"fen 1Q6/p3q2p/1p4p1/8/1P2p1Pk/3rP2P/P4P2/2R3K1 w - - 0 1", "mate 3"},
      {"fen 2r3k1/p4p2/3Rp2p/1p2P1pK/8/1P4P1/P3Q2P/1q6 b - - 0 1", "mate 3"},
      // The defending side: mated in two after the first mating move.
      {"fen r5rk/5p1p/5R2/4B3/8/8/7P/7K w - - 0 1 moves f6a6", "mate -2"},
      {"fen 7k/7p/8/8/4b3/5r2/5P1P/R5RK b - - 0 1 moves f3a3", "mate -2"},
      {"fen r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 1 1 moves d5f6", "mate -1"},
  };
  for (const Case& c : cases) {
    EngineSession e(Protocol::Uci);
    e.Send(std::string("position ") + c.position + "\ngo depth 7\n");
    ASSERT_TRUE(e.WaitFor("bestmove ", 20000)) << c.position;
    EXPECT_EQ(LastScore(e.output), c.score) << c.position << "\n" << e.output;
  }
}

// "isready" is answered at once while a search runs and does not end it;
// "stop" ends it with a move.
TEST(Uci, IsreadyDuringTheSearchKeepsItGoing) {
  EngineSession e(Protocol::Uci);
  e.Send("position startpos moves d2d4 d7d5 c2c4\ngo infinite\n");
  ASSERT_TRUE(e.WaitFor("info depth 3")) << e.output;
  for (int i = 0; i < 3; ++i) {
    const size_t from = e.output.size();
    const long long sent = EngineProcess::Now();
    e.Send("isready\n");
    ASSERT_TRUE(e.WaitFor("readyok\n", 2000, from));
    EXPECT_LT(EngineProcess::Now() - sent, AnswerLimitMs);
  }
  EXPECT_FALSE(e.WaitFor("bestmove", 300));
  e.Send("stop\n");
  EXPECT_TRUE(e.WaitFor("bestmove ", 2000));
}

// A search that must wait for the interface (infinite, or pondering) does
// not give its move when it ends by itself; "ponderhit" turns pondering
// into thinking on the clock, "stop" gives the move at once.
TEST(Uci, PonderAndInfiniteWaitForTheInterface) {
  struct Case {
    const char* go;
    const char* release;
  } cases[] = {
      {"go infinite", "stop"},
      {"go ponder wtime 500 btime 500", "stop"},
      {"go ponder wtime 500 btime 500", "ponderhit"},
  };
  for (const Case& c : cases) {
    EngineSession e(Protocol::Uci);
    // A mate in one: the search ends long before the interface says so.
    e.Send(std::string("position fen 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1\n") + c.go + "\n");
    ASSERT_TRUE(e.WaitFor("score mate 1")) << c.go;
    EXPECT_FALSE(e.WaitFor("bestmove", 300)) << c.go;
    e.Send(std::string(c.release) + "\n");
    EXPECT_TRUE(e.WaitFor("bestmove a1a8", 2000)) << c.go << "\n" << e.output;
  }
}

TEST(Uci, PonderhitThinksOnTheClockAndMoves) {
  EngineSession e(Protocol::Uci);
  e.Send("position startpos moves e2e4 e7e5\ngo ponder wtime 3000 btime 3000\n");
  EXPECT_FALSE(e.WaitFor("bestmove", 500));
  const long long sent = EngineProcess::Now();
  e.Send("ponderhit\n");
  ASSERT_TRUE(e.WaitFor("bestmove ", 3000)) << e.output;
  EXPECT_LT(EngineProcess::Now() - sent, 1500 * TimeScale);
}

// The time pondered counts toward the move: with 60 s on the clock (a
// budget of 1.8 s) and 1.5 s pondered, the move comes well before another
// 1.8 s have passed.
TEST(Uci, PonderedTimeCountsTowardTheMove) {
  EngineSession e(Protocol::Uci);
  e.Send(
      "setoption name OwnBook value false\nposition startpos moves e2e4 e7e5\n"
      "go ponder wtime 60000 btime 60000\n");
  EXPECT_FALSE(e.WaitFor("bestmove", 1500));
  const long long sent = EngineProcess::Now();
  e.Send("ponderhit\n");
  ASSERT_TRUE(e.WaitFor("bestmove ", 5000 * TimeScale)) << e.output;
  EXPECT_LT(EngineProcess::Now() - sent, 1000 * TimeScale) << e.output;
}

// Quitting during a search ends the engine; so does closing the input.
TEST(Uci, QuitDuringTheSearchEndsTheEngine) {
  for (const char* end : {"quit\n", ""}) {
    EngineSession e(Protocol::Uci);
    e.Send("position startpos\ngo infinite\n");
    ASSERT_TRUE(e.WaitFor("info depth 2"));
    e.Send(end);
    EXPECT_EQ(e.Finish(5000), 0) << end;
  }
}

// Limits by clock, move time and nodes end the search in time.
TEST(Uci, ClockLimitsEndTheSearch) {
  struct Case {
    const char* go;
    long long withinMs;
  } cases[] = {
      {"go wtime 1000 btime 1000 winc 10 binc 10", 400},
      {"go wtime 60 btime 60", 100},
      {"go movetime 300", 700},
      // The last move of a control may take nine tenths of the clock, not all of it.
      {"go wtime 2000 btime 2000 movestogo 1", 2000},
      {"go nodes 20000", 2000},
  };
  for (const Case& c : cases) {
    EngineSession e(Protocol::Uci);
    e.Send("position startpos moves e2e4 c7c5 g1f3 d7d6\n");
    const long long sent = EngineProcess::Now();
    e.Send(std::string(c.go) + "\n");
    ASSERT_TRUE(e.WaitFor("bestmove ", int(c.withinMs * TimeScale) + 5000)) << c.go;
    EXPECT_LT(EngineProcess::Now() - sent, c.withinMs * TimeScale) << c.go;
  }
}

// Bad input is answered with an info string and leaves the position usable.
TEST(Uci, BadInputIsReportedAndHarmless) {
  EngineSession e(Protocol::Uci);
  e.Send(
      "position fen 8/8/8/8/8/8/8/8 w - - 0 1\nposition\nposition startpos moves e2e4 e2e4 d7d5\n"
      "setoption name Nonsense value 3\nsetoption name Hash value 99999999999\nsetoption name Hash value 1\n"
      "setoption\nfrobnicate\nisready\n");
  ASSERT_TRUE(e.WaitFor("readyok\n"));
  for (const char* message :
       {"info string illegal position: 8/8/8/8/8/8/8/8 w - - 0 1\n",
        "info string position needs startpos or fen\n",
        "info string illegal move e2e4: the moves after it are ignored\n",
        "info string unknown option nonsense\n", "info string unknown command frobnicate\n"})
    EXPECT_NE(e.output.find(message), std::string::npos) << message << "\n" << e.output;
  // After the refused move the position is the one after e2e4: Black moves.
  e.Send("go depth 3\n");
  ASSERT_TRUE(e.WaitFor("bestmove "));
  e.WaitFor("\n", 1000, e.output.find("bestmove "));
  EXPECT_TRUE(
      std::regex_search(LastBestMove(e.output)[1].str(), std::regex("[a-h][78][a-h][56]|[bg]8[a-h]6")))
      << e.output;
}

// The interface repeats the whole game with every position: the engine
// follows it across take-backs of any length, a long game included.
TEST(Uci, PositionsFollowTheGameAcrossTakeBacks) {
  std::string shuffle;
  for (int i = 0; i < 300; ++i) shuffle += " g1f3 g8f6 f3g1 f6g8";
  struct Case {
    std::string moves;
    const char* fen;
  } cases[] = {
      {"e2e4 e7e5", "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e6"},
      {"e2e4 c7c5", "rnbqkbnr/pp1ppppp/8/2p5/4P3/8/PPPP1PPP/RNBQKBNR w KQkq c6"},
      {"e2e4", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3"},
      {shuffle.substr(1) + " e2e4", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3"},
      {shuffle.substr(1, shuffle.size() / 2) + " d2d4",
       "rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq d3"},
      {"d2d4 d7d5", "rnbqkbnr/ppp1pppp/8/3p4/3P4/8/PPP1PPPP/RNBQKBNR w KQkq d6"},
  };
  EngineSession e(Protocol::Uci);
  for (const Case& c : cases) {
    const size_t from = e.output.size();
    e.Send("position startpos moves " + c.moves + "\ngo depth 2\n");
    ASSERT_TRUE(e.WaitFor("bestmove ", 10000, from)) << c.fen;
    e.Send("isready\n");
    ASSERT_TRUE(e.WaitFor("readyok\n", 10000, from));
    const std::string log = e.Log();
    const size_t at = log.rfind("-FEN:\t");
    EXPECT_EQ(log.substr(at + 6, log.find('\n', at) - at - 6), c.fen);
  }
}

// "go depth 1" still searches: it finds a mate in one and takes a loose
// queen, with an info line, instead of giving the first legal move.
TEST(Uci, DepthOneStillSearches) {
  struct Case {
    const char* fen;
    const char* best;
  } cases[] = {
      {"6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", "a1a8"},
      {"4k3/8/8/3q4/8/8/8/3RK3 w - - 0 1", "d1d5"},
  };
  for (const Case& c : cases) {
    EngineSession e(Protocol::Uci);
    e.Send(std::string("position fen ") + c.fen + "\ngo depth 1\n");
    ASSERT_TRUE(e.WaitFor("bestmove ")) << c.fen;
    e.WaitFor("\n", 1000, e.output.find("bestmove "));
    EXPECT_EQ(LastBestMove(e.output)[1].str(), c.best) << c.fen << "\n" << e.output;
    EXPECT_NE(e.output.find("info depth "), std::string::npos) << e.output;
  }
}

// The BookFile option in both protocols: moves come from the Polyglot book,
// a bad file is reported and the engine plays on without a book.
TEST(BookFileOption, PlaysFromAPolyglotBookInBothProtocols) {
  const std::string book = "/usr/share/games/gnuchess/book.bin";
  struct Case {
    const char* protocol;
    std::string commands;
    const char* expected;
  } cases[] = {
      {"uci", "setoption name BookFile value " + book + "\nposition startpos\ngo wtime 9000 btime 9000\n",
       "info string book move "},
      {"uci", "setoption name BookFile value /nonexistent.bin\nposition startpos\ngo depth 3\n",
       "info string BookFile: cannot open /nonexistent.bin"},
      {"xboard", "option BookFile=" + book + "\nnew\ngo\n", "move "},
      {"xboard", "option BookFile=/nonexistent.bin\nnew\n",
       "tellusererror BookFile: cannot open /nonexistent.bin"},
  };
  for (const Case& c : cases) {
    EngineProcess e;
    if (std::string(c.protocol) == "uci") UciStart(e);
    else e.Handshake();
    e.Send(c.commands);
    EXPECT_TRUE(e.WaitFor(c.expected)) << c.commands << e.output;
    e.Send("quit\n");
    EXPECT_EQ(e.Finish(), 0);
    if (std::string(c.commands).find(book) != std::string::npos) {
      EXPECT_NE(e.Log().find("move (book) "), std::string::npos) << e.Log();
    }
  }
}

// Lines other than the four a search takes wait until it is over, without
// holding those four up or ending the search.
TEST(Uci, WaitingLinesNeverHoldUpTheSearchCommands) {
  struct Case {
    const char* go;
    const char* during;    // sent while the search runs, then "isready"
    const char* release;   // ends the search
  } cases[] = {
      {"go depth 40", "ucinewgame\n", "stop\n"},
      {"go depth 40", "debug on\n", "stop\n"},
      {"go infinite", "frobnicate\n", "stop\n"},
      {"go ponder wtime 100000 btime 100000", "frobnicate\n", "ponderhit\n"},
  };
  for (const Case& c : cases) {
    EngineProcess e;
    UciStart(e);
    e.Send(std::string("position startpos\n") + c.go + "\n");
    ASSERT_TRUE(e.WaitFor("info depth 3")) << c.go;
    const size_t from = e.output.size();
    e.Send(std::string(c.during) + "isready\n");
    ASSERT_TRUE(e.WaitFor("readyok\n", 2000, from)) << c.go << " " << c.during;
    EXPECT_FALSE(e.WaitFor("bestmove", 300, from)) << c.go << " " << c.during;
    e.Send(c.release);
    EXPECT_TRUE(e.WaitFor("bestmove ", 5000, from)) << c.go << " " << c.during << e.output.substr(from);
    e.Send("isready\n");
    EXPECT_TRUE(e.WaitFor("readyok\n", 2000, e.output.find("bestmove ", from)));
    e.Send("quit\n");
    EXPECT_EQ(e.Finish(), 0);
  }
}

// Every "go" shows a score and a line before its move: a drawn root, a
// table deeper than the limit, a node limit below the first iteration,
// the search stopped at once, a clock for the other side only.
TEST(Uci, EveryGoShowsAScoreBeforeItsMove) {
  struct Case {
    const char* commands;
    const char* best;    // a regex for the move
    const char* score;   // a regex for the last score
  } cases[] = {
      {"position fen 6k1/5ppp/8/8/8/8/5PPP/1Q4K1 w - - 0 1 moves b1b2 g8h8 b2b1 h8g8 b1b2 g8h8 b2b1 h8g8\n"
       "go movetime 500\n",
       "b1b8", "mate 1"},
      {"position fen 8/8/4k3/8/8/3NK3/8/8 w - - 0 1\ngo depth 5\n", "[a-h][1-8][a-h][1-8]", "cp 0"},
      // The FEN's half-move clock: a rook up, but the fifty-move rule is one move away.
      {"position fen 6k1/8/8/8/8/8/8/R5K1 w - - 99 80\ngo depth 5\n", "[a-h][1-8][a-h][1-8]", "cp 0"},
      {"position startpos moves e2e4\ngo depth 8\nposition startpos moves e2e4\ngo depth 6\n",
       "[a-h][1-8][a-h][1-8]", "cp -?\\d+"},
      {"position startpos moves e2e4 e7e5\ngo nodes 50\n", "[a-h][1-8][a-h][1-8]", "cp -?\\d+"},
      {"position startpos moves e2e4\ngo wtime 1000\n", "[a-h][1-8][a-h][1-8]", "cp -?\\d+"},
      {"position startpos\ngo infinite\nstop\n", "[a-h][1-8][a-h][1-8]", "cp -?\\d+"},
  };
  for (const Case& c : cases) {
    EngineProcess e;
    UciStart(e);
    std::string commands = c.commands;
    // Each "go" gives its own move: the second waits for the first.
    size_t go = commands.find("go ", commands.find("go ") + 1);
    if (go != std::string::npos) {
      e.Send(commands.substr(0, go));
      ASSERT_TRUE(e.WaitFor("bestmove ", 20000)) << commands;
      e.WaitFor("\n", 1000, e.output.find("bestmove "));
      commands = commands.substr(go);
    }
    const size_t from = e.output.size();
    e.Send(commands);
    ASSERT_TRUE(e.WaitFor("bestmove ", 20000, from)) << c.commands << e.output;
    e.WaitFor("\n", 1000, e.output.find("bestmove ", from));
    const std::string out = e.output.substr(from);
    EXPECT_TRUE(std::regex_match(LastBestMove(out)[1].str(), std::regex(c.best))) << c.commands << out;
    EXPECT_TRUE(std::regex_match(LastScore(out), std::regex(c.score))) << c.commands << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(info depth \d+ .*score \S+ -?\d+ .*pv [a-h][1-8])")))
        << out;
    e.Send("quit\n");
    EXPECT_EQ(e.Finish(), 0);
  }
}

// Mate scores are shown as mates at every depth, not only where the line
// walked from the table ends in the mate.
TEST(Uci, MateScoresAreAlwaysMates) {
  EngineProcess e;
  UciStart(e);
  e.Send("position fen 8/8/8/8/8/1k6/8/K1Q5 w - - 0 1\ngo movetime 2000\n");
  ASSERT_TRUE(e.WaitFor("bestmove ", 10000)) << e.output;
  static const std::regex bigCentipawns(R"(score cp -?[89]\d\d\d )");
  EXPECT_FALSE(std::regex_search(e.output, bigCentipawns)) << e.output;
  EXPECT_NE(e.output.find("score mate "), std::string::npos) << e.output;
  e.Send("quit\n");
  EXPECT_EQ(e.Finish(), 0);
}

// After "ponderhit" the shown time and rate go on from the "go": the node
// count never outruns them.
TEST(Uci, PonderhitKeepsTheCountersConsistent) {
  EngineProcess e;
  UciStart(e);
  e.Send("position startpos moves e2e4 e7e5\ngo ponder wtime 300000 btime 300000\n");
  EXPECT_FALSE(e.WaitFor("bestmove", 700));
  const size_t from = e.output.size();
  e.Send("ponderhit\n");
  // The next line with a score, on the clock now (current-move lines, shown
  // after the first second, carry none; a bound line may come first).
  ASSERT_TRUE(e.WaitFor(" seldepth ", 30000, from)) << e.output;
  ASSERT_TRUE(e.WaitFor("\n", 1000, e.output.find(" seldepth ", from)));
  static const std::regex info(
      R"(info depth \d+ seldepth \d+ score \S+ -?\d+(?: lowerbound| upperbound)? nodes \d+ nps \d+ time (\d+))");
  std::smatch m;
  const std::string after = e.output.substr(from);
  ASSERT_TRUE(std::regex_search(after, m, info)) << after;
  EXPECT_GE(std::stoll(m[1]), 700) << after;
  e.Send("stop\n");
  EXPECT_TRUE(e.WaitFor("bestmove ", 5000, from));
  e.Send("quit\n");
  EXPECT_EQ(e.Finish(), 0);
}

// Moves with an upper-case promotion letter are taken; bad option values
// are reported.
TEST(Uci, UpperCasePromotionsAndBadOptionValues) {
  EngineProcess e;
  UciStart(e);
  e.Send(
      "position fen 8/4P2k/8/8/8/8/8/K7 w - - 0 1 moves e7e8Q\nsetoption name Hash value abc\n"
      "setoption name Ponder value maybe\nisready\n");
  ASSERT_TRUE(e.WaitFor("readyok\n"));
  EXPECT_EQ(e.output.find("info string illegal"), std::string::npos) << e.output;
  for (const char* message :
       {"info string bad value for hash: abc\n", "info string bad value for ponder: maybe\n"})
    EXPECT_NE(e.output.find(message), std::string::npos) << message << e.output;
  e.Send("quit\n");
  EXPECT_EQ(e.Finish(), 0);
}

// A value that is no number, or out of the range "uci" announces, is
// answered and leaves the option as it was.
TEST(Uci, BadOptionValuesAreAnswered) {
  struct Case {
    const char* option;
    const char* value;
  } cases[] = {
      {"Threads", "abc"},  {"Threads", "0"},        {"Threads", "1000"}, {"Hash", "-5"},
      {"Hash", "abc"},     {"MultiPV", "0"},        {"MultiPV", "1.5"},  {"UCI_Elo", "50"},
      {"UCI_Elo", "9999"}, {"Move Overhead", "-1"},
  };
  EngineProcess e;
  UciStart(e);
  for (const Case& c : cases) {
    const size_t from = e.output.size();
    e.Send(std::string("setoption name ") + c.option + " value " + c.value + "\nisready\n");
    ASSERT_TRUE(e.WaitFor("readyok\n", 10000, from)) << e.output;
    std::string name = c.option;
    for (char& ch : name) ch = char(std::tolower((unsigned char)ch));
    const std::string message = "info string bad value for " + name + ": " + c.value + "\n";
    EXPECT_NE(e.output.find(message, from), std::string::npos) << message << e.output.substr(from);
  }
  // The good values before them still hold: one line, searched at once.
  const size_t from = e.output.size();
  e.Send("setoption name OwnBook value false\nposition startpos\ngo depth 3\n");
  ASSERT_TRUE(e.WaitFor("bestmove ", 10000, from)) << e.output;
  EXPECT_EQ(e.output.find(" multipv ", from), std::string::npos) << e.output.substr(from);
  e.Send("quit\n");
  EXPECT_EQ(e.Finish(), 0);
}

// A position line of any length up to the bound is read whole; a longer
// one is refused, and the next "go" gives no move rather than one from
// another position.
TEST(Uci, LongPositionLines) {
  // Knights out and back: every four plies the start position again.
  const char* tour[] = {"g1f3", "g8f6", "f3g1", "f6g8"};
  auto line = [&](int plies) {
    std::string text = "position startpos moves";
    for (int i = 0; i < plies; ++i) text += std::string(" ") + tour[i % 4];
    return text + " b1c3\n";
  };
  EngineProcess e;
  UciStart(e);
  e.Send("setoption name OwnBook value false\nisready\n");
  ASSERT_TRUE(e.WaitFor("readyok\n")) << e.output;
  // 14,000 plies (about 70,000 characters), then a white move: black to move.
  size_t from = e.output.size();
  e.Send(line(14000) + "go depth 3\n");
  ASSERT_TRUE(e.WaitFor("bestmove ", 30000, from)) << e.output.substr(from);
  ASSERT_TRUE(e.WaitFor("\n", 1000, e.output.find("bestmove ", from)));
  EXPECT_EQ(e.output.find("info string", from), std::string::npos) << e.output.substr(from);
  static const std::regex blackMove(R"(bestmove [a-h][78][a-h][5-8])");
  EXPECT_TRUE(std::regex_search(e.output.substr(from), blackMove)) << e.output.substr(from);
  // Over a megabyte: refused whole, and the engine reads on.
  from = e.output.size();
  e.Send(line(220000) + "go depth 3\nisready\n");
  ASSERT_TRUE(e.WaitFor("readyok\n", 30000, from)) << e.output.substr(from);
  EXPECT_NE(e.output.find("info string position: line longer than 1048576 bytes refused\n", from),
            std::string::npos)
      << e.output.substr(from);
  EXPECT_NE(e.output.find("bestmove 0000\n", from), std::string::npos) << e.output.substr(from);
  e.Send("quit\n");
  EXPECT_EQ(e.Finish(), 0);
}

// A refused position is not searched: no move from another board.
TEST(Uci, RefusedPositionGivesNoMove) {
  EngineProcess e;
  UciStart(e);
  e.Send("position startpos moves e2e4\nposition fen 4k3/8/8/8/8/8/4Q3/4K3 w - - 0 1\ngo depth 3\n");
  ASSERT_TRUE(e.WaitFor("bestmove ")) << e.output;
  EXPECT_TRUE(e.WaitFor("bestmove 0000\n", 1000)) << e.output;
  e.Send("quit\n");
  EXPECT_EQ(e.Finish(), 0);
}

// Positions whose shortest mate is known (kings and a queen or a rook worked
// out backwards from every mate, and short combinations): at no depth does
// either protocol show a mate shorter than that, "go mate" below it never
// claims one, and a depth that reaches the mate shows it.
TEST(MateDistances, NeverShorterThanTheShortestMate) {
  struct Case {
    const char* fen;
    int mate;
  } cases[] = {
      {"8/8/8/4k3/8/8/8/4K2Q w - - 0 1", 7},   // the queen from a corner
      {"8/8/8/8/8/3k4/8/3K3Q w - - 0 1", 6},
      {"8/8/1k6/8/3K4/4Q3/8/8 w - - 0 1", 5},
      {"8/1Q6/8/k7/8/2K5/8/8 w - - 0 1", 2},
      {"8/8/8/8/7R/1k1K4/8/8 w - - 0 1", 5},   // a rook
      {"k7/8/2K5/8/8/8/8/1R6 w - - 0 1", 2},
      {"8/8/5K2/7k/8/8/R7/8 w - - 0 1", 2},
      {"r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 1 1", 2},
      {"r5rk/5p1p/5R2/4B3/8/8/7P/7K w - - 0 1", 3},
  };
  static const std::regex uciMate(R"(info depth (\d+) seldepth \d+ score mate (-?\d+) nodes)");
  static const std::regex xboardMate(R"(\n(\d+) (-?1000\d\d) )");
  for (const Case& c : cases) {
    const int depth = std::min(2 * c.mate + 1, 13);
    for (const bool uci : {true, false}) {
      EngineSession e(uci ? Protocol::Uci : Protocol::Xboard);
      const size_t from = e.output.size();
      if (uci) e.Send(std::string("position fen ") + c.fen + "\ngo depth " + std::to_string(depth) + "\n");
      else e.Send(std::string("setboard ") + c.fen + "\npost\nsd " + std::to_string(depth) + "\ngo\n");
      ASSERT_TRUE(e.WaitFor(uci ? "bestmove " : "move ", 60000 * TimeScale, from)) << c.fen;
      const std::string out = e.output.substr(from);
      int shown = 0;
      const std::regex& mate = uci ? uciMate : xboardMate;
      for (std::sregex_iterator it(out.begin(), out.end(), mate), end; it != end; ++it) {
        shown = uci ? std::stoi((*it)[2]) : std::stoi((*it)[2]) - 100000;
        EXPECT_GE(shown, c.mate) << c.fen << " depth " << (*it)[1] << "\n" << out;
      }
      if (depth >= 2 * c.mate) {
        EXPECT_EQ(shown, c.mate) << c.fen << "\n" << out;
      }
    }
    if (c.mate < 3) continue;
    EngineSession e(Protocol::Uci);
    const size_t from = e.output.size();
    e.Send(std::string("position fen ") + c.fen + "\ngo mate " + std::to_string(c.mate - 1) + "\n");
    ASSERT_TRUE(e.WaitFor("bestmove ", 60000 * TimeScale, from)) << c.fen;
    const std::string out = e.output.substr(from);
    for (std::sregex_iterator it(out.begin(), out.end(), uciMate), end; it != end; ++it)
      EXPECT_GE(std::stoi((*it)[2]), c.mate) << c.fen << "\n" << out;
  }
}

// The ponder move is the reply of the line shown last; a fixed move time is
// used, not cut by the overhead.
TEST(Uci, PonderMoveAndMoveTimeKeepTheirWord) {
  struct Case {
    const char* position;
    const char* go;
    long long atLeastMs;
  } cases[] = {
      {"startpos", "go depth 8\n", 0},
      {"fen r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3", "go movetime 300\n", 250},
      {"fen 8/8/8/4k3/8/8/8/4K2Q w - - 0 1", "go movetime 100\n", 80},
  };
  static const std::regex pv(R"(info depth \d+ seldepth .* pv (\S+) (\S+))");
  for (const Case& c : cases) {
    EngineSession e(Protocol::Uci);
    e.Send("setoption name OwnBook value false\nisready\n");
    ASSERT_TRUE(e.WaitFor("readyok\n"));
    const size_t from = e.output.size();
    const long long sent = EngineProcess::Now();
    e.Send(std::string("position ") + c.position + "\n" + c.go);
    ASSERT_TRUE(e.WaitFor("bestmove ", 10000, from)) << e.output;
    EXPECT_GE(EngineProcess::Now() - sent, c.atLeastMs) << c.go;
    ASSERT_TRUE(e.WaitFor("\n", 1000, e.output.find("bestmove ", from)));
    const std::string out = e.output.substr(from);
    std::smatch last;
    for (std::sregex_iterator it(out.begin(), out.end(), pv), end; it != end; ++it) last = *it;
    ASSERT_FALSE(last.empty()) << out;
    const std::smatch best = LastBestMove(out);
    EXPECT_EQ(best[1], last[1]) << out;
    EXPECT_EQ(best[2], last[2]) << out;
  }
}
