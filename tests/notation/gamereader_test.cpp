// The game reader: what survives of each kind of game met in real
// collections and the reason printed for what does not, the options, the
// speed classes, the filters and --dedupe.
#include "notation/gamereader.h"

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "notation_support.h"

namespace {

using namespace notation_tests;

// Keeps what the reader hands over: the games' plies and the skip lines.
struct Collector : GameVisitor {
  // Parallel vectors, one entry per kept game, in reading order, plus one formatted line per
  // skipped game.
  std::vector<int> plies, sides;
  std::vector<std::string> events, skips;
  std::vector<int64_t> lines;
  // On every game handed over, the global position must already be back at the start key. Every
  // call returns true.
  bool Game(const GameRecord& record, const GameTags& tags, const GamePlace& place, int kept, int side,
            SkipReason&, bool&) override {
    EXPECT_EQ(pos.key, StartKey());
    plies.push_back(PlyCount(record));
    sides.push_back(side);
    events.push_back(tags.event);
    lines.push_back(place.line);
    (void)kept;
    return true;
  }
  // Formats each skip the way the reader would print it, through FormatSkip into a fixed 700-char
  // buffer. The tests search these lines for their expected parts.
  void Skipped(const GameTags& tags, const GamePlace& place, SkipReason, const char* detail) override {
    char line[700];
    FormatSkip(line, sizeof line, place, tags, detail);
    skips.push_back(line);
  }
};

// Everything one reading run leaves behind: the visitor's records, the counters, how the run ended
// and the stop message.
struct Read {
  Collector games;
  ReaderCounts counts;
  ReadOutcome outcome;
  std::string stop;
};

// Runs a GameReader over in-memory text with progress turned off. The label "t.pgn" reappears in
// the skip lines as "file: t.pgn". Skip reports are turned off, so the lines reach the tests only
// through Collector::Skipped. After the run, the global position must again be the start position.
Read ReadCollection(const std::string& text, ReaderOptions options = ReaderOptions()) {
  InitNotationTests();
  options.progress = false;
  std::strcpy(options.label, "t.pgn");
  GameReader reader(options);
  reader.SetReportSkips(false);
  char error[256];
  Read r;
  EXPECT_TRUE(reader.OpenMemory(text.data(), text.size(), error)) << error;
  r.outcome = reader.Run(r.games);
  r.counts = reader.Counts();
  r.stop = reader.StopMessage();
  EXPECT_EQ(pos.key, StartKey());
  return r;
}

std::string Game(const char* event, const char* tags, const char* moves) {
  return std::string("[Event \"") + event + "\"]\n" + tags + "\n" + moves + "\n\n";
}

// Good1 has 3 plies and Good2 has 2. These are the ply counts the expected vectors below list.
const std::string Good1 = Game("good1", "[Result \"1-0\"]\n", "1. e4 e5 2. Nf3 1-0");
const std::string Good2 = Game("good2", "[Result \"0-1\"]\n", "1. d4 d5 0-1");

TEST(GameReader, EachKindOfGameSurvivesOrIsSkippedWithItsReason) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<int> plies;   // of the games kept, in order
    const char* skip;         // a part of the one skip line, "" for none
  } cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF" + Good1, {3}, ""},
      {"% line", "% exported by a program\n" + Good1 + "%another\n" + Good2, {3, 2}, ""},
      {"CRLF", "[Event \"x\"]\r\n[Result \"1-0\"]\r\n\r\n1. e4 e5\r\n2. Nf3 1-0\r\n", {3}, ""},
      {"no result tag between two good games",
       Good1 + Game("nores", "[White \"Ann\"]\n[Black \"Bo\"]\n[Site \"Oslo\"]\n", "1. e4 e5 1-0") + Good2,
       {3, 2},
       "game 2 (skipped) file: t.pgn, line 6 (White \"Ann\", Black \"Bo\", Site \"Oslo\"): no Result tag"},
      {"unfinished", Game("star", "[Result \"*\"]\n", "1. e4 e5 *") + Good2, {2}, "unfinished (result *)"},
      {"result differs",
       Game("m", "[Result \"1-0\"]\n", "1. e4 e5 0-1") + Good2,
       {2},
       "the move text ends with 0-1, the Result tag says 1-0"},
      {"illegal move mid-file",
       Good1 + Game("bad", "[Result \"1-0\"]\n", "1. e4 e5 2. Ke3 Nc6 1-0") + Good2,
       {3, 2},
       "line 6: illegal move 2. Ke3"},
      {"illegal black move",
       Game("bad", "[Result \"1-0\"]\n", "1. e4 e5 2. Ke2 Ra3 1-0"),
       {},
       "illegal move 2... Ra3"},
      {"set-up game",
       Game("s", "[SetUp \"1\"]\n[FEN \"8/8/8/8/8/8/8/K6k w - - 0 1\"]\n[Result \"1-0\"]\n", "1. Kb1 1-0"),
       {},
       "set-up position (FEN \"8/8/8/8/8/8/8/K6k w - - 0 1\")"},
      {"Chess960 game legal from the normal start",
       Game("960", "[Variant \"Chess960\"]\n[Result \"1-0\"]\n", "1. g3 g6 2. h4 h5 1-0") + Good2,
       {2},
       "variant Chess960"},
      {"Chess960 with its FEN",
       Game("960",
            "[Variant \"Chess960\"]\n[FEN \"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 "
            "9\"]\n"
            "[SetUp \"1\"]\n[Result \"1-0\"]\n",
            "9. g3 g6 1-0"),
       {},
       "set-up position"},
      {"antichess",
       Game("anti", "[Variant \"Antichess\"]\n[Result \"0-1\"]\n", "1. e3 b5 2. Bxb5 Bb7 0-1"),
       {},
       "variant Antichess"},
      {"standard variant named",
       Game("std", "[Variant \"Standard\"]\n[Result \"1-0\"]\n", "1. e4 1-0"),
       {1},
       ""},
      {"null move", Game("n", "[Result \"1-0\"]\n", "1. e4 -- 2. d4 1-0"), {}, "null move 1... --"},
      {"no moves", Game("e", "[Result \"1-0\"]\n", "1-0") + Good2, {2}, "no moves"},
      {"not a move", Game("x", "[Result \"1-0\"]\n", "1. e4 e5 2. Qh9 1-0"), {}, "not a move: 2. Qh9"},
      {"bad result tag",
       Game("r", "[Result \"2-0\"]\n", "1. e4 1-0") + Good2,
       {2},
       "result tag \"2-0\" is not 1-0, 0-1, 1/2-1/2 or *"},
      {"unclosed comment",
       Good1 + Game("u", "[Result \"1-0\"]\n", "1. e4 { never closed"),
       {3},
       "a comment not closed"},
      {"lichess move text",
       Game("lichess", "[Result \"0-1\"]\n[TimeControl \"60+0\"]\n",
            "1. e4 { [%eval 0.17] [%clk 0:01:00] } 1... c5 { [%eval 0.19] [%clk 0:01:00] } 2. Nf3?! "
            "{ [%eval 0.0] [%clk 0:00:59] } 2... d6 $6 { [%clk 0:00:58] } 0-1"),
       {4},
       ""},
      {"numbers glued to moves, castling with zeros",
       Game("z", "[Result \"1/2-1/2\"]\n", "1.e4 e5 2.Nf3 Nf6 3.Bc4 Bc5 4.0-0 0-0 1/2-1/2"),
       {8},
       ""},
      {"comments, variations and a ; comment",
       Game("c", "[Result \"1-0\"]\n",
            "1. e4 (1. d4 {a (b} d5) e5 ; rest of line 1-0\n2. Nf3 {x { a brace is text} 1-0"),
       {3},
       ""},
      {"two tags on a line", "[Event \"t\"] [Result \"1-0\"]\n\n1. e4 1-0\n", {1}, ""},
      {"tags only at the end of the input", Good1 + "[Event \"last\"]\n[Result \"1-0\"]\n", {3}, "no moves"},
  };
  // With keepGoing set, every case is expected to read to Done. Bad games are skipped with a
  // reason instead of ending the run.
  for (const Case& c : cases) {
    ReaderOptions keepGoing;
    keepGoing.keepGoing = true;
    const Read r = ReadCollection(c.text, keepGoing);
    EXPECT_EQ(r.outcome, ReadOutcome::Done) << c.what;
    EXPECT_EQ(r.games.plies, c.plies) << c.what;
    // A case that names a skip must produce exactly one skip line, and that line must contain the
    // named part.
    if (*c.skip) {
      ASSERT_EQ(r.games.skips.size(), 1u) << c.what;
      EXPECT_NE(r.games.skips[0].find(c.skip), std::string::npos) << c.what << "\n" << r.games.skips[0];
    } else {
      EXPECT_TRUE(r.games.skips.empty()) << c.what << "\n" << r.games.skips[0];
    }
    // Every game is either kept or skipped. So read equals kept plus skipped, and converted counts
    // only the kept ones.
    EXPECT_EQ(r.counts.read, int64_t(c.plies.size() + r.games.skips.size())) << c.what;
    EXPECT_EQ(r.counts.converted, int64_t(c.plies.size())) << c.what;
  }
}

// Default options, which leave keepGoing unset. A missing or bad Result tag or an illegal move
// stops the run with its message, so only Good1 is kept. A result mismatch or another variant only
// skips its game, so Good2 is still read.
TEST(GameReader, AStrictReaderStopsAtTheGamesThePromptStopsAt) {
  struct Case {
    std::string bad;
    const char* message;   // "" when the game is only skipped
  } cases[] = {
      {Game("a", "", "1. e4 1-0"), "Result Error 2"},
      {Game("b", "[Result \"x\"]\n", "1. e4 1-0"), "Result Error 1"},
      {Game("c", "[Result \"1-0\"]\n", "1. e4 e5 2. Ke3 1-0"), "MOVE NOT LEGAL 1"},
      {Game("d", "[Result \"1-0\"]\n", "1. e4 e5 0-1"), ""},
      {Game("e", "[Variant \"Atomic\"]\n[Result \"1-0\"]\n", "1. e4 1-0"), ""},
  };
  for (const Case& c : cases) {
    const Read r = ReadCollection(Good1 + c.bad + Good2);
    EXPECT_EQ(r.outcome, *c.message ? ReadOutcome::Stopped : ReadOutcome::Done) << c.bad;
    EXPECT_EQ(r.stop, c.message) << c.bad;
    const std::vector<int> kept = *c.message ? std::vector<int>{3} : std::vector<int>{3, 2};
    EXPECT_EQ(r.games.plies, kept) << c.bad;
  }
}

TEST(GameReader, PlacesCountGamesAndLinesAcrossBuffers) {
  // Games far apart: the line count must carry across the reader's buffer.
  std::string text, padding(100000, ' ');
  for (int i = 0; i < 3; ++i) text += "% pad " + padding + "\n" + Good1;
  ReaderOptions o;
  o.lineOffset = 1000;
  o.gameOffset = 10;
  const Read r = ReadCollection(text, o);
  EXPECT_EQ(r.games.lines, (std::vector<int64_t>{1002, 1008, 1014}));
}

// ParseReaderOptions removes the options it knows, with their values, from the word array and
// lowers count to match. The other words stay in their order. On a bad word it returns false with
// a message.
TEST(GameReader, OptionsAreTakenOutOfTheWords) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> left;
    const char* error;   // a part of it, "" when the words are fine
  } cases[] = {
      {{"a.pgn", "--keep-going", "--min-elo", "2000", "--dedupe"}, {"a.pgn"}, ""},
      {{"--speed", "blitz,Rapid", "a.pgn", "b"}, {"a.pgn", "b"}, ""},
      {{"--player", "Magnus", "--color", "black", "a.pgn"}, {"a.pgn"}, ""},
      {{"--max-ply", "65", "a.pgn"}, {}, "--max-ply needs a number from 1 to 64"},
      {{"--max-ply", "0", "a.pgn"}, {}, "--max-ply needs a number from 1 to 64"},
      {{"--speed", "blitz,fast"}, {}, "--speed needs a list of"},
      {{"--color", "green"}, {}, "--color needs white or black"},
      {{"--min-elo"}, {}, "--min-elo needs a value"},
      {{"--min-elo", "x"}, {}, "--min-elo needs a rating"},
      {{"--frobnicate", "a.pgn"}, {}, "unknown option --frobnicate"},
      {{"-", "--no-progress"}, {"-"}, ""},
  };
  for (const Case& c : cases) {
    // The words are copied so that data() gives writable char pointers that stay valid through the
    // parse.
    std::vector<std::string> copy = c.words;
    std::vector<char*> words;
    for (std::string& w : copy) words.push_back(w.data());
    int count = int(words.size());
    ReaderOptions o;
    char error[256] = "";
    const bool ok = ParseReaderOptions(count, words.data(), o, error);
    EXPECT_EQ(ok, !*c.error) << c.words[0];
    if (!ok) {
      EXPECT_NE(std::string(error).find(c.error), std::string::npos) << error;
      continue;
    }
    // Only the first count entries are meaningful after the parse. They must be exactly the words
    // that are not options.
    EXPECT_EQ(std::vector<std::string>(words.begin(), words.begin() + count), c.left) << c.words[0];
  }
  // The parsed values themselves: a comma list becomes the OR of the speed bits, white becomes
  // color 1, and "12" becomes maxPly 12.
  std::string a = "--speed", b = "bullet,classical", d = "--color", e = "white", f = "--max-ply", g = "12";
  char* words[] = {a.data(), b.data(), d.data(), e.data(), f.data(), g.data()};
  int count = 6;
  ReaderOptions o;
  char error[256];
  ASSERT_TRUE(ParseReaderOptions(count, words, o, error));
  EXPECT_EQ(o.speeds, SpeedBit(SpeedClass::Bullet) | SpeedBit(SpeedClass::Classical));
  EXPECT_EQ(o.color, 1);
  EXPECT_EQ(o.maxPly, 12);
}

// The cases pin the class edges: 29 is UltraBullet but 0+1 is Bullet, 120+1 is Bullet and 180+0 is
// Blitz, 479 is Blitz and 480+0 is Rapid. "-" is Correspondence. Text that is not base or
// base+increment gives SpeedClass::Count.
TEST(GameReader, TimeControlsFallIntoLichessClasses) {
  struct Case {
    const char* timeControl;
    SpeedClass speed;
  } cases[] = {
      {"15+0", SpeedClass::UltraBullet}, {"29", SpeedClass::UltraBullet},
      {"0+1", SpeedClass::Bullet},       {"60+0", SpeedClass::Bullet},
      {"120+1", SpeedClass::Bullet},     {"180+0", SpeedClass::Blitz},
      {"300+3", SpeedClass::Blitz},      {"479", SpeedClass::Blitz},
      {"480+0", SpeedClass::Rapid},      {"600+5", SpeedClass::Rapid},
      {"1500+0", SpeedClass::Classical}, {"1800+20", SpeedClass::Classical},
      {"-", SpeedClass::Correspondence}, {"?", SpeedClass::Count},
      {"", SpeedClass::Count},           {"40/7200", SpeedClass::Count},
      {"300+x", SpeedClass::Count},
  };
  for (const Case& c : cases) EXPECT_EQ(SpeedOfTimeControl(c.timeControl), c.speed) << c.timeControl;
}

// A small collection with known ratings, time controls and players.
std::string RatedGame(const char* event, const char* white, const char* black, int whiteElo, int blackElo,
                      const char* timeControl) {
  // An Elo tag is written only for a non-zero rating, so game c has no BlackElo.
  std::string tags = std::string("[White \"") + white + "\"]\n[Black \"" + black + "\"]\n";
  if (whiteElo) tags += "[WhiteElo \"" + std::to_string(whiteElo) + "\"]\n";
  if (blackElo) tags += "[BlackElo \"" + std::to_string(blackElo) + "\"]\n";
  tags += std::string("[TimeControl \"") + timeControl + "\"]\n[Result \"1-0\"]\n";
  return Game(event, tags.c_str(), "1. e4 e5 2. Nf3 Nc6 1-0");
}

// Five games with known players, ratings and time controls. Game c names its White "cid" in lower
// case, and the filter cases below match player names regardless of case.
const std::string Rated =
    RatedGame("a", "Ann", "Bob", 2100, 1900, "60+0") + RatedGame("b", "Bob", "Cid", 2300, 2200, "300+3") +
    RatedGame("c", "cid", "Ann", 2500, 0, "900+10") + RatedGame("d", "Dee", "Ann", 2400, 2450, "-") +
    RatedGame("e", "Ann", "Dee", 1500, 2600, "?");

// sides is 1 when the player kept is White and 2 when Black, as in the --player ann case. It is 3
// when no player or colour is asked for. With --min-elo 2000, only b and d survive: a has a 1900,
// e a 1500, and c lacks BlackElo. FilterReason::Count in a case means no single reason is checked.
TEST(GameReader, FiltersKeepTheGamesAsked) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> kept;
    std::vector<int> sides;
    FilterReason reason;
  } cases[] = {
      {{}, {"a", "b", "c", "d", "e"}, {3, 3, 3, 3, 3}, FilterReason::Count},
      {{"--min-elo", "2000"}, {"b", "d"}, {3, 3}, FilterReason::Rating},
      {{"--speed", "bullet"}, {"a"}, {3}, FilterReason::Speed},
      {{"--speed", "blitz,rapid,correspondence"}, {"b", "c", "d"}, {3, 3, 3}, FilterReason::Speed},
      {{"--player", "ann"}, {"a", "c", "d", "e"}, {1, 2, 2, 1}, FilterReason::Player},
      {{"--player", "Ann", "--color", "white"}, {"a", "e"}, {1, 1}, FilterReason::Player},
      {{"--color", "black"}, {"a", "b", "c", "d", "e"}, {2, 2, 2, 2, 2}, FilterReason::Count},
      {{"--player", "Cid", "--min-elo", "2200"}, {"b"}, {2}, FilterReason::Count},
  };
  for (const Case& c : cases) {
    std::vector<std::string> copy = c.words;
    std::vector<char*> words;
    for (std::string& w : copy) words.push_back(w.data());
    int count = int(words.size());
    ReaderOptions o;
    char error[256];
    ASSERT_TRUE(ParseReaderOptions(count, words.data(), o, error)) << error;
    const Read r = ReadCollection(Rated, o);
    EXPECT_EQ(r.games.events, c.kept) << (c.words.empty() ? "" : c.words[0]);
    EXPECT_EQ(r.games.sides, c.sides) << (c.words.empty() ? "" : c.words[0]);
    // Filtered() totals every reason, so it must equal the five games less the kept ones.
    EXPECT_EQ(r.counts.Filtered(), int64_t(5 - c.kept.size()));
    if (c.reason != FilterReason::Count) {
      EXPECT_EQ(r.counts.filtered[int(c.reason)], int64_t(5 - c.kept.size())) << c.words[0];
    }
  }
}

TEST(GameReader, DedupeCountsAGameOnce) {
  InitNotationTests();
  // Seed 77 makes the same 50 games of 30 to 69 plies on every run. Reading the collection twice
  // keeps each game once and marks each second copy as a Duplicate.
  RandomGames random(77);
  std::string one;
  for (int i = 0; i < 50; ++i) one += random.Game(30 + int(random.Next() % 40));
  ReaderOptions o;
  o.dedupe = true;
  const Read r = ReadCollection(one + one, o);
  EXPECT_EQ(r.counts.converted, 50);
  EXPECT_EQ(r.counts.filtered[int(FilterReason::Duplicate)], 50);
  // Other players or another date make another game.
  const std::string a = Game("x", "[White \"A\"]\n[Date \"2024.01.01\"]\n[Result \"1-0\"]\n", "1. e4 1-0");
  const std::string b = Game("x", "[White \"B\"]\n[Date \"2024.01.01\"]\n[Result \"1-0\"]\n", "1. e4 1-0");
  const std::string c = Game("x", "[White \"A\"]\n[Date \"2024.01.02\"]\n[Result \"1-0\"]\n", "1. e4 1-0");
  // Only the fourth game repeats the first one exactly, so 3 of the 4 are converted.
  EXPECT_EQ(ReadCollection(a + b + c + a, o).counts.converted, 3);
}

// A --dedupe-file that cannot be read whole ends the reading with the reason:
// games counted as new against a lost set would be counted twice.
TEST(GameReader, ADedupeFileThatCannotBeReadIsAnError) {
  InitNotationTests();
  ScratchFolder scratch;
  const std::string base = scratch.Path();
  // A 12-byte file is reported as damaged with its size. A folder cannot be read at all. A file
  // that does not exist yet starts an empty set, and its run ends Done with an empty stop message,
  // which find("") matches.
  WriteText(base + "/odd.bin", std::string(12, 'x'));
  ASSERT_EQ(mkdir((base + "/folder.bin").c_str(), 0755), 0);
  struct Case {
    const char* file;
    ReadOutcome outcome;
    const char* message;
  };
  const Case cases[] = {{"odd.bin", ReadOutcome::Failed, "is damaged: 12 bytes"},
                        {"folder.bin", ReadOutcome::Failed, "Cannot read the --dedupe-file"},
                        {"absent.bin", ReadOutcome::Done, ""}};
  for (const Case& c : cases) {
    ReaderOptions o;
    o.dedupe = true;
    // snprintf keeps the path within the fixed dedupeFile buffer.
    std::snprintf(o.dedupeFile, sizeof o.dedupeFile, "%s/%s", base.c_str(), c.file);
    const Read r = ReadCollection(Game("x", "[Result \"1-0\"]\n", "1. e4 1-0"), o);
    EXPECT_EQ(r.outcome, c.outcome) << c.file;
    EXPECT_NE(r.stop.find(c.message), std::string::npos) << c.file << ": " << r.stop;
    // A failed dedupe file stops the reading before any game is converted.
    EXPECT_EQ(r.counts.converted, c.outcome == ReadOutcome::Done ? 1 : 0) << c.file;
  }
}

TEST(GameReader, ReadsWhatThePromptReaderReads) {
  // Clean collections give the same games, move for move.
  InitNotationTests();
  // Each clean fixture is read twice. The first time is the ReadPgnGame loop, which records each
  // game's ply count. The second is a keep-going GameReader. The two lists of counts must match.
  for (const char* name : {"random.pgn", "annotated.pgn", "xboard.pgn", "pgn-extract.pgn"}) {
    const std::string text = ReadText(FixturePath(name));
    InputFile in;
    OpenInputMemory(in, text.data(), int64_t(text.size()));
    // Both readers play their moves on the global position, so it is reset to the start before
    // each one.
    ReadFen(StartFen);
    std::vector<int> promptPlies;
    GameRecord record;
    try {
      // The loop skips whitespace between games and ends at the end of the input or on a read
      // failure. A ConversionError also ends it, keeping the counts gathered up to that point.
      for (SkipSpace(in); PeekChar(in) >= 0 && InputGood(in); SkipSpace(in))
        if (ReadPgnGame(record, in)) promptPlies.push_back(PlyCount(record));
    } catch (const ConversionError&) {
    }
    ReadFen(StartFen);
    ReaderOptions o;
    o.keepGoing = true;
    const Read r = ReadCollection(text, o);
    EXPECT_EQ(r.games.plies, promptPlies) << name;
  }
}

}   // namespace
