// The monotonic clock and the log file.
#include <chrono>

#include "system/system.h"

// Closed until OpenEngineLog: the explorer, which writes no log, leaves the
// folder's log as it was.
std::ofstream engineLog;

void OpenEngineLog() { engineLog.open("Zelmot.log", std::ios::out | std::ios::trunc); }

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
