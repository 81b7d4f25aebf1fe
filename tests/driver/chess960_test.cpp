// Chess960 over both protocols: the option and the variant, FEN styles,
// castling read and written as each interface writes it, perft and books.
#include <gtest/gtest.h>

#include <string>

#include "engine_process.h"

namespace {

// The text after the last `marker` in the output (up to the line end).
std::string After(const std::string& output, const std::string& marker) {
  const size_t at = output.rfind(marker);
  if (at == std::string::npos) return "";
  const size_t start = at + marker.size();
  return output.substr(start, output.find('\n', start) - start);
}

}   // namespace

TEST(Chess960Uci, AnnouncesTheOption) {
  EngineSession e(Protocol::Uci);
  EXPECT_NE(e.output.find("option name UCI_Chess960 type check default false\n"), std::string::npos);
}

// Castling moves read in either form and the answer written as the king
// taking its rook with the option on, as the king's step with it off.
TEST(Chess960Uci, CastlingInBothFormsAndAnsweredAsTheOptionSays) {
  struct Case {
    const char* option;
    const char* position;
    const char* expected;   // "go perft 1" line of the castling move, or the best move
  } cases[] = {
      // The king takes its rook, from the standard start too.
      {"true", "startpos moves e2e4 e7e5 g1f3 b8c6 f1c4 g8f6", "e1h1: 1"},
      {"false", "startpos moves e2e4 e7e5 g1f3 b8c6 f1c4 g8f6", "e1g1: 1"},
      // A king that stays is written king to rook, never g1g1.
      {"true", "fen 4k3/8/8/8/8/8/8/6KR w H - 0 1", "g1h1: 1"},
      {"false", "fen 4k3/8/8/8/8/8/8/6KR w H - 0 1", "g1h1: 1"},
      // King and rook swapping; a Shredder-FEN start and an X-FEN one.
      {"true", "fen 4k3/8/8/8/8/8/8/5KR1 w G - 0 1", "f1g1: 1"},
      {"true", "fen qbbnrnkr/pppppppp/8/8/8/8/PPPPPPPP/QBBNRNKR w HEhe - 0 1 moves g2g3 g7g6 f1e3 f8e6",
       "g1h1: 1"},
      {"true", "fen qbbnrnkr/pppppppp/8/8/8/8/PPPPPPPP/QBBNRNKR w KQkq - 0 1 moves g2g3 g7g6 f1e3 f8e6",
       "g1h1: 1"},
  };
  for (const Case& c : cases) {
    EngineSession e(Protocol::Uci);
    e.Send(std::string("setoption name UCI_Chess960 value ") + c.option + "\nposition " + c.position +
           "\ngo perft 1\nisready\n");
    ASSERT_TRUE(e.WaitFor("readyok\n")) << e.output;
    EXPECT_NE(e.output.find(std::string("\n") + c.expected + "\n"), std::string::npos)
        << c.option << " " << c.position << "\n"
        << e.output;
    EXPECT_EQ(e.output.find("illegal"), std::string::npos) << e.output;
  }
}

// Moves after the position read in both forms; a castling mate found and
// written king to rook; perft totals exact.
TEST(Chess960Uci, GamesMovesPerftAndMates) {
  EngineSession e(Protocol::Uci);
  e.Send(
      "setoption name UCI_Chess960 value true\n"
      "position fen bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9\ngo perft 3\n"
      "position startpos moves e2e4 e7e5 g1f3 b8c6 f1c4 g8f6 e1g1 f8c5\ngo perft 1\n"
      "position fen 4rkr1/4p1p1/8/8/8/8/8/6KR w H - 0 1\ngo depth 3\nisready\n");
  ASSERT_TRUE(e.WaitFor("readyok\n")) << e.output;
  EXPECT_NE(e.output.find("Nodes searched: 12189\n"), std::string::npos) << e.output;
  EXPECT_NE(e.output.find("f1e1: 1\n"), std::string::npos) << e.output;   // the rook stands on f1
  EXPECT_EQ(After(e.output, "bestmove "), "g1h1") << e.output;            // the king stays, the rook mates
  EXPECT_NE(e.output.find("score mate 1"), std::string::npos) << e.output;
  EXPECT_EQ(e.output.find("illegal"), std::string::npos) << e.output;
}

// Castling as a root move limit, in the option's form and in the other.
TEST(Chess960Uci, SearchmovesTakeCastling) {
  struct Case {
    const char* position;
    const char* searchmove;
    const char* best;
  } cases[] = {
      {"startpos moves e2e4 e7e5 g1f3 b8c6 f1c4 g8f6", "e1g1", "e1h1"},
      {"startpos moves e2e4 e7e5 g1f3 b8c6 f1c4 g8f6", "e1h1", "e1h1"},
      {"fen qbbnrnkr/pppppppp/8/8/8/8/PPPPPPPP/QBBNRNKR w HEhe - 0 1 moves g2g3 g7g6 f1e3 f8e6", "g1h1",
       "g1h1"},
  };
  for (const Case& c : cases) {
    EngineSession e(Protocol::Uci);
    e.Send(std::string("setoption name UCI_Chess960 value true\nposition ") + c.position +
           "\ngo depth 2 searchmoves " + c.searchmove + "\nisready\n");
    ASSERT_TRUE(e.WaitFor("readyok\n")) << e.output;
    EXPECT_EQ(After(e.output, "bestmove ").substr(0, 4), c.best) << e.output;
  }
}

// Refused castling fields: a letter naming no rook, two rooks for a wing,
// a letter that is no castling letter.
TEST(Chess960Uci, BadCastlingFieldsAreRefused) {
  for (const char* fen : {"4k3/8/8/8/8/8/8/4K3 w A - 0 1", "4k3/8/8/8/8/8/8/R3KR1R w HF - 0 1",
                          "4k3/8/8/8/8/8/8/R3K2R w KX - 0 1", "4k3/8/8/8/8/8/8/R3K2R w E - 0 1"}) {
    EngineSession e(Protocol::Uci);
    e.Send(std::string("setoption name UCI_Chess960 value true\nposition fen ") + fen + "\nisready\n");
    ASSERT_TRUE(e.WaitFor("readyok\n")) << e.output;
    const std::string refusal = After(e.output, std::string("info string illegal position: ") + fen);
    EXPECT_NE(refusal.find("castling"), std::string::npos) << e.output;   // the reason is given
  }
  EngineSession x;
  x.Send("new\nvariant fischerandom\nsetboard 4k3/8/8/8/8/8/8/R3K2R w KX - 0 1\nping 1\n");
  ASSERT_TRUE(x.WaitFor("pong 1\n")) << x.output;
  EXPECT_NE(x.output.find("tellusererror Illegal position\n"), std::string::npos) << x.output;
  EXPECT_NE(x.Log().find("-Z: the castling field holds a character"), std::string::npos) << x.Log();
}

// xboard: the variant, setboard in both FEN styles, castling read as O-O,
// 0-0 or king to rook and written as O-O; "new" is normal chess again.
TEST(Chess960Xboard, VariantSetboardAndCastlingLetters) {
  struct Case {
    const char* setboard;
    const char* moves;
    const char* expected;   // the engine's move
  } cases[] = {
      {"qbbnrnkr/pppppppp/8/8/8/8/PPPPPPPP/QBBNRNKR w HEhe - 0 1", "g2g3\ng7g6\nf1e3\nf8e6\nO-O\n",
       "move O-O"},
      {"qbbnrnkr/pppppppp/8/8/8/8/PPPPPPPP/QBBNRNKR w KQkq - 0 1", "g2g3\ng7g6\nf1e3\nf8e6\n0-0\n",
       "move O-O"},
      {"qbbnrnkr/pppppppp/8/8/8/8/PPPPPPPP/QBBNRNKR w HEhe - 0 1", "g2g3\ng7g6\nf1e3\nf8e6\ng1h1\n",
       "move O-O"},
  };
  for (const Case& c : cases) {
    EngineSession e;
    e.Send(std::string("new\nvariant fischerandom\nforce\nsetboard ") + c.setboard + "\n" + c.moves +
           "exclude all\ninclude O-O\nsd 2\ngo\n");
    ASSERT_TRUE(e.WaitFor("move ", 20000, e.output.find("feature done=1"))) << e.output;
    e.Send("ping 1\n");
    ASSERT_TRUE(e.WaitFor("pong 1\n")) << e.output;
    EXPECT_EQ("move " + After(e.output, "\nmove "), c.expected) << c.setboard << "\n" << e.output;
    EXPECT_EQ(e.output.find("Illegal"), std::string::npos) << e.output;
  }
}

TEST(Chess960Xboard, NewGameIsNormalChess) {
  EngineSession e;
  e.Send(
      "new\nvariant fischerandom\nnew\nforce\ne2e4\ne7e5\ng1f3\nb8c6\nf1c4\ng8f6\nexclude all\ninclude e1g1\n"
      "sd 2\ngo\n");
  ASSERT_TRUE(e.WaitFor("move ", 20000, e.output.find("feature done=1"))) << e.output;
  e.Send("ping 1\n");
  ASSERT_TRUE(e.WaitFor("pong 1\n")) << e.output;
  EXPECT_EQ(After(e.output, "\nmove "), "e1g1") << e.output;
}
