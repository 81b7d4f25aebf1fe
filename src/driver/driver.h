// Engine driver: command loop, start-up, thinking and pondering, perft.
#pragma once

#include <cstdint>

#include "board/board.h"
#include "search/search.h"
#include "system/system.h"

extern bool ponderEnabled;
extern int movesPerControl;
extern int64_t incrementMs;
extern Move ponderMove;
extern PlyRecord ponderRecord;
// The engine's clock from the last "time" command, not yet turned into a
// budget (that waits until the engine is to move).
extern int64_t ownClockCs;
extern bool clockPending;

// Turns a pending clock into movesToGo and moveBudgetMs for the side to move.
void UpdateMoveBudget();

void CommandLoop();
bool EngineStartup();

void Think();
void StartEngine(bool goodPonder, int depthLimit);
void StopEngine();
bool ApplyGameMove(Move move);
// The result claim after the engine's own move (the opponent to move), or
// null; a mate is claimed only when the board shows it.
const char* ClaimAfterMove();
// Ends pondering: takes the predicted move back off the board.
void TakeBackPonderMove();

void RunPerft(int depth);
uint64_t PerftCount(int depth);
