// The whole book road inside the engine: position lines of real positions,
// "dbcreate", "bookcreate", then book moves, "bookshow" and "dbshow".
#include <algorithm>
#include <cstring>

#include "book_test_util.h"
#include "driver/driver.h"
#include "notation/notation.h"

namespace {

// The result is 'W', 'B' or 'D', written as the third field of each line.
struct Game {
  const char* moves;   // coordinate moves separated by blanks
  char result;
};

// Plays a game from the start position and appends its position lines.
void AddLines(const Game& g, std::vector<std::string>& lines) {
  ASSERT_TRUE(ReadFen(StartFen));
  // Undo slots are indexed by ply, so a game may hold at most 63 moves.
  UndoInfo undo[64];
  int ply = 1;
  char fen[100], hash[17];
  std::string moves = g.moves;
  for (size_t p = 0;; ++ply) {
    std::snprintf(hash, sizeof hash, "%016llX", (unsigned long long)pos.key);
    WriteFen(fen);
    lines.push_back(std::string(hash) + "\t" + fen + "\t" + g.result + "\t" + std::to_string(ply));
    if (p >= moves.size()) break;
    size_t end = moves.find(' ', p);
    if (end == std::string::npos) end = moves.size();
    std::string text = moves.substr(p, end - p);
    p = end + 1;
    Move m = BoardTextToMove(text.c_str());
    // A move that cannot be read or played gives 0 and stops the game.
    ASSERT_NE(m, 0) << text;
    FillUndo(undo[ply]);
    MakeMove(m, undo[ply]);
  }
}

class BookRoad : public ScratchDir {
 protected:
  static void SetUpTestSuite() { InitTables(); }

  // Builds white.db, black.db and both books from the games.
  void Build(const std::vector<Game>& games) {
    std::vector<std::string> lines;
    for (const Game& g : games) AddLines(g, lines);
    // std::sort orders the lines bytewise, as the text pipeline's sorted position files are
    // ordered.
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    WriteText("all.pos", text);
    std::string out = Captured([] {
      CmdDbCreate("all.pos", "x");
      // dbcreate writes its files under the prefix given, and bookcreate reads only white.db and
      // black.db.
      std::rename("x_white.db", "white.db");
      std::rename("x_black.db", "black.db");
      CmdBookCreate();
    });
    ASSERT_EQ(out.substr(out.size() - 9), "created.\n") << out;
    ASSERT_TRUE(OpenBook()) << BookMessage();
  }

  void SetUpMoves(const char* moves) { PlayFromStart(moves); }

  static std::string Text(Move m) {
    char buf[8];
    MoveToText(buf, m);
    return buf;
  }
};

TEST_F(BookRoad, PlaysOnlyMovesIntoTheBookOfTheOtherSide) {
  Build({{"e2e4 e7e5 g1f3", 'W'}, {"d2d4 d7d5", 'W'}, {"e2e4 c7c5", 'B'}, {"c2c4", 'B'}});
  // White: 1.e4 (1 win, 1 loss: 0.5) stays out, 1.d4 (a win) enters; 1.c4 lost.
  ASSERT_TRUE(ReadFen(StartFen));
  HashKey before = pos.key;
  char fenBefore[100], fenAfter[100];
  WriteFen(fenBefore);
  // Only 1.d4 qualifies, so repeated choices agree. Choosing must leave the key, the FEN and the
  // side to move as they were.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Text(ChooseBookMove()), "d2d4");
  WriteFen(fenAfter);
  EXPECT_EQ(pos.key, before);
  EXPECT_STREQ(fenAfter, fenBefore);
  EXPECT_EQ(sideToMove, White);

  // Black after 1.e4: 1...c5 won for Black; 1...e5 lost.
  SetUpMoves("e2e4");
  // The Black book entry after 1.e4 is reached by 1...c5 alone.
  EXPECT_EQ(Text(ChooseBookMove()), "c7c5");
  // Out of the book.
  SetUpMoves("h2h3");
  EXPECT_EQ(ChooseBookMove(), 0);
}

TEST_F(BookRoad, ChoosesAmongAllContinuations) {
  Build({{"e2e4", 'W'}, {"d2d4", 'W'}, {"g1f3", 'W'}});
  ASSERT_TRUE(ReadFen(StartFen));
  std::vector<std::string> seen;
  int64_t start = NowMs();
  // The choice varies between calls, so the loop draws until all three moves appear, for at most
  // two seconds.
  while (seen.size() < 3 && NowMs() - start < 2000) {
    std::string m = Text(ChooseBookMove());
    if (std::find(seen.begin(), seen.end(), m) == seen.end()) seen.push_back(m);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"d2d4", "e2e4", "g1f3"}));
}

TEST_F(BookRoad, BookShowAndDbShowLookUpTheCurrentPosition) {
  Build({{"e2e4 e7e5", 'W'}, {"e2e4 e7e5", 'D'}, {"e2e4 c7c5", 'D'}});
  SetUpMoves("e2e4");
  EXPECT_EQ(Captured([] { CmdBookShow(); }), "YES\n");   // a win and two draws: 2/3
  SetUpMoves("e2e4 e7e5");
  // After 1.e4 e5 there is a win and a draw, 0.75 for White, and that record is not in the book.
  EXPECT_EQ(Captured([] { CmdBookShow(); }), "NO\n");

  SetUpMoves("e2e4");
  for (bool linear : {false, true}) {
    std::string out = Captured([&] { CmdDbShow(linear); });
    // Twenty characters cover the blank line and the file-letter line, so board ends after the
    // board and the rest is the counts line.
    std::string board = out.substr(0, out.find("\n\n  A B C D E F G H\n") + 20);
    EXPECT_EQ(board.rfind("\n8 r n b q k b n r \n", 0), 0u) << out;
    // Both lookup modes must find the same record.
    EXPECT_EQ(out.substr(board.size()), "w: 1, b: 0, d: 2, score: 0.666667\n") << linear;
  }
  SetUpMoves("a2a3");
  std::string out = Captured([] { CmdDbShow(false); });
  // The last 18 characters are exactly "record not found.\n".
  EXPECT_EQ(out.substr(out.size() - 18), "record not found.\n");
}

TEST_F(BookRoad, EmptyOrMissingBookGivesNoMove) {
  ASSERT_TRUE(ReadFen(StartFen));
  // No book files exist yet, so opening fails and no move comes.
  EXPECT_FALSE(OpenBook());
  EXPECT_EQ(ChooseBookMove(), 0);
  // With no games, both books are built empty and still give no move.
  Build({});
  EXPECT_EQ(ChooseBookMove(), 0);
}

}   // namespace
