// Position lines, database records, "dbcreate" and the two database searches.
#include <cstring>

#include "book/builder.h"
#include "book_test_util.h"

namespace {

// Placement field of the start position, with no side, castling or en-passant fields.
const char* const StartBoard = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR";

// Builds one input line of the form hash, FEN, result letter and ply, separated by tabs and ended
// by a newline. Tests that parse a single line pass its length minus one, which drops the newline.
std::string Line(const char* hash, const char* fen, char result, const char* ply) {
  return std::string(hash) + "\t" + fen + "\t" + result + "\t" + ply + "\n";
}

// Prints each byte as two upper-case hex digits. The three-byte buffer holds the two digits and
// snprintf's terminator.
std::string Hex(const uint8_t* bytes, int n) {
  std::string s;
  char b[3];
  for (int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", bytes[i]);
    s += b;
  }
  return s;
}

TEST(PackBoard, NibblesFollowThePlacement) {
  struct Case {
    const char* field;
    const char* packed;
  } cases[] = {
      {StartBoard, "FCAEBACFDDDDDDDD333333337777777796485469FFFFFFFFFFFFFFFFFFFFFFFF"},
      // An odd number of nibbles keeps the filler in the low half of the last byte.
      {"k7/8/8/8/8/8/8/K7", "B32333333333333532FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
      // Encoding stops after 64 nibbles.
      {"1111111111111111111111111111111111111111111111111111111111111111111111",
       "0000000000000000000000000000000000000000000000000000000000000000"},
  };
  // Every expected string has 64 hex digits, so the whole PackedBoardSize buffer is compared,
  // filler included.
  for (const Case& c : cases) {
    uint8_t out[PackedBoardSize];
    ASSERT_TRUE(PackBoard(c.field, std::strlen(c.field), out)) << c.field;
    EXPECT_EQ(Hex(out, PackedBoardSize), c.packed) << c.field;
  }
  uint8_t out[PackedBoardSize];
  // Besides a successful packing, PackBoard must report false on a letter that names no piece and
  // on a rank digit of 9.
  EXPECT_FALSE(PackBoard("rnbxkbnr/8", 10, out));
  EXPECT_FALSE(PackBoard("9/8", 3, out));
}

// The packed board's three homes agree: the build packs the position,
// PackBoard packs its FEN text, RecordFen unpacks either back to that text.
TEST(PackBoard, RoundTripsThroughTheBuildAndTheFen) {
  // Tables are built before the first FEN is read and packed.
  InitTables();
  const char* const fens[] = {
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -",       // the start
      "r3k2r/8/8/8/8/8/8/R3K2R b KQkq -",                           // every right
      "r3k2r/8/8/8/8/8/8/R3K2R w Kq -",                             // some rights
      "r3k2r/8/8/8/8/8/8/R3K2R w Qk -",                             //
      "r3k2r/8/8/8/8/8/8/R3K2R b - -",                              // none
      "rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6",   // en passant
      "rnbqkbnr/pppp1ppp/8/8/3Pp3/8/PPP1PPPP/RNBQKBNR b KQkq d3",   //
      "8/8/8/4k3/8/8/8/4K3 w - -",                                  // empty ranks
      "1Q2k3/8/8/8/8/8/8/QQ2K2N b - -",                             // promoted pieces
      "N6n/8/8/3k4/8/8/8/B3K2b w - -",                              // pieces in the corners
  };
  for (const char* fen : fens) {
    ASSERT_TRUE(ReadFen(fen)) << fen;
    DbRecord built{};
    // The ply and the result given here don't matter, because only the packed board and what
    // RecordFen restores from the record are compared.
    RecordOfPosition(built, 1, 'W');
    char text[100];
    RecordFen(built, text);
    EXPECT_STREQ(text, fen);
    DbRecord parsed{};
    // Only the placement, up to the first blank, is handed to PackBoard. Side, castling and en
    // passant live in the record's other fields.
    ASSERT_TRUE(PackBoard(fen, std::strchr(fen, ' ') - fen, parsed.packed)) << fen;
    EXPECT_EQ(std::memcmp(parsed.packed, built.packed, PackedBoardSize), 0) << fen;
  }
  // RecordOfPosition reads the engine's current position, so the start position is restored for
  // whatever test runs next.
  ReadFen(StartFen);
}

TEST(ParsePositionLine, ReadsEveryField) {
  // The line ends in a carriage return and must still parse. In both lines the en-passant square
  // is on the e-file, and flags carry 4 beside the side and castling bits.
  std::string line = "00A1B2C3D4E5F607\trnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w Kq e6\tD\t3\r";
  DbRecord r;
  ASSERT_EQ(ParsePositionLine(line.data(), line.size(), r), LineParsed);
  EXPECT_EQ(r.key, 0x00A1B2C3D4E5F607ull);
  EXPECT_EQ(r.flags, FlagWhiteToMove | FlagWhiteKingSide | FlagBlackQueenSide | 4);
  // The ply goes in the low bits of plyByte, and EpPresent is set because an en-passant square was
  // given.
  EXPECT_EQ(r.plyByte, EpPresent | 3);
  EXPECT_EQ(r.whiteWins + r.blackWins, 0u);
  EXPECT_EQ(r.draws, 1u);

  // Lower-case hex digits are accepted in the key.
  line = "ffffffffffffffff\t8/8/8/8/3pP3/8/8/k6K b - e3\tB\t12";
  ASSERT_EQ(ParsePositionLine(line.data(), line.size(), r), LineParsed);
  EXPECT_EQ(r.key, ~0ull);
  EXPECT_EQ(r.flags, 4);
  EXPECT_EQ(r.plyByte, EpPresent | 12);
  EXPECT_EQ(r.blackWins, 1u);
}

TEST(ParsePositionLine, PlyNeverWraps) {
  // Plies beyond the 7-bit field are all stored as 127, however large.
  struct Case {
    const char* ply;
    int stored;
  } cases[] = {{"1", 1},
               {"127", 127},
               {"128", 127},
               {"200", 127},
               {"256", 127},
               {"4294967296", 127},
               {"99999999999999999999999", 127}};
  for (const Case& c : cases) {
    std::string line = Line("0000000000000001", "8/8/8/8/8/8/8/k6K w - -", 'W', c.ply);
    DbRecord r;
    // Values past the range of any machine integer must clamp to 127 too, not fail to parse or
    // wrap around.
    ASSERT_EQ(ParsePositionLine(line.data(), line.size() - 1, r), LineParsed) << c.ply;
    EXPECT_EQ(r.plyByte, c.stored) << c.ply;
  }
}

TEST(ParsePositionLine, RefusesMalformedLines) {
  struct Case {
    const char* line;
    LineStatus status;
  } cases[] = {
      {"", LineSkipped},
      {"0123456789ABCDE", LineSkipped},
      {"0123456789ABCDEF", LineError},   // hash alone
      {"0123456789ABCDEF\t", LineError},
      {"0123456789ABCDEF\trnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR", LineError},   // no blank
      {"0123456789ABCDEF\t8/8/8/8/8/8/8/k6K w", LineError},                           // no castling field
      {"0123456789ABCDEF\t8/8/8/8/8/8/8/k6K w -", LineError},                         // no en-passant field
      {"0123456789ABCDEF\t8/8/8/8/8/8/8/k6K w - -", LineError},                       // no result
      {"0123456789ABCDEF\t8/8/8/8/8/8/8/k6K w - -\tW", LineError},                    // no ply
      {"0123456789ABCDEF\t8/8/8/8/8/8/8/k6K w - -\tW\t", LineError},
      {"0123456789ABCDEF\t8/8/8/8/8/8/8/k6K w - -\tX\t5", LineError},    // bad result letter
      {"0123456789ABCDEF\t8/8/8/8/8/8/8/k6K w - -\tW\t5x", LineError},   // ply not a number
      {"0123456789ABCDEF0\t8/8/8/8/8/8/8/k6K w - -\tW\t5", LineError},   // 17-digit hash
      {"0123456789ABCDEG\t8/8/8/8/8/8/8/k6K w - -\tW\t5", LineError},    // not hexadecimal
      {"0123456789ABCDEF\t8/8/8/8/8/8/8/k6K x - -\tW\t5", LineError},    // side letter
      {"0123456789ABCDEF\t8/8/8/8/8/8/8/k6K w - e3\tW\t5", LineError},   // en passant on the wrong rank
      {"0123456789ABCDEF\t8/8/8/8/8/8/8/k6K w - i6\tW\t5", LineError},
      {"0123456789ABCDEF\t8/8/8/8/8/8/8/k6K w - e", LineError},
      {"0123456789ABCDEF\t8/8/8/8/8/8/8/k6Z w - -\tW\t5", LineError},   // unknown piece
      {"0123456789ABCDEF\t8/8/8/8/8/8/8/k6K w - -\tW\t5", LineParsed},
  };
  // Lines shorter than a full 16-digit hash are skipped without complaint. Any longer line with a
  // broken field is an error.
  for (const Case& c : cases) {
    DbRecord r;
    // The line is copied into a buffer of its exact length, so a read past
    // its end shows up under the sanitizers.
    std::vector<char> exact(c.line, c.line + std::strlen(c.line));
    // The vector holds no terminating zero, so the parser can rely only on the length it is given.
    EXPECT_EQ(ParsePositionLine(exact.data(), exact.size(), r), c.status) << c.line;
  }
}

TEST(MergeRecord, AddsCountsKeepsSmallestPlyAndSaturates) {
  // Arguments are key, white wins, black wins, draws, ply and a white-to-move flag, as the merged
  // counts below confirm.
  DbRecord pending = MakeRecord(1, 1, 0, 0, 9, true);
  pending.plyByte |= EpPresent;
  MergeRecord(pending, MakeRecord(1, 0, 0, 1, 4, true));
  // Worked merge: plies 9, 4 and 30 leave 4. White wins 1 plus 0 plus 1 make 2. The EpPresent bit
  // set on the pending record survives the merges.
  MergeRecord(pending, MakeRecord(1, 1, 0, 0, 30, true));
  EXPECT_EQ(pending.whiteWins, 2u);
  EXPECT_EQ(pending.draws, 1u);
  EXPECT_EQ(pending.plyByte, EpPresent | 4);
  // A count already at its maximum stays there instead of wrapping to 0.
  pending.blackWins = UINT32_MAX;
  MergeRecord(pending, MakeRecord(1, 0, 1, 0, 4, true));
  EXPECT_EQ(pending.blackWins, UINT32_MAX);
}

TEST(DbRecordFile, EncodesLittleEndianAtTheDocumentedOffsets) {
  DbRecord r = MakeRecord(0x1122334455667788ull, 0x01020304, 5, 6, 7, true);
  uint8_t bytes[DbRecordSize];
  EncodeDbRecord(r, bytes);
  // The key is stored little-endian in bytes 0 to 7. Flags sit at byte 40 and ply at byte 41. The
  // three counts follow as little-endian 32-bit words at 42, 46 and 50, in the order white wins,
  // black wins, draws.
  EXPECT_EQ(Hex(bytes, 8), "8877665544332211");
  EXPECT_EQ(bytes[40], FlagWhiteToMove);
  EXPECT_EQ(bytes[41], 7);
  EXPECT_EQ(Hex(bytes + 42, 12), "040302010500000006000000");
  DbRecord back;
  DecodeDbRecord(bytes, back);
  EXPECT_EQ(std::memcmp(&back.packed, &r.packed, PackedBoardSize), 0);
  EXPECT_EQ(back.key, r.key);
  EXPECT_EQ(back.whiteWins, r.whiteWins);
}

// ---------------------------------------------------------------- dbcreate

class DbCreate : public ScratchDir {
 protected:
  // Runs "dbcreate" on the text; returns what it printed.
  std::string Run(const std::string& text, const char* base = "x") {
    WriteText("in.pos", text);
    // CmdDbCreate writes base_black.db and base_white.db. Captured returns what it printed.
    return Captured([&] { CmdDbCreate("in.pos", base); });
  }
  std::vector<DbRecord> Records(const std::string& name) {
    std::string bytes = ReadText(name);
    // Integer division drops a trailing partial record.
    std::vector<DbRecord> out(bytes.size() / DbRecordSize);
    for (size_t i = 0; i < out.size(); ++i)
      DecodeDbRecord(reinterpret_cast<const uint8_t*>(bytes.data()) + i * DbRecordSize, out[i]);
    return out;
  }
};

const char* const WhiteFen = "8/8/8/8/8/8/8/k6K w - -";
const char* const BlackFen = "8/8/8/8/8/8/8/k6K b - -";
const char* const OtherWhiteFen = "8/8/8/8/8/8/8/k5K1 w - -";

// The input is sorted by hash. A black line sharing the hash sits between the white ones and goes
// to the black database without splitting the white record.
TEST_F(DbCreate, MergesEqualPositionsAcrossLinesOfTheOtherSide) {
  std::string text =
      Line("0000000000000010", WhiteFen, 'W', "9") + Line("0000000000000010", BlackFen, 'B', "2") +
      Line("0000000000000010", WhiteFen, 'D', "3") + Line("0000000000000010", WhiteFen, 'W', "5") +
      Line("00000000000000F0", BlackFen, 'D', "4") + Line("0000000000000F00", WhiteFen, 'B', "200");
  std::string out = Run(text);
  EXPECT_EQ(out.substr(out.size() - 9), "created.\n");
  EXPECT_EQ(out.find("parse error"), std::string::npos);
  std::vector<DbRecord> white = Records("x_white.db"), black = Records("x_black.db");
  ASSERT_EQ(white.size(), 2u);
  EXPECT_EQ(white[0].key, 0x10u);
  // Worked merge of the three white lines with key 0x10: results W, D and W give two white wins
  // and one draw, and plies 9, 3 and 5 keep 3. The ply of 200 on key 0xF00 clamps to 127.
  EXPECT_EQ(white[0].whiteWins, 2u);
  EXPECT_EQ(white[0].draws, 1u);
  EXPECT_EQ(white[0].plyByte, 3);
  EXPECT_EQ(white[1].key, 0xF00u);
  EXPECT_EQ(white[1].blackWins, 1u);
  EXPECT_EQ(white[1].plyByte, 127);
  ASSERT_EQ(black.size(), 2u);
  EXPECT_EQ(black[0].key, 0x10u);
  EXPECT_EQ(black[1].key, 0xF0u);
  EXPECT_EQ(FileSize("x_white.db"), 2 * DbRecordSize);
  // No file is left under its .tmp name once the build has finished.
  EXPECT_FALSE(Exists("x_white.db.tmp"));
}

TEST_F(DbCreate, PrintsProgressAndDone) {
  std::string text;
  for (int i = 1; i <= 4; ++i) {
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016X", i);
    // Four white lines with keys 1 to 4, all of equal length, and no black lines at all.
    text += Line(hash, WhiteFen, 'W', "1");
  }
  std::string out = Run(text);
  // Every line is the same length, so the white pass shows 25, 50 and 75 %.
  EXPECT_EQ(
      out,
      "creating new database 'x_black.db':  0%\b\b\b\b100%... done.\n"
      "creating new database 'x_white.db':  0%\b\b\b\b 50%\b\b\b\b 75%\b\b\b\b100%\b\b\b\b100%... done.\n"
      "created.\n");
}

TEST_F(DbCreate, KeyCollisionKeepsTheLaterPosition) {
  // Same hash, different board: the later line's counts replace the earlier ones, so the earlier
  // white win disappears.
  std::string text =
      Line("0000000000000010", WhiteFen, 'W', "9") + Line("0000000000000010", OtherWhiteFen, 'D', "3");
  Run(text);
  std::vector<DbRecord> white = Records("x_white.db");
  ASSERT_EQ(white.size(), 1u);
  EXPECT_EQ(white[0].draws, 1u);
  EXPECT_EQ(white[0].whiteWins, 0u);
}

TEST_F(DbCreate, UnsortedInputStopsAndKeepsTheOldDatabases) {
  WriteText("x_black.db", "old black");
  WriteText("x_white.db", "old white");
  // The third key, 0x10, is lower than 0x30 before it.
  std::string text = Line("0000000000000020", WhiteFen, 'W', "1") +
                     Line("0000000000000030", WhiteFen, 'W', "1") +
                     Line("0000000000000010", WhiteFen, 'W', "1");
  std::string out = Run(text);
  // The black pass has already finished when the white pass meets the unsorted line, yet neither
  // old file is replaced.
  EXPECT_NE(out.find("100%... done.\ncreating new database 'x_white.db':  0%"), std::string::npos);
  std::string tail = "ERROR: input file with positions not sorted by hash!\n" +
                     Line("0000000000000010", WhiteFen, 'W', "1") + "\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_EQ(out.find("created."), std::string::npos);
  EXPECT_EQ(ReadText("x_black.db"), "old black");
  EXPECT_EQ(ReadText("x_white.db"), "old white");
  EXPECT_FALSE(Exists("x_black.db.tmp"));
  EXPECT_FALSE(Exists("x_white.db.tmp"));
}

TEST_F(DbCreate, SkipsBadLinesWithTheirLineNumbers) {
  // A 300-character placement makes the line far longer than the 254 characters the report prints
  // of it.
  std::string longLine = "0000000000000001\t" + std::string(300, 'p') + " w - -\tW\t1";
  std::string text = Line("0000000000000001", WhiteFen, 'X', "1") +   // line 1
                     "short\n" +                                      // line 2, skipped silently
                     longLine + "\n" +                                // line 3
                     "0000000000000002\t8/8/8\n" +                    // line 4
                     Line("0000000000000003", WhiteFen, 'W', "1");
  std::string out = Run(text);
  std::string first = "\nparse error skipped line: 1\n" + Line("0000000000000001", WhiteFen, 'X', "1");
  EXPECT_NE(out.find(first), std::string::npos);
  // Line numbers count from 1, and the long line is shown cut to its first 254 characters.
  EXPECT_NE(out.find("\nparse error skipped line: 3\n" + longLine.substr(0, 254) + "\n"), std::string::npos);
  EXPECT_NE(out.find("\nparse error skipped line: 4\n0000000000000002\t8/8/8\n"), std::string::npos);
  EXPECT_EQ(out.find("line: 2"), std::string::npos);
  size_t reports = 0;
  for (size_t at = out.find("parse error"); at != std::string::npos; at = out.find("parse error", at + 1))
    ++reports;
  // Both databases are built from the same input, yet each bad line is reported only once.
  EXPECT_EQ(reports, 3u);   // each bad line once, not once per database
  EXPECT_EQ(out.substr(out.size() - 9), "created.\n");
  ASSERT_EQ(Records("x_white.db").size(), 1u);
  // Only the last line, with key 3, is valid, and it is a white line.
  EXPECT_EQ(Records("x_white.db")[0].key, 3u);
}

TEST_F(DbCreate, OnlyBadLinesGiveEmptyDatabases) {
  std::string out =
      Run(Line("0000000000000001", WhiteFen, 'Q', "1") + Line("0000000000000002", BlackFen, 'Q', "1"));
  EXPECT_EQ(out.substr(out.size() - 9), "created.\n");
  EXPECT_EQ(FileSize("x_white.db"), 0);
  EXPECT_EQ(FileSize("x_black.db"), 0);
}

TEST_F(DbCreate, ReplacesAnOlderLargerDatabaseWhole) {
  // Ten records of filler must be replaced, not overwritten in place, so nothing of the old file
  // remains past the new record.
  WriteText("x_white.db", std::string(10 * DbRecordSize, 'z'));
  Run(Line("0000000000000001", WhiteFen, 'W', "1"));
  EXPECT_EQ(FileSize("x_white.db"), DbRecordSize);
}

TEST_F(DbCreate, ReportsFilesItCannotOpenOrWrite) {
  // Each failure message is followed by a blank line.
  EXPECT_EQ(Captured([] { CmdDbCreate("missing.pos", "x"); }),
            "Cannot open file statistics: missing.pos\n\n");
  WriteText("in.pos", Line("0000000000000001", WhiteFen, 'W', "1"));
  // The black database is created first, so the missing folder is reported under its name.
  EXPECT_EQ(Captured([] { CmdDbCreate("in.pos", "nodir/x"); }), "Cannot create file: nodir/x_black.db\n\n");
  ASSERT_EQ(mkdir("dir.pos", 0755), 0);
  EXPECT_EQ(Captured([] { CmdDbCreate("dir.pos", "x"); }), "Cannot open file: dir.pos\n\n");
  // The black database builds; the white one cannot be written: neither lands.
  ASSERT_EQ(mkdir("x_white.db.tmp", 0755), 0);
  std::string out = Captured([] { CmdDbCreate("in.pos", "x"); });
  EXPECT_NE(out.find("Cannot create file: x_white.db\n"), std::string::npos);
  EXPECT_EQ(out.find("created."), std::string::npos);
  EXPECT_FALSE(Exists("x_black.db"));
  EXPECT_FALSE(Exists("x_black.db.tmp"));
}

TEST_F(DbCreate, KilledBuildLeavesOldOrCompleteFiles) {
  // The input is large enough that the killed runs stop at different stages of the build.
  WriteText("in.pos", SyntheticPositions(300000));
  // A full, uninterrupted build gives the reference contents for both files.
  Captured([] { CmdDbCreate("in.pos", "ref"); });
  const std::string refBlack = ReadText("ref_black.db"), refWhite = ReadText("ref_white.db");
  ASSERT_GT(refWhite.size(), 0u);
  for (int delayMs : {2, 20, 60, 150, 400}) {
    WriteText("x_black.db", "old black");
    WriteText("x_white.db", "old white");
    // The build is killed after the given delay in milliseconds, and the files are checked
    // afterwards.
    KilledPartWay([] { CmdDbCreate("in.pos", "x"); }, delayMs);
    // Each file is the old one or the complete new one, never a part.
    std::string black = ReadText("x_black.db"), white = ReadText("x_white.db");
    EXPECT_TRUE(black == "old black" || black == refBlack) << delayMs << " ms: " << black.size();
    EXPECT_TRUE(white == "old white" || white == refWhite) << delayMs << " ms: " << white.size();
  }
}

TEST(FinishWrittenFile, ReportsAFullDisk) {
  static OutputFile f;
  // Opening /dev/full succeeds, but writes to it fail for lack of space, so the test is skipped
  // only where the device is absent.
  if (!OpenOutput(f, "/dev/full", false)) GTEST_SKIP() << "no /dev/full";
  WriteUnit(f, "data", 4);
  char message[MessageSize];
  // The failure is expected from FinishWrittenFile, which names the file and the system's reason.
  EXPECT_FALSE(FinishWrittenFile(f, "out.db", message));
  EXPECT_EQ(std::string(message), "Cannot write file: out.db (No space left on device)\n");
}

// ---------------------------------------------------------------- reading databases

class DbRead : public ScratchDir {
 protected:
  // Zero-initialized, so TearDown can close a pair that was never opened. The loop below also
  // closes it before TearDown closes it again.
  PositionDbPair pair{};
  void Open() { ASSERT_TRUE(OpenDbPair(pair, "white.db", "black.db")) << pair.message; }
  void TearDown() override {
    CloseDbPair(pair);
    ScratchDir::TearDown();
  }
};

TEST_F(DbRead, BinarySearchFindsEveryKeyOfEverySize) {
  for (int n = 0; n <= 9; ++n) {
    std::vector<DbRecord> recs;
    // Keys 10, 20 and so on, each shifted left by 40 bits. With n from 0 to 9, the search is tried
    // on an empty file and on odd and even record counts.
    for (int i = 0; i < n; ++i) recs.push_back(MakeRecord(HashKey(10 + 10 * i) << 40, i, 0, 0, 1, true));
    WriteDb("white.db", recs);
    Open();
    for (int i = 0; i < n; ++i) {
      // For n of 3, for example, the records hold 10, 20 and 30 shifted, and each must be found
      // with its own white-win count.
      const DbRecord* r = FindRecordBinary(pair, White, HashKey(10 + 10 * i) << 40);
      ASSERT_NE(r, nullptr) << n << " " << i;
      EXPECT_EQ(r->whiteWins, uint32_t(i));
    }
    // Probes at 5, 15, and so on up to 5 plus 10n fall before the first record, between records
    // and past the last.
    for (int i = 0; i <= n; ++i)   // the keys between and around the records
      EXPECT_EQ(FindRecordBinary(pair, White, HashKey(5 + 10 * i) << 40), nullptr) << n << " " << i;
    // The black file was never written, so every black search must come back empty.
    EXPECT_EQ(FindRecordBinary(pair, Black, HashKey(10) << 40), nullptr);
    CloseDbPair(pair);
  }
}

TEST_F(DbRead, MissingFilesReadAsEmptyAndAreNotCreated) {
  Open();
  // A missing file opens as an empty database rather than as an error.
  EXPECT_EQ(FindRecordBinary(pair, White, 1), nullptr);
  EXPECT_EQ(FindRecordLinear(pair, Black, 1), nullptr);
  EXPECT_FALSE(Exists("white.db"));
  EXPECT_FALSE(Exists("black.db"));
}

TEST_F(DbRead, CutShortFileIgnoresTheTrailingBytes) {
  WriteDb("black.db", {MakeRecord(5, 1, 0, 0, 1, false), MakeRecord(9, 2, 0, 0, 1, false)});
  std::string bytes = ReadText("black.db");
  // Two whole records followed by 30 stray bytes: the count must stay 2, and both searches must
  // ignore the tail.
  WriteText("black.db", bytes + bytes.substr(0, 30));   // half a third record
  Open();
  EXPECT_EQ(pair.db[Black].count, 2u);
  ASSERT_NE(FindRecordBinary(pair, Black, 9), nullptr);
  ASSERT_NE(FindRecordLinear(pair, Black, 9), nullptr);
  EXPECT_EQ(FindRecordLinear(pair, Black, 10), nullptr);
}

TEST_F(DbRead, LinearScanReportsDisorder) {
  WriteDb("white.db", {MakeRecord(0x10, 1, 0, 0, 1, true), MakeRecord(0x50, 2, 0, 0, 1, true),
                       MakeRecord(0x30, 3, 0, 0, 1, true), MakeRecord(0x70, 4, 0, 0, 1, true)});
  Open();
  const DbRecord* found = nullptr;
  std::string out = Captured([&] { found = FindRecordLinear(pair, White, 0x70); });
  // The scan reports the disorder in hex, with the current key first, and carries on to find 0x70.
  EXPECT_EQ(out, "Sort ERROR: current: 30, prev: 50\n");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->whiteWins, 4u);
  // The scan finds 0x10 in the first record and stops before reaching the disorder, so it prints
  // nothing.
  out = Captured([&] { found = FindRecordLinear(pair, White, 0x10); });
  EXPECT_EQ(out, "");
  ASSERT_NE(found, nullptr);
  // Binary search over the unsorted file need not find these keys. It must only stay within the
  // records.
  for (HashKey k : {0x10, 0x30, 0x50, 0x70, 0x40}) FindRecordBinary(pair, White, k);   // no crash
}

TEST_F(DbRead, UnreadableDatabaseGivesTheMessage) {
  // A directory named like the black database makes OpenDbPair fail and fill pair.message.
  ASSERT_EQ(mkdir("black.db", 0755), 0);
  EXPECT_FALSE(OpenDbPair(pair, "white.db", "black.db"));
  EXPECT_STREQ(pair.message, "Cannot open file: black.db\n");
}

}   // namespace
