// Game file records: the byte layout, the whole-file check, and reading a
// record that announces more than the move array holds.
#include "notation_support.h"

namespace {

using namespace notation_tests;

// Lays out a record as little-endian 16-bit words: the header's low byte, then its high byte, then
// each move the same way. For example, header 0x8002 becomes the bytes 0x02, 0x80.
std::string Record(uint16_t header, std::vector<uint16_t> moves) {
  std::string bytes;
  bytes += char(header & 0xFF);
  bytes += char(header >> 8);
  for (uint16_t m : moves) {
    bytes += char(m & 0xFF);
    bytes += char(m >> 8);
  }
  return bytes;
}

// The low bits of each header are the ply count and match the number of moves that follow. The top
// two bits carry the result: 0x8000 for GameA, as ResultWhiteWins | 2 writes in the first test,
// and 0x4000 for GameB.
const std::string GameA = Record(0x8002, {0x0D24, 0x031C});   // 1. e4 e5, 1-0
const std::string GameB = Record(0x4001, {0x0D24});           // 1. e4, 0-1

TEST(GameFileTest, WritesTheDocumentedRecordBytes) {
  InitNotationTests();
  ScratchFolder dir(true);
  static GameRecord record;
  static OutputFile out;
  record.header = ResultWhiteWins | 2;
  record.moves[0] = 0x0D24;
  record.moves[1] = 0x031C;
  ASSERT_TRUE(OpenOutput(out, "g.bin", false));
  AppendGameRecord(record, out);
  ASSERT_TRUE(CloseOutput(out));
  EXPECT_EQ(ReadText("g.bin"), std::string("\x02\x80\x24\x0D\x1C\x03", 6));
}

// A good file gives its game count. A bad one gives the 1-based index of its first bad record,
// negated. A single stray byte after the last game does not count as a record, so that case still
// gives 2.
TEST(GameFileTest, CountsGamesOrNamesTheFirstBadOne) {
  InitNotationTests();
  struct CountCase {
    const char* name;
    std::string bytes;
    int expected;
  } cases[] = {
      {"empty", "", 0},
      {"two games", GameA + GameB, 2},
      {"stray byte after the last game", GameA + GameB + "x", 2},
      {"result bits 00 in the third record", GameA + GameB + Record(0x0005, {1, 2, 3, 4, 5}), -3},
      {"1024 plies announced", GameA + Record(0x8000 | 1024, std::vector<uint16_t>(1024, 0x0D24)), -2},
      {"cut-off record", GameA + GameB + GameA.substr(0, 4), -3},
  };
  static InputFile in;
  static GameRecord record;
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The same static InputFile is reopened on each case's bytes, so nothing carries over from the
    // case before.
    OpenInputMemory(in, c.bytes.data(), int64_t(c.bytes.size()));
    EXPECT_EQ(CountGameRecords(in), c.expected);
    // The check leaves the read position at the first record.
    EXPECT_EQ(ReadGameRecord(record, in), !c.bytes.empty());
    if (!c.bytes.empty()) {
      // Every non-empty case starts with GameA, so the first record read back must carry its
      // header.
      EXPECT_EQ(record.header, 0x8002);
    }
  }
}

TEST(GameFileTest, ReadsRecordsAndRefusesBadHeaders) {
  InitNotationTests();
  static GameRecord record;
  static InputFile in;
  std::string bytes = GameA + GameB + Record(0x0001, {0x0D24});
  OpenInputMemory(in, bytes.data(), int64_t(bytes.size()));
  ASSERT_TRUE(ReadGameRecord(record, in));
  EXPECT_EQ(record.header, 0x8002);
  EXPECT_STREQ(record.result.text, "1-0");
  EXPECT_EQ(record.moves[1], 0x031C);
  ASSERT_TRUE(ReadGameRecord(record, in));
  EXPECT_EQ(record.result.letter, 'B');
  // Result bits 00 are an error that throws, with the message checked below. ReadGameRecord does
  // not return false for them.
  try {
    ReadGameRecord(record, in);
    ADD_FAILURE() << "result bits 00 read";
  } catch (const ConversionError& e) {
    EXPECT_STREQ(e.message, "WRONG RESULT");
  }

  // 2000 plies announced with result bits 11. The read throws rather than filling the move array
  // past its end.
  bytes = Record(0xC000 | 2000, std::vector<uint16_t>(2000, 0x0D24));
  OpenInputMemory(in, bytes.data(), int64_t(bytes.size()));
  EXPECT_THROW(ReadGameRecord(record, in), ConversionError);

  // Four bytes hold GameA's header and only one of its two moves. A record cut off like this makes
  // the read return false, not throw.
  bytes = GameA.substr(0, 4);
  OpenInputMemory(in, bytes.data(), int64_t(bytes.size()));
  EXPECT_FALSE(ReadGameRecord(record, in));
}

}   // namespace
