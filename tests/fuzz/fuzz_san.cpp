// ParseSan on arbitrary tokens against positions from the fixtures: the
// position is never changed, and a move it returns is either generated for
// the position or refused by the legality check without harm.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "fuzz_support.h"
#include "notation/notation.h"

namespace {

std::vector<std::string> fens;

// Positions where SAN is hard: promotions with and without capture, en
// passant, castling both ways, two or three pieces reaching one square,
// pinned candidates.
const char* const ExtraFens[] = {
    "r3k2r/pPppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPpP/R3K2R w KQkq -",
    "r3k2r/pPppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPpP/R3K2R b KQkq -",
    "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6",
    "rnbqkbnr/pppp1ppp/8/8/3PpP2/8/PPP1P1PP/RNBQKBNR b KQkq f3",
    "1r2k2r/8/8/3N1N2/8/3N1N2/8/R3K2R w KQk -",
    "4k3/8/8/Q2Q2Q1/8/Q2Q2Q1/8/4K3 w - -",
    "4k3/8/8/1n3n2/8/4R3/4K3/8 b - -",
    "3qk3/8/8/8/8/8/4N3/R3K2R w KQ -",
    "rn2k3/1P6/8/8/8/8/6p1/4K2R w K -",
    "rn2k3/1P6/8/8/8/8/6p1/4K2R b K -",
    "4k3/8/8/2pP4/8/8/8/4K3 w - c6",
    "8/8/8/8/2R1R3/8/2R1R3/k3K3 w - -",
};

void LoadFixturePositions() {
  FILE* f = std::fopen(ZELMOT_FIXTURES "/perft-positions.tsv", "r");
  if (f) {
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
      char* fen = std::strchr(line, '\t');
      if (!fen) continue;
      char* tab = std::strchr(++fen, '\t');
      if (tab) *tab = 0;
      fens.emplace_back(fen);
    }
    std::fclose(f);
  }
  for (const char* fen : ExtraFens) fens.emplace_back(fen);
}

// Every legal move's SAN and coordinate text read back to that move.
void CheckRoundTrips() {
  Move moves[MaxMoves];
  int n = GenerateLegalMoves(moves);
  for (int i = 0; i < n; ++i) {
    char text[16];
    MoveToSan(text, moves[i]);
    if (ParseSan(text) != moves[i]) {
      std::fprintf(stderr, "SAN %s\n", text);
      FuzzFail("a legal move's SAN does not read back to the move");
    }
    MoveToText(text, moves[i]);
    if (ParseSan(text) != moves[i]) {
      std::fprintf(stderr, "coordinates %s\n", text);
      FuzzFail("a legal move's coordinate text does not read back to the move");
    }
  }
}

}   // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QuietOutput();
  InitEngineOnce();
  LoadFixturePositions();
  std::vector<std::string> usable;
  for (const std::string& fen : fens) {
    if (!ReadFen(fen.c_str())) continue;
    CheckRoundTrips();
    usable.push_back(fen);
  }
  fens.swap(usable);
  if (fens.empty()) {
    std::fprintf(stderr, "no positions\n");
    std::exit(1);
  }
  return 0;
}

// First byte: the position; the rest: the token.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 40) return -1;
  const std::string& fen = fens[data[0] % fens.size()];
  std::string token(reinterpret_cast<const char*>(data + 1), size - 1);
  // A position set once per fen would be faster, but every run must start
  // from the same state: set it up anew.
  FUZZ_CHECK(ReadFen(fen.c_str()), "a fixture position is refused");
  PositionSnapshot before;
  TakeSnapshot(before);

  const Move m = ParseSan(token.c_str());
  FUZZ_CHECK(SameAsSnapshot(before), "ParseSan changed the position");
  if (!m) return 0;
  const bool generated = IsGeneratedMove(m);
  const bool legal = IsLegalMove(m);
  FUZZ_CHECK(SameAsSnapshot(before), "the legality check changed the position");
  FUZZ_CHECK(generated || !legal, "a move the generator lacks passes the legality check");
  if (!legal) return 0;
  UndoInfo undo;
  FillUndo(undo);
  MakeMove(m, undo);
  CheckPositionConsistent();
  UnmakeMove(m, undo);
  FUZZ_CHECK(SameAsSnapshot(before), "a parsed move taken back does not restore the position");
  return 0;
}
