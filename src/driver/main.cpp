// Zelmot: an xboard chess engine with book-building tools.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "driver/bench.h"
#include "driver/driver.h"
#include "explore/server.h"

int main(int argc, char** argv) {
  if (argc > 1 && !std::strcmp(argv[1], "explore")) return RunExplorer(argc - 2, argv + 2);
  OpenEngineLog();
  // GUIs interrupt engines with SIGINT when the opponent moves; the engine
  // notices waiting input by itself, so the signal must not end it.
  std::signal(SIGINT, SIG_IGN);
  // Under a file-size limit a write past it must fail and be reported, not
  // kill the engine half-way through a record or before a temporary file goes.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    if (argc > 1 && std::strcmp(argv[1], "bench") == 0) return RunBench(argc - 2, argv + 2);
    RunEngine();
  } catch (const ProgramError& e) {
    engineLog << "PROGRAM ERROR: " << e.what << std::endl;
    std::fprintf(stderr, "program error: %s\n", e.what);
    return 1;
  }
  return 0;
}
