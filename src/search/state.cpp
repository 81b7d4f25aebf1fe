// Search state: the control block, and for all plies the ply records, the move stack, history
// counters, killers and the node counters.
#include <cstdint>
#include <cstring>

#include "search/search.h"

int engineMode = Force;
int64_t searchStartMs = 0;
int64_t moveBudgetMs = 0;
int64_t budgetCeilingMs = INT64_MAX;
int movesToGo = 0;
int maxSearchDepth = 127;
uint64_t maxSearchNodes = 0;
bool infiniteSearch = false;
bool stopRequested = false;
bool (*searchInputHandler)() = nullptr;
void (*iterationReporter)(int, int, const char*) = nullptr;
int selectiveDepth = 0;
Move bestMove = 0;
int16_t bestScore = 0;

PlyRecord plyRecords[PlyRecordCount];
PlyRecord* currentRecord = plyRecords;
MoveEntry MoveStack[MoveStackSize];
uint32_t HistoryTable[2][4096];
int inCheckCount[2];
uint32_t nodeCount;
uint32_t nextPoll;
int iterationDepth;
int aspirationState;
uint64_t movesMade;

void ClearHistoryTable() { std::memset(HistoryTable, 0, sizeof HistoryTable); }

void ClearHistoryAndKillers() {
  ClearHistoryTable();
  for (PlyRecord& r : plyRecords) r.killer1 = r.killer2 = 0;
}

void RecordKiller(PlyRecord* rec, Move m) {
  if ((TypeOf(m) == Quiet || IsCastling(m)) && m != rec->killer1) {
    rec->killer2 = rec->killer1;
    rec->killer1 = m;
  }
}
