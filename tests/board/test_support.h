// Shared helpers for the board tests.
#pragma once

#include <gtest/gtest.h>

#include "board/board.h"

void InitEngineForTests();

// Bitboards, counters and keys agree with the mailbox.
void ExpectConsistentPosition();
