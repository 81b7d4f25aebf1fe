// Driver state: the game's clock settings and pondering.
#include "driver/driver.h"

bool ponderEnabled = true;
int movesPerControl = 0;
int64_t incrementMs = 0;
Move ponderMove = 0;
PlyRecord ponderRecord;
int64_t ownClockCs = 0;
bool clockPending = false;
bool postThinking = true;
int secondsPerMove = 0;
int xboardDepthLimit = 128;
bool bookEnabled = true;
