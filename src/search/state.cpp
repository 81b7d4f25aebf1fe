// Search state shared by all plies: ply records, the move stack, history
// counters, killers and the node counters.
#include <cstring>

#include "search/search.h"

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
