// Engine driver: the game both protocols play on, the xboard and UCI front
// ends, start-up, thinking and pondering, perft.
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

// Thinking lines on standard output (xboard "post" / "nopost").
extern bool postThinking;
// Fixed seconds per move ("st"), 0 when the clock decides; depth limit ("sd").
extern int secondsPerMove;
extern int xboardDepthLimit;
// Whether the engine plays from a book at all (UCI "OwnBook").
extern bool bookEnabled;

// Turns a pending clock into movesToGo and moveBudgetMs for the side to move.
void UpdateMoveBudget();

// ---------------------------------------------------------------- game
// The one game position the front ends set up, play on and take back.

// Sets the game up from a FEN; false when the text is refused (the game
// stays as it was).
bool SetupGame(const char* fen);
// How many of the given moves (coordinate text) the game set up from this
// text starts with; -1 when it was set up from another text.
int MovesInCommon(const char* fen, const char* const* moveTexts, int count);
// Starts the game record afresh from the current position (after the side
// to move was changed by hand).
void RebaseGame();
// Plays a legal move on the game position.
bool ApplyGameMove(Move move);
int GameMovesPlayed();
// The predicted move the engine pondered on, already on the board, was
// played: it becomes a game move.
void AcceptPonderedMove(Move move, const UndoInfo& undo);
// Takes back plies of the game; false when fewer were played.
bool TakeBackPlies(int plies);
// The book move for the game position, 0 when there is none (no book, too
// late in the game, or books off).
Move GameBookMove();
// The table's move for the position if it is legal here, else 0.
Move PonderCandidate();
// A legal move of the side to move, 0 when there is none.
Move FirstLegalMove();

// ---------------------------------------------------------------- front ends

// xboard: the command loop after the handshake.
void CommandLoop();
// Answers the "ping"s that arrived while the engine thought on its move.
void AnswerPendingPings();
bool EngineStartup();
// Reads the first word and runs the front end it names: "uci" starts UCI,
// anything else xboard.
void RunEngine();
// UCI: answers "uci" and runs its command loop until "quit" or end of input.
void UciLoop();
// The xboard thinking line for an iteration: ply, score (centipawns, mates
// as 100000 + moves), centiseconds, nodes and the line.
void XboardThinkingLine(int depth, int score, const char* pv);

void Think();
void StartEngine(bool goodPonder, int depthLimit);
void StopEngine();
// The result claim after the engine's own move (the opponent to move), or
// null; a mate is claimed only when the board shows it.
const char* ClaimAfterMove();
// Ends pondering: takes the predicted move back off the board.
void TakeBackPonderMove();

void RunPerft(int depth);
uint64_t PerftCount(int depth);
