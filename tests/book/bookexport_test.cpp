// "bookexport": the file is byte for byte the one a plain walk over the
// databases writes (each record set up from its FEN, each legal move made and
// looked up in the book and the databases on disk), with any number of
// threads, on the fixture games, on random games and with damaged records;
// python-chess reads it and finds only legal moves.
#include <sys/wait.h>

#include "../support/random_games.h"
#include "book/polyglot.h"
#include "book_test_util.h"

namespace {

const std::string Fixtures = ZELMOT_FIXTURES;
const std::string Binary = ZELMOT_BINARY;

int Shell(const std::string& cmd) {
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Builds the databases and the book from a PGN file into the current folder
// with make-book and the engine under test, every position in the book.
void MakeBook(const std::string& pgn) {
  const std::string bin = Binary.substr(0, Binary.rfind('/'));
  ASSERT_EQ(Shell("PATH='" + bin + "':\"$PATH\" '" + Fixtures + "/../../tools/make-book' --min-games 1 '" +
                  pgn + "' . > make-book.out 2>&1"),
            0)
      << ReadText("make-book.out");
}

// The export as a plain walk: the record's FEN read, every legal move made
// and looked up with the engine's own probes, entries sorted as the command
// sorts them.
struct Reference {
  std::vector<PolyglotEntry> entries;
  uint64_t skipped = 0;
};

void AddReferenceEntries(PositionDbPair& pair, std::vector<PolyglotEntry>& entries) {
  const int mover = sideToMove, opponent = mover ^ 1;
  Move legal[MaxMoves];
  const int n = GenerateLegalMoves(legal);
  std::vector<std::pair<Move, uint64_t>> found;
  for (int i = 0; i < n; ++i) {
    UndoInfo undo;
    FillUndo(undo);
    MakeMove(legal[i], undo);
    if (BookContains(opponent, pos.key)) {
      const DbRecord* after = FindRecordBinary(pair, opponent, pos.key);
      const uint64_t points =
          after ? 2ull * (mover == White ? after->whiteWins : after->blackWins) + after->draws : 0;
      found.push_back({legal[i], points});
    }
    UnmakeMove(legal[i], undo);
  }
  uint64_t most = 0;
  for (const auto& f : found) most = std::max(most, f.second);
  const uint64_t key = PolyglotKey();
  for (const auto& f : found) {
    const uint64_t w = most > 65535 ? f.second * 65535 / most : f.second;
    entries.push_back({key, PolyglotMoveOf(f.first), uint16_t(std::max<uint64_t>(w, 1)), 0});
  }
}

Reference ReferenceExport() {
  static PositionDbPair pair;
  Reference ref;
  EXPECT_TRUE(OpenBook()) << BookMessage();
  EXPECT_TRUE(OpenDbPair(pair, "white.db", "black.db")) << pair.message;
  for (int side : {White, Black}) {
    PositionDb& db = pair.db[side];
    RewindDb(db);
    while (ReadNextDbRecord(db)) {
      const DbRecord rec = db.current;
      if ((rec.plyByte & MaxPly) > BookMaxPly) continue;
      if (!SetUpRecordPosition(rec) || sideToMove != side) {
        ++ref.skipped;
        continue;
      }
      AddReferenceEntries(pair, ref.entries);
    }
  }
  CloseDbPair(pair);
  std::vector<PolyglotEntry>& e = ref.entries;
  std::sort(e.begin(), e.end(), [](const PolyglotEntry& a, const PolyglotEntry& b) {
    return a.key != b.key ? a.key < b.key : a.move != b.move ? a.move < b.move : a.weight > b.weight;
  });
  e.erase(std::unique(e.begin(), e.end(),
                      [](const PolyglotEntry& a, const PolyglotEntry& b) {
                        return a.key == b.key && a.move == b.move;
                      }),
          e.end());
  std::stable_sort(e.begin(), e.end(), [](const PolyglotEntry& a, const PolyglotEntry& b) {
    return a.key != b.key ? a.key < b.key : a.weight > b.weight;
  });
  return ref;
}

std::string Encoded(const std::vector<PolyglotEntry>& entries) {
  std::string bytes;
  for (const PolyglotEntry& e : entries) {
    uint8_t b[PolyglotEntrySize];
    EncodePolyglotEntry(e, b);
    bytes.append(reinterpret_cast<const char*>(b), PolyglotEntrySize);
  }
  return bytes;
}

// Exports with 1, 2 and 3 threads and compares each file and message with
// the plain walk; returns the plain walk's result.
Reference ExpectSameAsReference(const char* what) {
  const Reference ref = ReferenceExport();
  const std::string expected = Encoded(ref.entries);
  std::string message = "bookexport: " + std::to_string(ref.entries.size()) + " entries written to own.bin";
  if (ref.skipped) message += " (" + std::to_string(ref.skipped) + " damaged records skipped)";
  for (int jobs : {1, 2, 3}) {
    std::remove("own.bin");
    const std::string out = Captured([&] { CmdBookExport("own.bin", jobs); });
    EXPECT_EQ(out, message + "\n") << what << ", " << jobs << " threads";
    EXPECT_TRUE(ReadText("own.bin") == expected) << what << ", " << jobs << " threads: the files differ";
    EXPECT_FALSE(Exists("own.bin.tmp"));
  }
  return ref;
}

void ExpectPythonChessReads(const std::string& pgn) {
  const int status = Shell("/usr/bin/python3 '" + Fixtures + "/../book/polyglot_check.py' own.bin '" + pgn +
                           "' > check.out 2>&1");
  if (status == 77) return;   // python-chess is not here
  EXPECT_EQ(status, 0) << ReadText("check.out");
}

// A PGN collection of random legal games, seeded.
void WriteRandomGames(const std::string& path, int games, uint64_t seed) {
  Xorshift rng(seed);
  ASSERT_TRUE(ReadFen(StartFen));
  std::string text;
  for (int g = 0; g < games; ++g) {
    const RandomGame game = PlayRandomGame(rng, 10 + int(rng.Next() % 110));
    text += std::string("[Result \"") + ResultText(game.letter) + "\"]\n\n";
    for (size_t i = 0; i < game.sans.size(); ++i) {
      if (i % 2 == 0) text += std::to_string(i / 2 + 1) + ". ";
      text += std::string(game.sans[i].data()) + " ";
    }
    text += std::string(ResultText(game.letter)) + "\n\n";
  }
  WriteText(path, text);
}

class BookExport : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    InitTables();
    if (Shell("/usr/bin/python3 -c pass > /dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not available";
  }
};

TEST_F(BookExport, FixtureGamesGiveThePlainWalksFile) {
  const std::string pgn = Fixtures + "/book-games.pgn";
  MakeBook(pgn);
  EXPECT_EQ(ExpectSameAsReference("fixture").entries.size(), 39u);
  ExpectPythonChessReads(pgn);
}

TEST_F(BookExport, RandomGamesGiveThePlainWalksFile) {
  // Many games from few openings: positions repeat, and the chunks of
  // records are shared between the threads.
  WriteRandomGames("games.pgn", 400, 25);
  MakeBook(dir + "/games.pgn");
  EXPECT_GT(ExpectSameAsReference("random games").entries.size(), 1000u);
  ExpectPythonChessReads(dir + "/games.pgn");
}

// Records whose board, castling rights, en-passant flag or side to move
// were damaged (the keys kept, so the files stay sorted) are skipped or
// exported exactly as the plain walk does.
TEST_F(BookExport, DamagedRecordsAreSkippedAsThePlainWalkSkipsThem) {
  WriteRandomGames("games.pgn", 150, 7);
  MakeBook(dir + "/games.pgn");
  for (const char* name : {"white.db", "black.db"}) {
    std::string bytes = ReadText(name);
    ASSERT_EQ(bytes.size() % DbRecordSize, 0u);
    for (size_t r = 0, n = 0; r < bytes.size() / DbRecordSize; ++r) {
      uint8_t* rec = reinterpret_cast<uint8_t*>(&bytes[r * DbRecordSize]);
      if ((rec[41] & MaxPly) > BookMaxPly || r % 3) continue;
      switch (n++ % 5) {
        case 0: rec[8] = 0x77; break;   // two white pawns on the eighth rank
        case 1: rec[40] ^= FlagWhiteKingSide | FlagBlackQueenSide; break;
        case 2: rec[41] ^= EpPresent; break;
        case 3: rec[40] ^= FlagWhiteToMove; break;
        case 4: rec[8 + rec[0] % 32] ^= 0x11; break;   // a piece changed somewhere
      }
    }
    WriteText(name, bytes);
  }
  const Reference ref = ExpectSameAsReference("damaged records");
  EXPECT_GT(ref.skipped, 20u);
  EXPECT_GT(ref.entries.size(), 100u);
}

}   // namespace
