// Driver state: the xboard clock settings, pondering, books and output.
#include "driver/driver.h"

bool ponderEnabled = true;
Move ponderMove = 0;
PlyRecord ponderRecord;
bool postThinking = true;
bool bookEnabled = true;

// Until "level", "time", "st", "sd" or "nps" set them, XboardLimits reads these zeros as no
// control, no increment and an empty clock.
int movesPerControl = 0;
int64_t incrementMs = 0;
int64_t ownClockCs = 0;
bool clockGiven = false;
int64_t fixedMoveMs = 0;
int xboardDepthLimit = 0;
int64_t xboardNps = 0;

// Returns an empty text when the threads made reach searchThreads, else a message naming both
// counts.
std::string ChangeSearchThreads(int64_t asked) {
  const int made = SetSearchThreads(asked);
  if (made >= searchThreads) return "";
  return "only " + std::to_string(made) + " of " + std::to_string(searchThreads) +
         " search threads: the system refused more";
}
