// The PGN reader on arbitrary files, game after game as the converters read
// them: the position is the start position again after every game, read or
// refused; a game read replays legally and survives writing and reading back.
#include <cstring>

#include "driver/driver.h"
#include "fuzz_support.h"
#include "notation/notation.h"

namespace {

InputFile input, backInput;
OutputFile output;
GameRecord record, backRecord;
PositionSnapshot start;

// The game as the engine writes it reads back to the same record.
void CheckWriteAndReadBack() {
  output.fd = -1;   // the text stays in the buffer
  output.used = 0;
  output.unitsPending = 0;
  WritePgnGame(record, output);
  OpenInputMemory(backInput, output.buffer, output.used);
  uint16_t bits = 0;
  try {
    bits = ReadPgnGame(backRecord, backInput);
  } catch (const ConversionError& e) {
    FuzzFail("a game the engine wrote raises an error when read back");
  }
  FUZZ_CHECK(bits == (record.header & ResultMask), "a written game reads back with another result");
  FUZZ_CHECK(backRecord.header == record.header, "a written game reads back with another header");
  FUZZ_CHECK(!std::memcmp(backRecord.moves, record.moves, PlyCount(record) * sizeof(Move)),
             "a written game reads back with other moves");
  FUZZ_CHECK(SameAsSnapshot(start), "reading back a written game moved the position");
}

bool MoreInput(InputFile& in) {
  SkipSpace(in);
  PeekChar(in);
  return InputGood(in);
}

}   // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QuietOutput();
  InitEngineOnce();
  ReadFen(StartFen);
  TakeSnapshot(start);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return -1;
  OpenInputMemory(input, reinterpret_cast<const char*>(data), int64_t(size));
  for (int game = 0; MoreInput(input); ++game) {
    FUZZ_CHECK(game <= int(size), "the reader does not move forward");
    const int64_t before = InputTell(input);
    bool raised = false;
    uint16_t bits = 0;
    try {
      bits = ReadPgnGame(record, input);
    } catch (const ConversionError&) {
      raised = true;
    }
    FUZZ_CHECK(SameAsSnapshot(start), "the position is not the start position after a game");
    if (raised) break;   // the converters stop at an error
    FUZZ_CHECK(InputTell(input) > before || !InputGood(input), "a game read consumed nothing");
    if (!bits) continue;
    const int plies = PlyCount(record);
    FUZZ_CHECK(plies >= 1 && plies <= MaxGamePlies, "a usable game with a bad ply count");
    FUZZ_CHECK((record.header & ResultMask) == bits, "header and returned result differ");
    try {
      CheckGameMoves(record, plies);
    } catch (const ConversionError&) {
      FuzzFail("a game the reader accepted does not replay legally");
    }
    FUZZ_CHECK(SameAsSnapshot(start), "replaying a game moved the position");
    CheckWriteAndReadBack();
  }
  return 0;
}
