// Driver state shared with the search, the clock and the log file.
#include <chrono>

#include "driver/driver.h"

int engineMode = Force;
bool ponderEnabled = true;
int movesPerControl = 0;
int movesToGo = 0;
int64_t incrementMs = 0;
int64_t moveBudgetMs = 0;
Move ponderMove = 0;
int64_t searchStartMs = 0;
bool stopRequested = false;
int maxSearchDepth = 127;
Move bestMove = 0;
int16_t bestScore = 0;
int gamePly = 0;
PlyRecord ponderRecord;
bool positionReady = false;
int64_t ownClockCs = 0;
bool clockPending = false;
int setupPlyOffset = 0;

// Opened before main runs; a run replaces the previous log.
std::ofstream engineLog("Zelmot.log", std::ios::out | std::ios::trunc);

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
