// The conversion commands between PGN files, game files and position files.
// Each runs to completion, prints its own progress and summary, and leaves
// the engine at the start position.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "notation/gamereader.h"
#include "notation/notation.h"
#include "system/system.h"

namespace {

InputFile pgnInput;
InputFile listInput;
InputFile gameInput;
OutputFile posOutputs[16];
OutputFile gameOutput;
OutputFile textOutput;
GameRecord record;

// Trailing whitespace counts as the end of the input.
bool MoreInput(InputFile& in) {
  SkipSpace(in);
  PeekChar(in);
  return InputGood(in);
}

void CheckRead(const InputFile& in) {
  if (in.readError) throw ConversionError{"Cannot read the input file"};
}

void WarnSkipped(int number, const char* pgnFile) {
  ToolWarning("Warning: game %d (skipped) file: %s\n", number, pgnFile);
}

void ReportPgnDone(const char* pgnFile, int converted, int skipped) {
  std::printf("converted: %d games. (skipped: %d)\n", converted, skipped);
  std::printf("file: %s \t\tfinished\n", pgnFile);
  engineLog << "<<< OK:\t" << pgnFile << "\t>>>\n";
  engineLog.flush();
}

void LogPgnError(const char* message, int converted, int skipped) {
  engineLog << "converted: " << converted << "\tskipped: " << skipped << '\n';
  engineLog << "ERROR: " << message << '\n';
  engineLog.flush();
}

void ReportPgnError(const char* message, const char* pgnFile, int converted, int skipped) {
  std::printf("converted: %d games. (skipped: %d)\n", converted, skipped);
  ToolError("ERROR: %s file: %s\n", message, pgnFile);
  LogPgnError(message, converted, skipped);
}

// An output file that could not be written: never a success line.
void ReportPgnWriteFailure(const char* kind, const char* name, int converted, int skipped) {
  std::printf("converted: %d games. (skipped: %d)\n", converted, skipped);
  ToolError("Cannot write %s output file: '%s'\n", kind, name);
  char message[64];
  std::snprintf(message, sizeof message, "Cannot write %s output file", kind);
  LogPgnError(message, converted, skipped);
}

// The sixteen files are written as "X.pos.tmp" and renamed over "X.pos"
// when the command ends, so a killed run leaves the old files whole.
char posTemps[16][16];

void ClosePosOutputs(int count, bool commit, char names[16][8]) {
  for (int d = 0; d < count; ++d) {
    CloseOutput(posOutputs[d]);
    if (!commit) std::remove(posTemps[d]);
    else if (!RenameOver(posTemps[d], names[d]))
      ToolError("Cannot replace file: %s (%s)\n", names[d], std::strerror(errno));
  }
}

// Opens the sixteen position files 0.pos to F.pos as temporaries; on a
// failure says which and closes those already open.
bool OpenPosOutputs(char names[16][8]) {
  for (int d = 0; d < 16; ++d) {
    std::snprintf(names[d], sizeof names[d], "%X.pos", d);
    TempFileName(names[d], posTemps[d], sizeof posTemps[d]);
    if (!Creatable(names[d]) || !OpenOutput(posOutputs[d], posTemps[d], false)) {
      ToolError("Cannot create POS output file: '%s'\n", names[d]);
      ClosePosOutputs(d, false, names);
      return false;
    }
  }
  return true;
}

// The sixteen position files move forward together: they are flushed at the
// same game boundary, and a failed write cuts them all back to the last one,
// so they always hold the lines of the same whole games.
int64_t posSafeSize[16];
int posSafeGames = 0;

void StartPosOutputs() {
  for (int d = 0; d < 16; ++d) posSafeSize[d] = posOutputs[d].committed;
  posSafeGames = 0;
}

// Returns the name of a file that could not be written, or nullptr.
const char* FlushPosOutputs(int games, char names[16][8]) {
  const char* failed = nullptr;
  for (int d = 0; d < 16; ++d)
    if (!FlushOutput(posOutputs[d]) && !failed) failed = names[d];
  for (int d = 0; d < 16; ++d) {
    if (failed) CutOutputBack(posOutputs[d], posSafeSize[d]);
    else posSafeSize[d] = posOutputs[d].committed;
  }
  if (!failed) posSafeGames = games;
  return failed;
}

// Flushes all files when one of them has no room left for a whole game.
const char* MakeRoomForGame(int games, char names[16][8]) {
  constexpr int GameRoom = 64 * 128;
  for (int d = 0; d < 16; ++d)
    if (posOutputs[d].used + GameRoom > OutputBufferSize) return FlushPosOutputs(games, names);
  return nullptr;
}

// pgn2game for one PGN file; `total` counts the games appended by the whole
// command. False when the command must end (an error in the file, a damaged
// game file, a failed write).
bool RunPgn2Game(const char* pgnFile, const char* gameFile, int& total) {
  if (!OpenInput(pgnInput, pgnFile)) {
    ToolError("Cannot open PGN input file: '%s'\n", pgnFile);
    return true;
  }
  int badGame = 0;
  GameFileState state = OpenGameFileForAppend(gameOutput, gameFile, badGame);
  if (state != GameFileState::Ready) {
    CloseInput(pgnInput);
    if (state == GameFileState::CannotOpen) {
      ToolError("Cannot create GAME output file: '%s'\n", gameFile);
      return true;
    }
    ToolError("Game file corrupted! (error on game: %d)", badGame);
    return false;
  }
  ReadFen(StartFen);
  int converted = 0, skipped = 0;
  bool written = true;
  try {
    while (written && MoreInput(pgnInput)) {
      if (ReadPgnGame(record, pgnInput) && !GameRecordExists(record, gameOutput)) {
        // One write per game: a killed run keeps every game converted so far.
        AppendGameRecord(record, gameOutput);
        written = FlushOutput(gameOutput);
        if (written) ++converted, ++total;
      } else {
        WarnSkipped(converted + ++skipped, pgnFile);
      }
    }
    CheckRead(pgnInput);
  } catch (const ConversionError& error) {
    CloseGameFile(gameOutput);
    CloseInput(pgnInput);
    ReportPgnError(error.message, pgnFile, converted, skipped);
    ReadFen(StartFen);
    return false;
  }
  written = CloseGameFile(gameOutput) && written;
  CloseInput(pgnInput);
  if (!written) {
    ReportPgnWriteFailure("GAME", gameFile, converted, skipped);
    return false;
  }
  ReportPgnDone(pgnFile, converted, skipped);
  return true;
}

void ShowProgress(int done, int total, int& shown) {
  int percent = int(int64_t(done) * 100 / total);
  if (percent > shown) {
    std::printf("\b\b\b\b\b\b\b\b%3d%%]...", percent);
    shown = percent;
  }
}

// Opens and checks the game file of game2pgn and game2pos; returns the number
// of games or -1 after printing why not.
int OpenGameInput(const char* gameFile, const char* outFile, const char* createMessage) {
  if (!OpenInput(gameInput, gameFile)) {
    ToolError("Cannot open GAME input file: '%s'\n", gameFile);
    return -1;
  }
  if (!OpenOutput(textOutput, outFile, true)) {
    ToolError(createMessage, outFile);
    CloseInput(gameInput);
    return -1;
  }
  int games = CountGameRecords(gameInput);
  if (games < 0) {
    ToolError("Game file corrupted! (error on game: %d)", -games);
    CloseInput(gameInput);
    CloseOutput(textOutput);
    return -1;
  }
  InputSeek(gameInput, 0);
  return games;
}

// The end of game2pgn and game2pos after the last game or an error.
void FinishGameOutput(const char* kind, const char* outFile, const char* okText, int done,
                      const char* error) {
  if (!error && gameInput.readError) error = "Cannot read the input file";
  CloseInput(gameInput);
  bool written = CloseOutput(textOutput);
  if (error) {
    ToolError("ERROR: %s\n", error);
  } else if (!written) {
    ToolError("Cannot write %s output file: '%s'\n", kind, outFile);
  } else {
    std::printf("%s", okText);
  }
  std::printf("converted: %d games.\n", written ? done : int(textOutput.unitsWritten));
}

}   // namespace

void CmdPgn2Pos(const char* pgnFile) {
  if (!OpenInput(pgnInput, pgnFile)) {
    ToolError("Cannot open PGN input file: '%s'\n", pgnFile);
    return;
  }
  char names[16][8];
  if (!OpenPosOutputs(names)) {
    CloseInput(pgnInput);
    return;
  }
  ReadFen(StartFen);
  StartPosOutputs();
  int converted = 0, skipped = 0;
  const char* failed = nullptr;
  try {
    while (!failed && MoreInput(pgnInput)) {
      if (ReadPgnGame(record, pgnInput)) {
        failed = MakeRoomForGame(converted, names);
        if (failed) break;
        WriteGamePositionsSplit(record, posOutputs, MaxPositionPlies);
        ++converted;
      } else {
        WarnSkipped(converted + ++skipped, pgnFile);
      }
    }
    CheckRead(pgnInput);
  } catch (const ConversionError& error) {
    const char* unwritten = FlushPosOutputs(converted, names);
    ClosePosOutputs(16, true, names);
    CloseInput(pgnInput);
    if (unwritten) ToolError("Cannot write POS output file: '%s'\n", unwritten);
    ReportPgnError(error.message, pgnFile, posSafeGames, skipped);
    ReadFen(StartFen);
    return;
  }
  if (!failed) failed = FlushPosOutputs(converted, names);
  ClosePosOutputs(16, true, names);
  CloseInput(pgnInput);
  if (failed) {
    ReportPgnWriteFailure("POS", failed, posSafeGames, skipped);
    return;
  }
  ReportPgnDone(pgnFile, converted, skipped);
}

void CmdPgn2Game(const char* pgnFile, const char* gameFile) {
  int total = 0;
  RunPgn2Game(pgnFile, gameFile, total);
  ClearGameIndex();
}

namespace {

// Converts the PGN files a list names (one a line) into a game file, one
// file at a time with `convert`, which adds to the total and says whether
// to go on; the prompt's and the one-shot commands share the walk.
template <typename Convert> void ConvertListedFiles(const char* listFile, Convert convert) {
  if (!OpenInput(listInput, listFile)) {
    ToolError("Cannot open PGN input file: '%s'\n", listFile);
    return;
  }
  int total = 0;
  char name[255];
  bool goOn = true;
  while (goOn && PeekChar(listInput) >= 0) {
    if (ReadLine(listInput, name, 254) < 0) {
      // A name too long to be a file name: try what fits, go on with the list.
      listInput.failed = false;
      for (int c = GetChar(listInput); c >= 0 && c != '\n'; c = GetChar(listInput)) {
      }
    }
    size_t length = std::strlen(name);
    if (length && name[length - 1] == '\r') name[length - 1] = 0;
    goOn = convert(name, total);
  }
  bool readFailed = listInput.readError;
  CloseInput(listInput);
  ClearGameIndex();
  if (!goOn) return;
  if (readFailed) ToolError("Cannot read PGN input file: '%s'\n", listFile);
  std::printf("\nCONVERTED GAMES: %d\n", total);
}

}   // namespace

void CmdPgnList2Game(const char* listFile, const char* gameFile) {
  ConvertListedFiles(listFile,
                     [&](const char* name, int& total) { return RunPgn2Game(name, gameFile, total); });
}

void CmdGame2Pgn(const char* gameFile, const char* pgnFile) {
  int games = OpenGameInput(gameFile, pgnFile, "Cannot create PGN output file: '%s'\n");
  if (games < 0) return;
  std::printf("Converting %d games [  0%%]...", games);
  int done = 0, shown = 0;
  const char* error = nullptr;
  try {
    while (!textOutput.writeError && ReadGameRecord(record, gameInput)) {
      WritePgnGame(record, textOutput);
      ShowProgress(++done, games, shown);
    }
  } catch (const ConversionError& e) {
    error = e.message;
  }
  FinishGameOutput("PGN", pgnFile, "OK\n", done, error);
}

void CmdGame2Pos(const char* gameFile, const char* posFile) {
  int games = OpenGameInput(gameFile, posFile, "Cannot create DB output file: '%s'\n");
  if (games < 0) return;
  std::printf("Converting %d games [  0%%]...", games);
  ReadFen(StartFen);
  int done = 0, shown = 0;
  const char* error = nullptr;
  try {
    while (!textOutput.writeError && ReadGameRecord(record, gameInput)) {
      int plies = PlyCount(record) < MaxPositionPlies ? PlyCount(record) : MaxPositionPlies;
      CheckGameMoves(record, plies);
      WriteGamePositions(record, textOutput, MaxPositionPlies);
      ShowProgress(++done, games, shown);
    }
  } catch (const ConversionError& e) {
    error = e.message;
    ReadFen(StartFen);
  }
  FinishGameOutput("DB", posFile, "\tOK\n", done, error);
}

// ---------------------------------------------------------------- through the game reader

namespace {

// Positions of each game into the sixteen files, flushed together.
class PositionWriter : public GameVisitor {
 public:
  explicit PositionWriter(char (*fileNames)[8]) : names(fileNames) {}
  bool Game(const GameRecord& game, const GameTags&, const GamePlace&, int plies, int sides, SkipReason&,
            bool& stop) override {
    failed = MakeRoomForGame(written, names);
    if (failed) {
      stop = true;
      return false;
    }
    WriteGamePositionsSplit(game, posOutputs, plies, sides);
    ++written;
    return true;
  }
  char (*names)[8];
  const char* failed = nullptr;
  int written = 0;
};

// Games appended to the game file, one write each, none twice.
class GameAppender : public GameVisitor {
 public:
  bool Game(const GameRecord& game, const GameTags&, const GamePlace&, int, int, SkipReason& why,
            bool& stop) override {
    if (GameRecordExists(game, gameOutput)) {
      why = SkipReason::Duplicate;
      return false;
    }
    AppendGameRecord(game, gameOutput);
    if (!FlushOutput(gameOutput)) {
      stop = true;
      return false;
    }
    return true;
  }
};

bool OpenReader(GameReader& reader, const char* pgnFile) {
  char error[256];
  if (reader.Open(pgnFile, error)) return true;
  ToolError("Cannot open PGN input file: '%s'\n", pgnFile);
  ToolError("(%s)\n", error);
  return false;
}

// The games skipped, without the one that stopped a strict reader (it is
// named in the error line, as at the prompt).
int SkippedCount(const GameReader& reader, ReadOutcome outcome) {
  const ReaderCounts& c = reader.Counts();
  return int(c.Skipped() - (outcome == ReadOutcome::Stopped && *reader.StopMessage() ? 1 : 0));
}

// Named as the reader names the source (a share of a file by its collection).
void ReportReaderEnd(GameReader& reader, ReadOutcome outcome, int converted) {
  const int skipped = SkippedCount(reader, outcome);
  if (outcome == ReadOutcome::Done) {
    ReportPgnDone(reader.Name(), converted, skipped);
  } else {
    ReportPgnError(reader.StopMessage(), reader.Name(), converted, skipped);
  }
  reader.PrintSummary(stdout);
}

// pgn2game of one file through the reader; false when the command must end.
bool ReadPgnIntoGames(const char* pgnFile, const char* gameFile, const ReaderOptions& options, int& total) {
  GameReader reader(options);
  if (!OpenReader(reader, pgnFile)) return true;
  int badGame = 0;
  GameFileState state = OpenGameFileForAppend(gameOutput, gameFile, badGame);
  if (state != GameFileState::Ready) {
    if (state == GameFileState::CannotOpen) {
      ToolError("Cannot create GAME output file: '%s'\n", gameFile);
      return true;
    }
    ToolError("Game file corrupted! (error on game: %d)", badGame);
    return false;
  }
  GameAppender appender;
  ReadOutcome outcome = reader.Run(appender);
  const int converted = int(reader.Counts().converted);
  total += converted;
  const bool written = CloseGameFile(gameOutput) && !gameOutput.writeError;
  if (!written) {
    ReportPgnWriteFailure("GAME", gameFile, converted, SkippedCount(reader, outcome));
    return false;
  }
  ReportReaderEnd(reader, outcome, converted);
  return outcome == ReadOutcome::Done;
}

}   // namespace

void ConvertPgnToPositions(const char* pgnFile, const ReaderOptions& options) {
  GameReader reader(options);
  if (!OpenReader(reader, pgnFile)) return;
  char names[16][8];
  if (!OpenPosOutputs(names)) return;
  StartPosOutputs();
  PositionWriter writer(names);
  ReadOutcome outcome = reader.Run(writer);
  const char* failed = writer.failed;
  if (!failed) failed = FlushPosOutputs(writer.written, names);
  ClosePosOutputs(16, true, names);
  if (failed) {
    ReportPgnWriteFailure("POS", failed, posSafeGames, SkippedCount(reader, outcome));
    return;
  }
  ReportReaderEnd(reader, outcome, writer.written);
}

void ConvertPgnToGames(const char* pgnFile, const char* gameFile, const ReaderOptions& options) {
  int total = 0;
  ReadPgnIntoGames(pgnFile, gameFile, options, total);
  ClearGameIndex();
}

void ConvertPgnListToGames(const char* listFile, const char* gameFile, const ReaderOptions& options) {
  ConvertListedFiles(listFile, [&](const char* name, int& total) {
    return ReadPgnIntoGames(name, gameFile, options, total);
  });
}
