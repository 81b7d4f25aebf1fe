// The conversion commands run in-process in a scratch folder: their files,
// messages byte for byte, duplicates, damaged game files, errors that end a
// conversion, and position lines checked against the engine's own keys.
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <set>

#include "notation_support.h"

namespace {

using namespace notation_tests;

// gtest captures standard output while the command runs, and the function returns exactly what was
// printed, so messages can be compared byte for byte.
std::string Output(const std::function<void()>& command) {
  testing::internal::CaptureStdout();
  command();
  return testing::internal::GetCapturedStdout();
}

std::string Fixtures() {
  // The line breaks between files keep the last game of one file apart from the first game of the
  // next. FixtureGames is 3 + 3 + 25 = 31, the count the progress line reports.
  return ReadText(FixturePath("annotated.pgn")) + "\n" + ReadText(FixturePath("xboard.pgn")) + "\n" +
         ReadText(FixturePath("random.pgn"));
}
constexpr int FixtureGames = 3 + 3 + 25;

// GameE4 has 3 plies, GameD4 has 2 and GameC4 has 1. Illegal fails at its third ply, because the
// pawn on e4 cannot advance onto the occupied e5.
const std::string GameE4 = "[Result \"1-0\"]\n1. e4 e5 2. Nf3 1-0\n";
const std::string GameD4 = "[Result \"0-1\"]\n1. d4 d5 0-1\n";
const std::string GameC4 = "[Result \"1/2-1/2\"]\n1. c4 1/2-1/2\n";
const std::string Illegal = "[Result \"1-0\"]\n1. e4 e5 2. e5 1-0\n";

std::string Finished(const char* file, int converted, int skipped) {
  // Finished("a.pgn", 3, 1) gives "converted: 3 games. (skipped: 1)" followed by the file line,
  // the summary that ends a completed PGN conversion.
  return "converted: " + std::to_string(converted) + " games. (skipped: " + std::to_string(skipped) +
         ")\nfile: " + file + " \t\tfinished\n";
}

// The header is written as given, low byte first, and then the same two-byte move is repeated
// plies times. Damaged headers can therefore be built as they are. Record(0x8002, 2) is 2 + 4 = 6
// bytes.
std::string Record(uint16_t header, int plies) {
  std::string bytes{char(header & 0xFF), char(header >> 8)};
  for (int i = 0; i < plies; ++i) bytes += std::string("\x24\x0D", 2);
  return bytes;
}

TEST(ConvertTest, GameFileRoundTripIsByteIdentical) {
  InitNotationTests();
  ScratchFolder dir(true);
  WriteText("all.pgn", Fixtures());
  EXPECT_EQ(Output([] { CmdPgn2Game("all.pgn", "first.bin"); }), Finished("all.pgn", FixtureGames, 0));
  // Only the first 29 characters are compared, the progress line up to its first percentage.
  EXPECT_EQ(Output([] { CmdGame2Pgn("first.bin", "back.pgn"); }).substr(0, 29),
            "Converting 31 games [  0%]...");
  EXPECT_EQ(Output([] { CmdPgn2Game("back.pgn", "second.bin"); }), Finished("back.pgn", FixtureGames, 0));
  std::string first = ReadText("first.bin");
  // The size check keeps two empty files from passing as equal.
  EXPECT_GT(first.size(), 2000u);
  EXPECT_EQ(first, ReadText("second.bin"));
  ExpectStartPosition();
}

TEST(ConvertTest, GamesAlreadyInTheGameFileAreSkipped) {
  InitNotationTests();
  ScratchFolder dir(true);
  // The second copy of E4 is a duplicate; the same moves with another result are not.
  std::string sameMovesOtherResult = "[Result \"0-1\"]\n1. e4 e5 2. Nf3 0-1\n";
  // The third game repeats the first and is skipped. The fourth has the same moves with 0-1, so it
  // is kept. g.bin holds 3 headers of 2 bytes plus 3 + 2 + 3 plies of 2 bytes, 22 bytes.
  WriteText("a.pgn", GameE4 + GameD4 + GameE4 + sameMovesOtherResult);
  EXPECT_EQ(Output([] { CmdPgn2Game("a.pgn", "g.bin"); }),
            "Warning: game 3 (skipped) file: a.pgn\n" + Finished("a.pgn", 3, 1));
  std::string games = ReadText("g.bin");
  EXPECT_EQ(games.size(), 3u * 2 + (3 + 2 + 3) * 2);

  // On a second run every game is already in g.bin, including the fourth, so all four are skipped
  // and the file is unchanged.
  EXPECT_EQ(Output([] { CmdPgn2Game("a.pgn", "g.bin"); }),
            "Warning: game 1 (skipped) file: a.pgn\nWarning: game 2 (skipped) file: a.pgn\n"
            "Warning: game 3 (skipped) file: a.pgn\nWarning: game 4 (skipped) file: a.pgn\n" +
                Finished("a.pgn", 0, 4));
  EXPECT_EQ(ReadText("g.bin"), games);

  // Through a list, a file's games are known to the next file's run.
  WriteText("b.pgn", GameC4 + GameE4);
  // b.pgn is listed twice. Its first pass adds only GameC4, as GameE4 is already in g.bin, and its
  // second pass finds both games. The closing total counts the one game converted.
  WriteText("list.txt", "b.pgn\nb.pgn\n");
  EXPECT_EQ(Output([] { CmdPgnList2Game("list.txt", "g.bin"); }),
            "Warning: game 2 (skipped) file: b.pgn\n" + Finished("b.pgn", 1, 1) +
                "Warning: game 1 (skipped) file: b.pgn\nWarning: game 2 (skipped) file: b.pgn\n" +
                Finished("b.pgn", 0, 2) + "\nCONVERTED GAMES: 1\n");
}

TEST(ConvertTest, EmptyInputsGiveEmptySummaries) {
  InitNotationTests();
  ScratchFolder dir(true);
  WriteText("empty.pgn", "");
  // Blank space alone, carriage return included, reads as zero games, just as an empty file does.
  WriteText("blank.pgn", " \r\n\n\t\n");
  WriteText("empty.bin", "");
  EXPECT_EQ(Output([] { CmdPgn2Game("empty.pgn", "g.bin"); }), Finished("empty.pgn", 0, 0));
  EXPECT_EQ(Output([] { CmdPgn2Pos("blank.pgn"); }), Finished("blank.pgn", 0, 0));
  // The two readers' messages differ by one byte: game2pos prints a tab before OK.
  EXPECT_EQ(Output([] { CmdGame2Pgn("empty.bin", "out.pgn"); }),
            "Converting 0 games [  0%]...OK\nconverted: 0 games.\n");
  EXPECT_EQ(Output([] { CmdGame2Pos("empty.bin", "out.pos"); }),
            "Converting 0 games [  0%]...\tOK\nconverted: 0 games.\n");
  EXPECT_EQ(ReadText("g.bin"), "");
}

TEST(ConvertTest, ProgressShowsEachNewPercentage) {
  InitNotationTests();
  ScratchFolder dir(true);
  WriteText("three.pgn", GameE4 + GameD4 + GameC4);
  Output([] { CmdPgn2Game("three.pgn", "g.bin"); });
  // Eight backspaces erase the eight characters of "  0%]...", so each new percentage overwrites
  // the last one. After 2 of 3 games the line shows 66, not 67, so the figure is cut, not rounded.
  const std::string back(8, '\b');
  EXPECT_EQ(Output([] { CmdGame2Pgn("g.bin", "out.pgn"); }), "Converting 3 games [  0%]..." + back +
                                                                 " 33%]..." + back + " 66%]..." + back +
                                                                 "100%]...OK\n"
                                                                 "converted: 3 games.\n");
  // Games written back carry only the Result tag and coordinate moves, not the SAN they were read
  // from.
  EXPECT_EQ(ReadText("out.pgn"),
            "[Result \"1-0\"]\n1. e2e4 e7e5 2. g1f3 1-0\n[Result \"0-1\"]\n1. d2d4 d7d5 0-1\n"
            "[Result \"1/2-1/2\"]\n1. c2c4 1/2-1/2\n");
  EXPECT_EQ(Output([] { CmdGame2Pos("g.bin", "out.pos"); }), "Converting 3 games [  0%]..." + back +
                                                                 " 33%]..." + back + " 66%]..." + back +
                                                                 "100%]...\tOK\n"
                                                                 "converted: 3 games.\n");
}

TEST(ConvertTest, DamagedGameFilesAreRefusedAndNeverExtended) {
  InitNotationTests();
  ScratchFolder dir(true);
  // good is two whole records, of 2 plies and 1 ply. Each case adds damage after them or puts a
  // bad record first, and each command must name the first game it refuses.
  const std::string good = Record(0x8002, 2) + Record(0x4001, 1);
  struct Damage {
    const char* name;
    std::string bytes;
    int readersBadGame;   // game2pgn/game2pos: 0 when they read the file
    int appendBadGame;    // pgn2game
  } cases[] = {
      {"cut-off record", good + Record(0x8003, 3).substr(0, 5), 3, 3},
      {"stray byte at the end", good + "x", 0, 3},
      {"result bits 00", good + Record(0x0002, 2), 3, 3},
      {"1024 plies", good + Record(0x8000 | 1024, 1024), 3, 3},
      {"first record bad", Record(0x0001, 1) + good, 1, 1},
  };
  WriteText("new.pgn", GameC4);
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText("bad.bin", c.bytes);
    // out.pgn is removed each round, so output left by an earlier case cannot satisfy the empty
    // check below.
    std::remove("out.pgn");
    std::string expected = "Game file corrupted! (error on game: " + std::to_string(c.appendBadGame) + ")";
    EXPECT_EQ(Output([] { CmdPgn2Game("new.pgn", "bad.bin"); }), expected);
    WriteText("list.txt", "new.pgn\nnew.pgn\n");
    EXPECT_EQ(Output([] { CmdPgnList2Game("list.txt", "bad.bin"); }), expected);
    // Appending checks the existing game file first, and a refused file keeps its bytes exactly.
    EXPECT_EQ(ReadText("bad.bin"), c.bytes);
    if (c.readersBadGame) {
      expected = "Game file corrupted! (error on game: " + std::to_string(c.readersBadGame) + ")";
      EXPECT_EQ(Output([] { CmdGame2Pgn("bad.bin", "out.pgn"); }), expected);
      EXPECT_EQ(Output([] { CmdGame2Pos("bad.bin", "out.pos"); }), expected);
      EXPECT_EQ(ReadText("out.pgn"), "");
    } else {
      // A stray byte is refused only when appending. The readers convert the two whole games and
      // report no error.
      EXPECT_EQ(Output([] { CmdGame2Pgn("bad.bin", "out.pgn"); }),
                "Converting 2 games [  0%]...\b\b\b\b\b\b\b\b 50%]...\b\b\b\b\b\b\b\b100%]...OK\n"
                "converted: 2 games.\n");
    }
    ExpectStartPosition();
  }
}

TEST(ConvertTest, AnErrorEndsTheConversionAndKeepsWhatWasDone) {
  InitNotationTests();
  ScratchFolder dir(true);
  // The first game converts, the second fails at its third ply, and the third is never reached.
  // g.bin keeps only GameE4's 2 + 3 * 2 = 8 bytes.
  WriteText("bad.pgn", GameE4 + Illegal + GameD4);
  WriteText("good.pgn", GameC4);
  std::string shown = Output([] { CmdPgn2Game("bad.pgn", "g.bin"); });
  const std::string tail =
      "move: e5, plyNo:3\nconverted: 1 games. (skipped: 0)\nERROR: MOVE NOT LEGAL 1 file: bad.pgn\n";
  ASSERT_GE(shown.size(), tail.size());
  EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail);
  EXPECT_EQ(ReadText("g.bin").size(), 8u);
  ExpectStartPosition();

  // A list stops at the bad file: the next one is not converted, no total.
  WriteText("list.txt", "bad.pgn\ngood.pgn\n");
  // The list halts at bad.pgn, so good.pgn is never named, no total is printed, and h.bin holds
  // the same 8 bytes.
  shown = Output([] { CmdPgnList2Game("list.txt", "h.bin"); });
  EXPECT_EQ(shown.find("good.pgn"), std::string::npos);
  EXPECT_EQ(shown.find("CONVERTED GAMES"), std::string::npos);
  EXPECT_EQ(ReadText("h.bin").size(), 8u);

  shown = Output([] { CmdPgn2Pos("bad.pgn"); });
  // pgn2pos also stops at the error but keeps the position lines it wrote for the game before it.
  EXPECT_NE(shown.find("ERROR: MOVE NOT LEGAL 1 file: bad.pgn\n"), std::string::npos);
  int lines = 0;
  for (int d = 0; d < 16; ++d) {
    char name[8];
    std::snprintf(name, sizeof name, "%X.pos", d);
    for (char c : ReadText(name)) lines += c == '\n';
  }
  EXPECT_EQ(lines, 3);   // the first game's three positions
  ExpectStartPosition();
}

TEST(ConvertTest, ListFileNamesOneFilePerLine) {
  InitNotationTests();
  ScratchFolder dir(true);
  WriteText("a.pgn", GameE4);
  WriteText("b.pgn", GameD4 + GameC4);
  // A CRLF line still names a.pgn, and an empty line is tried as an empty name. The 300-character
  // name is reported cut to 254, and the last line needs no line break. Failed names do not stop
  // the list, so the total is 1 + 2 = 3.
  WriteText("list.txt", "a.pgn\r\n\nmissing.pgn\n" + std::string(300, 'n') + "\nb.pgn");
  EXPECT_EQ(Output([] { CmdPgnList2Game("list.txt", "g.bin"); }),
            Finished("a.pgn", 1, 0) +
                "Cannot open PGN input file: ''\nCannot open PGN input file: 'missing.pgn'\n" +
                "Cannot open PGN input file: '" + std::string(254, 'n') + "'\n" + Finished("b.pgn", 2, 0) +
                "\nCONVERTED GAMES: 3\n");
}

TEST(ConvertTest, FilesThatCannotBeOpenedOrWrittenAreReported) {
  InitNotationTests();
  ScratchFolder dir(true);
  WriteText("a.pgn", GameE4 + GameD4);
  Output([] { CmdPgn2Game("a.pgn", "g.bin"); });
  // A folder where a file is expected makes opening or creating that file fail, with each
  // command's own message.
  mkdir("folder", 0755);
  struct Case {
    std::function<void()> command;
    std::string expected;
  } cases[] = {
      {[] { CmdPgn2Pos("missing.pgn"); }, "Cannot open PGN input file: 'missing.pgn'\n"},
      {[] { CmdPgn2Pos("folder"); }, "Cannot open PGN input file: 'folder'\n"},
      {[] { CmdPgn2Game("missing.pgn", "g.bin"); }, "Cannot open PGN input file: 'missing.pgn'\n"},
      {[] { CmdPgn2Game("a.pgn", "folder"); }, "Cannot create GAME output file: 'folder'\n"},
      {[] { CmdPgnList2Game("missing.txt", "g.bin"); }, "Cannot open PGN input file: 'missing.txt'\n"},
      {[] { CmdGame2Pgn("missing.bin", "o.pgn"); }, "Cannot open GAME input file: 'missing.bin'\n"},
      {[] { CmdGame2Pgn("g.bin", "folder"); }, "Cannot create PGN output file: 'folder'\n"},
      {[] { CmdGame2Pos("missing.bin", "o.pos"); }, "Cannot open GAME input file: 'missing.bin'\n"},
      {[] { CmdGame2Pos("g.bin", "folder"); }, "Cannot create DB output file: 'folder'\n"},
      {[] { CmdGame2Pgn("g.bin", "/dev/full"); },
       "Converting 2 games [  0%]...\b\b\b\b\b\b\b\b 50%]...\b\b\b\b\b\b\b\b100%]..."
       "Cannot write PGN output file: '/dev/full'\nconverted: 0 games.\n"},
      {[] { CmdGame2Pos("g.bin", "/dev/full"); },
       "Converting 2 games [  0%]...\b\b\b\b\b\b\b\b 50%]...\b\b\b\b\b\b\b\b100%]..."
       "Cannot write DB output file: '/dev/full'\nconverted: 0 games.\n"},
  };
  // /dev/full opens but fails every write. The progress still runs to 100%, and the count reports
  // 0 games converted.
  for (const Case& c : cases) EXPECT_EQ(Output(c.command), c.expected);

  // A folder named 3.pos blocks one of the sixteen files. pgn2pos reports it and 0.pos is left
  // with no lines.
  mkdir("3.pos", 0755);
  EXPECT_EQ(Output([] { CmdPgn2Pos("a.pgn"); }), "Cannot create POS output file: '3.pos'\n");
  EXPECT_EQ(ReadText("0.pos"), "");
  ExpectStartPosition();
}

// Position lines of a collection, gathered from the sixteen files.
std::vector<std::string> PositionLines() {
  std::vector<std::string> lines;
  for (int d = 0; d < 16; ++d) {
    char name[8];
    std::snprintf(name, sizeof name, "%X.pos", d);
    std::istringstream in(ReadText(name));
    for (std::string line; std::getline(in, line);) {
      // Every line in file d must begin with the hex digit d, so a line's file follows from its
      // first character.
      EXPECT_EQ(line[0], "0123456789ABCDEF"[d]) << line;
      lines.push_back(line);
    }
  }
  return lines;
}

TEST(ConvertTest, PositionLinesCarryTheEnginesKeysAndFens) {
  InitNotationTests();
  ScratchFolder dir(true);
  ReadFen(StartFen);
  RandomGames random(2024);
  std::vector<std::vector<Move>> games(12);
  std::string pgn = "[Result \"1-0\"]\n1. e4 1-0\n";   // one ply: one line
  for (auto& moves : games) pgn += random.Game(40 + int(random.Next() % 120), &moves);
  WriteText("r.pgn", pgn);
  Output([] { CmdPgn2Pos("r.pgn"); });
  std::vector<std::string> lines = PositionLines();

  // Replay every game: each of its first 64 positions is a line with the
  // engine's key, WriteFen's text and the ply (the result letter aside).
  std::multiset<std::string> wanted, found;
  // A wanted line is the hex key, the FEN and the ply, joined by tabs. Multisets keep repeats,
  // since for example the start position is every game's ply 1.
  auto addWanted = [&](size_t ply) {
    char fen[96], hex[17] = {};
    WriteFen(fen);
    FormatHashKey(hex, pos.key);
    wanted.insert(std::string(hex) + "\t" + fen + "\t" + std::to_string(ply));
  };
  ReadFen(StartFen);
  // This is the one-ply game's only line: the start position at ply 1.
  addWanted(1);
  for (auto& moves : games) {
    UndoInfo undo[MaxGamePlies];
    size_t count = std::min<size_t>(moves.size(), 64);
    // Each position is recorded before its move, so a game's lines cover plies 1 to min(moves,
    // 64). The moves are then taken back in reverse, so the next game starts from the start
    // position.
    for (size_t i = 0; i < count; ++i) {
      addWanted(i + 1);
      FillUndo(undo[i]);
      MakeMove(moves[i], undo[i]);
    }
    for (size_t i = count; i-- > 0;) UnmakeMove(moves[i], undo[i]);
  }
  for (const std::string& l : lines) {
    // A file line is key, FEN, result letter and ply, and the letter is cut out before comparing.
    // For key K, FEN F, letter W and ply 7, the line "K<tab>F<tab>W<tab>7" becomes
    // "K<tab>F<tab>7".
    size_t tab = l.rfind('\t');
    ASSERT_EQ(l[tab - 2], '\t');
    EXPECT_NE(std::string("WBD").find(l[tab - 1]), std::string::npos);
    found.insert(l.substr(0, tab - 1) + l.substr(tab + 1));
  }
  EXPECT_EQ(found, wanted);
  EXPECT_GT(lines.size(), 300u);

  // game2pos writes the same lines in game order into one file, appending.
  Output([] { CmdPgn2Game("r.pgn", "r.bin"); });
  // game2pos appends, so two runs must give every pgn2pos line exactly twice, compared without
  // regard to order.
  Output([] { CmdGame2Pos("r.bin", "all.pos"); });
  Output([] { CmdGame2Pos("r.bin", "all.pos"); });
  std::string all = ReadText("all.pos");
  std::multiset<std::string> appended;
  std::istringstream in(all);
  for (std::string l; std::getline(in, l);) appended.insert(l);
  std::multiset<std::string> twice(lines.begin(), lines.end());
  twice.insert(lines.begin(), lines.end());
  EXPECT_EQ(appended, twice);

  // pgn2pos empties its files first.
  Output([] { CmdPgn2Pos("r.pgn"); });
  // A third pgn2pos run leaves the same number of lines, not twice as many.
  EXPECT_EQ(PositionLines().size(), lines.size());
  ExpectStartPosition();
}

TEST(ConvertTest, GameFileWithIllegalMovesIsNotPlayed) {
  InitNotationTests();
  ScratchFolder dir(true);
  // e2e4, then a "move" from an empty square.
  WriteText("odd.bin", Record(0x8001, 1) + std::string("\x02\x80\x24\x0D\x00\x00", 6));
  // The second game fails at 50%, so only the first is counted.
  EXPECT_EQ(Output([] { CmdGame2Pos("odd.bin", "odd.pos"); }),
            "Converting 2 games [  0%]...\b\b\b\b\b\b\b\b 50%]...ERROR: MOVE NOT LEGAL 1\n"
            "converted: 1 games.\n");
  // The first line break is the last byte, so the file holds one line only.
  EXPECT_EQ(ReadText("odd.pos").find('\n'), ReadText("odd.pos").size() - 1);   // one line
  ExpectStartPosition();
}

}   // namespace
