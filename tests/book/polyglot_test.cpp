// Polyglot books: keys, move codes, the BookFile reader and its choice, on
// hand-made books, a book from Debian's polyglot and GNU Chess's book.bin.
#include "book/polyglot.h"

#include <algorithm>
#include <map>

#include "book_test_util.h"

namespace {

// Folder of fixture files, taken from the ZELMOT_FIXTURES macro. It holds the book-games.pgn games
// the book maker test builds from.
const std::string Fixtures = ZELMOT_FIXTURES;
// Absolute path of an installed book. When the file is absent, the test that reads it fails
// through the assertion in Use.
const char* const GnuChessBook = "/usr/share/games/gnuchess/book.bin";

// Turns an engine move into coordinate text such as e2e4 or b7b8q. Eight bytes hold the longest of
// these with its terminator.
std::string Text(Move m) {
  char buf[8];
  MoveToText(buf, m);
  return buf;
}

// Entries are encoded and written back to back in the order given. Tests can therefore build
// unsorted books, or books with neighbouring keys, on purpose.
void WriteBook(const std::string& name, const std::vector<PolyglotEntry>& entries) {
  std::string bytes;
  for (const PolyglotEntry& e : entries) {
    uint8_t raw[PolyglotEntrySize];
    EncodePolyglotEntry(e, raw);
    bytes.append(reinterpret_cast<const char*>(raw), PolyglotEntrySize);
  }
  WriteText(name, bytes);
}

// The book's moves for the current position as "move:weight" words.
std::map<std::string, int> BookMoves() {
  Move moves[256];
  uint16_t weights[256];
  // PolyglotBookMoves fills at most 256 slots and returns how many it used. The map is keyed by
  // move text, so tests compare moves and weights without depending on their order.
  int n = PolyglotBookMoves(moves, weights, 256);
  std::map<std::string, int> out;
  for (int i = 0; i < n; ++i) out[Text(moves[i])] = weights[i];
  return out;
}

class Polyglot : public ScratchDir {
 protected:
  // The tables are built once for the suite, before any position is played or keyed.
  static void SetUpTestSuite() { InitTables(); }
  void TearDown() override {
    std::string message;
    UsePolyglotBook(nullptr, message);
    ScratchDir::TearDown();
  }
  void Use(const std::string& path) {
    std::string message;
    // Fails the test at once when the book is refused, showing the loader's message.
    ASSERT_TRUE(UsePolyglotBook(path.c_str(), message)) << message;
  }
};

TEST_F(Polyglot, KeysMatchThePublishedOnes) {
  struct Case {
    const char* moves;
    uint64_t key;
  };
  // The cases follow one game move by move, then a second game whose b4c3 is an en-passant
  // capture. The key must follow a pawn taken from a square other than the one the capturing pawn
  // lands on.
  const Case cases[] = {
      {"", 0x463b96181691fc9cull},
      {"e2e4", 0x823c9b50fd114196ull},
      {"e2e4 d7d5", 0x0756b94461c50fb0ull},
      {"e2e4 d7d5 e4e5", 0x662fafb965db29d4ull},
      {"e2e4 d7d5 e4e5 f7f5", 0x22a48b5a8e47ff78ull},   // en passant possible: file counted
      {"e2e4 d7d5 e4e5 f7f5 e1e2", 0x652a607ca3f242c1ull},
      {"e2e4 d7d5 e4e5 f7f5 e1e2 e8f7", 0x00fdd303c946bdd9ull},
      {"a2a4 b7b5 h2h4 b5b4 c2c4", 0x3c8123ea7b067637ull},
      {"a2a4 b7b5 h2h4 b5b4 c2c4 b4c3 a1a3", 0x5c3f9b829b279560ull},
  };
  for (const Case& c : cases) {
    PlayFromStart(c.moves);
    EXPECT_EQ(PolyglotKey(), c.key) << c.moves;
  }
}

TEST_F(Polyglot, MoveCodes) {
  struct Case {
    const char* fen;   // null: the start position and the moves
    const char* moves;
    const char* move;
    uint16_t code;
  };
  // Worked code for e2e4: the to-square e4 is 28 and the from-square e2 is 12. Shifting 12 by six
  // bits gives 768, and 768 plus 28 is 796, which is 0x031C. A promotion adds its piece above bit
  // 12, from knight 1 to queen 4, so b7b8q is 0x0C79 plus 0x4000.
  const Case cases[] = {
      {nullptr, "", "e2e4", 0x031C},
      {nullptr, "", "g1f3", 0x0195},
      {nullptr, "e2e4 e7e5 g1f3 b8c6 f1c4 g8f6", "e1g1", 0x0107},   // king takes own rook: e1h1
      {nullptr, "d2d4 d7d5 b1c3 b8c6 c1f4 c8f5 d1d2 d8d7", "e1c1", 0x0100},
      {nullptr, "e2e4 e7e5 g1f3 g8f6 f1c4 f8c5 d2d3", "e8g8", 0x0F3F},
      {nullptr, "d2d4 d7d5 b1c3 b8c6 c1f4 c8f5 d1d2 d8d7 a2a3", "e8c8", 0x0F38},
      {"4k3/1P6/8/8/8/8/8/4K3 w - -", "", "b7b8q", 0x4C79},
      {"4k3/1P6/8/8/8/8/8/4K3 w - -", "", "b7b8n", 0x1C79},
      {"r3k3/1P6/8/8/8/8/8/4K3 w - -", "", "b7a8b", 0x2C78},
      {"r3k3/1P6/8/8/8/8/8/4K3 w - -", "", "b7a8r", 0x3C78},
      {"4k3/8/8/8/8/8/6p1/4K3 b - -", "", "g2g1q", 0x4386},
  };
  for (const Case& c : cases) {
    // A FEN case sets the position directly, and its moves field is not used.
    if (c.fen) ASSERT_TRUE(ReadFen(c.fen));
    else PlayFromStart(c.moves);
    Move m = BoardTextToMove(c.move);
    ASSERT_NE(m, 0) << c.move;
    EXPECT_EQ(PolyglotMoveOf(m), c.code) << c.moves << " " << c.move;
  }
}

TEST_F(Polyglot, SkipsIllegalMovesAndAddsUpRepeatedOnes) {
  PlayFromStart("");
  const uint64_t start = PolyglotKey();
  // The book is sorted by key, so the start position's run is fenced by one entry just below it
  // and one just above. Neither may leak into the result.
  WriteBook("hand.bin", {{start - 1, 0x031C, 9, 0},
                         {start, 0x031D, 7, 0},   // e2e5: not a move
                         {start, 0x0107, 7, 0},   // e1h1: castling, not legal here
                         {start, 0x031C, 0, 0},   // e2e4 with weight 0
                         {start, 0x02DB, 5, 0},   // d2d4
                         {start, 0x02DB, 65535, 0},
                         {start + 1, 0x0195, 9, 0}});
  Use("hand.bin");
  // Worked result: e2e5 and e1h1 are dropped. d2d4's weights of 5 and 65535 are added but stop at
  // 65535. e2e4 stays listed with weight 0.
  EXPECT_EQ(BookMoves(), (std::map<std::string, int>{{"d2d4", 65535}, {"e2e4", 0}}));
  // With e2e4 at weight 0, every one of twenty choices must land on d2d4.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Text(ChooseBookMove()), "d2d4");
  // After 1.Nf3 no entry carries the position's key, so the list is empty and ChooseBookMove
  // returns 0.
  PlayFromStart("g1f3");
  EXPECT_TRUE(BookMoves().empty());
  EXPECT_EQ(ChooseBookMove(), 0);
  // The capacity is respected.
  PlayFromStart("");
  Move one[1];
  uint16_t weight[1];
  // Two moves qualify here, but with room for one only a single move is returned.
  EXPECT_EQ(PolyglotBookMoves(one, weight, 1), 1);
}

TEST_F(Polyglot, WeightedPick) {
  const Move moves[] = {11, 22, 33};
  struct Case {
    uint16_t w[3];
    uint64_t r;
    Move expected;
  };
  // Weights 1, 0 and 3 give the slots [0,1) to 11 and [1,4) to 33, and none to 22. An r of 4 lands
  // back on 11, as if taken modulo the total of 4. All-zero weights give 0. Weights 0, 65535 and
  // 65535 total 131070, beyond one weight's range, and an r of 65535 falls in the third slot.
  const Case cases[] = {
      {{1, 0, 3}, 0, 11}, {{1, 0, 3}, 1, 33}, {{1, 0, 3}, 3, 33},
      {{1, 0, 3}, 4, 11}, {{0, 0, 0}, 5, 0},  {{0, 65535, 65535}, 65535, 33},
  };
  for (const Case& c : cases) EXPECT_EQ(PickWeighted(moves, c.w, 3, c.r), c.expected) << c.r;
}

TEST_F(Polyglot, ReadsABookOfDebiansPolyglot) {
  // Builds a small book from the fixture games with an external book maker. Its output goes to
  // make.out, so a failure shows the reason.
  const std::string cmd = "/usr/games/polyglot make-book -pgn '" + Fixtures +
                          "/book-games.pgn' -bin small.bin -min-game 1 -max-ply 64 > make.out 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadText("make.out");
  Use("small.bin");
  PlayFromStart("");
  std::map<std::string, int> start = BookMoves();
  // Only three first moves occur in the fixture games.
  EXPECT_EQ(start.size(), 3u);
  // 1.e4 scored best in the fixture games, 1.Nf3 worst.
  EXPECT_GT(start["e2e4"], start["d2d4"]);
  EXPECT_GT(start["d2d4"], start["g1f3"]);
  // Each listed move must carry a positive weight, including the weakest one.
  EXPECT_GT(start["g1f3"], 0);
  // Castling comes back as the engine's castling move.
  PlayFromStart("e2e4 e7e5 g1f3 b8c6 f1b5 a7a6 b5a4 g8f6");
  EXPECT_EQ(BookMoves().count("e1g1"), 1u);
  // Black's moves are there too (polyglot keeps only moves that scored).
  PlayFromStart("e2e4");
  EXPECT_EQ(BookMoves().count("c7c5"), 1u);
}

TEST_F(Polyglot, ReadsGnuChessBook) {
  Use(GnuChessBook);
  PlayFromStart("");
  std::map<std::string, int> start = BookMoves();
  // Only the main first moves are required; the book may hold more.
  for (const char* m : {"e2e4", "d2d4", "c2c4", "g1f3"}) EXPECT_EQ(start.count(m), 1u) << m;
  // Every move played comes from the book and is legal.
  for (int i = 0; i < 50; ++i) {
    Move m = ChooseBookMove();
    ASSERT_NE(m, 0);
    EXPECT_TRUE(IsLegalMove(m));
    // Each chosen move must be one of the listed start moves, so the choice never leaves the book.
    EXPECT_EQ(start.count(Text(m)), 1u) << Text(m);
  }
  PlayFromStart("e2e4 e7e5 g1f3 b8c6 f1b5 a7a6 b5a4 g8f6");
  EXPECT_EQ(BookMoves().count("e1g1"), 1u);
}

TEST_F(Polyglot, RefusesBadFilesAndPlaysWithoutABook) {
  PlayFromStart("");
  const uint64_t start = PolyglotKey();
  // The second key is lower than the first, which the loader must refuse.
  WriteBook("unsorted.bin", {{start, 0x031C, 1, 0}, {start - 1, 0x02DB, 1, 0}});
  WriteBook("good.bin", {{start, 0x031C, 1, 0}});
  // One 16-byte entry plus one stray byte makes the 17 in the expected message.
  WriteText("odd.bin", ReadText("good.bin") + "x");
  WriteText("empty.bin", "");
  ASSERT_EQ(mkdir("folder.bin", 0755), 0);
  struct Case {
    const char* path;
    const char* reason;
  };
  const Case cases[] = {
      {"missing.bin", "cannot open missing.bin: No such file or directory"},
      {"folder.bin", "cannot read folder.bin: not a regular file"},
      {"odd.bin", "odd.bin is not a Polyglot book (size 17 is not a multiple of 16 bytes)"},
      {"unsorted.bin", "unsorted.bin is not a Polyglot book (keys not in ascending order at entry 2)"},
      {"empty.bin", "empty.bin is not a Polyglot book (holds no entries)"},
  };
  for (const Case& c : cases) {
    // Each case starts from a loaded good book, so a refused file must also drop the book already
    // in use rather than keep it.
    Use("good.bin");
    std::string message;
    EXPECT_FALSE(UsePolyglotBook(c.path, message));
    EXPECT_EQ(message, std::string("BookFile: ") + c.reason + "; playing without a book");
    EXPECT_FALSE(PolyglotBookInUse());
    EXPECT_TRUE(BookDisabled());
    EXPECT_EQ(ChooseBookMove(), 0) << c.path;
    EXPECT_TRUE(BookMoves().empty());
  }
  std::string message;
  EXPECT_TRUE(UsePolyglotBook("good.bin", message));
  EXPECT_EQ(message, "BookFile: good.bin: 1 entries");
  // An empty path returns to the engine's own book. Books are enabled again, but no Polyglot file
  // is in use.
  EXPECT_TRUE(UsePolyglotBook("", message));
  EXPECT_EQ(message, "BookFile: using the engine's own book");
  EXPECT_FALSE(BookDisabled());
  EXPECT_FALSE(PolyglotBookInUse());
}

}   // namespace
