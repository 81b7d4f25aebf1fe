// Engine driver: command loop, start-up, thinking and pondering, input
// polling, the log file, perft.
#pragma once

#include <cstdint>
#include <fstream>

#include "board/board.h"
#include "search/search.h"

enum EngineMode : int { Force = 0, Thinking = 1, Pondering = 2, Playing = 3, Quit = 4 };

extern int engineMode;
extern bool ponderEnabled;
extern int movesPerControl;
extern int movesToGo;
extern int64_t incrementMs;
extern int64_t moveBudgetMs;
extern Move ponderMove;
extern int64_t searchStartMs;
extern bool stopRequested;
extern int maxSearchDepth;
extern Move bestMove;
extern int16_t bestScore;
extern int gamePly;
extern PlyRecord ponderRecord;
// False until "new", "result", "setboard" or "test" has set a position up.
extern bool positionReady;
// The engine's clock from the last "time" command, not yet turned into a
// budget (that waits until the engine is to move).
extern int64_t ownClockCs;
extern bool clockPending;
// Plies before the set-up position in the GUI's move numbering: twice the
// FEN's move number less one, plus one when Black was to move.
extern int setupPlyOffset;

// Turns a pending clock into movesToGo and moveBudgetMs for the side to move.
void UpdateMoveBudget();

// Monotonic wall clock in milliseconds.
int64_t NowMs();

// Non-blocking: non-zero when a command (or end of input) waits on stdin.
int InputAvailable();

// Next whitespace-delimited word, cut to capacity - 1 characters; false at
// end of input.
bool ReadWord(char* word, int capacity);

// The next word without consuming it; false at end of input.
bool PeekWord(char* word, int capacity);

// The rest of the current line, at most maxChars characters including its
// line end; a longer line is cut and its remainder skipped. Returns the length.
int ReadRestOfLine(char* line, int maxChars);

// Forgets buffered input and a seen end of input, for a caller that gives
// the engine a fresh standard input (the fuzz harness).
void ResetInput();

// Log file "Zelmot.log"; every line is flushed as it ends.
extern std::ofstream engineLog;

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
