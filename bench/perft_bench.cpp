// Perft speed: the start position to depth 6 and a middlegame to depth 5,
// every node made and unmade. Prints nodes per second per run.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "driver/driver.h"
#include "notation/notation.h"

namespace {

double Run(const char* fen, int depth) {
  ReadFen(fen);
  currentRecord = plyRecords;
  plyRecords[0].listEnd = MoveStack;
  currentRecord = plyRecords + 1;
  currentRecord->listEnd = nullptr;
  int64_t start = NowMs();
  uint64_t nodes = PerftCount(depth);
  int64_t ms = NowMs() - start;
  currentRecord = plyRecords;
  double nps = ms ? nodes * 1000.0 / ms : 0;
  std::printf("%-70s depth %d: %12" PRIu64 " nodes %7.3f s %6.1f Mnps\n", fen, depth, nodes, ms / 1000.0,
              nps / 1e6);
  return nps;
}

}   // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  InitTables();
  for (int r = 0; r < runs; ++r) {
    double a = Run(StartFen, 6);
    double b = Run("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -", 5);
    std::printf("run %d: %.1f Mnps (start), %.1f Mnps (middlegame)\n", r + 1, a / 1e6, b / 1e6);
  }
  return 0;
}
