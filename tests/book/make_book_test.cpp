// tools/make-book end to end: a small PGN collection becomes databases and
// a book, and the engine started in that folder plays from the book.
#include <sys/wait.h>

#include <map>

#include "../support/command_line.h"
#include "book/polyglot.h"
#include "book_test_util.h"

namespace {

const std::string Fixtures = ZELMOT_FIXTURES;
const std::string Script = Fixtures + "/../../tools/make-book";
const std::string Binary = ZELMOT_BINARY;

std::string BinaryDir() { return Binary.substr(0, Binary.rfind('/')); }

// Runs make-book with the engine under test first on PATH; returns its
// exit status and leaves its output in "make-book.out".
int MakeBook(const std::string& args) {
  std::string cmd = "PATH='" + BinaryDir() + "':\"$PATH\" '" + Script + "' " + args + " > make-book.out 2>&1";
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the engine in dir with the xboard handshake and the given commands.
std::string Engine(const std::string& dir, const std::string& commands) {
  std::string cmd = "cd '" + dir + "' && printf 'xboard\\nprotover 2\\naccepted done\\n" +
                    "accepted setboard\\naccepted done\\n" + commands + "quit\\n' | timeout 60 '" + Binary +
                    "' > engine.out 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return ReadText(dir + "/engine.out");
}

class MakeBookTool : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    InitTables();   // the tests set positions up to compute Polyglot keys
    if (std::system("bash -c true > /dev/null 2>&1") != 0) GTEST_SKIP() << "bash is not available";
  }
};

TEST_F(MakeBookTool, BuildsABookTheEnginePlaysFrom) {
  ASSERT_EQ(mkdir("out", 0755), 0);
  ASSERT_EQ(MakeBook("--min-games 1 '" + Fixtures + "/book-games.pgn' out"), 0) << ReadText("make-book.out");
  std::string log = ReadText("make-book.out");
  EXPECT_NE(log.find("using zelmot from PATH: " + Binary), std::string::npos) << log;
  EXPECT_NE(log.find("converted: 9 games. (skipped: 0)"), std::string::npos) << log;
  for (const char* f : {"white.db", "black.db", "bookwtm.zbx", "bookwtm.zbk", "bookbtm.zbx", "bookbtm.zbk"})
    EXPECT_TRUE(Exists(std::string("out/") + f)) << f;
  // Nothing else is left behind: no position files, no scratch folder, no log.
  EXPECT_EQ(ReadText("make-book.out").find("Warning"), std::string::npos);
  std::string listing = "ls -A out > listing.txt";
  ASSERT_EQ(std::system(listing.c_str()), 0);
  EXPECT_EQ(ReadText("listing.txt"),
            "black.db\nbookbtm.zbk\nbookbtm.zbx\nbookwtm.zbk\nbookwtm.zbx\nwhite.db\n");

  // The start position: five White wins, two Black wins and two draws.
  CommandResult shown = RunZelmot({"dbshow"}, "out");
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("w: 5, b: 2, d: 2, score: 0.666667\n"), std::string::npos) << shown.out;
  shown = RunZelmot({"bookshow"}, "out");
  EXPECT_EQ(shown.status, 0) << shown.err;

  // White's book holds 1.e4 and 1.d4; after 1.e4 only 1...c5 won for Black.
  std::string out = Engine("out", "easy\\nnew\\ngo\\n");

  EXPECT_TRUE(out.find("move e2e4\n") != std::string::npos || out.find("move d2d4\n") != std::string::npos)
      << out;
  EXPECT_NE(ReadText("out/Zelmot.log").find("move (book) "), std::string::npos);
  out = Engine("out", "easy\\nnew\\ne2e4\\n");
  EXPECT_NE(out.find("move c7c5\n"), std::string::npos) << out;
  EXPECT_NE(ReadText("out/Zelmot.log").find("move (book) c7c5"), std::string::npos);

  // A second run replaces the files in place.
  ASSERT_EQ(MakeBook("--min-games 1 '" + Fixtures + "/book-games.pgn' out"), 0) << ReadText("make-book.out");
  EXPECT_EQ(FileSize("out/bookbtm.zbx"), BookIndexBytes);

  // A damaged index: the engine says so at start-up and searches its move.
  ASSERT_EQ(truncate("out/bookbtm.zbx", 1000), 0);
  out = Engine("out", "easy\nnew\nlevel 40 1 0\ntime 500\notim 500\ngo\n");
  EXPECT_NE(out.find("feature done=1\nBOOK ERROR: Wrong file format 'bookbtm.zbx'.\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("\nmove "), std::string::npos) << out;
  std::string engineLog = ReadText("out/Zelmot.log");
  EXPECT_EQ(engineLog.find("move (book)"), std::string::npos) << engineLog;
}

std::vector<PolyglotEntry> ReadPolyglot(const std::string& name) {
  std::string bytes = ReadText(name);
  std::vector<PolyglotEntry> entries(bytes.size() / PolyglotEntrySize);
  for (size_t i = 0; i < entries.size(); ++i)
    DecodePolyglotEntry(reinterpret_cast<const uint8_t*>(bytes.data()) + i * PolyglotEntrySize, entries[i]);
  return entries;
}

int Shell(const std::string& cmd) {
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(MakeBookTool, ExportsAPolyglotBookOfTheOwnChoices) {
  ASSERT_EQ(mkdir("out", 0755), 0);
  const std::string pgn = Fixtures + "/book-games.pgn";
  ASSERT_EQ(MakeBook("--min-games 1 '" + pgn + "' out"), 0) << ReadText("make-book.out");
  CommandResult exported = RunZelmot({"bookexport", "own.bin"}, "out");
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out, "bookexport: 39 entries written to own.bin\n");
  EXPECT_FALSE(Exists("out/own.bin.tmp"));

  // Debian's polyglot reads it.
  ASSERT_EQ(Shell("cd out && /usr/games/polyglot info-book -bin own.bin > info.txt 2>&1"), 0);
  EXPECT_NE(ReadText("out/info.txt").find("Lines for white                :        5"), std::string::npos)
      << ReadText("out/info.txt");
  for (const char* colour : {"white", "black"})
    EXPECT_EQ(Shell(std::string("cd out && /usr/games/polyglot dump-book -bin own.bin -color ") + colour +
                    " -out dump.txt > /dev/null 2>&1"),
              0)
        << colour;

  // Every entry is one polyglot's make-book writes for the same games, with
  // its weight (the fixture has no transpositions, so position and move
  // counts agree).
  ASSERT_EQ(Shell("/usr/games/polyglot make-book -pgn '" + pgn +
                  "' -bin ref.bin -min-game 1 -max-ply 64 > /dev/null 2>&1"),
            0);
  std::map<std::pair<uint64_t, uint16_t>, uint16_t> reference;
  for (const PolyglotEntry& e : ReadPolyglot("ref.bin")) reference[{e.key, e.move}] = e.weight;
  std::vector<PolyglotEntry> own = ReadPolyglot("out/own.bin");
  ASSERT_EQ(own.size(), 39u);
  for (size_t i = 0; i < own.size(); ++i) {
    auto it = reference.find({own[i].key, own[i].move});
    ASSERT_NE(it, reference.end()) << std::hex << own[i].key << " " << own[i].move;
    EXPECT_EQ(own[i].weight, it->second) << std::hex << own[i].key << " " << own[i].move;
    EXPECT_GT(own[i].weight, 0);
    if (i > 0) {
      EXPECT_LE(own[i - 1].key, own[i].key);
    }
  }

  // The replies to 1.e4 and 1.c4: positions set up from FENs naming an
  // en-passant square.
  for (const char* first : {"e2e4", "c2c4"}) {
    PlayFromStart(first);
    const uint64_t key = PolyglotKey();
    EXPECT_TRUE(std::any_of(own.begin(), own.end(), [&](const PolyglotEntry& e) { return e.key == key; }))
        << first;
  }

  // Without a book there is nothing to export, and nothing is written.
  ASSERT_EQ(mkdir("nobook", 0755), 0);
  exported = RunZelmot({"bookexport", "own.bin"}, "nobook");
  EXPECT_EQ(exported.status, 1);
  EXPECT_EQ(exported.err, "Cannot load file: 'bookbtm.zbx'\n");
  EXPECT_FALSE(Exists("nobook/own.bin"));
  exported = RunZelmot({"bookexport", "/nonexistent/own.bin"}, "out");
  EXPECT_EQ(exported.status, 1);
  EXPECT_EQ(exported.err, "Cannot create file: /nonexistent/own.bin\n");
}

// Positions right after a double push are in the export: the records are
// set up from their FENs, whose en-passant square must give the key the
// moves gave. Expected: the standard Polyglot key of each position (the one
// after 1.e4 is the published 823c9b50fd114196) with the book's reply.
TEST_F(MakeBookTool, ExportsTheRepliesToDoublePushes) {
  ASSERT_EQ(mkdir("out", 0755), 0);
  WriteText("games.pgn",
            "[Result \"0-1\"]\n\n1. e4 c5 2. Nf3 d6 0-1\n\n[Result \"0-1\"]\n\n1. Nf3 c5 2. e4 d6 0-1\n\n"
            "[Result \"0-1\"]\n\n1. d4 Nf6 2. c4 e6 0-1\n");
  ASSERT_EQ(MakeBook("--min-games 1 games.pgn out"), 0) << ReadText("make-book.out");
  Engine("out", "bookexport own.bin\\n");
  std::vector<PolyglotEntry> own = ReadPolyglot("out/own.bin");
  struct Case {
    const char* moves;
    const char* reply;
    uint64_t key;   // 0: the engine's PolyglotKey, checked against published keys elsewhere
  } cases[] = {
      {"e2e4", "c7c5", 0x823c9b50fd114196ull},
      {"g1f3", "c7c5", 0},
      {"d2d4", "g8f6", 0},
  };
  for (const Case& c : cases) {
    PlayFromStart(c.moves);
    const uint64_t key = c.key ? c.key : PolyglotKey();
    EXPECT_EQ(PolyglotKey(), key) << c.moves;
    const uint16_t reply = PolyglotMoveOf(BoardTextToMove(c.reply));
    EXPECT_TRUE(std::any_of(own.begin(), own.end(),
                            [&](const PolyglotEntry& e) { return e.key == key && e.move == reply; }))
        << c.moves << " " << c.reply;
  }
}

TEST_F(MakeBookTool, FailsWithAMessage) {
  WriteText("empty.pgn", "");
  WriteText("bad.pgn", "[Event \"x\"]\n[Result \"1-0\"]\n\n1. e4 e5 2. Ke3 Nc6 1-0\n");
  struct Case {
    std::string args;
    const char* message;
    int status = 1;   // 2: a usage error
  } cases[] = {
      {"", "usage: make-book [--workers N | --scheduler ADDRESS]", 2},
      {"--min-elo", "make-book: error: argument --min-elo: expected one argument", 2},
      {"--bogus bad.pgn", "make-book: error: unrecognized arguments: --bogus", 2},
      {"--workers 2 --scheduler x bad.pgn", "make-book: error: argument --scheduler: not allowed", 2},
      {"bad.pgn --max-ply 65", "make-book: --max-ply needs a number from 1 to 64"},
      {"missing.pgn", "make-book: cannot read PGN file 'missing.pgn'"},
      {"'" + Fixtures + "/book-games.pgn' nodir", "make-book: no such folder 'nodir'"},
      {"empty.pgn", "make-book: no usable game in 'empty.pgn'"},
      {"--strict bad.pgn", "make-book: pgn2db failed on bad.pgn; zelmot said:"},
      {"bad.pgn", "Warning: game 1 (skipped) file: bad.pgn, line 1: illegal move 2. Ke3\n"},
      {"bad.pgn", "make-book: no usable game in 'bad.pgn'"},
      {"--min-games 0 bad.pgn", "make-book: --min-games needs a number from 1 to 1000000"},
      {"--speed slow bad.pgn", "make-book: --speed needs a list of ultrabullet"},
      {"--workers 2 --dedupe bad.pgn", "make-book: --dedupe needs one process"},
      {"- - out", "make-book: standard input ('-') can be read only once"},
      {"--add nodir bad.pgn", "make-book: no such folder 'nodir'"},
      {"--add . bad.pgn", "make-book: --add: no databases (white.db, black.db) in '.' to add to"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeBook(c.args), c.status) << c.args;
    std::string out = ReadText("make-book.out");
    EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << out;
    EXPECT_FALSE(Exists("bookbtm.zbx")) << c.args;
    EXPECT_FALSE(Exists("white.db")) << c.args;
  }
  std::system("ls -A > listing.txt");
  EXPECT_EQ(ReadText("listing.txt"), "bad.pgn\nempty.pgn\nlisting.txt\nmake-book.out\n");
}

}   // namespace
