// Zelmot: an xboard chess engine with book-building tools.
#include <cstdio>

#include "driver/driver.h"

int main() {
  try {
    CommandLoop();
  } catch (const ProgramError& e) {
    engineLog << "PROGRAM ERROR: " << e.what << std::endl;
    std::fprintf(stderr, "program error: %s\n", e.what);
    return 1;
  }
  return 0;
}
