// Inputs the fuzz targets found, kept as tests of the engine binary.
#include <gtest/gtest.h>

#include "engine_process.h"

// "level 1 x 0" then "time 9223372036854775807": the budget arithmetic used
// to overflow (undefined; in practice a negative budget and an instant move).
// Clocks are now clamped: a huge own clock thinks until input arrives, a
// negative one moves at once.
TEST(FuzzRegressions, ExtremeClocksNeitherOverflowNorHurry) {
  EngineProcess e;
  e.Handshake();
  e.Send("new\nforce\nlevel 1 x 0\ntime 9223372036854775807 x 1\ngo\n");
  EXPECT_FALSE(e.WaitFor("move ", 300));   // still thinking on its huge clock
  e.Send("force\n");
  EXPECT_TRUE(e.WaitFor("move ", 5000));   // input ends the search
  size_t after = e.output.size();
  e.Send("new\nforce\ntime -9223372036854775807 x 1\ngo\n");
  EXPECT_TRUE(e.WaitFor("move ", 5000, after));
  e.Send("quit\n");
  EXPECT_EQ(e.Finish(), 0);
}
