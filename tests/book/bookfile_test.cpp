// Book files: which records enter a book, the file layout, opening and
// probing, and "bookcreate" replacing the books whole or not at all.
#include <cstring>

#include "../support/random_games.h"
#include "book_test_util.h"

namespace {

// Each case builds a record with MakeRecord under key 1 and asks KeepInBook about it. Kind 0 is
// the record with Black to move and kind 1 the one with White to move. The score in the remarks is
// White's wins plus half the draws, over all games: 6/4/0 gives 0.6, and 0/0/2 gives 0.5.
TEST(KeepInBook, FiltersByPlyAndScore) {
  struct Case {
    uint32_t w, b, d;
    int ply, kind;
    bool kept;
  } cases[] = {
      {6, 4, 0, 5, 0, true},                                 // score 0.6 with Black to move
      {5, 5, 0, 5, 0, false},                                // 0.5
      {53, 47, 0, 60, 0, true},                              // exactly 0.53, last ply allowed
      {6, 4, 0, 61, 0, false},                               // ply 61 never enters
      {54, 46, 0, 11, 1, true},                              // 0.54 with White to move only up to ply 11
      {54, 46, 0, 12, 1, false}, {1, 1, 0, 60, 1, true},     // 0.5 at any ply up to 60
      {1, 1, 0, 61, 1, false},   {52, 48, 0, 40, 1, true},   // exactly 0.52
      {56, 44, 0, 3, 1, false},                              // above 0.55
      {0, 0, 0, 1, 0, false},                                // no games: neither book
      {0, 0, 0, 1, 1, false},    {0, 0, 2, 1, 1, true},      // draws count half
  };
  // Kind 1 alone sets the white-to-move flag, so the side in the record always matches the kind
  // being asked about.
  for (const Case& c : cases)
    EXPECT_EQ(KeepInBook(MakeRecord(1, c.w, c.b, c.d, c.ply, c.kind == 1), c.kind), c.kept)
        << c.w << "/" << c.b << "/" << c.d << " ply " << c.ply << " kind " << c.kind;
}

// The book files and databases have fixed names in the current folder, which ScratchDir makes
// fresh for each test.
class BookFiles : public ScratchDir {
 protected:
  // Runs "bookcreate" on the current databases and returns its output.
  std::string Create() {
    return Captured([] { CmdBookCreate(); });
  }
};

// Keys chosen to hit the first and last buckets and share buckets.
const HashKey Keys[] = {
    0x0000000000000005ull, 0x0000000000000009ull,   // bucket 0, two records
    0x0000800000000001ull,                          // bucket 1
    0x1234567890ABCDEFull, 0x12345FFFFFFFFFFFull,   // one bucket, both halves differ
    0xFFFF800000000000ull, 0xFFFFFFFFFFFFFFFFull,   // last bucket
};

TEST_F(BookFiles, BuiltBookFindsEveryKeptKeyAndNothingElse) {
  std::vector<DbRecord> black;
  // Every record is at ply 10 and is a White win, so its score is 1.0.
  for (HashKey k : Keys) black.push_back(MakeRecord(k, 1, 0, 0, 10, false));                // kept: White won
  // This key sorts between Keys[2] and Keys[3], so the database stays sorted. It is a Black win,
  // so it is dropped. That leaves 8 records with 7 kept, and 0.875 in the output is 7 of 8. For
  // the white database, 0.000000 is 0 of 1.
  black.insert(black.begin() + 3, MakeRecord(0x0000800000000002ull, 0, 1, 0, 10, false));   // dropped
  WriteDb("black.db", black);
  WriteDb("white.db", {MakeRecord(0x42, 0, 1, 0, 3, true)});
  EXPECT_EQ(Create(),
            "Generating bookbtm...\nbookbtm: 0.875000\nGenerating bookwtm...\nbookwtm: 0.000000\ncreated.\n");
  // The index has a fixed size whatever the number of records, while the data file grows by one
  // record per kept key.
  EXPECT_EQ(FileSize("bookbtm.zbx"), BookIndexBytes);
  EXPECT_EQ(FileSize("bookbtm.zbk"), 7 * BookRecordSize);
  EXPECT_EQ(FileSize("bookwtm.zbk"), BookRecordSize);
  std::string index = ReadText("bookbtm.zbx");
  uint32_t last;
  // The index entries are running counts of records, as ManyRecords builds them, so the last
  // bucket's entry is the total: 7.
  std::memcpy(&last, index.data() + BookIndexBytes - 4, 4);
  EXPECT_EQ(last, 7u);

  ASSERT_TRUE(OpenBook()) << BookMessage();
  for (HashKey k : Keys) {
    EXPECT_TRUE(BookContains(Black, k)) << std::hex << k;
    // The same probe repeated must give the same answer.
    EXPECT_TRUE(BookContains(Black, k)) << "cached " << std::hex << k;
    EXPECT_FALSE(BookContains(White, k)) << std::hex << k;
  }
  // These are near misses: below the first key, between 5 and 9, the dropped key, one less than
  // Keys[3], Keys[3] with its top bits changed, just below the last bucket, and all ones but the
  // top bit.
  for (HashKey k : {0x0ull, 0x6ull, 0x0000800000000002ull, 0x1234567890ABCDEEull, 0x0234567890ABCDEFull,
                    0xFFFF7FFFFFFFFFFFull, 0x7FFFFFFFFFFFFFFFull})
    EXPECT_FALSE(BookContains(Black, k)) << std::hex << k;
  EXPECT_TRUE(BookContains(White, 0x42));
  // A side index of 2 is neither White nor Black and finds nothing.
  EXPECT_FALSE(BookContains(2, 0x42));

  // Records out of order inside a bucket: lookups may miss there, nothing worse.
  CloseBook();
  std::string data = ReadText("bookbtm.zbk");
  // This swaps the first two 6-byte records, keys 5 and 9, which share bucket 0. These probes only
  // need to finish; the last bucket is untouched and must still be found.
  WriteText("bookbtm.zbk", data.substr(6, 6) + data.substr(0, 6) + data.substr(12));
  ASSERT_TRUE(OpenBook()) << BookMessage();
  for (HashKey k : Keys) BookContains(Black, k);
  EXPECT_TRUE(BookContains(Black, Keys[6]));
}

TEST_F(BookFiles, OpeningRefusesDamagedFiles) {
  WriteDb("black.db", {MakeRecord(5, 1, 0, 0, 10, false), MakeRecord(9, 1, 0, 0, 10, false)});
  Create();
  std::string index = ReadText("bookbtm.zbx"), data = ReadText("bookbtm.zbk");
  struct Case {
    const char* name;
    // An empty string here stands for a file of zero bytes, not a missing one.
    std::string indexBytes, dataBytes;   // "-" for a missing file
    const char* message;
  } cases[] = {
      {"no index", "-", data, "Cannot load file: 'bookbtm.zbx'\n"},
      {"short index", index.substr(0, 1000), data, "Wrong file format 'bookbtm.zbx'.\n"},
      {"long index", index + "x", data, "Wrong file format 'bookbtm.zbx'.\n"},
      {"empty index", "", data, "Wrong file format 'bookbtm.zbx'.\n"},
      {"no data", index, "-", "Cannot open file: 'bookbtm.zbk'\n"},
      {"data cut short", index, data.substr(0, 6), "Wrong file format 'bookbtm.zbk'.\n"},
      {"data empty", index, "", "Wrong file format 'bookbtm.zbk'.\n"},
      {"data longer", index, data + data, "Wrong file format 'bookbtm.zbk'.\n"},
      {"index out of order", std::string(4, '\x07') + index.substr(4), data,
       "Wrong file format 'bookbtm.zbx'.\n"},
  };
  for (const Case& c : cases) {
    std::remove("bookbtm.zbx");
    std::remove("bookbtm.zbk");
    if (c.indexBytes != "-") WriteText("bookbtm.zbx", c.indexBytes);
    if (c.dataBytes != "-") WriteText("bookbtm.zbk", c.dataBytes);
    EXPECT_FALSE(OpenBook()) << c.name;
    EXPECT_STREQ(BookMessage(), c.message) << c.name;
    EXPECT_FALSE(BookContains(Black, 5)) << c.name;
    EXPECT_FALSE(BookContains(White, 5)) << c.name;   // "bookwtm" is not opened either
  }
  // Trailing bytes short of a record are ignored.
  WriteText("bookbtm.zbx", index);
  // Three bytes are fewer than one record, so the data file still holds exactly two whole records.
  WriteText("bookbtm.zbk", data + "abc");
  EXPECT_TRUE(OpenBook()) << BookMessage();
  EXPECT_TRUE(BookContains(Black, 9));
}

// No database files exist here. Both books are still built with no records, and their figure is
// nan (0 of 0).
TEST_F(BookFiles, EmptyBooksOpenWithNoRecords) {
  EXPECT_EQ(Create(), "Generating bookbtm...\nbookbtm: nan\nGenerating bookwtm...\nbookwtm: nan\ncreated.\n");
  EXPECT_EQ(FileSize("bookwtm.zbk"), 0);
  ASSERT_TRUE(OpenBook()) << BookMessage();
  EXPECT_EQ(openingBook.side[White].count, 0u);
  EXPECT_FALSE(BookContains(White, 0));
}

TEST_F(BookFiles, MissingWhiteBookStillOpensTheBlackOne) {
  WriteDb("black.db", {MakeRecord(5, 1, 0, 0, 10, false)});
  Create();
  std::remove("bookwtm.zbx");
  // The black book is opened before the failure on the white index and stays usable afterwards.
  EXPECT_FALSE(OpenBook());
  EXPECT_STREQ(BookMessage(), "Cannot load file: 'bookwtm.zbx'\n");
  EXPECT_TRUE(BookContains(Black, 5));
}

TEST_F(BookFiles, RebuildReplacesTheOldBookWhole) {
  std::vector<DbRecord> many;
  // Keys i << 50 fall into 50 different buckets, with none in bucket 0.
  for (int i = 1; i <= 50; ++i) many.push_back(MakeRecord(HashKey(i) << 50, 1, 0, 0, 3, false));
  WriteDb("black.db", many);
  Create();
  EXPECT_EQ(FileSize("bookbtm.zbk"), 50 * BookRecordSize);
  WriteDb("black.db", {MakeRecord(7, 1, 0, 0, 3, false)});
  std::string out = Create();
  // This is the last 9 characters, "created.\n", which only a full build prints.
  EXPECT_EQ(out.substr(out.size() - 9), "created.\n");
  EXPECT_EQ(FileSize("bookbtm.zbk"), BookRecordSize);
  ASSERT_TRUE(OpenBook()) << BookMessage();
  EXPECT_TRUE(BookContains(Black, 7));
  EXPECT_FALSE(BookContains(Black, HashKey(1) << 50));
}

TEST_F(BookFiles, FailedBuildKeepsTheOldBooksAndSaysNoSuccess) {
  WriteDb("black.db", {MakeRecord(5, 1, 0, 0, 10, false)});
  Create();
  std::string oldIndex = ReadText("bookbtm.zbx"), oldData = ReadText("bookbtm.zbk");

  // A database out of order would give an index that misplaces records.
  WriteDb("black.db", {MakeRecord(9, 1, 0, 0, 10, false), MakeRecord(5, 1, 0, 0, 10, false)});
  EXPECT_EQ(Create(),
            "Generating bookbtm...\nERROR: database not sorted by hash, 'bookbtm' not built\n"
            "Generating bookwtm...\nbookwtm: nan\n");
  EXPECT_EQ(ReadText("bookbtm.zbx"), oldIndex);
  EXPECT_EQ(ReadText("bookbtm.zbk"), oldData);

  // A data file that cannot be created (a folder stands in its way).
  WriteDb("black.db", {MakeRecord(6, 1, 0, 0, 10, false)});
  // A folder named like the white book's temporary data file makes its creation fail.
  ASSERT_EQ(mkdir("bookwtm.zbk.tmp", 0755), 0);
  EXPECT_EQ(Create(),
            "Generating bookbtm...\nbookbtm: 1.000000\nGenerating bookwtm...\n"
            "Cannot create file: 'bookwtm.zbk'\n");
  // The black book was built (1.000000, key 6), yet the old one, with key 5, remains. The books
  // are replaced only when both are built, and every temporary file is removed.
  EXPECT_EQ(ReadText("bookbtm.zbk"), oldData);
  EXPECT_FALSE(Exists("bookbtm.zbk.tmp"));
  EXPECT_FALSE(Exists("bookbtm.zbx.tmp"));
  EXPECT_FALSE(Exists("bookwtm.zbx.tmp"));

  rmdir("bookwtm.zbk.tmp");
  ASSERT_EQ(mkdir("bookbtm.zbx.tmp", 0755), 0);
  std::string out = Create();
  // The same holds when the index's temporary file is the one blocked. The output starts with that
  // message, and "created." never appears.
  EXPECT_EQ(out.rfind("Generating bookbtm...\nCannot create index file: 'bookbtm.zbx'\n", 0), 0u);
  EXPECT_EQ(out.find("created."), std::string::npos);
}

TEST_F(BookFiles, KilledBuildNeverPairsFilesOfTwoBuilds) {
  // The old book: one record. The new one: many, built once for reference.
  WriteDb("black.db", {MakeRecord(5, 1, 0, 0, 10, false)});
  Create();
  const std::string oldIndex = ReadText("bookbtm.zbx"), oldData = ReadText("bookbtm.zbk");
  std::vector<DbRecord> many;
  // For i up to 400000 the product stays below 2^63, so the keys rise without wrapping and the
  // database is sorted.
  for (uint64_t i = 1; i <= 400000; ++i)
    many.push_back(MakeRecord(i * 0x0000100000000007ull, 1, 0, 0, 5, false));
  WriteDb("black.db", many);
  ASSERT_NE(Create().find("created.\n"), std::string::npos);
  const std::string newIndex = ReadText("bookbtm.zbx"), newData = ReadText("bookbtm.zbk");
  for (int delayMs : {1, 10, 30, 60, 120}) {
    // Each run starts again from the old book.
    WriteText("bookbtm.zbx", oldIndex);
    WriteText("bookbtm.zbk", oldData);
    // The child's stdout goes to /dev/null, and it is killed after delayMs whether or not it has
    // finished.
    KilledPartWay([] { CmdBookCreate(); }, delayMs);
    std::string index = ReadText("bookbtm.zbx"), data = ReadText("bookbtm.zbk");
    bool oldBook = index == oldIndex && data == oldData;
    bool newBook = index == newIndex && data == newData;
    bool noIndex = !Exists("bookbtm.zbx");
    // A killed build may leave the old pair, the new pair, or no index at all, but never an index
    // of one build with data of another.
    EXPECT_TRUE(oldBook || newBook || noIndex) << delayMs << " ms";
    if (noIndex) {
      // Without an index the book refuses to open.
      EXPECT_FALSE(OpenBook());
    }
  }
}

TEST_F(BookFiles, UnreadableDatabaseGivesTheMessage) {
  ASSERT_EQ(mkdir("white.db", 0755), 0);
  // The message is printed before anything is written, so no book file appears.
  EXPECT_EQ(Create(), "Cannot open file: white.db\n\n");
  EXPECT_FALSE(Exists("bookbtm.zbx"));
}

// A database of many records over few and many buckets, with counts that
// keep about half of them, and the book the plain walk of it gives.
struct BookReference {
  std::vector<DbRecord> records;
  std::string index, data;
};

// ManyRecords writes the book by hand, the way a plain walk over the sorted records would, so the
// command's files can be compared byte for byte.
BookReference ManyRecords(uint64_t seed, int n, int kind) {
  Xorshift rng(seed);
  BookReference ref;
  std::vector<HashKey> keys;
  // The top bits are fixed to 0x1234 over 47 random low bits, which crowds one key in eight into
  // one bucket.
  for (int i = 0; i < n; ++i)   // one key in eight shares one crowded bucket
    keys.push_back(i % 8 ? rng.Next() : (HashKey(0x1234) << 47 | (rng.Next() >> 17)));
  std::sort(keys.begin(), keys.end());
  std::vector<uint32_t> index(BookBuckets, 0);
  uint32_t counter = 0;
  for (HashKey k : keys) {
    const uint64_t r = rng.Next();
    ref.records.push_back(
        MakeRecord(k, r % 4, (r >> 8) % 3, (r >> 16) % 3, 1 + int((r >> 24) % 70), kind == 1));
    if (!KeepInBook(ref.records.back(), kind)) continue;
    // The keys are sorted, so the last kept key of a bucket leaves that bucket's running count.
    index[BucketOf(k)] = ++counter;
    for (int b = 0; b < 6; ++b)
      ref.data += char(b < 4 ? k >> (8 * b) : (k >> (8 * b)) & (b == 5 ? 0x7F : 0xFF));
  }
  for (int b = 0; b < BookBuckets; ++b) {
    // Empty buckets take the count before them, so each 4-byte little-endian entry counts the
    // records in buckets 0 up to b. For example, buckets holding 2, 0 and 1 records give 2, 2, 3.
    if (b) index[size_t(b)] = std::max(index[size_t(b)], index[size_t(b - 1)]);
    for (int i = 0; i < 4; ++i) ref.index += char(index[size_t(b)] >> (8 * i));
  }
  return ref;
}

TEST_F(BookFiles, EveryJobCountGivesThePlainWalksBook) {
  const BookReference black = ManyRecords(7, 30000, 0), white = ManyRecords(8, 9000, 1);
  WriteDb("black.db", black.records);
  WriteDb("white.db", white.records);
  std::string firstOutput;
  for (int jobs : {1, 2, 3, 8}) {
    // bookJobs is global and outlives the test, so it is reset to 0 at the end.
    bookJobs = jobs;
    const std::string out = Create();
    if (firstOutput.empty()) firstOutput = out;
    // The printed figures must not depend on the number of jobs.
    EXPECT_EQ(out, firstOutput) << jobs << " jobs";
    EXPECT_TRUE(ReadText("bookbtm.zbx") == black.index) << jobs << " jobs";
    EXPECT_TRUE(ReadText("bookbtm.zbk") == black.data) << jobs << " jobs";
    EXPECT_TRUE(ReadText("bookwtm.zbx") == white.index) << jobs << " jobs";
    EXPECT_TRUE(ReadText("bookwtm.zbk") == white.data) << jobs << " jobs";
  }
  bookJobs = 0;
  EXPECT_NE(firstOutput.find("created.\n"), std::string::npos);
}

TEST_F(BookFiles, AKeyOutOfOrderAnywhereStopsEveryJobCount) {
  std::vector<DbRecord> records = ManyRecords(9, 20000, 0).records;
  // Within a range and at the edges of the ranges that 1 and 3 jobs read.
  for (size_t at : {size_t(1), size_t(1666), size_t(4095), size_t(4096), size_t(4097), size_t(19999)}) {
    std::vector<DbRecord> damaged = records;
    // Swapping neighbours puts one pair of keys in falling order, from the first pair (at 1) up to
    // the last (at 19999).
    std::swap(damaged[at - 1], damaged[at]);
    WriteDb("black.db", damaged);
    for (int jobs : {1, 3}) {
      bookJobs = jobs;
      EXPECT_EQ(Create(),
                "Generating bookbtm...\nERROR: database not sorted by hash, 'bookbtm' not built\n"
                "Generating bookwtm...\nbookwtm: nan\n")
          << "record " << at << ", " << jobs << " jobs";
      // A refused build leaves no temporary data file behind.
      EXPECT_FALSE(Exists("bookbtm.zbk.tmp"));
    }
  }
  bookJobs = 0;
}

}   // namespace
