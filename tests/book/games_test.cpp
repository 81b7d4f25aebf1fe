// The batch cutter against the game reader: batches of every size start
// where the reader of the whole file starts a game, and the readers of the
// batches meet the same games, in the same places, with the same reasons.
#include "book/games.h"

#include <fstream>
#include <string>
#include <vector>

#include "../notation/notation_support.h"
#include "awkward_pgn.h"
#include "book_test_util.h"

namespace {

// What a reader met, game by game: number, line, plies or the skip line.
struct Events : GameVisitor {
  std::vector<std::string> games;
  bool Game(const GameRecord& record, const GameTags& tags, const GamePlace& place, int, int, SkipReason&,
            bool&) override {
    games.push_back(std::string(tags.event) + ": " + std::to_string(place.number) + " line " +
                    std::to_string(place.line) + ": " + std::to_string(PlyCount(record)) + " plies");
    return true;
  }
  void Skipped(const GameTags& tags, const GamePlace& place, SkipReason, const char* detail) override {
    char line[700];
    FormatSkip(line, sizeof line, place, tags, detail);
    games.push_back(std::string(tags.event) + ": " + line);
  }
};

int64_t ReadInto(Events& events, const std::string& text, int64_t firstGame, int64_t firstLine) {
  ReaderOptions o;
  o.progress = false;
  o.keepGoing = true;
  o.gameOffset = firstGame - 1;
  o.lineOffset = firstLine - 1;
  std::strcpy(o.label, "t.pgn");
  GameReader reader(o);
  reader.SetReportSkips(false);
  char error[256];
  EXPECT_TRUE(reader.OpenMemory(text.data(), text.size(), error)) << error;
  EXPECT_EQ(reader.Run(events), ReadOutcome::Done);
  return reader.Counts().read;
}

class BatchCutterTest : public ScratchDir {};

TEST_F(BatchCutterTest, BatchesStartWhereTheReaderStartsAGame) {
  notation_tests::InitNotationTests();
  const std::string text = awkward_pgn::Collection();
  { std::ofstream("awkward.pgn", std::ios::binary) << text; }
  Events whole;
  const int64_t games = ReadInto(whole, text, 1, 1);
  ASSERT_GT(games, int64_t(awkward_pgn::Snippets().size() * 2));
  for (const size_t size : {size_t(1), size_t(64), size_t(1) << 20}) {
    BatchCutter cutter;
    std::string problem, batch;
    ASSERT_TRUE(cutter.Open("awkward.pgn", -1, -1, problem)) << problem;
    Events parts;
    int64_t game = 1, line = 1, batches = 0;
    while (cutter.Next(batch, size, problem)) {
      ++batches;
      const size_t before = parts.games.size();
      EXPECT_EQ(ReadInto(parts, batch, game, line), cutter.GamesInLast()) << "cut at " << size;
      // The batch's first game is where the whole file's reader met one.
      if (parts.games.size() > before && game > 1) {
        EXPECT_EQ(parts.games[before], whole.games[size_t(game - 1)]) << "cut at " << size;
      }
      game += cutter.GamesInLast();
      line += cutter.LinesInLast();
    }
    EXPECT_TRUE(problem.empty()) << problem;
    EXPECT_EQ(parts.games, whole.games) << "cut at " << size;
    EXPECT_EQ(game - 1, games) << "cut at " << size;
    if (size == 1) {
      EXPECT_EQ(batches, games) << "a batch per game";
    }
  }
}

// The shapes that once cost other games: each costs at most its own.
TEST_F(BatchCutterTest, AnAwkwardGameCostsAtMostItself) {
  notation_tests::InitNotationTests();
  Events whole;
  ReadInto(whole, awkward_pgn::Collection(), 1, 1);
  int plain = 0;
  for (const std::string& g : whole.games)
    if (g.find("plies") != std::string::npos) ++plain;
  // Every plain game and most awkward ones are kept.
  EXPECT_GE(plain, int(awkward_pgn::Snippets().size()) * 3 / 2) << ::testing::PrintToString(whole.games);
  std::string skips;
  for (const std::string& g : whole.games)
    if (g.find("plies") == std::string::npos) skips += g + "\n";
  EXPECT_NE(skips.find("open comment: Warning:"), std::string::npos) << skips;
  EXPECT_NE(skips.find("open variation: "), std::string::npos) << skips;
  EXPECT_NE(skips.find("a comment not closed"), std::string::npos) << skips;
  EXPECT_NE(skips.find("a variation not closed"), std::string::npos) << skips;
  EXPECT_EQ(skips.find("plain"), std::string::npos) << skips;
  for (const char* kept : {"brace: ", "tag note: ", "tag note 2: ", "crlf: ", "variations: "})
    EXPECT_EQ(skips.find(kept), std::string::npos) << kept << skips;
}

}   // namespace
