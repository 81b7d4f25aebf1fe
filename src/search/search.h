// Search: transposition table, alpha-beta, quiescence, root search,
// iterative deepening and the draw tests.
#pragma once

#include <atomic>
#include <cstdint>

#include "board/board.h"

// ---------------------------------------------------------------- control
// What the running search may do and when it stops. The driver fills it in
// before a search and may change it from the input handler while one runs.

enum EngineMode : int { Force = 0, Thinking = 1, Pondering = 2, Playing = 3, Quit = 4 };

extern int engineMode;          // Pondering: no clock and no thinking lines
extern int64_t searchStartMs;   // the budget is measured from here
extern int64_t moveBudgetMs;
// Ceiling for the budget's fail-low extension: the clock left, less a margin.
extern int64_t budgetCeilingMs;
extern int movesToGo;   // more than 4: a fail low may triple the budget
extern int maxSearchDepth;
extern uint64_t maxSearchNodes;   // 0: no node limit
extern bool infiniteSearch;       // no clock: only a command stops the search
// Each thread's own stop flag: the main thread's is set by a limit or a
// command, a helper's when the main thread stops (see HelperStops).
extern thread_local bool stopRequested;
// Called when a command waits while the search runs; true when the search
// must stop for it. Null: every command stops the search.
extern bool (*searchInputHandler)();
// Shows a finished iteration (its depth, score and the line as the log
// shows it; the rest is in the search state) to the interface; null:
// nothing is shown.
extern void (*iterationReporter)(int depth, int score, const char* pv);
// Deepest ply the running search has reached.
extern thread_local int selectiveDepth;

// ---------------------------------------------------------------- root lines
// Analysis: several best root moves per iteration, a restricted root and a
// mate that is enough. The driver sets these before a search.

constexpr int MaxMultiPv = 256;
// Root moves searched for their own line each iteration, 1..MaxMultiPv.
extern int multiPvCount;
// The moves the root may search and play; none listed: every move.
// Each thread's own: helpers take the main thread's list when they start, so
// that the driver may set the next search's while they wind down.
extern thread_local Move allowedRootMoves[MaxMoves];
extern thread_local int allowedRootCount;
// A proven mate in this many moves or fewer ends the search; 0: none does.
extern int mateLimit;

// Longest principal variation walked out of the table.
constexpr int MaxLineMoves = 128;
// One root move's line as an iteration (or a fail high or low) left it.
struct RootLine {
  int score;
  int bound;   // BoundExact, or BoundLower / BoundUpper while re-searched
  int length;
  bool mated;   // the line ends in a checkmate on the board
  Move moves[MaxLineMoves];
};
// The lines of the last finished iteration, best first; rootLineCount of
// them (at most multiPvCount, fewer when the root has fewer moves).
extern RootLine rootLines[MaxMultiPv];
extern int rootLineCount;
// Root moves in front of this index already have their line this
// iteration: the root search leaves them alone.
extern thread_local int rootLineIndex;

// Legal root moves the running search may play, and the deepest iteration
// it finished (0: none yet).
extern int rootMovesTotal;
extern int completedDepth;

// Hooks for an interface that shows a long search as it runs; null: silent.
// A root move is about to be searched (number counts from 1 in search order).
extern void (*rootMoveReporter)(Move move, int number);
// A root line failed high or low and is searched again (line counts from 0).
extern void (*boundReporter)(int depth, int line, const RootLine& result);
// Called at every poll of clock and input.
extern void (*pollReporter)();

// Whether a move is one the root may play (every move when none are listed).
bool RootMoveAllowed(Move move);
// Drops the root moves that are not allowed from a generated list; returns
// the new end.
MoveEntry* KeepAllowedRootMoves(MoveEntry* start, MoveEntry* end);
// Legal root moves the search may play.
int AllowedLegalRootMoves();
// Walks a line from a root move through the table (see PrincipalVariation).
void WalkRootLine(Move first, int score, int bound, RootLine& line);
// Orders rootLines[0..count) best first, the root list's front with them.
void SortRootLines(int count);

// The search's result.
extern thread_local Move bestMove;
extern thread_local int16_t bestScore;

// The move budget measured from the start of thinking is spent.
bool ClockExpired();
// The one test of whether the running search stops now: a stop already
// requested, the budget spent (from iteration 3 on, not while pondering or
// searching without limit), the node limit reached or, when input is
// polled too, a command the input handler does not take while searching.
// Sets stopRequested when it says stop.
bool StopNow(bool pollInput);

// ---------------------------------------------------------------- ply records

constexpr int PlyRecordCount = 136;   // records for plies 0..135
constexpr int OrderKeyCount = 256;    // more than any position has moves
constexpr int MoveStackSize = PlyRecordCount * 256;

constexpr int BoundExact = 0, BoundLower = 0x80, BoundUpper = 0x100;

// Scores: side to move's view in centipawns; ply - MateScore when mated at
// that distance from the root; NoScore before any move (and for an illegal
// one); KingCaptureScore where the enemy king can be taken.
constexpr int MateScore = 8100;
constexpr int NoScore = -8190;
constexpr int KingCaptureScore = 8190;
// Scores beyond this (either sign) come from a mate somewhere in the tree.
constexpr int MateThreshold = 8050;
// A mate score counts plies from the root; the table keeps it counted from
// the node instead, so that an entry holds wherever the position is met
// again (another ply, another search).
inline int ScoreToTable(int score, int ply) {
  if (score >= MateThreshold && score <= MateScore) return score + ply;
  if (score <= -MateThreshold && score >= -MateScore) return score - ply;
  return score;
}
inline int ScoreFromTable(int score, int ply) {
  if (score >= MateThreshold && score <= MateScore) return score - ply;
  if (score <= -MateThreshold && score >= -MateScore) return score + ply;
  return score;
}
// The table keeps a score plus this bias in 14 bits: NoScore .. 8193.
constexpr int StoredScoreBias = -NoScore;
constexpr int MaxStoredScore = (1 << 14) - 1 - StoredScoreBias;

struct PlyRecord {
  CheckInfo info;
  UndoInfo undo;
  MoveEntry* cursor;
  MoveEntry* nextPick;   // the entry the next pick takes, found ahead; null: not known
  MoveEntry* listEnd;    // null while the node has no list yet
  int hashBound;
  int16_t hashScore;
  Move hashMove;
  uint8_t hashDepth;
  Move killer1;
  Move killer2;
  uint32_t orderKeys[OrderKeyCount];
};

// Ply records, move stack, history, killers and node counters are each
// thread's own (killers live in the records); the table is shared.
extern thread_local PlyRecord plyRecords[PlyRecordCount];
// Record of the node being searched; null until the thread first sets it.
extern thread_local PlyRecord* currentRecord;
extern thread_local MoveEntry MoveStack[MoveStackSize];

// Start of the move list of the current record: the end of the previous
// record's list (the root list starts at the bottom of the stack).
inline MoveEntry* ListStart(PlyRecord* rec) { return rec == plyRecords ? MoveStack : (rec - 1)->listEnd; }

extern thread_local uint32_t HistoryTable[2][4096];
extern thread_local int inCheckCount[2];
extern thread_local uint32_t nodeCount;
extern thread_local uint32_t nextPoll;
extern thread_local int iterationDepth;
extern thread_local int aspirationState;

// Zeroes the history tables and every record's killers.
void ClearHistoryAndKillers();
void ClearHistoryTable();

// ---------------------------------------------------------------- table

// Threads read and write the table without locks: each word is loaded and
// stored whole (relaxed atomics), and word1 folds the other words into the
// key, so that an entry torn between two writers fails the key test.
struct TTEntry {
  uint32_t word0;   // key bits 31..16 of the low half | move
  uint32_t word1;   // high half of the key ^ the move ^ word2
  uint32_t word2;   // score + StoredScoreBias << 18 | age << 9 | bound | depth
};

// Buckets per half at start-up; SetTableSize may change the count (always a
// power of two) later.
constexpr int TTBuckets = 1 << 20;
constexpr int TTBucketBytes = 3 * sizeof(TTEntry);
// The table's read-mostly globals, on a cache line of their own: every probe
// reads them, and a write to a line they shared would take it from every
// other search thread's cache. Written only between searches.
struct alignas(64) TableLayout {
  TTEntry (*halves[2])[3];   // by side to move: each an array of buckets of three entries
  uint64_t bucketMask;
};
extern TableLayout ttLayout;

inline Move EntryMove(const TTEntry* e) { return Move(e->word0 & 0xFFFF); }
inline int16_t EntryScore(const TTEntry* e) { return int16_t(int(e->word2 >> 18) - StoredScoreBias); }
inline int EntryBound(const TTEntry* e) { return e->word2 & 0x180; }
inline int EntryDepth(const TTEntry* e) { return e->word2 & 0x7F; }

// Starts loading the bucket of a key for a side to move, so that its probe
// finds it in cache. Always inlined: a call to a function that only
// prefetches may be dropped as one without effect.
inline __attribute__((always_inline)) void PrefetchBucket(HashKey key, int side) {
  const TTEntry* b = ttLayout.halves[side][uint32_t(key) & ttLayout.bucketMask];
  __builtin_prefetch(b);
  __builtin_prefetch(reinterpret_cast<const char*>(b) + TTBucketBytes - 1);
}
// The bucket the position after `move` will probe.
inline __attribute__((always_inline)) void PrefetchTT(Move move) {
  PrefetchBucket(KeyAfter(move), sideToMove ^ 1);
}
// The bucket the null move after `move` probes: the child's null-move
// search looks there first thing.
inline __attribute__((always_inline)) void PrefetchNullReplyTT(Move move) {
  PrefetchBucket(PlacementKeyAfter(move), sideToMove);
}
// The current position's entry, copied whole into the thread's own probe
// record (valid until its next probe), or null. The copy's move may still be
// any move after a key collision: callers test it against the position.
const TTEntry* ProbeTT();
void StoreTT(int score, Move move, int bound, int depth);
// Gives the current position's entry, when there is one, this move.
void SetEntryMove(Move move);
// These three first wait for helpers still winding down from the last search.
void ClearTT();
// Zeroes a table whose memory has not been touched since it was allocated,
// so that the first search does not pay for bringing it in page by page.
// Interfaces call it before a game; the converters never search and skip it.
void PrepareTT();
// Resizes the table to the largest power-of-two bucket count that fits in
// megabytes (at least 1); the table is cleared. Returns the size in bytes.
uint64_t SetTableSize(int megabytes);
// Megabytes the start-up table takes.
constexpr int DefaultTableMegabytes = int((2ull * TTBuckets * TTBucketBytes) >> 20);
// Entries of the running search's age per thousand, from a sample.
int TableFullness();

// ---------------------------------------------------------------- search

int16_t AlphaBeta(int depth, int ply, int alpha, int beta, bool nullAllowed);
int16_t Quiesce(int depth, int ply, int alpha, int beta);
int16_t RootSearch(int alpha, int beta);
void IterativeDeepening();
// The calling thread's counters and root record before its search, the
// first poll after pollInterval counted moves.
void ResetSearchState(uint32_t pollInterval);
char* PvText(char* buffer, int n);
// The principal variation: the search's best move, then the table's moves,
// up to `capacity` legal moves and no further than a draw; returns how many.
// mated is set when the line ends in a checkmate on the board.
int PrincipalVariation(Move* line, int capacity, bool& mated);
// The same from a given root move.
int LineFrom(Move first, Move* line, int capacity, bool& mated);
// Moves to mate a search proved for a score from the root: positive when
// the side to move mates, negative when it is mated (0 too when mated on
// the board), 0 when the score is no mate.
int MateDistance(int score);

// ---------------------------------------------------------------- threads
// Helper threads search the same root beside the main thread (the one
// that runs IterativeDeepening), sharing the table; Threads 1 runs none.

constexpr int MaxSearchThreads = 256;
extern int searchThreads;   // 1..MaxSearchThreads, set between searches
// Sets searchThreads to `asked` (clamped to 1..MaxSearchThreads) and makes
// its helpers now; returns the threads there are, fewer than asked when the
// system will not make more (the searches then run with those).
int SetSearchThreads(int64_t asked);
// True on a helper thread.
bool IsHelperThread();
// A helper's stop test: the main thread has stopped. Also publishes the
// helper's node count.
bool HelperStops();
// Moves the helpers of the running (or last) search have made.
uint64_t HelperNodeCount();
// Moves made by every thread of the running (or last) search: the node
// count the interfaces show.
uint64_t SearchedNodes();
// The main thread shows its count to the helpers, which stop themselves at
// the node limit over all threads.
void PublishMainNodes();
// Waits for the last search's helpers, then starts this one's.
void StartHelpers();
// Tells the helpers to stop and returns at once: the main thread gives its
// move without waiting for them to wind down (on a busy machine that can
// take a scheduler's time slice). They are waited for before the next
// search, before the table changes (ClearTT, PrepareTT, SetTableSize: a
// set-up clears the pawn cache only after the table) and at exit.
void StopHelpers();
void WaitForHelpers();
// A helper ages the table by the game ply its search started at.
void SetHelperTableAge(int ply);
// The helpers of the running search have finished its deepest iteration.
bool HelperReachedLastDepth();
// The deepest line a helper finished, when deeper than `depth` or, at the
// same depth, better than `score`: its depth into bestDepth.
bool BestHelperLine(int depth, int score, int& bestDepth, RootLine& line);
// 0 on the main thread, 1.. on the helpers.
int SearchThreadIndex();
// True on every thread of a search with helpers: the table and the move
// loop then work for several searchers (one thread keeps its trees).
extern thread_local bool threadedSearch;

// Positions some thread is searching, one key a slot: another thread
// defers a move into one of them until its other moves are searched.
constexpr int BusySlots = 1 << 15;
// Nodes this deep mark themselves busy; shallower ones are too cheap.
constexpr int BusyMinDepth = 3;
extern std::atomic<uint64_t> busyKeys[BusySlots];
// The key without a side to move, told apart by side here.
inline uint64_t BusyKey(HashKey key, int side) { return key ^ (side ? 0x9E3779B97F4A7C15ull : 0); }
inline bool IsBusy(uint64_t key) {
  return busyKeys[key & (BusySlots - 1)].load(std::memory_order_relaxed) == key;
}
// Marks the current position busy for as long as it lives.
class BusyMark {
 public:
  explicit BusyMark(int depth) {
    if (!threadedSearch || depth < BusyMinDepth) return;
    const uint64_t key = BusyKey(pos.key, sideToMove);
    std::atomic<uint64_t>& slot = busyKeys[key & (BusySlots - 1)];
    // Already marked (by this node's own internal deepening or another
    // thread): whoever marked it clears it.
    if (slot.load(std::memory_order_relaxed) == key) return;
    slot.store(key, std::memory_order_relaxed);
    key_ = key;
  }
  ~BusyMark() {
    if (key_) {
      uint64_t expected = key_;
      busyKeys[key_ & (BusySlots - 1)].compare_exchange_strong(expected, 0, std::memory_order_relaxed);
    }
  }
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;

 private:
  uint64_t key_ = 0;
};

#ifdef ZELMOT_THREAD_STATS
#define ZELMOT_STATS(statement) statement
// Where the threads' stores go, counted per thread (index 0: the main
// thread) by the statistics build of the threads bench only.
struct ThreadStats {
  uint64_t stores;       // table stores
  uint64_t duplicated;   // the position was there already, from another thread, as deep
  uint64_t evicted;      // the store pushed out another thread's entry of this search
  uint64_t deferred;     // moves put off because another thread was in them
};
ThreadStats ThreadStatsOf(int index);
void ResetThreadStats();
void CountDeferred();
#else
#define ZELMOT_STATS(statement)
#endif

// Runs the helpers for as long as the main thread's search lasts.
struct SearchHelpers {
  SearchHelpers() { StartHelpers(); }
  ~SearchHelpers() { StopHelpers(); }
  SearchHelpers(const SearchHelpers&) = delete;
  SearchHelpers& operator=(const SearchHelpers&) = delete;
};

Move DrawTest(int n);
int RepetitionAfter(Move move);

// Moves made by the running search, quiescence moves included (the node
// counter leaves those out); reset with the node counter.
extern thread_local uint64_t movesMade;

// ---------------------------------------------------------------- internals
// Shared by the search files.

// Copies a table hit into the record; a miss clears hash move and depth.
void CopyProbe(PlyRecord* rec, const TTEntry* e);
// The stored bound of the record decides the node (exact, lower >= beta,
// upper <= alpha); otherwise it may narrow the window (not while an
// aspiration re-search runs at the iteration depth).
bool HashDecides(const PlyRecord* rec, int depth, int& alpha, int& beta);
// Hash move first, then the two killers, for alpha-beta and root lists.
void RescoreForSearch(MoveEntry* start, MoveEntry* end, const PlyRecord* rec);
// First entry of the highest score; the earliest of equals. Long lists
// (most alpha-beta nodes) are scanned several entries at a time.
constexpr int WideScanLength = 8;
#if defined(__SSE2__)
MoveEntry* HighestScoreWide(MoveEntry* from, MoveEntry* end);
#endif
inline MoveEntry* HighestScore(MoveEntry* from, MoveEntry* end) {
#if defined(__SSE2__)
  if (end - from >= WideScanLength) return HighestScoreWide(from, end);
#endif
  MoveEntry* best = from;
  for (MoveEntry* p = from + 1; p < end; ++p)
    if (p->score > best->score) best = p;
  return best;
}
// Starts the selection of the moves from start to rec->listEnd.
inline void StartPicking(PlyRecord* rec, MoveEntry* start) {
  rec->cursor = start;
  rec->nextPick = nullptr;
}
// Swaps the next move to try to rec->cursor; false when the list is done.
// It also finds the move after it (rec->nextPick), whose table slot can
// then be loaded while this one is searched.
// keyBase is null while moves go by plain score, then marks where the
// history-keyed phase began.
bool PickNextMove(PlyRecord* rec, MoveEntry*& keyBase);
// A quiet move or castling that refuted the node becomes the first killer.
void RecordKiller(PlyRecord* rec, Move m);
// Counted moves between two polls of clock and input. A quarter of the
// classic 16384: in tactical middlegames 16384 counted moves (with their
// quiescence) took over 100 ms here, too slow to answer a command in 50 ms.
constexpr uint32_t PollInterval = 4096;
// Wrap-safe: the node counter has passed the next poll mark.
inline bool PollDue() { return int32_t(nodeCount - nextPoll) > 0; }
