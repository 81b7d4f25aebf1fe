// The monotonic clock and the log file.
#include <chrono>

#include "system/system.h"

// Opened before main runs; a run replaces the previous log.
std::ofstream engineLog("Zelmot.log", std::ios::out | std::ios::trunc);

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
