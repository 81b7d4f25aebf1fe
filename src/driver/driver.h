// Engine driver: the game both protocols play on, the xboard and UCI front
// ends, start-up, thinking and pondering, perft.
#pragma once

#include <cstdint>
#include <string>

#include "board/board.h"
#include "search/search.h"
#include "system/system.h"

extern bool ponderEnabled;
extern Move ponderMove;
extern PlyRecord ponderRecord;
// Thinking lines on standard output (xboard "post" / "nopost").
extern bool postThinking;
// Sets the search threads ("Threads", "cores"); returns what to tell the
// user when the system gave fewer than asked, or "".
std::string ChangeSearchThreads(int64_t asked);
// Whether the engine plays from a book at all (UCI "OwnBook").
extern bool bookEnabled;

// ---------------------------------------------------------------- one way into the search
// Both front ends, the bench and the tests describe a search with these
// limits and start it with StartSearch. Fields left as they are set no limit.
struct SearchLimits {
  int64_t clockMs[2] = {-1, -1};   // time left by colour; -1: no clock
  int64_t incrementMs[2] = {0, 0};
  int movesToGo = 0;        // moves to the next control; 0: not said
  int64_t moveTimeMs = 0;   // a fixed time for this move
  int depth = 0;            // plies
  uint64_t nodes = 0;
  int mate = 0;            // a mate in this many moves is enough
  bool infinite = false;   // only a command ends the search
  bool ponder = false;     // no clock until the interface says so
  // Kept off the clock before any budget: the interface's own delays.
  int64_t overheadMs = 0;
  bool book = true;           // a book move may answer
  bool claimDraws = false;    // a drawn root answers its draw code unsearched
  bool afterPonder = false;   // the budget counts from the ponder search's start
};

// Moves a clock is shared among when the control does not say.
constexpr int DefaultMovesToGo = 33;
// Left on the clock by every budget and every extension of one: the margin
// and this many increments.
constexpr int64_t SafetyMarginMs = 50;
constexpr int64_t ReservedIncrements = 4;
// No clock: a budget no search reaches.
constexpr int64_t UnlimitedMs = int64_t(1) << 50;

struct MoveBudget {
  int movesToGo;
  int64_t budgetMs;    // UnlimitedMs when nothing limits the time
  int64_t ceilingMs;   // what a fail low may stretch the budget to
};
// The time a move may take for the side to move: a share of the clock
// (the clock over the moves to go, less a little above 2.2 s, nine tenths
// of it on the last move of a control) plus the increment, never past the
// time left less the safety margin and four increments, yet never below
// half the increment while that is no more than half the clock; or the
// fixed move time less a tenth of it, 50 ms at most.
MoveBudget MakeBudget(const SearchLimits& limits);

struct SearchAnswer {
  // A legal move; MateCode or StalemateCode when there is none; with
  // claimDraws the draw code of a drawn root.
  Move move;
  bool fromBook;
};
// Writes the log's start lines, asks the book, searches within the limits
// and returns the move to play.
SearchAnswer StartSearch(const SearchLimits& limits);

// The xboard state the limits of the engine's next move come from.
extern int movesPerControl;   // "level": 0 when one control holds the whole game
extern int64_t incrementMs;
extern int64_t ownClockCs;     // the last "time"
extern bool clockGiven;        // a "time" came since "new"
extern int64_t fixedMoveMs;    // "st", 0 when the clock decides
extern int xboardDepthLimit;   // "sd", 0 when none
extern int64_t xboardNps;      // "nps": nodes stand for seconds; 0 when off
// The limits of the engine's move under xboard.
SearchLimits XboardLimits();

// ---------------------------------------------------------------- analysis
// Lines the interface asked for (UCI and xboard "MultiPV").
extern int multiPvOption;
// The strength limit: an Elo between MinElo and MaxElo when on.
constexpr int MinElo = 1000, MaxElo = 2400, DefaultElo = 1800;
extern bool strengthLimited;
extern int strengthElo;
// The root may search and play only these moves (the legal ones among
// them); none: every move.
void RestrictRoot(const Move* moves, int count);
// The first legal move the root may play, 0 when there is none.
Move FirstAllowedMove();
// Whether the strength limit weakens a search with these limits.
bool StrengthLimitApplies(const SearchLimits& l);
// Fewer nodes and more lines to choose from for the limited strength.
void LimitStrength(SearchLimits& l);
// The move a limited search plays: a line close enough to the best one,
// chosen at random; it becomes the first line and the best move.
Move WeakenedChoice();

// ---------------------------------------------------------------- game
// The one game position the front ends set up, play on and take back.

// Sets the game up from a FEN; false when the text is refused (the game
// stays as it was).
bool SetupGame(const char* fen);
// How many of the given moves (coordinate text) the game set up from this
// text starts with; -1 when it was set up from another text.
int MovesInCommon(const char* fen, const char* const* moveTexts, int count);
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
// The reply expected after the move just played: the shown line's second
// move when the line begins with it, else the table's move for the position
// if it is legal here; 0 when there is none.
Move PonderCandidate(Move played);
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
void StopEngine();
// The result claim after the engine's own move (the opponent to move), or
// null; a mate is claimed only when the board shows it.
const char* ClaimAfterMove();
// Ends pondering: takes the predicted move back off the board.
void TakeBackPonderMove();

void RunPerft(int depth);
uint64_t PerftCount(int depth);
// Leaves at the depth below each legal move, in the protocol's move text,
// then their sum ("go perft N").
void PerftDivide(int depth);
