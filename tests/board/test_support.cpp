/*
 * Test helpers: table setup and an assertion naming the failed invariant.
 */
#include "test_support.h"

void InitEngineForTests() { InitTables(); }

void ExpectConsistentPosition() {
  const char* failure = "";
  ASSERT_TRUE(PositionIsConsistent(&failure)) << failure;
}
