// Inputs the fuzz targets found, kept as tests of the engine binary.
#include <gtest/gtest.h>

#include "../support/engine_process.h"

// "level 1 x 0" then "time 9223372036854775807": the budget arithmetic used
// to overflow (undefined; in practice a negative budget and an instant move).
// Clocks are now clamped: a huge own clock thinks until input arrives, a
// negative one moves at once.
TEST(FuzzRegressions, ExtremeClocksNeitherOverflowNorHurry) {
  EngineSession e;
  e.Send("new\nforce\nlevel 1 x 0\ntime 9223372036854775807 x 1\ngo\n");
  EXPECT_FALSE(e.WaitFor("move ", 300));   // still thinking on its huge clock
  e.Send("force\n");
  EXPECT_TRUE(e.WaitFor("move ", 5000));   // input ends the search
  size_t after = e.output.size();
  e.Send("new\nforce\ntime -9223372036854775807 x 1\ngo\n");
  EXPECT_TRUE(e.WaitFor("move ", 5000, after));
}

// A tool command while the engine pondered: the converter set up its own
// start position with the pondered move still counted as on the board, and
// the next "new" took that move back from the wrong position (perft 1 then
// counted 23 moves). Tool commands now take the pondered move back first.
TEST(FuzzRegressions, ToolCommandWhilePonderingKeepsTheBoardWhole) {
  EngineProcess e;
  {
    std::ofstream pgn(e.dir + "/a.pgn");
    pgn << "[Result \"1-0\"]\n1. e4 e5 2. Qh5 Nc6 3. Bc4 Nf6 4. Qxf7# 1-0\n";
  }
  e.Handshake();
  e.Send("pgn2game a.pgn g.bin\nnew\nhard\nlevel 40 5 0\ntime 3000\notim 3000\ngo\n");
  ASSERT_TRUE(e.WaitFor("move ", 10000)) << e.output;
  usleep(300000);   // pondering now
  e.Send("game2pos g.bin p.pos\n");
  bool pondered = false;
  for (int i = 0; i < 200 && !pondered; ++i) {
    pondered = e.Log().find("-ponder move: ") != std::string::npos;
    if (!pondered) usleep(20000);
  }
  ASSERT_TRUE(pondered) << e.Log();
  size_t after = e.output.size();
  e.Send("new\nperft 1\nquit\n");
  EXPECT_EQ(e.Finish(), 0);
  EXPECT_NE(e.output.find("1\t0.0\t20\n", after), std::string::npos) << e.output.substr(after);
}
