// The game reader of the one-shot commands and make-book on arbitrary bytes,
// plain or compressed: the first byte chooses the options (keep going, the
// filters, a ply limit, --dedupe). Every game met is counted once (converted,
// skipped or filtered out), a game handed over starts from the start position
// and replays legally, and the position is the start position at the end.
#include <cstring>

#include "driver/driver.h"
#include "fuzz_support.h"
#include "notation/gamereader.h"

namespace {

PositionSnapshot start;

struct Checker : GameVisitor {
  int64_t games = 0;
  bool Game(const GameRecord& record, const GameTags& tags, const GamePlace& place, int plies, int sides,
            SkipReason&, bool&) override {
    FUZZ_CHECK(SameAsSnapshot(start), "a game is handed over away from the start position");
    const int all = PlyCount(record);
    FUZZ_CHECK(all >= 1 && all <= MaxGamePlies, "a game with a bad ply count");
    FUZZ_CHECK(plies >= 1 && plies <= all && plies <= MaxPositionPlies, "a bad number of plies wanted");
    FUZZ_CHECK(sides >= 1 && sides <= 3, "no side wanted");
    FUZZ_CHECK(ResultLetter(record.header) == tags.result.letter, "header and Result tag differ");
    FUZZ_CHECK(place.line >= 1 && place.number >= 1, "a game without a place");
    try {
      CheckGameMoves(record, all);
    } catch (const ConversionError&) {
      FuzzFail("a game the reader handed over does not replay legally");
    }
    FUZZ_CHECK(SameAsSnapshot(start), "replaying a game moved the position");
    ++games;
    return true;
  }
};

// Text that starts as PGN does (a tag, an escape line, a comment, blank
// space, a byte-order mark) is read as it is: no compressed stream to be damaged.
bool StartsAsText(const uint8_t* data, size_t size) {
  return size > 0 && std::strchr("[%{;\n\r \t\xef", data[0]) && data[0];
}

void ChooseOptions(uint8_t choice, ReaderOptions& o) {
  o.progress = false;
  o.keepGoing = choice & 1;
  if (choice & 2) o.minElo = 1500;
  if (choice & 4) o.speeds = SpeedBit(SpeedClass::Blitz) | SpeedBit(SpeedClass::Correspondence);
  if (choice & 8) std::strcpy(o.player, "A");
  o.color = (choice >> 4) & 3 ? ((choice >> 4) & 3) % 3 : 0;
  if (choice & 64) o.maxPly = 1 + choice % 64;
  o.dedupe = choice & 128;
  o.dedupeMegabytes = 1;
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
  if (size < 1 || size > 64 * 1024) return -1;
  ReaderOptions options;
  ChooseOptions(data[0], options);
  GameReader reader(options);
  reader.SetReportSkips(false);
  char error[256];
  if (!reader.OpenMemory(data + 1, size - 1, error)) return 0;
  Checker checker;
  const ReadOutcome outcome = reader.Run(checker);
  FUZZ_CHECK(SameAsSnapshot(start), "the position is not the start position after the reader");
  const ReaderCounts& c = reader.Counts();
  FUZZ_CHECK(c.converted == checker.games, "converted games and games handed over differ");
  FUZZ_CHECK(c.read == c.converted + c.Skipped() + c.Filtered(), "a game met is not counted once");
  FUZZ_CHECK(outcome != ReadOutcome::Stopped || !options.keepGoing, "a reader that keeps going stopped");
  FUZZ_CHECK(outcome != ReadOutcome::ReadError || !StartsAsText(data + 1, size - 1),
             "plain text gave a read error");
  return 0;
}
