// Real PGN read move by move beside an independent reader: pgn-extract's
// coordinate output of the same files must list the same games and moves.
#include <unistd.h>

#include "notation_support.h"

namespace {

using namespace notation_tests;

// Returns the first of the two fixed paths this process may execute, or nullptr when neither is;
// the test skips on nullptr before ExtractGames builds a command from the result.
const char* PgnExtract() {
  for (const char* path : {"/usr/games/pgn-extract", "/usr/bin/pgn-extract"})
    if (access(path, X_OK) == 0) return path;
  return nullptr;
}

// One line of coordinate moves per usable game, as the engine reads them.
std::vector<std::string> EngineGames(const std::string& text) {
  // Both objects are shared by every call; each call points the reader at this call's text, so the
  // string must stay alive until the loop ends.
  static InputFile in;
  static GameRecord record;
  OpenInputMemory(in, text.data(), int64_t(text.size()));
  std::vector<std::string> games;
  SkipSpace(in);
  PeekChar(in);
  while (InputGood(in)) {
    // A zero return leaves the game out, so the list holds only games the engine kept.
    if (ReadPgnGame(record, in)) {
      std::string line;
      for (int i = 0; i < PlyCount(record); ++i) {
        char move[8];
        MoveToText(move, record.moves[i]);
        line += std::string(move) + " ";
      }
      // Each line reads like "e2e4 e7e5 1-0": the moves, one blank after each, then the result
      // text.
      games.push_back(line + record.result.text);
    }
    SkipSpace(in);
    PeekChar(in);
  }
  return games;
}

std::vector<std::string> ExtractGames(const std::string& path) {
  // -Wuci asks for coordinate moves and -w100000 for a line width wide enough to keep each game's
  // movetext on one line; the path is single-quoted and error output is dropped.
  std::string command = std::string(PgnExtract()) + " -s -Wuci -w100000 '" + path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::vector<std::string> games;
  if (!pipe) return games;
  char buffer[1 << 16];
  while (fgets(buffer, sizeof buffer, pipe)) {
    std::string line = buffer;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Blank lines and tag lines are skipped, so each remaining line stands for one game.
    if (line.empty() || line[0] == '[') continue;
    // This reader writes promotion letters in upper case.
    for (char& c : line)
      if (c == 'Q' || c == 'R' || c == 'B' || c == 'N') c = char(c - 'A' + 'a');
    games.push_back(line);
  }
  pclose(pipe);
  return games;
}

// Puts a carriage return before each line feed, so "a\nb" becomes "a\r\nb".
std::string WithCrlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(PgnExtractTest, SameGamesAndMovesAsPgnExtract) {
  if (!PgnExtract()) GTEST_SKIP() << "pgn-extract is not installed";
  InitNotationTests();
  ReadFen(StartFen);
  ScratchFolder dir(true);
  struct Variant {
    const char* name;
    std::string text;
  };
  std::vector<Variant> variants;
  for (const char* fixture : {"xboard.pgn", "annotated.pgn", "pgn-extract.pgn", "random.pgn"})
    variants.push_back({fixture, ReadText(FixturePath(fixture))});
  // variants[1] is annotated.pgn; its trailing line feeds and blanks are cut off.
  std::string annotated = variants[1].text;
  while (!annotated.empty() && (annotated.back() == '\n' || annotated.back() == ' ')) annotated.pop_back();
  variants.push_back({"no final line feed", annotated});
  variants.push_back({"windows line ends", WithCrlf(variants[0].text)});

  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    WriteText("games.pgn", v.text);
    std::vector<std::string> expected = ExtractGames("games.pgn");
    std::vector<std::string> read = EngineGames(v.text);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(read.size(), expected.size());
    for (size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i], expected[i]) << "game " << i + 1;
    ExpectStartPosition();
  }
}

}   // namespace
