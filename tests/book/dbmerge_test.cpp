// "dbmerge": databases of two parts of a collection merged give the
// database of the whole, byte for byte, and bad inputs leave nothing behind.
#include <cstring>

#include "book_test_util.h"

namespace {

// Each test runs in its own ScratchDir, so the relative file names below land in a directory
// private to that test.
class DbMerge : public ScratchDir {};

// Ends every line with a newline, including the last, so the position files are
// newline-terminated; an empty vector gives an empty string.
std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

void Create(const std::string& posFile, const std::string& base) {
  char message[MessageSize];
  // An ASSERT inside the lambda returns only from the lambda, but its failure and the creator's
  // message still fail the test.
  Captured([&] { ASSERT_TRUE(CreatePositionDbPair(posFile.c_str(), base.c_str(), message)) << message; });
}

TEST_F(DbMerge, HalvesMergeToTheWhole) {
  const char* fens[] = {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3",
                        "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -",
                        "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq -",
                        "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq -"};
  // Keys shared by up to four positions, lines of one position with other
  // results and plies, both sides.
  std::vector<std::string> lines;
  char line[200];
  for (int i = 0; i < 400; ++i) {
    // Dividing i by 3 gives every three consecutive lines one key, e.g. i=4: key
    // 1*0x0123456789ABCD, fens[28%4]=fens[0], result 'B', ply 1+52%70=53; plies stay in 1..70.
    unsigned long long key = (unsigned long long)(i / 3) * 0x0123456789ABCDull;
    std::snprintf(line, sizeof line, "%016llX\t%s\t%c\t%d", key, fens[(i * 7) % 4], "WBD"[i % 3],
                  1 + (i * 13) % 70);
    lines.push_back(line);
  }
  // Sorting puts the whole collection in one fixed order, so every split below takes its halves
  // from the same sequence.
  std::sort(lines.begin(), lines.end());
  WriteText("all.pos", Join(lines));
  Create("all.pos", "whole");
  // Several splits: alternating, blocks, all in one half.
  for (int split : {2, 3, 5, 1000}) {
    std::vector<std::string> a, b;
    // A nonzero remainder sends the line to a, zero to b; with split 2, i=0,1,2 give 0,4,8 (to b)
    // and i=3 gives 13 (to a).
    for (size_t i = 0; i < lines.size(); ++i) ((i * 31 / 7) % split ? a : b).push_back(lines[i]);
    WriteText("a.pos", Join(a));
    WriteText("b.pos", Join(b));
    Create("a.pos", "a");
    Create("b.pos", "b");
    std::string out = Captured([] { CmdDbMerge("a", "b", "m"); });
    // Checks only the last 8 characters, since per-side progress lines come before the final
    // "merged.".
    EXPECT_EQ(out.substr(out.size() - 8), "merged.\n") << out;
    for (const char* side : {"_white.db", "_black.db"}) {
      EXPECT_GT(FileSize(std::string("whole") + side), 0);
      EXPECT_EQ(ReadText(std::string("m") + side), ReadText(std::string("whole") + side))
          << "split " << split << side;
    }
    // The order of the inputs does not matter.
    Captured([] { CmdDbMerge("b", "a", "n"); });
    // Only the white side is compared for the swapped order.
    EXPECT_EQ(ReadText("n_white.db"), ReadText("whole_white.db")) << split;
  }
}

TEST_F(DbMerge, CountsSaturateAndTheSmallerPlyStays) {
  // The two key-5 records must collapse into one: 4000000000+4000000000 overflows 32 bits and is
  // expected to clamp to UINT32_MAX, 1+3 gives 4, 2+4 gives 6, and the smaller ply, 12, is kept.
  WriteDb("a_white.db", {MakeRecord(5, 4000000000u, 1, 2, 30, true)});
  WriteDb("b_white.db", {MakeRecord(5, 4000000000u, 3, 4, 12, true), MakeRecord(9, 1, 1, 1, 1, true)});
  WriteDb("a_black.db", {});
  WriteDb("b_black.db", {});
  // The exact expected text fixes the order: black before white, then the final line.
  EXPECT_EQ(Captured([] { CmdDbMerge("a", "b", "m"); }),
            "merging 'a_black.db' and 'b_black.db' into 'm_black.db'... done.\n"
            "merging 'a_white.db' and 'b_white.db' into 'm_white.db'... done.\nmerged.\n");
  std::string bytes = ReadText("m_white.db");
  // Two records remain, the merged key 5 and key 9, so the merged record is the first one decoded.
  ASSERT_EQ(bytes.size(), 2u * DbRecordSize);
  DbRecord r;
  DecodeDbRecord(reinterpret_cast<const uint8_t*>(bytes.data()), r);
  EXPECT_EQ(r.whiteWins, UINT32_MAX);
  EXPECT_EQ(r.blackWins, 4u);
  EXPECT_EQ(r.draws, 6u);
  EXPECT_EQ(r.plyByte, 12);
  EXPECT_EQ(FileSize("m_black.db"), 0);
}

TEST_F(DbMerge, BadInputsLeaveNoOutput) {
  std::vector<DbRecord> sorted = {MakeRecord(1, 1, 0, 0, 1, true), MakeRecord(2, 1, 0, 0, 1, true)};
  WriteDb("good_white.db", sorted);
  WriteDb("good_black.db", {});
  WriteDb("unsorted_white.db", {sorted[1], sorted[0]});
  WriteDb("unsorted_black.db", {});
  // One full record plus 3 stray bytes, so the length is not a multiple of DbRecordSize.
  WriteText("cut_white.db", ReadText("good_white.db").substr(0, DbRecordSize + 3));
  WriteDb("cut_black.db", {});
  WriteDb("half_black.db", {});   // no white file
  struct Case {
    const char* b;
    const char* message;
  };
  const Case cases[] = {
      {"missing", "Cannot open file: missing_black.db\n"},
      {"half", "Cannot open file: half_white.db\n"},
      {"unsorted", "ERROR: database not sorted by hash: unsorted_white.db\n"},
      {"cut", "Wrong file format 'cut_white.db'.\n"},
  };
  for (const Case& c : cases) {
    std::string out = Captured([&] { CmdDbMerge("good", c.b, "m"); });
    // Only the tail is compared, because earlier progress text may precede the error.
    EXPECT_EQ(out.substr(out.size() - std::strlen(c.message)), c.message) << out;
    for (const char* f : {"m_white.db", "m_black.db", "m_white.db.tmp", "m_black.db.tmp"})
      EXPECT_FALSE(Exists(f)) << c.b << " " << f;
  }
  // An empty OUT name is rejected with the usage line alone.
  EXPECT_EQ(Captured([] { CmdDbMerge("good", "good", ""); }), "usage: dbmerge A B OUT\n");
}

// The engine under a file-size limit: the write fails, the message comes,
// no output or temporary file stays and the engine goes on.
TEST_F(DbMerge, FileSizeLimitFailsTheWriteCleanly) {
  WriteText("all.pos", SyntheticPositions(600));
  Create("all.pos", "a");
  Create("all.pos", "b");
  struct Case {
    const char* command;
    const char* message;
    const char* output;
  };
  const Case cases[] = {
      {"dbcreate all.pos x", "Cannot write file: x_black.db", "x_black.db"},
      {"dbmerge a b m", "Cannot write file: m_black.db", "m_black.db"},
  };
  for (const Case& c : cases) {
    // ulimit -f 8 caps files the engine writes at 8 blocks of 1024 bytes; "perft 1" after the
    // failing command shows the engine still takes commands.
    std::string cmd = std::string("bash -c \"ulimit -f 8; printf 'x\\n") + c.command +
                      "\\nperft 1\\nquit\\n' | " ZELMOT_BINARY "\" > run.out 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << c.command;
    std::string out = ReadText("run.out");
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    // The comma operator runs ls first and then reads the listing it wrote.
    std::string listing = (std::system("ls -A > listing.txt"), ReadText("listing.txt"));
    EXPECT_EQ(listing.find(c.output), std::string::npos) << listing;
  }
}

}   // namespace
