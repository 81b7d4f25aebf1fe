// The engine binary under a pretend GUI: handshake, log, commands, bad input.
#include <gtest/gtest.h>

#include <regex>

#include "engine_process.h"

namespace {

// The features announced after the slow start-up, before "feature done=1".
constexpr const char* LateFeatures =
    "feature ping=1\nfeature myname=\"Zelmot\"\nfeature sigint=0\nfeature analyze=1\nfeature memory=1\n"
    "feature smp=1\n"
    "feature option=\"BookFile -file \"\nfeature colors=0\nfeature variants=\"normal,fischerandom\"\nfeature "
    "nps=1\n"
    "feature exclude=1\nfeature option=\"MultiPV -spin 1 1 256\"\nfeature option=\"Clear Hash -button\"\n"
    "feature option=\"LimitStrength -check 0\"\nfeature option=\"Elo -spin 1800 1000 2400\"\n";

// The output after the handshake and the book line (no book in a fresh folder).
std::string AfterHandshake(const std::string& output) {
  size_t at = output.find("feature done=1\n");
  std::string rest = at == std::string::npos ? output : output.substr(at + 15);
  if (rest.rfind("BOOK ERROR: ", 0) == 0) rest = rest.substr(rest.find("\n\n") + 2);
  return rest;
}

}   // namespace

TEST(Protocol, HandshakeReadsSevenWordsAndEchoesCommands) {
  EngineProcess e;
  e.Send("xboard\nprotover 2\naccepted done\naccepted setboard\nnew\nperft 1\nnonsense easy1 quit\n");
  EXPECT_EQ(e.Finish(), 0);
  // Nothing else on standard output: no book files is for the log alone.
  EXPECT_EQ(e.output.rfind(
                "feature done=0\nfeature setboard=1\n" + std::string(LateFeatures) + "feature done=1\n", 0),
            0u)
      << e.output;
  // Commands are whole words.
  EXPECT_NE(e.output.find("Error (unknown command): nonsense\nError (unknown command): easy1\n"),
            std::string::npos)
      << e.output;
  std::string log = e.Log();
  for (const char* line :
       {"::cmd:: new\n", "::cmd:: perft\n", "::cmd:: nonsense\n", "::cmd:: easy1\n", "::cmd:: quit\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  // Words read by the handshake and command arguments are not echoed.
  EXPECT_EQ(log.find("::cmd:: protover"), std::string::npos);
  EXPECT_EQ(log.find("::cmd:: 1"), std::string::npos);
}

TEST(Protocol, StartedByHandWarnsAndCarriesOn) {
  EngineProcess e;
  e.Send("hello\nnew\nperft 1\nquit\n");
  EXPECT_EQ(e.Finish(), 0);
  EXPECT_EQ(
      e.output.rfind("Engine works only with xboard protocol ver. 2\n\nfeature done=0\nfeature setboard=1\n" +
                         std::string(LateFeatures) + "feature done=1\n",
                     0),
      0u)
      << e.output;
  EXPECT_NE(e.output.find("1\t0.0\t20\n"), std::string::npos);
}

TEST(Protocol, PerftPrintsRunningSums) {
  EngineSession e;
  e.Send("new\nperft 3\nsetboard 8/8/8/8/8/5k2/5q2/5K2 w - -\nperft 2\nperft x\nquit\n");
  EXPECT_EQ(e.Finish(), 0);
  std::string out = AfterHandshake(e.output);
  EXPECT_EQ(out,
            "ply\tduration\tnodes\n1\t0.0\t20\n2\t0.0\t420\n3\t0.0\t9322\ntotal nodes: 9762\n"
            "(total moves[32]: 9762)\n"
            // White is mated: every row 0.
            "ply\tduration\tnodes\n1\t0.0\t0\n2\t0.0\t0\ntotal nodes: 0\n(total moves[32]: 4)\n"
            "ply\tduration\tnodes\ntotal nodes: 0\n(total moves[32]: 0)\n");
}

TEST(Protocol, CommandsNeedingAPositionSayWhy) {
  EngineSession e;
  e.Send("perft 2\ngo\ne2e4\nforce\ne2e4\nquit\n");
  EXPECT_EQ(e.Finish(), 0);
  EXPECT_EQ(AfterHandshake(e.output),
            "Error (no position): perft\nError (no position): go\nError (no position): e2e4\n"
            "Error (no position): e2e4\n");
}

TEST(Protocol, IllegalMovesAreRefusedAndChangeNothing) {
  EngineSession e;
  // In force mode moves are only played; each bad one is answered.
  e.Send("new\nforce\ne2e5\ne7e5\ne1g1\na1a1\nh7h8q\nperft 1\nquit\n");
  EXPECT_EQ(e.Finish(), 0);
  EXPECT_EQ(
      AfterHandshake(e.output),
      "Illegal move: e2e5\nIllegal move: e7e5\nIllegal move: e1g1\nIllegal move: a1a1\n"
      "Illegal move: h7h8q\nply\tduration\tnodes\n1\t0.0\t20\ntotal nodes: 20\n(total moves[32]: 20)\n");
  EXPECT_NE(e.Log().find("Illegal move: e2e5\n"), std::string::npos);
}

TEST(Protocol, RefusedPositionsKeepThePreviousOne) {
  EngineSession e;
  const char* bad[] = {
      "8/8/8/8/8/8/8/8 w - -",                                  // no kings
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBKR w KQkq -",   // two white kings
      "P3k3/8/8/8/8/8/8/4K3 w - -",                             // pawn on the eighth rank
      "4k3/8/8/8/8/8/8/4K2r b - -",                             // side not to move in check
      "4k3/8/8/8/8/8/8/4K3 w",                                  // ends early
      "4k3/8/8/8/8/8/8/4K3",                                    // no side to move
      "4k3/8/9/8/8/8/8/4K3 w - -",                              // bad digit
      "4k3/8/8/8/8/8/8/4K3 x - -",                              // bad side letter
      "QQQQkQQQ/QQQQQQQQ/8/8/8/8/8/4K3 w - -",                  // more queens than promotions allow
  };
  std::string input = "setboard 4k3/8/8/8/8/8/8/R3K3 w Q -\n";
  for (const char* fen : bad) input += std::string("setboard ") + fen + "\nperft 1\n";
  input += "quit\n";
  e.Send(input);
  EXPECT_EQ(e.Finish(), 0);
  // The GUI is told; the rook position stays for the tools (16 moves).
  std::string expected;
  for (size_t i = 0; i < sizeof bad / sizeof *bad; ++i)
    expected +=
        "tellusererror Illegal position\n"
        "ply\tduration\tnodes\n1\t0.0\t16\ntotal nodes: 16\n(total moves[32]: 16)\n";
  EXPECT_EQ(AfterHandshake(e.output), expected);
  std::string log = e.Log();
  size_t count = 0;
  for (size_t at = 0; (at = log.find("-Z: tellusererror Illegal position\n", at)) != std::string::npos; ++at)
    ++count;
  EXPECT_EQ(count, sizeof bad / sizeof *bad);
  EXPECT_NE(log.find("setboard  4k3/8/8/8/8/8/8/R3K3 w Q -\n\n"), std::string::npos);
}

TEST(Protocol, OddInputNeverCrashes) {
  EngineSession e;
  std::string longWord(5000, 'x');
  std::string longLine = "setboard 4k3/8/8/8/8/8/8/4K3 w - - " + std::string(2000, 'b') + "\n";
  e.Send("new\n" + longWord + "\n" + longLine + "perft 1\ntime abc otim\nlevel x y z\nperft\n" +
         std::string("\0\x01\x7f\r\n", 5) + "timeout 5 x 6\nperft 99999999999999999999\n");
  e.Send("setboard\n");   // no text at all
  e.Send("perft 1\n");
  EXPECT_EQ(e.Finish(), 0);   // end of input counts as quit
  // The long setboard line was cut: the position set, its tail not read as commands.
  EXPECT_NE(e.output.find("1\t0.0\t5\n"), std::string::npos) << e.output;
}

// A word that only begins like a command is none: it is answered, and
// neither searches nor ends the engine.
TEST(Protocol, CommandsAreWholeWords) {
  EngineSession e;
  e.Send("new\ngox\nquitter\nnewx\nping 7\n");
  ASSERT_TRUE(e.WaitFor("pong 7\n")) << e.output;
  EXPECT_EQ(AfterHandshake(e.output),
            "Error (unknown command): gox\nError (unknown command): quitter\n"
            "Error (unknown command): newx\npong 7\n");
  e.Send("quit\n");
  EXPECT_EQ(e.Finish(), 0);
}

TEST(Protocol, BenchmarkAndEasyHardAreQuiet) {
  EngineSession e;
  e.Send("benchmark 3\neasy\nhard\nwhite\nblack\nquit\n");
  EXPECT_EQ(e.Finish(), 0);
  EXPECT_EQ(AfterHandshake(e.output), "Define __STAT\n");
}

TEST(Protocol, InterruptSignalFromTheGuiIsHarmless) {
  EngineSession e;
  kill(e.pid, SIGINT);
  e.Send("new\nperft 1\nquit\n");
  EXPECT_EQ(e.Finish(), 0);
  EXPECT_NE(e.output.find("1\t0.0\t20\n"), std::string::npos);
}

TEST(Protocol, RestartedEngineGetsCommandsBeforeTheFeatureAnswers) {
  // A GUI restarting the engine may send its game set-up at once and answer
  // the feature lines afterwards: the set-up must reach the command loop.
  EngineProcess e;
  e.Send("xboard\nnew\nlevel 40 0:20 0\npost\nhard\nforce\n");
  ASSERT_TRUE(e.WaitFor("feature done=1\n"));
  e.Send("accepted done\naccepted setboard\naccepted done\nperft 1\nquit\n");
  EXPECT_EQ(e.Finish(), 0);
  EXPECT_NE(e.output.find("1\t0.0\t20\n"), std::string::npos) << e.output;
}

TEST(Protocol, PipeClosedMidLineEndsCleanly) {
  const char* tails[] = {"new\nperf", "new\nsetboard 4k3/8/8", "new\ntime 30", "new\nlevel 40", "xboa"};
  for (const char* tail : tails) {
    EngineProcess e;
    if (std::string(tail) != "xboa") e.Handshake();
    e.Send(tail);
    EXPECT_EQ(e.Finish(), 0) << tail;
  }
}
