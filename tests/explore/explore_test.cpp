// The explorer's answers against what the engine's own "dbshow" and
// "bookshow" print for the same positions, on a book built from the fixture
// games; the refusals of bad queries; the JSON shape.
#include "explore/explore.h"

#include <nlohmann/json.hpp>

#include "../book/book_test_util.h"
#include "book/polyglot.h"
#include "notation/notation.h"

namespace {

// Checks the explorer's position reports against the engine binary itself. A fixture book is built
// by running the make-book tool and opened through OpenExploreSources. Each report's game counts
// and book flags are then compared, line by line, with what the binary prints when fed an xboard
// script. Other tests check that damaged database files and malformed queries are refused with a
// named reason, and that a FEN and the moves reaching it give the same answer. The rest cover the
// JSON body from AnswerPositionQuery and the weights from a Polyglot book. TearDown closes the
// explore sources before ScratchDir's own teardown runs.
const std::string Fixtures = ZELMOT_FIXTURES;
const std::string Binary = ZELMOT_BINARY;

// Keeps everything before the last '/': "/a/b/zelmot" gives "/a/b". With no '/', rfind gives npos
// and substr(0, npos) returns the whole string.
std::string BinaryDir() { return Binary.substr(0, Binary.rfind('/')); }

// What "dbshow" and then "bookshow" print after the moves, for each line of
// moves: "w: 5, b: 2, d: 2" or "none", and "YES" or "NO".
std::vector<std::pair<std::string, std::string>> EngineVerdicts(const std::vector<std::string>& lines) {
  // One engine session serves every line. Each line begins with "new" and "force", so the moves
  // are only played and never answered. Each comma becomes a newline, so every move is its own
  // command.
  std::string commands = "xboard\nprotover 2\naccepted done\naccepted setboard\n";
  for (const std::string& line : lines) {
    commands += "new\nforce\n";
    for (char c : line) commands += c == ',' ? '\n' : c;
    commands += "\ndbshow\nbookshow\n";
  }
  WriteText("commands.txt", commands + "quit\n");
  // The timeout bounds a hung engine. Standard error goes into engine.out as well, so a failed
  // count shows everything the engine said.
  std::string cmd = "timeout 60 '" + Binary + "' < commands.txt > engine.out 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::string out = ReadText("engine.out");
  std::vector<std::pair<std::string, std::string>> found;
  std::istringstream output(out);
  std::string text, counts;
  // A counts line sets the pending counts, and "record not found." sets "none". A YES or NO is
  // paired with the pending counts and then clears them, so a verdict with no counts before it is
  // dropped. sscanf returns 3 once the three numbers are read, even if the literal ", score" after
  // them does not match.
  while (std::getline(output, text)) {
    unsigned w, b, d;
    if (std::sscanf(text.c_str(), "w: %u, b: %u, d: %u, score", &w, &b, &d) == 3)
      counts = "w: " + std::to_string(w) + ", b: " + std::to_string(b) + ", d: " + std::to_string(d);
    else if (text == "record not found.") counts = "none";
    else if ((text == "YES" || text == "NO") && !counts.empty()) found.emplace_back(counts, text);
    else continue;
    if (text == "YES" || text == "NO") counts.clear();
  }
  // One pair is expected per line sent, and on a mismatch the whole output is printed.
  EXPECT_EQ(found.size(), lines.size()) << out;
  return found;
}

// Uses the engine's own order, white, black, draws, so the text compares directly with the dbshow
// counts parsed above.
std::string CountsText(bool found, const GameCounts& c) {
  if (!found) return "none";
  return "w: " + std::to_string(c.white) + ", b: " + std::to_string(c.black) +
         ", d: " + std::to_string(c.draws);
}

std::string Join(const std::string& line, const std::string& move) {
  return line.empty() ? move : line + "," + move;
}

class Explorer : public ScratchDir {
 protected:
  static void SetUpTestSuite() { InitTables(); }
  void TearDown() override {
    CloseExploreSources();
    ScratchDir::TearDown();
  }
  // Builds databases and book (every position) from the fixture games here and opens them.
  void OpenFixtureBook() {
    // Puts the binary's folder first on PATH, so make-book runs this build's engine. --min-games 1
    // keeps every position, and the output goes to the current folder.
    std::string cmd = "PATH='" + BinaryDir() + "':\"$PATH\" '" + Fixtures +
                      "/../../tools/make-book' --min-games 1 '" + Fixtures +
                      "/book-games.pgn' . > make-book.out 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadText("make-book.out");
    Open();
  }
  void Open() {
    std::string report, message;
    // The empty first argument opens no Polyglot book; PolyglotWeightsOfTheGivenBook passes a .bin
    // path there instead.
    ASSERT_TRUE(OpenExploreSources("", report, message)) << message;
  }
  PositionReport Explore(const std::string& fen, const std::string& moves) {
    PositionReport report;
    std::string error;
    // EXPECT rather than ASSERT, so a refused query returns an empty report and the test carries
    // on with the other lines.
    EXPECT_TRUE(ExplorePosition(fen, moves, report, error)) << fen << " / " << moves << ": " << error;
    return report;
  }
};

TEST_F(Explorer, EveryMoveShowsWhatDbshowAndBookshowPrint) {
  OpenFixtureBook();
  ASSERT_TRUE(ExploreSourcesOpen().database);
  ASSERT_TRUE(ExploreSourcesOpen().book);
  // Lines from the start position: in the book, out of it, and a transposition.
  for (const std::string line :
       {"", "e2e4", "e2e4,c7c5", "d2d4,d7d5,c2c4", "e2e4,e7e5,g1f3,b8c6", "a2a3", "g1f3,d7d5,d2d4"}) {
    // An empty FEN means the start position, as the first case of LineAndFenCountFromTheSetUp
    // shows.
    PositionReport report = Explore("", line);
    std::vector<std::string> lines = {line};
    // lines[0] is the position itself and lines[i + 1] is the position after report.moves[i]; this
    // is why the verdicts below are read at i + 1.
    for (const MoveRow& row : report.moves) lines.push_back(Join(line, row.uci));
    auto verdicts = EngineVerdicts(lines);
    ASSERT_EQ(verdicts.size(), lines.size());
    EXPECT_EQ(CountsText(report.found, report.total), verdicts[0].first) << "after " << line;
    for (size_t i = 0; i < report.moves.size(); ++i) {
      const MoveRow& row = report.moves[i];
      EXPECT_EQ(CountsText(row.found, row.counts), verdicts[i + 1].first) << line << " " << row.uci;
      EXPECT_EQ(row.book ? "YES" : "NO", verdicts[i + 1].second) << line << " " << row.uci;
    }
  }
}

// A position given by FEN is the position the moves reach: same counts,
// same book verdicts, for en-passant squares of both colours, capturable
// or not.
TEST_F(Explorer, AFenAnswersAsTheMovesThatReachIt) {
  OpenFixtureBook();
  struct Case {
    const char* moves;
    const char* fen;
  } cases[] = {
      {"e2e4", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1"},
      {"d2d4", "rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq d3 0 1"},
      {"e2e4,c7c5", "rnbqkbnr/pp1ppppp/8/2p5/4P3/8/PPPP1PPP/RNBQKBNR w KQkq c6 0 2"},
      {"d2d4,d7d5", "rnbqkbnr/ppp1pppp/8/3p4/3P4/8/PPP1PPPP/RNBQKBNR w KQkq d6 0 2"},
      {"d2d4,d7d5,c2c4", "rnbqkbnr/ppp1pppp/8/3p4/2PP4/8/PP2PPPP/RNBQKBNR b KQkq c3 0 2"},
  };
  for (const Case& c : cases) {
    const PositionReport byMoves = Explore("", c.moves), byFen = Explore(c.fen, "");
    // Without this check, two reports that both found nothing would pass every comparison below.
    ASSERT_TRUE(byMoves.found) << c.moves;
    // Both paths must write the same FEN, so the en-passant field must come out the same whichever
    // way the position was reached.
    EXPECT_EQ(byFen.fen, byMoves.fen) << c.moves;
    EXPECT_EQ(CountsText(byFen.found, byFen.total), CountsText(byMoves.found, byMoves.total)) << c.moves;
    ASSERT_EQ(byFen.moves.size(), byMoves.moves.size()) << c.moves;
    for (size_t i = 0; i < byFen.moves.size(); ++i) {
      // The rows are compared by index, so both paths must sort the moves in the same order.
      const MoveRow &f = byFen.moves[i], &m = byMoves.moves[i];
      EXPECT_EQ(f.uci, m.uci) << c.moves;
      EXPECT_EQ(CountsText(f.found, f.counts), CountsText(m.found, m.counts)) << c.moves << " " << m.uci;
      EXPECT_EQ(f.book, m.book) << c.moves << " " << m.uci;
    }
  }
}

// Files that are not databases this engine wrote are refused by name, with
// the reason; before, any file was read as records ("23 positions").
TEST_F(Explorer, RefusesFilesThatAreNotPositionDatabases) {
  OpenFixtureBook();
  CloseExploreSources();
  // The good files are kept so that each case can be undone before the next one runs.
  const std::string white = ReadText("white.db"), black = ReadText("black.db");
  // last is the offset of black.db's final record. The shuffled case below swaps the first and
  // last records, and the truncated case drops that record plus one more byte.
  const size_t last = black.size() - DbRecordSize;
  struct Case {
    const char* name;
    std::string content;   // empty: a folder of that name
    const char* reason;
  } cases[] = {
      {"black.db", "", "black.db: not a regular file"},
      {"white.db", std::string(54 * 23, 'x'),
       "white.db: not a position database of this engine: a record does not decode"},
      {"black.db", black.substr(0, last - 1), "black.db: not a position database of this engine: its size"},
      {"black.db",
       black.substr(last) + black.substr(DbRecordSize, last - DbRecordSize) + black.substr(0, DbRecordSize),
       "black.db: not a position database of this engine: its records are not in key order"},
      {"white.db", black, "white.db: not a position database of this engine: a record has the other side"},
  };
  for (const Case& c : cases) {
    // The name must be free before mkdir can make a folder there.
    std::remove(c.name);
    if (c.content.empty()) ASSERT_EQ(mkdir(c.name, 0755), 0);
    else WriteText(c.name, c.content);
    std::string report, message;
    EXPECT_FALSE(OpenExploreSources("", report, message)) << c.reason;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    rmdir(c.name);
    // Both files are rewritten whichever one the case replaced, so every case starts from the same
    // good pair.
    WriteText("white.db", white);
    WriteText("black.db", black);
  }
  // After the loop the restored files are accepted again, which shows the refusals came from the
  // content and not from leftover state.
  Open();
  EXPECT_TRUE(ExploreSourcesOpen().database);
}

TEST_F(Explorer, ListsEveryLegalMoveMostGamesFirst) {
  OpenFixtureBook();
  PositionReport report = Explore("", "");
  // The start position has 20 legal moves, and every one gets a row, even the moves no game
  // played.
  ASSERT_EQ(report.moves.size(), 20u);
  // Five of the nine fixture games open 1.e4 (three of them won by White).
  EXPECT_EQ(report.moves[0].san, "e4");
  EXPECT_EQ(report.moves[0].counts.white + report.moves[0].counts.draws + report.moves[0].counts.black, 5u);
  // Totals must never rise from one row to the next.
  for (size_t i = 1; i < report.moves.size(); ++i) {
    const GameCounts &a = report.moves[i - 1].counts, &b = report.moves[i].counts;
    EXPECT_GE(a.white + a.draws + a.black, b.white + b.draws + b.black);
  }
  Move legal[256];
  // The engine's generator, called on its current board after the query, also finds 20 moves.
  EXPECT_EQ(GenerateLegalMoves(legal), 20);
}

TEST_F(Explorer, AFolderWithoutDataAnswersWithNulls) {
  // Nothing is built here, yet opening the empty folder still succeeds, with neither source marked
  // open.
  Open();
  EXPECT_FALSE(ExploreSourcesOpen().database);
  EXPECT_FALSE(ExploreSourcesOpen().book);
  std::string body;
  ASSERT_EQ(AnswerPositionQuery({{"moves", "e2e4"}}, body), 200) << body;
  auto answer = nlohmann::json::parse(body);
  EXPECT_TRUE(answer["total"].is_null());
  ASSERT_EQ(answer["moves"].size(), 20u);
  for (const auto& m : answer["moves"]) {
    for (const char* field : {"white", "draws", "black", "score", "weight"}) EXPECT_TRUE(m[field].is_null());
    EXPECT_EQ(m["book"], false);
  }
}

TEST_F(Explorer, AnswerCarriesCountsAndNulls) {
  OpenFixtureBook();
  std::string body;
  ASSERT_EQ(AnswerPositionQuery({{"moves", "e2e4"}}, body), 200) << body;
  auto answer = nlohmann::json::parse(body);
  EXPECT_EQ(answer["fen"], "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1");
  EXPECT_EQ(answer["line"], "1. e4");
  // These are the five 1.e4 games: 3 won by White, 1 drawn and 1 won by Black.
  EXPECT_EQ(answer["total"], nlohmann::json({{"white", 3}, {"draws", 1}, {"black", 1}}));
  // The dereference assumes a row for c7c5 exists; all legal moves are listed, as the previous
  // test checks.
  auto& c5 = *std::find_if(answer["moves"].begin(), answer["moves"].end(),
                           [](const nlohmann::json& m) { return m["uci"] == "c7c5"; });
  EXPECT_EQ(c5["san"], "c5");
  EXPECT_EQ(c5["black"], 1);
  EXPECT_EQ(c5["score"], 1.0);   // for Black, the side that played it
  EXPECT_EQ(c5["book"], true);
  auto& a6 = *std::find_if(answer["moves"].begin(), answer["moves"].end(),
                           [](const nlohmann::json& m) { return m["uci"] == "a7a6"; });
  EXPECT_TRUE(a6["white"].is_null());
  EXPECT_EQ(a6["book"], false);
}

// The line and FEN follow the set-up's move number and half-move clock.
TEST_F(Explorer, LineAndFenCountFromTheSetUp) {
  Open();
  struct Case {
    const char* fen;
    const char* moves;
    const char* line;
    const char* result;
  } cases[] = {
      {"", "", "", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"},
      {"r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3", "f1b5,g8f6", "3. Bb5 Nf6",
       "r1bqkb1r/pppp1ppp/2n2n2/1B2p3/4P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4"},
      {"4k3/8/8/8/8/8/4P3/4K2R b K - 7 40", "e8d7,h1h7,d7e6,e2e4", "40... Kd7 41. Rh7+ Ke6 42. e4",
       "8/7R/4k3/8/4P3/8/8/4K3 b - e3 0 42"},
      {"6k1/5ppp/8/8/8/8/8/R5K1 w - -", "a1a8", "1. Ra8#", "R5k1/5ppp/8/8/8/8/8/6K1 b - - 1 1"},
      // A Chess960 start in X-FEN keeps its rights, written back by file.
      {"qbbnrnkr/pppppppp/8/8/8/8/PPPPPPPP/QBBNRNKR w KQkq - 0 1", "", "",
       "qbbnrnkr/pppppppp/8/8/8/8/PPPPPPPP/QBBNRNKR w HEhe - 0 1"},
  };
  // In the second case, two piece moves raise the half-move clock from 2 to 4. In the third, the
  // line opens with "40..." because Black moves first. There, e2e4 resets the clock to 0 and
  // writes e3 even though no pawn can capture, and h1h7 drops the K right. A FEN without clocks
  // counts from "0 1", and the mating move gets "#".
  for (const Case& c : cases) {
    PositionReport report = Explore(c.fen, c.moves);
    EXPECT_EQ(report.line, c.line) << c.fen;
    EXPECT_EQ(report.fen, c.result) << c.fen;
  }
  // A mated side has no legal moves, so there are no rows.
  EXPECT_TRUE(Explore("6k1/5ppp/8/8/8/8/8/R5K1 w - -", "a1a8").moves.empty());   // mate
}

TEST_F(Explorer, RefusesQueriesThatDoNotParse) {
  Open();
  std::string knightDance;
  // 101 cycles of 4 moves make 404 moves, and the trailing comma is removed.
  for (int i = 0; i < 101; ++i) knightDance += "g1f3,g8f6,f3g1,f6g8,";
  knightDance.pop_back();   // 404 moves
  struct Case {
    QueryParams params;
    const char* error;
  } cases[] = {
      {{{"fen", "xx"}}, "not a FEN of a legal position: xx"},
      {{{"fen", "8/8/8/8/8/8/8/8 w - -"}}, "not a FEN of a legal position"},
      {{{"fen", "4k3/8/8/8/8/8/8/4K3 w - - 0 1 junk"}}, "unexpected text after the FEN fields"},
      {{{"fen", "4k3/8/8/8/8/8/8/4K3 w - - 0 1" + std::string(200, ' ')}}, "FEN longer than 128"},
      {{{"fen", std::string("4k3/8/8/8/8/8/8/4K3 w - -\0 x", 27)}}, "not a FEN"},
      {{{"moves", "e2e5"}}, "move 1 is not a legal move in coordinate notation: 'e2e5'"},
      {{{"moves", "e2e4,e2e4"}}, "move 2 is not"},
      {{{"moves", "e2e4,,e7e5"}}, "move 2 is not a legal move in coordinate notation: ''"},
      {{{"moves", "e2e4,"}}, "move 2 is not"},
      {{{"moves", "Nf3"}}, "move 1 is not"},
      {{{"moves", "e2e4xxxxxxxxxxxxxx"}}, "move 1 is not"},
      {{{"moves", knightDance}}, "more than 400 moves"},
      {{{"moves", std::string(3000, ',')}}, "move list longer than 2400 characters"},
      {{{"fen", ""}, {"fen", ""}}, "parameter given twice: fen"},
      {{{"moves", "e2e4"}, {"moves", "d2d4"}}, "parameter given twice: moves"},
      {{{"moves", "e2e4,\xff\xfe"}}, "move 2 is not"},
  };
  for (const Case& c : cases) {
    std::string body;
    EXPECT_EQ(AnswerPositionQuery(c.params, body), 400) << c.error;
    auto answer = nlohmann::json::parse(body);   // valid JSON even for bytes that are not UTF-8
    EXPECT_NE(answer["error"].get<std::string>().find(c.error), std::string::npos) << body;
  }
  // The limits themselves still pass: 400 moves, upper-case promotion letters.
  std::string body;
  // Cutting 20 characters drops the last four moves with their leading commas,
  // ",g1f3,g8f6,f3g1,f6g8". This leaves exactly 400 moves and no trailing comma.
  knightDance.resize(knightDance.size() - 20);
  EXPECT_EQ(AnswerPositionQuery({{"moves", knightDance}}, body), 200) << body;
  // An upper-case promotion letter is accepted.
  EXPECT_EQ(AnswerPositionQuery({{"fen", "4k3/1P6/8/8/8/8/8/4K3 w - -"}, {"moves", "b7b8Q"}}, body), 200)
      << body;
}

// The engine asks its book only in the first 63 plies after the set-up; a
// line that dances its knights back to the start position shows that.
TEST_F(Explorer, BookFlagEndsWhereTheEngineStopsAskingTheBook) {
  OpenFixtureBook();
  for (int cycles : {15, 16}) {
    std::string dance;
    for (int i = 0; i < cycles; ++i) dance += std::string(dance.empty() ? "" : ",") + "g1f3,g8f6,f3g1,f6g8";
    PositionReport report = Explore("", dance);
    auto e4 = std::find_if(report.moves.begin(), report.moves.end(),
                           [](const MoveRow& r) { return r.uci == "e2e4"; });
    ASSERT_NE(e4, report.moves.end());
    EXPECT_TRUE(e4->found);
    // Each cycle is 4 plies, so 15 cycles reach ply 60 and 16 reach ply 64, one on each side of
    // BookPlyLimit. found stays true because the dance comes back to the start position, where e4
    // has games.
    EXPECT_EQ(e4->book, 4 * cycles < BookPlyLimit) << cycles;
  }
}

// Weights come from the .bin book given; moves it does not list have none.
TEST_F(Explorer, PolyglotWeightsOfTheGivenBook) {
  ReadFen(StartFen);
  // The key is taken from the engine's board, which ReadFen has just set to the start position.
  const uint64_t start = PolyglotKey();
  std::string image;
  for (auto [move, weight] :
       {std::pair<Move, uint16_t>{MakeMoveCode(52, 36, Quiet), 10}, {MakeMoveCode(51, 35, Quiet), 5}}) {
    uint8_t bytes[PolyglotEntrySize];
    EncodePolyglotEntry({start, PolyglotMoveOf(move), weight, 0}, bytes);
    image.append(reinterpret_cast<const char*>(bytes), PolyglotEntrySize);
  }
  WriteText("small.bin", image);
  // 20 bytes is not a whole number of 16-byte Polyglot entries.
  WriteText("broken.bin", image.substr(0, 20));

  std::string report, message;
  EXPECT_FALSE(OpenExploreSources("broken.bin", report, message));
  EXPECT_NE(message.find("cannot use the Polyglot book: broken.bin is not a Polyglot book"),
            std::string::npos)
      << message;
  EXPECT_FALSE(OpenExploreSources("missing.bin", report, message));
  EXPECT_NE(message.find("cannot use the Polyglot book"), std::string::npos) << message;

  ASSERT_TRUE(OpenExploreSources("small.bin", report, message)) << message;
  EXPECT_NE(report.find("polyglot: small.bin: 2 entries\n"), std::string::npos) << report;
  for (const MoveRow& row : Explore("", "").moves) {
    // The two entries written above are e2e4 with weight 10 and d2d4 with weight 5; every other
    // row must have no weight.
    const int expected = row.uci == "e2e4" ? 10 : row.uci == "d2d4" ? 5 : -1;
    EXPECT_EQ(row.hasWeight ? row.weight : -1, expected) << row.uci;
  }
  // The small book has entries only for the start key, so after e4 no row has a weight.
  EXPECT_FALSE(Explore("", "e2e4").moves[0].hasWeight);
}

}   // namespace
