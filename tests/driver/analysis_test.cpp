// Analysis through both protocols: MultiPV lines, restricted roots, "go
// mate", the lines of a long search, the status line, Clear Hash and the
// strength limit, driven through pipes as a GUI drives them.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine_process.h"

namespace {

void UciStart(EngineProcess& e) {
  e.Send("uci\n");
  ASSERT_TRUE(e.WaitFor("uciok\n")) << e.output;
}

// Sends a search and returns what it printed up to its best move.
std::string UciSearch(EngineProcess& e, const std::string& commands, int timeoutMs = 20000) {
  const size_t from = e.output.size();
  e.Send(commands);
  EXPECT_TRUE(e.WaitFor("bestmove ", timeoutMs * int(TimeScale), from)) << e.output.substr(from);
  e.WaitFor("\n", 1000, e.output.find("bestmove ", from));
  return e.output.substr(from);
}

std::string BestMoveOf(const std::string& output) {
  static const std::regex best(R"(bestmove (\S+))");
  std::smatch m;
  return std::regex_search(output, m, best) ? m[1].str() : "";
}

struct InfoLine {
  int depth;
  int multipv;
  std::string score;   // "cp N" or "mate N"
  std::string bound;   // "", "lowerbound" or "upperbound"
  std::vector<std::string> pv;
};

// The info lines that carry a line (a pv), in order.
std::vector<InfoLine> LinesOf(const std::string& output) {
  static const std::regex info(
      R"(info depth (\d+) seldepth \d+(?: multipv (\d+))? score (cp -?\d+|mate -?\d+)(?: (lowerbound|upperbound))? )"
      R"(nodes \d+ nps \d+ time \d+ hashfull \d+ pv ([^\n]*)\n)");
  std::vector<InfoLine> lines;
  for (std::sregex_iterator i(output.begin(), output.end(), info), end; i != end; ++i) {
    const std::smatch& m = *i;
    InfoLine line{std::stoi(m[1]), m[2].matched ? std::stoi(m[2]) : 1, m[3], m[4], {}};
    std::istringstream moves(m[5]);
    for (std::string mv; moves >> mv;) line.pv.push_back(mv);
    lines.push_back(line);
  }
  return lines;
}

int Centipawns(const std::string& score) {
  if (score.rfind("mate ", 0) == 0) {
    const int n = std::stoi(score.substr(5));
    return n > 0 ? 100000 - n : -100000 - n;
  }
  return std::stoi(score.substr(3));
}

// ---------------------------------------------------------------- UCI

TEST(Analysis, UciAnnouncesTheNewOptions) {
  EngineProcess e;
  UciStart(e);
  for (const char* option :
       {"option name MultiPV type spin default 1 min 1 max 256\n", "option name Clear Hash type button\n",
        "option name UCI_AnalyseMode type check default false\n",
        "option name UCI_LimitStrength type check default false\n",
        "option name UCI_Elo type spin default 1800 min 1000 max 2400\n"})
    EXPECT_NE(e.output.find(option), std::string::npos) << option;
  e.Send("setoption name Clear Hash\nsetoption name UCI_AnalyseMode value true\nisready\n");
  ASSERT_TRUE(e.WaitFor("readyok\n")) << e.output;
  EXPECT_EQ(e.output.find("unknown option"), std::string::npos) << e.output;
  e.Send("quit\n");
  EXPECT_EQ(e.Finish(), 0);
}

// Every iteration shows the asked number of lines (fewer when the root has
// fewer moves), numbered 1..N, with distinct first moves, best first; the
// best move is the first line's.
TEST(Analysis, UciMultiPvLinesAreDistinctAndOrdered) {
  struct Case {
    const char* position;
    int multiPv;
    int depth;
    int expectedLines;
  };
  const Case cases[] = {
      {"startpos", 3, 6, 3},
      {"fen r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 0 1", 4, 5, 4},
      {"fen 7k/8/8/8/8/8/6PP/7K w - - 0 1", 8, 4, 5},   // the king's two moves and three pawn moves
      {"startpos", 1, 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    EngineProcess e;
    UciStart(e);
    const std::string out =
        UciSearch(e, "setoption name MultiPV value " + std::to_string(c.multiPv) + "\nposition " +
                         c.position + "\ngo depth " + std::to_string(c.depth) + "\n");
    std::map<int, std::vector<InfoLine>> byDepth;
    // Bound lines (a long search on a loaded machine) are not results.
    for (const InfoLine& l : LinesOf(out))
      if (l.bound.empty()) byDepth[l.depth].push_back(l);
    ASSERT_FALSE(byDepth.empty()) << out;
    for (const auto& [depth, lines] : byDepth) {
      ASSERT_EQ(int(lines.size()), c.expectedLines) << "depth " << depth << "\n" << out;
      std::set<std::string> firstMoves;
      for (size_t k = 0; k < lines.size(); ++k) {
        EXPECT_EQ(lines[k].multipv, int(k) + 1) << out;
        ASSERT_FALSE(lines[k].pv.empty()) << out;
        firstMoves.insert(lines[k].pv[0]);
        if (k) {
          EXPECT_GE(Centipawns(lines[k - 1].score), Centipawns(lines[k].score)) << out;
        }
      }
      EXPECT_EQ(int(firstMoves.size()), c.expectedLines) << out;
      if (c.multiPv == 1) {
        EXPECT_EQ(out.find(" multipv "), std::string::npos) << out;
      }
    }
    EXPECT_EQ(BestMoveOf(out), byDepth.rbegin()->second[0].pv[0]) << out;
    e.Send("quit\n");
    EXPECT_EQ(e.Finish(), 0);
  }
}

// "searchmoves": only the listed legal moves are searched and played;
// words that are no legal move end the list; none legal searches all.
TEST(Analysis, UciSearchmovesRestrictTheRoot) {
  struct Case {
    const char* commands;
    std::set<std::string> allowed;   // empty: any move
  };
  const Case cases[] = {
      {"position startpos\ngo depth 5 searchmoves a2a3 h2h3\n", {"a2a3", "h2h3"}},
      {"position startpos moves e2e4\ngo searchmoves e7e5 depth 4\n", {"e7e5"}},
      {"position startpos\ngo depth 4 searchmoves e2e5 g1f3\n", {}},   // e2e5 ends the list at once
      {"setoption name MultiPV value 3\nposition startpos\ngo depth 4 searchmoves b1c3 g2g3\n",
       {"b1c3", "g2g3"}},
      {"position fen 6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1\ngo depth 5 searchmoves g1f1\n", {"g1f1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commands);
    EngineProcess e;
    UciStart(e);
    const std::string out = UciSearch(e, c.commands);
    const std::vector<InfoLine> lines = LinesOf(out);
    ASSERT_FALSE(lines.empty()) << out;
    if (c.allowed.empty()) {
      EXPECT_NE(out.find("info string searchmoves without a legal move"), std::string::npos) << out;
    } else {
      EXPECT_TRUE(c.allowed.count(BestMoveOf(out))) << out;
      for (const InfoLine& l : lines) EXPECT_TRUE(c.allowed.count(l.pv.at(0))) << out;
      EXPECT_LE(lines.back().multipv, int(c.allowed.size())) << out;
    }
    // The next search has the whole root again.
    const std::string next = UciSearch(e, "position startpos\ngo depth 3\n");
    EXPECT_EQ(next.find("info string"), std::string::npos) << next;
    e.Send("quit\n");
    EXPECT_EQ(e.Finish(), 0);
  }
}

// "go mate N" answers once a mate in N or fewer is proven (or its depth is
// searched), without waiting for "stop".
TEST(Analysis, UciGoMateAnswers) {
  struct Case {
    const char* fen;
    int mate;
    const char* best;    // null: any move
    const char* score;   // the last line's score; null: any
  };
  const Case cases[] = {
      {"6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", 1, "d1d8", "mate 1"},
      {"6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", 5, "d1d8", "mate 1"},
      {"6k1/pp4p1/2p5/2bp4/8/P5Pb/1P3rrP/2BRRN1K b - - 0 1", 2, "g2g1", "mate 2"},
      {"r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 1 0", 3, "d5f6", "mate 2"},
      {"6k1/pp4p1/2p5/2bp4/8/P5Pb/1P3rrP/2BRRN1K b - - 0 1", 1, nullptr, nullptr},   // no mate in 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fen);
    EngineProcess e;
    UciStart(e);
    const long long start = EngineProcess::Now();
    const std::string out = UciSearch(
        e, std::string("position fen ") + c.fen + "\ngo mate " + std::to_string(c.mate) + "\n", 10000);
    EXPECT_LT(EngineProcess::Now() - start, 8000 * TimeScale) << out;
    if (c.best) {
      EXPECT_EQ(BestMoveOf(out), c.best) << out;
    }
    const std::vector<InfoLine> lines = LinesOf(out);
    ASSERT_FALSE(lines.empty()) << out;
    if (c.score) {
      EXPECT_EQ(lines.back().score, c.score) << out;
    }
    e.Send("quit\n");
    EXPECT_EQ(e.Finish(), 0);
  }
}

// A search longer than a second shows the root move being searched and
// ends with a line for the move it plays.
TEST(Analysis, UciLongSearchKeepsTalking) {
  EngineProcess e;
  UciStart(e);
  // Whether a fail high or low comes after the first second depends on the
  // machine's speed: the bound lines are checked where they come (the
  // search's bound hook is tested in-process).
  e.Send("position fen 5rk1/1ppb3p/p1pb4/6q1/3P1p1r/2P1R2P/PP1BQ1P1/5RKN w - - 0 1\ngo infinite\n");
  ASSERT_TRUE(e.WaitFor(" currmove ", 30000 * int(TimeScale))) << e.output;
  e.Send("stop\n");
  ASSERT_TRUE(e.WaitFor("bestmove ", 10000 * int(TimeScale))) << e.output;
  e.WaitFor("\n", 1000, e.output.find("bestmove "));
  const std::string out = e.output.substr(e.output.find("uciok"));
  static const std::regex current(
      R"(info depth \d+ currmove [a-h][1-8][a-h][1-8][qrbn]? currmovenumber \d+\n)");
  EXPECT_TRUE(std::regex_search(out, current)) << out;
  const std::vector<InfoLine> lines = LinesOf(out);
  ASSERT_FALSE(lines.empty()) << out;
  for (const InfoLine& l : lines) {
    if (!l.bound.empty()) {
      EXPECT_FALSE(l.pv.empty()) << out;
    }
  }
  // No current move before the first second: every line shown earlier
  // comes before the first of them.
  const size_t firstCurrent = out.find(" currmove ");
  static const std::regex time(R"(time (\d+))");
  for (std::sregex_iterator i(out.begin(), out.end(), time), end; i != end; ++i) {
    if (std::stoi((*i)[1]) < 950) {
      EXPECT_LT(size_t(i->position(0)), firstCurrent) << out;
    }
  }
  // The last line shows the move played.
  EXPECT_TRUE(lines.back().bound.empty()) << out;
  EXPECT_EQ(lines.back().pv.at(0), BestMoveOf(out)) << out;
  const size_t lastInfo = out.rfind("info ");
  EXPECT_NE(out.find(" pv ", lastInfo), std::string::npos) << out;
  e.Send("quit\n");
  EXPECT_EQ(e.Finish(), 0);
}

// "Clear Hash" empties the table: the next search starts from nothing.
TEST(Analysis, UciClearHashEmptiesTheTable) {
  EngineProcess e;
  UciStart(e);
  UciSearch(e, "position startpos\ngo depth 8\n");
  const std::string kept = UciSearch(e, "go depth 2\n");
  const std::string cleared = UciSearch(e, "setoption name Clear Hash\ngo depth 2\n");
  static const std::regex full(R"(hashfull (\d+))");
  std::smatch k, c;
  ASSERT_TRUE(std::regex_search(kept, k, full)) << kept;
  ASSERT_TRUE(std::regex_search(cleared, c, full)) << cleared;
  EXPECT_GT(std::stoi(k[1]), 0) << kept;
  EXPECT_EQ(std::stoi(c[1]), 0) << cleared;
  e.Send("quit\n");
  EXPECT_EQ(e.Finish(), 0);
}

// The strength limit answers fast with a legal move at every level, on a
// short clock too, and shows one line when one is asked for.
TEST(Analysis, UciLimitedStrengthAnswersFastAndLegally) {
  struct Case {
    int elo;
    const char* go;
  };
  const Case cases[] = {
      {1000, "go wtime 300 btime 300"}, {1800, "go movetime 500"}, {2400, "go wtime 2000 btime 2000"}};
  const std::set<std::string> legal = {"a7a6", "a7a5", "b7b6", "b7b5", "c7c6", "c7c5", "d7d6", "d7d5",
                                       "f7f6", "f7f5", "g7g6", "g7g5", "h7h6", "h7h5", "e8e7", "d8e7",
                                       "d8f6", "d8g5", "d8h4", "g8f6", "g8h6", "g8e7", "b8c6", "b8a6",
                                       "f8e7", "f8d6", "f8c5", "f8b4", "f8a3"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elo);
    EngineProcess e;
    UciStart(e);
    e.Send("setoption name UCI_LimitStrength value true\nsetoption name UCI_Elo value " +
           std::to_string(c.elo) + "\n");
    for (int i = 0; i < 3; ++i) {
      const long long start = EngineProcess::Now();
      const std::string out =
          UciSearch(e, std::string("position startpos moves e2e4 e7e5 g1f3\n") + c.go + "\n");
      EXPECT_LT(EngineProcess::Now() - start, 2000 * TimeScale) << out;
      EXPECT_TRUE(legal.count(BestMoveOf(out)) || BestMoveOf(out) == "d7d6") << out;
      EXPECT_EQ(out.find(" multipv "), std::string::npos) << out;
    }
    e.Send("quit\n");
    EXPECT_EQ(e.Finish(), 0);
  }
}

// ---------------------------------------------------------------- xboard

std::string XboardRun(EngineProcess& e, const std::string& commands, const std::string& until,
                      int timeoutMs = 20000) {
  const size_t from = e.output.size();
  e.Send(commands);
  EXPECT_TRUE(e.WaitFor(until, timeoutMs * int(TimeScale), from)) << e.output.substr(from);
  return e.output.substr(from);
}

// Thinking lines: depth, score, time, nodes, moves.
std::map<int, std::vector<std::vector<std::string>>> ThinkingLines(const std::string& output) {
  static const std::regex line(R"((?:^|\n)(\d+) (-?\d+) \d+ \d+ ([^\n]*))");
  std::map<int, std::vector<std::vector<std::string>>> byDepth;
  for (std::sregex_iterator i(output.begin(), output.end(), line), end; i != end; ++i) {
    std::vector<std::string> moves;
    std::istringstream text((*i)[3]);
    for (std::string mv; text >> mv;) moves.push_back(mv);
    byDepth[std::stoi((*i)[1])].push_back(moves);
  }
  return byDepth;
}

TEST(Analysis, XboardAnnouncesExcludeAndOptions) {
  EngineProcess e;
  e.Handshake();
  for (const char* feature :
       {"feature exclude=1\n", "feature option=\"MultiPV -spin 1 1 256\"\n",
        "feature option=\"Clear Hash -button\"\n", "feature option=\"LimitStrength -check 0\"\n",
        "feature option=\"Elo -spin 1800 1000 2400\"\n"})
    EXPECT_NE(e.output.find(feature), std::string::npos) << feature;
  e.Send("quit\n");
  EXPECT_EQ(e.Finish(), 0);
}

// "option MultiPV=N" gives N thinking lines per depth with distinct moves.
TEST(Analysis, XboardMultiPvThinkingLines) {
  EngineProcess e;
  e.Handshake();
  const std::string out = XboardRun(e, "option MultiPV=3\nnew\npost\nsd 5\ngo\n", "move ");
  const auto byDepth = ThinkingLines(out);
  ASSERT_FALSE(byDepth.empty()) << out;
  for (const auto& [depth, lines] : byDepth) {
    ASSERT_EQ(lines.size(), 3u) << out;
    std::set<std::string> first;
    for (const auto& l : lines) first.insert(l.at(0));
    EXPECT_EQ(first.size(), 3u) << out;
  }
  const std::string one = XboardRun(e, "option MultiPV=1\nnew\npost\nsd 4\ngo\n", "move ");
  for (const auto& [depth, lines] : ThinkingLines(one)) EXPECT_EQ(lines.size(), 1u) << one;
  e.Send("quit\n");
  EXPECT_EQ(e.Finish(), 0);
}

// "exclude" and "include" shape the root of the next search in this
// position; a new position forgets them.
TEST(Analysis, XboardExcludeAndInclude) {
  struct Case {
    const char* commands;
    std::set<std::string> allowed;   // empty: any move but the excluded
    std::set<std::string> excluded;
  };
  const Case cases[] = {
      {"exclude e2e4\nexclude d2d4\nexclude e2e3\nexclude b1c3\nexclude g1f3\n",
       {},
       {"e2e4", "d2d4", "e2e3", "b1c3", "g1f3"}},
      {"exclude all\ninclude h2h3\n", {"h2h3"}, {}},
      {"exclude all\ninclude a2a3\ninclude a2a4\nexclude a2a4\n", {"a2a3"}, {}},
      {"exclude all\ninclude all\nexclude e2e4\n", {}, {"e2e4"}},
      {"exclude all\ninclude h2h3\nnew\nforce\nexclude all\ninclude g2g3\n", {"g2g3"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commands);
    EngineProcess e;
    e.Handshake();
    const std::string out =
        XboardRun(e, std::string("new\nforce\npost\nsd 4\n") + c.commands + "go\n", "move ");
    static const std::regex move(R"(move (\S+))");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, move)) << out;
    if (!c.allowed.empty()) {
      EXPECT_TRUE(c.allowed.count(m[1])) << out;
    }
    EXPECT_FALSE(c.excluded.count(m[1])) << out;
    for (const auto& [depth, lines] : ThinkingLines(out)) {
      if (!c.allowed.empty()) {
        EXPECT_TRUE(c.allowed.count(lines.at(0).at(0))) << out;
      }
      EXPECT_FALSE(c.excluded.count(lines.at(0).at(0))) << out;
    }
    e.Send("quit\n");
    EXPECT_EQ(e.Finish(), 0);
  }
}

// "exclude" of a move that is not legal says so; "." while analysing
// answers a status line; analysing with every move excluded searches
// nothing until a move is included.
TEST(Analysis, XboardStatusAndBadExclude) {
  EngineProcess e;
  e.Handshake();
  const std::string bad = XboardRun(e, "new\nforce\nexclude e2e5\n", "Error");
  EXPECT_NE(bad.find("Error (illegal move): e2e5\n"), std::string::npos) << bad;
  e.Send("post\nanalyze\n");
  usleep(useconds_t(1200000 * TimeScale));
  size_t from = e.output.size();
  e.Send(".\n");
  ASSERT_TRUE(e.WaitFor("stat01:", 5000, from)) << e.output;
  e.WaitFor("\n", 1000, e.output.find("stat01:", from));
  static const std::regex whole(R"(stat01: \d+ \d+ \d+ \d+ 20 [a-h][1-8][a-h][1-8]\n)");
  EXPECT_TRUE(std::regex_search(e.output.substr(from), whole)) << e.output.substr(from);

  const size_t mark = e.output.size();
  e.Send("exclude all\ninclude h2h4\n");
  usleep(useconds_t(500000 * TimeScale));
  from = e.output.size();
  e.Send(".\n");
  ASSERT_TRUE(e.WaitFor("stat01:", 5000, from)) << e.output;
  e.Send("exit\nping 7\n");
  ASSERT_TRUE(e.WaitFor("pong 7", 5000, from)) << e.output;
  const std::string rest = e.output.substr(mark);
  static const std::regex one(R"(stat01: \d+ \d+ \d+ 0 1 h2h4\n)");
  EXPECT_TRUE(std::regex_search(rest, one)) << rest;
  const auto byDepth = ThinkingLines(rest);
  EXPECT_FALSE(byDepth.empty()) << rest;
  for (const auto& [depth, lines] : byDepth)
    for (const auto& l : lines) EXPECT_EQ(l.at(0), "h2h4") << rest;
  e.Send("quit\n");
  EXPECT_EQ(e.Finish(), 0);
}

}   // namespace
