// Search state: the shared control block, and each thread's ply records,
// move stack, history counters, killers and node counters.
#include <cstdint>
#include <cstring>

#include "search/search.h"

// Holds the search's limits and clock values, shared by all threads, beside per-thread
// (thread_local) ply records, move stack, history counters and node counters, so each search
// thread orders and counts its moves alone. The clearing functions and RecordKiller keep the
// move-ordering tables that the search reads.
int engineMode = Force;
int64_t searchStartMs = 0;
int64_t moveBudgetMs = 0;
int64_t budgetCeilingMs = INT64_MAX;
int movesToGo = 0;
int maxSearchDepth = 127;
uint64_t maxSearchNodes = 0;
bool infiniteSearch = false;
thread_local bool stopRequested = false;
bool (*searchInputHandler)() = nullptr;
void (*iterationReporter)(int, int, const char*) = nullptr;
thread_local int selectiveDepth = 0;
thread_local Move bestMove = 0;
thread_local int16_t bestScore = 0;

thread_local PlyRecord plyRecords[PlyRecordCount];
thread_local PlyRecord* currentRecord = nullptr;
thread_local MoveEntry MoveStack[MoveStackSize];
thread_local uint32_t HistoryTable[2][4096];
thread_local int inCheckCount[2];
thread_local uint32_t nodeCount;
thread_local uint32_t nextPoll;
thread_local int iterationDepth;
thread_local int aspirationState;
thread_local uint64_t movesMade;

void ClearHistoryTable() { std::memset(HistoryTable, 0, sizeof HistoryTable); }

void ClearHistoryAndKillers() {
  ClearHistoryTable();
  for (PlyRecord& r : plyRecords) r.killer1 = r.killer2 = 0;
}

void RecordKiller(PlyRecord* rec, Move m) {
  // Only quiet or castling moves become killers, and repeating killer1 changes nothing, so one
  // move never fills both slots: with (A, B), recording C gives (C, A), then recording A gives (A,
  // C).
  if ((TypeOf(m) == Quiet || IsCastling(m)) && m != rec->killer1) {
    rec->killer2 = rec->killer1;
    rec->killer1 = m;
  }
}
