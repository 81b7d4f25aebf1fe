// PGN reading: what a collection holds (comments, variations, glyphs, move
// numbers, line ends), the errors that end a conversion, the games that are
// only skipped, and the writer's minimal form read back.
#include "notation_support.h"

namespace {

using namespace notation_tests;

// Reads every game of a text as a converter does; one outcome per game:
// "1-0:17" (result text and plies), "skip", or "error:<message>" (last).
std::vector<std::string> ReadGames(const std::string& text) {
  // Shared by every call; each call points the reader at the new text.
  static InputFile in;
  static GameRecord record;
  OpenInputMemory(in, text.data(), int64_t(text.size()));
  std::vector<std::string> outcomes;
  // A ConversionError ends the whole text, not just one game: games after it are never read, and
  // its message becomes the last outcome.
  try {
    SkipSpace(in);
    PeekChar(in);
    while (InputGood(in)) {
      uint16_t bits = ReadPgnGame(record, in);
      // Checking the start position right after each read, whether the game was kept or skipped,
      // and again in the catch, shows the engine is restored on every path.
      ExpectStartPosition();
      if (bits) outcomes.push_back(std::string(record.result.text) + ":" + std::to_string(PlyCount(record)));
      else outcomes.push_back("skip");
      SkipSpace(in);
      PeekChar(in);
    }
  } catch (const ConversionError& e) {
    ExpectStartPosition();
    outcomes.push_back(std::string("error:") + e.message);
  }
  return outcomes;
}

// Joins with single blanks and no trailing one: {"skip", "0-1:4"} gives "skip 0-1:4"; an empty
// list gives an empty string.
std::string Join(const std::vector<std::string>& items) {
  std::string all;
  for (const std::string& item : items) all += (all.empty() ? "" : " ") + item;
  return all;
}

struct PgnCase {
  const char* name;
  std::string text;
  const char* expected;
};

const std::string Tags = "[Event \"e\"]\n[Result \"1-0\"]\n\n";
// Next begins with a line feed, so its tag always opens a fresh line; its four-ply mate under 0-1
// shows whether reading goes on after the game before it.
const std::string Next = "\n[Result \"0-1\"]\n1. f3 e5 2. g4 Qh4# 0-1\n";

TEST(PgnReaderTest, ReadsOrRefusesGamesAsTheFormatSays) {
  InitNotationTests();
  // Rows ending in Next check that a skipped game does not hide the one after it; "unclosed
  // comment" expects only "skip", so the open brace takes in Next as well.
  const PgnCase cases[] = {
      {"plain", Tags + "1. e4 e5 2. Nf3 1-0\n", "1-0:3"},
      {"no final line feed", Tags + "1. e4 e5 1-0", "1-0:2"},
      {"windows line ends", "[Event \"e\"]\r\n[Result \"1-0\"]\r\n\r\n1. e4 e5\r\n2. Nf3 1-0\r\n", "1-0:3"},
      {"comments and glyphs", Tags + "{start} 1. e4 $1 {x} e5 $14 2. Nf3!? {y} 1-0\n", "1-0:3"},
      {"nested comment", Tags + "1. e4 {a {b} c} e5 1-0\n", "1-0:2"},
      {"nested variation", Tags + "1. e4 e5 (1... c5 (1... e6 2. d4)) 2. Nf3 1-0\n", "1-0:3"},
      {"comment with a parenthesis in a variation", Tags + "1. e4 (1. d4 {a smiley :)} d5) 1... e5 1-0\n",
       "1-0:2"},
      {"black move numbers", Tags + "1. e4 {c} 1... e5 2. Nf3 2... Nc6 1-0\n", "1-0:4"},
      {"numbers without blanks", Tags + "1.e4 e5 2.Nf3 Nc6 3.Bb5 1-0\n", "1-0:5"},
      {"semicolon comment", Tags + "1. e4 ; to the end of the line Nf3\ne5 1-0\n", "1-0:2"},
      {"result comment before the result", Tags + "1. e4 e5 {White resigns} 1-0\n", "1-0:2"},
      {"comment after the result", Tags + "1. e4 e5 1-0 {White mates}\n" + Next, "1-0:2 0-1:4"},
      {"draw", "[Result \"1/2-1/2\"]\n1. e4 e5 1/2-1/2\n", "1/2-1/2:2"},
      {"result only in the tag", Tags + "1. e4 e5\n", "1-0:2"},
      {"no result token, next game follows", Tags + "1. e4 e5\n" + Next, "1-0:2 0-1:4"},
      {"tags only", "[Result \"1-0\"]\n", "skip"},
      {"no moves", Tags + "1-0\n" + Next, "skip 0-1:4"},
      {"unfinished game", "[Result \"*\"]\n1. e4 e5 *\n" + Next, "skip 0-1:4"},
      {"result token differs", Tags + "1. e4 e5 0-1\n" + Next, "skip 0-1:4"},
      {"token that is no move", Tags + "1. e4 e5 2. Nf9 Nc6 3. Bb5 1-0\n" + Next, "skip 0-1:4"},
      {"ambiguous move", Tags + "1. e4 e5 2. Nc3 Nc6 3. Ne2 Nf6 1-0\n" + Next, "skip 0-1:4"},
      {"token over ten characters", Tags + "1. e4 e5 2. Nf3!!!!!!!!!!!! 1-0\n" + Next, "skip 0-1:4"},
      {"unclosed comment", Tags + "1. e4 e5 {never closed 1-0\n" + Next, "skip"},
      {"castling with zeros is taken apart", "[Result \"1-0\"]\n1. e4 e5 2. Nf3 Nc6 3. Bc4 Bc5 4. 0-0 1-0\n",
       "skip"},
      {"castling with zeros under 0-1", "[Result \"0-1\"]\n1. e4 e5 2. Nf3 Nc6 3. Bc4 Bc5 4. 0-0 0-1\n",
       "error:wrong end result 1"},
      {"bad result tag", "[Result \"2-0\"]\n1. e4 1-0\n", "error:Result Error 1"},
      {"no result tag", "[Event \"e\"]\n1. e4 e5 1-0\n", "error:Result Error 2"},
      {"movetext without tags", "1. e4 e5 1-0\n", "error:Result Error 2"},
      {"star under a result", Tags + "1. e4 e5 *\n", "error:Result * error"},
      {"result token 1-1", Tags + "1. e4 e5 1-1\n", "error:wrong end result 1"},
      {"illegal move", Tags + "1. e4 e5 2. e5 1-0\n", "error:MOVE NOT LEGAL 1"},
      {"pinned piece moves", Tags + "1. d4 e6 2. Nc3 Bb4 3. Ne4 1-0\n",
       "error:MOVE NOT LEGAL 2 - check revealed"},
      {"no answer to a check", Tags + "1. e4 f5 2. Qh5+ Nf6 1-0\n", "error:MOVE NOT LEGAL 1"},
      {"error in a later game", Tags + "1. e4 e5 1-0\n" + Tags + "1. e4 e4 1-0\n",
       "1-0:2 error:MOVE NOT LEGAL 1"},
      {"tag line over 510 characters",
       "[Event \"" + std::string(520, 'x') + "\"]\n[Result \"1-0\"]\n1. e4 1-0\n", "error:Tag line too long"},
      {"tag line of 510 characters",
       "[Event \"" + std::string(500, 'x') + "\"]\n[Result \"1-0\"]\n1. e4 1-0\n", "1-0:1"},
      {"binary bytes", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18), "error:Result Error 2"},
      {"binary bytes in movetext", Tags + std::string("1. e4 \x01\xff\x80 e5\0 1-0\n", 18) + Next,
       "skip 0-1:4"},
  };
  for (const PgnCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Skipped games print a report, checked in the next test; here it is captured and thrown away
    // so only the outcomes are compared.
    testing::internal::CaptureStdout();
    std::string outcome = Join(ReadGames(c.text));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(outcome, c.expected);
  }
}

TEST(PgnReaderTest, ReportsWhatMadeAGameUnusable) {
  InitNotationTests();
  testing::internal::CaptureStdout();
  // plyNo counts from one: Nf9 is White's second move, the third ply.
  ReadGames(Tags + "1. e4 e5 2. Nf9 Nc6 1-0\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "move: Nf9, plyNo:3\n");

  testing::internal::CaptureStdout();
  ReadGames(Tags + "1. e4 e5 2. e5 1-0\n");
  std::string shown = testing::internal::GetCapturedStdout();
  // An illegal move also prints a board, found by its file-letter header, along with the same move
  // line.
  EXPECT_NE(shown.find("  A B C D E F G H\n"), std::string::npos);
  EXPECT_NE(shown.find("move: e5, plyNo:3\n"), std::string::npos);
}

// Knights going out and back: four plies a round, the position repeats.
std::string ShuffleGame(int plies) {
  // Plies cycle through the four moves, so ply i plays moves[i % 4]: the 1024th ply has i = 1023
  // and plays Ng8, the move named in the report below.
  const char* moves[4] = {"Nf3", "Nf6", "Ng1", "Ng8"};
  std::string text = "[Result \"1/2-1/2\"]\n";
  for (int i = 0; i < plies; ++i) {
    if (i % 2 == 0) text += std::to_string(i / 2 + 1) + ". ";
    text += moves[i % 4];
    // A line feed after every tenth ply keeps the lines short.
    text += i % 10 == 9 ? "\n" : " ";
  }
  return text + "1/2-1/2\n";
}

TEST(PgnReaderTest, KeepsGamesUpTo1023PliesAndSkipsLongerOnes) {
  InitNotationTests();
  testing::internal::CaptureStdout();
  // 1023 plies is the longest game kept; one ply more turns it into a skip, and the following game
  // is still read.
  EXPECT_EQ(Join(ReadGames(ShuffleGame(1023) + Next)), "1/2-1/2:1023 0-1:4");
  EXPECT_EQ(Join(ReadGames(ShuffleGame(1024) + Next)), "skip 0-1:4");
  std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_EQ(shown, "move: Ng8, plyNo:1024 (game longer than 1023 plies)\n");
}

TEST(PgnWriterTest, WritesTheMinimalFormAndReadsItBack) {
  InitNotationTests();
  ScratchFolder dir(true);
  static GameRecord record;
  static OutputFile out;
  // The header carries the result flag and, below it, the ply count 3; the second game's header
  // has no count, so none of its moves are written.
  record.header = ResultWhiteWins | 3;
  SetGameResult(record.result, 'W');
  // Squares count from a8 = 0 along the ranks toward h1: e2 is (8 - 2) * 8 + 4 = 52 and e4 is (8 -
  // 4) * 8 + 4 = 36.
  record.moves[0] = MakeMoveCode(52, 36, Quiet);   // e2e4
  record.moves[1] = MakeMoveCode(12, 28, Quiet);   // e7e5
  record.moves[2] = MakeMoveCode(62, 45, Quiet);   // g1f3
  ASSERT_TRUE(OpenOutput(out, "out.pgn", false));
  WritePgnGame(record, out);
  record.header = ResultDraw;
  SetGameResult(record.result, 'D');
  WritePgnGame(record, out);
  ASSERT_TRUE(CloseOutput(out));
  // The minimal form has only the Result tag, coordinate moves and a number before each White
  // move.
  EXPECT_EQ(ReadText("out.pgn"),
            "[Result \"1-0\"]\n1. e2e4 e7e5 2. g1f3 1-0\n[Result \"1/2-1/2\"]\n1/2-1/2\n");

  // Random games with every kind of move come back with the same moves.
  RandomGames games(99);
  std::string pgn;
  std::vector<std::vector<Move>> played(30);
  // Thirty random games of up to 300 plies, with each game's moves stored for the comparisons
  // below.
  for (auto& moves : played) pgn += games.Game(300, &moves);
  static InputFile in;
  OpenInputMemory(in, pgn.data(), int64_t(pgn.size()));
  ASSERT_TRUE(OpenOutput(out, "round.pgn", false));
  std::vector<uint16_t> headers;
  for (auto& moves : played) {
    // First pass: each generated game must read back to its own moves; its header is kept and the
    // game is rewritten in minimal form.
    ASSERT_NE(ReadPgnGame(record, in), 0);
    ASSERT_EQ(std::vector<Move>(record.moves, record.moves + PlyCount(record)), moves);
    headers.push_back(record.header);
    WritePgnGame(record, out);
  }
  ASSERT_TRUE(CloseOutput(out));
  std::string written = ReadText("round.pgn");
  // Second pass over the minimal text: both headers and moves must match the first pass.
  OpenInputMemory(in, written.data(), int64_t(written.size()));
  for (size_t i = 0; i < played.size(); ++i) {
    ASSERT_NE(ReadPgnGame(record, in), 0);
    EXPECT_EQ(record.header, headers[i]);
    EXPECT_EQ(std::vector<Move>(record.moves, record.moves + PlyCount(record)), played[i]);
  }
  ExpectStartPosition();
}

}   // namespace
