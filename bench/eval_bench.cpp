// Evaluations per second on a few positions: the whole evaluation with the
// pawn cache warm (as in the search), and the pawn structure computed afresh.
#include <chrono>
#include <cstdio>

#include "eval/eval.h"
#include "notation/notation.h"

namespace {

const char* const Positions[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -",
    "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - -",
    "6k1/1R3ppp/8/3p4/1P6/8/r4PPP/6K1 w - -",
    "8/5k2/1p4p1/p1p2P2/P1P4P/1P6/6K1/8 b - -",
};

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}   // namespace

int main() {
  // Tables must be filled before ReadFen and the evaluation use them.
  InitTables();
  const long rounds = 2000000;
  // Every score is added in and printed at the end, so every call's result is used.
  long sum = 0;
  double totalEval = 0, totalPawns = 0;
  std::printf("%-70s %14s %14s\n", "position", "evals/s", "pawn terms/s");
  for (const char* fen : Positions) {
    if (!ReadFen(fen)) {
      std::printf("cannot set up %s\n", fen);
      return 1;
    }
    auto start = std::chrono::steady_clock::now();
    // The same position each time: after the first call the pawn cache holds this structure, which
    // gives the warm rate.
    for (long i = 0; i < rounds; ++i) sum += Evaluate();
    const double evalSeconds = Seconds(start);
    start = std::chrono::steady_clock::now();
    for (long i = 0; i < rounds; ++i) sum += PawnStructureScore();
    const double pawnSeconds = Seconds(start);
    totalEval += evalSeconds;
    totalPawns += pawnSeconds;
    std::printf("%-70s %14.0f %14.0f\n", fen, rounds / evalSeconds, rounds / pawnSeconds);
  }
  // Example: 2,000,000 rounds × 5 positions = 10,000,000 calls. The "all" row divides them by the
  // summed seconds, which weights each position by its time, unlike a mean of the per-position
  // rates.
  const double n = double(rounds) * (sizeof Positions / sizeof Positions[0]);
  std::printf("%-70s %14.0f %14.0f\n", "all", n / totalEval, n / totalPawns);
  std::printf("(checksum %ld)\n", sum);
  return 0;
}
