// Temporary stand-ins until the search lands; delete this file then.
#include <cstring>
#include "search/search.h"

// Defines the search globals as plain process-wide arrays and counters, and gives table and search
// calls empty bodies: probes find nothing, stores and clears do nothing, and searches and tests
// return zero.
PlyRecord plyRecords[PlyCount];
PlyRecord* currentRecord = plyRecords;
MoveEntry MoveStack[MoveStackSize];
uint32_t HistoryTable[2][4096];
int inCheckCount[2];
uint32_t nodeCount;
uint32_t nextPoll;
int iterationDepth;
int aspirationState;
TTEntry TransTable[2][TTBuckets][3];

void ClearHistoryTable() { std::memset(HistoryTable, 0, sizeof HistoryTable); }
void ClearHistoryAndKillers() {
  ClearHistoryTable();
  for (auto& r : plyRecords) r.killer1 = r.killer2 = 0;
}
const TTEntry* ProbeTT() { return nullptr; }
void StoreTT(int, Move, int, int) {}
void ClearTT() {}
int16_t AlphaBeta(int, int, int, int, bool) { return 0; }
int16_t Quiesce(int, int, int, int) { return 0; }
int16_t RootSearch(int, int) { return 0; }
void IterativeDeepening() {}
// Writes only the terminating zero, so the caller gets an empty string at b.
char* PvText(char* b, int) { *b = 0; return b; }
Move DrawTest(int) { return 0; }
int RepetitionAfter(Move) { return 0; }
