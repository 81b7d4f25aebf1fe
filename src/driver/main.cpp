// Zelmot: an xboard and UCI chess engine with book-building tools. Without
// arguments it is the engine; with them it runs one command and exits.
#include <csignal>
#include <cstdio>

#include "driver/commandline.h"
#include "driver/driver.h"

int main(int argc, char** argv) {
  // Under a file-size limit a write past it must fail and be reported, not
  // kill the engine half-way through a record or before a temporary file goes.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    if (argc > 1) return RunCommandLine(argc - 1, argv + 1);
    OpenEngineLog();
    // GUIs interrupt engines with SIGINT when the opponent moves; the engine
    // notices waiting input by itself, so the signal must not end it.
    std::signal(SIGINT, SIG_IGN);
    RunEngine();
  } catch (const ProgramError& e) {
    engineLog << "PROGRAM ERROR: " << e.what << std::endl;
    std::fprintf(stderr, "program error: %s\n", e.what);
    return 1;
  }
  return 0;
}
