// The reader of game collections for the one-shot commands and the book
// builder: a source of PGN bytes (a file, "-" for standard input, a pipe;
// plain or gzip, bzip2, xz, zstd, zip, decompressed as it is read) parsed one
// game at a time. Each game comes with its tags and its place in the file;
// the reader's filters and a visitor decide what is kept, and a game not
// wanted is skipped without parsing its moves. Every game read is counted,
// and every game skipped is named once, with its reason, on stderr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "notation/notation.h"

// ---------------------------------------------------------------- options

// Lichess's classes of the estimated time, base + 40 x increment.
enum class SpeedClass : uint8_t { UltraBullet, Bullet, Blitz, Rapid, Classical, Correspondence, Count };
constexpr unsigned SpeedBit(SpeedClass s) { return 1u << unsigned(s); }
constexpr int MaxPositionPlies = 64;   // positions per game kept for the book

struct ReaderOptions {
  bool keepGoing = false;          // --keep-going: a bad game is skipped, not the end
  int minElo = 0;                  // --min-elo N: both players rated N or more
  unsigned speeds = 0;             // --speed LIST: SpeedBit mask, 0 for every game
  char player[128] = "";           // --player NAME: games of NAME (case ignored)
  int color = 0;                   // --color white|black: 1 white, 2 black, 0 both
  int maxPly = MaxPositionPlies;   // --max-ply N: positions per game, 1 to 64
  bool dedupe = false;             // --dedupe: the same game (players, date, moves) once
  int dedupeMegabytes = 256;       // --dedupe-memory MB: the bound of the set of games seen
  char dedupeFile[256] = "";       // --dedupe-file PATH: the set read before, saved after (implies --dedupe)
  bool progress = true;            // --no-progress: no progress line on stderr
  char label[256] = "";            // --label NAME: the file name shown in messages
  // Set by the binary build for each batch of a file, not on the command line:
  int64_t lineOffset = 0;    // lines before the input
  int64_t gameOffset = 0;    // games before the input
  bool gameNumbers = true;   // false in a share of a file: the games before it are not counted
};

// Takes the reader's options out of a one-shot command's words (in place;
// `count` becomes the number left) and fills `options`. False on a bad
// option or value, with the reason in `error` (room for 256 characters).
bool ParseReaderOptions(int& count, char** words, ReaderOptions& options, char* error);
// The options' lines for "zelmot help COMMAND".
void PrintReaderOptionsHelp(FILE* out);
// "blitz", "classical", ...; nullptr for Count.
const char* SpeedName(SpeedClass s);
// The class of a TimeControl tag's value; Count when unknown ("?", empty).
SpeedClass SpeedOfTimeControl(const char* value);

// ---------------------------------------------------------------- compression

// Bytes of a file's start that tell its compression.
constexpr size_t CompressionHeadBytes = 6;
// "gzip", "bzip2", "xz", "lzma", "zstd" or "zip" when the first bytes are
// those of a format the reader undoes; nullptr otherwise (plain text).
const char* CompressionOf(const unsigned char* head, size_t size);
// The compression of a regular file, "plain" for none; nullptr with the
// reason in `error` (room for 256 characters) when it cannot be read.
const char* FileCompression(const char* path, char* error);

// ---------------------------------------------------------------- games

// Why a game was not converted. The first group stops a strict reader (the
// prompt's errors); the others are skipped in every mode.
enum class SkipReason : uint8_t {
  NoResultTag,      // no [Result] tag
  BadResultTag,     // a Result that is not 1-0, 0-1, 1/2-1/2 or *
  IllegalMove,      // a move the position does not allow
  TagLineTooLong,   // a tag line of more than 510 characters
  ResultMismatch,   // the movetext ends with another result than the tag's
  Unfinished,       // result "*"
  NotAMove,         // a token that is no move, no number, no result
  NullMove,         // "--", "Z0", "0000", "@@@@"
  NoMoves,          // a result with no move before it
  SetUp,            // [SetUp "1"] or [FEN]: not from the normal start
  Variant,          // [Variant] other than standard chess
  TooLong,          // more than 1023 plies
  Unclosed,         // a comment or variation still open at the next game's start or the end
  Duplicate,        // already in the game file (pgn2game)
  Count
};
constexpr bool StopsStrictReader(SkipReason r) { return r <= SkipReason::TagLineTooLong; }
const char* SkipReasonName(SkipReason r);   // short words for the summary

enum class FilterReason : uint8_t { Rating, Speed, Player, Duplicate, Count };
const char* FilterName(FilterReason f);   // "--min-elo", ...

// The tags the reader keeps (values cut at 127 characters).
struct GameTags {
  char white[128], black[128], site[128], date[32], event[128];
  char timeControl[32], variant[64], fen[128];
  int whiteElo, blackElo;   // 0 when absent or not a number
  bool setUp;               // [SetUp "1"] or a [FEN] tag
  GameResult result;        // of the Result tag
};

// Where a game is: the name shown, its number in the input (from 1; 0 when
// not known, in a share of a file) and the line of its first tag (or of its
// first move), counted from 1.
struct GamePlace {
  const char* file;
  int64_t number;
  int64_t line;
};

// What a reader did with its games.
struct ReaderCounts {
  int64_t read = 0;        // games met
  int64_t converted = 0;   // games handed to the visitor's Game and kept
  int64_t skipped[int(SkipReason::Count)] = {};
  int64_t filtered[int(FilterReason::Count)] = {};
  int64_t bytesIn = 0;       // bytes of the source as stored (compressed)
  int64_t bytesTotal = -1;   // size of the source, -1 when unknown (a pipe)
  int64_t Skipped() const;
  int64_t Filtered() const;
};

// Prints counts as GameReader::PrintSummary does (the counts of several
// readers added up, as the binary build's workers have).
void PrintReaderCounts(FILE* out, const ReaderCounts& counts);

// The reader asks the visitor about each game; a game the visitor does not
// want at its tags is skipped without reading its moves.
class GameVisitor {
 public:
  virtual ~GameVisitor() = default;
  // After the reader's own filters passed; false filters the game out
  // (counted under `why`) and skips its moves.
  virtual bool WantGame(const GameTags&, const GamePlace&, FilterReason& why) {
    (void)why;
    return true;
  }
  // A usable game, its moves legal from the start position, which is the
  // global position when this is called. `plies` is the number of plies
  // whose positions are wanted (ReaderOptions::maxPly or fewer), `sides` the
  // sides whose positions are wanted (1 white, 2 black, 3 both). Return
  // false when the game is refused (skipped with the reason set in `why`),
  // or set `stop` to end the reading (a failed write).
  virtual bool Game(const GameRecord& record, const GameTags& tags, const GamePlace& place, int plies,
                    int sides, SkipReason& why, bool& stop) = 0;
  // A game skipped, with its reason in words (as in the reader's message).
  virtual void Skipped(const GameTags&, const GamePlace&, SkipReason, const char* detail) { (void)detail; }
};

enum class ReadOutcome {
  Done,        // the whole input was read
  Stopped,     // a strict reader met a bad game, or the visitor stopped
  ReadError,   // the source could not be read (a damaged compressed stream)
  Failed,      // the --dedupe set could not be made, read or saved
};

// One collection, read through once.
class GameReader {
 public:
  explicit GameReader(const ReaderOptions& options);
  ~GameReader();
  GameReader(const GameReader&) = delete;
  GameReader& operator=(const GameReader&) = delete;

  // Opens a file, "-" (standard input), a pipe or /dev/fd/N; the
  // compression is recognised by the first bytes. False with the reason in
  // `error` (room for 256 characters).
  bool Open(const char* path, char* error);
  // Reads PGN from a block of memory (tests and fuzzing), compressed or not.
  bool OpenMemory(const void* bytes, size_t size, char* error);
  // Reads plain PGN text from memory as it is (the batches of the binary
  // build: no format to detect, nothing to decompress).
  bool OpenText(const char* text, size_t size);
  // Reads every game; the position is the start position before and after.
  ReadOutcome Run(GameVisitor& visitor);
  void Close();
  // The source's bytes as they are, decompressed, for a caller that cuts
  // the collection itself (the binary build hands batches of games to its
  // workers, each with a reader of its own). Returns how many arrived.
  int ReadRaw(void* out, int count);
  bool RawFailed() const;   // a read or decompression failed

  const ReaderCounts& Counts() const { return counts; }
  // The name its messages give the source: --label, "standard input" for
  // "-", else the path.
  const char* Name() const;
  // The message of the game that stopped a strict reader ("MOVE NOT LEGAL
  // 1", "Result Error 2", ... as at the prompt), or of a read error.
  const char* StopMessage() const { return stopMessage; }
  // Prints the counts: "games read: N, converted: N, skipped: N, filtered
  // out: N" and one line per reason and filter met, on `out`.
  void PrintSummary(FILE* out) const;
  // Games skipped are reported on stderr and in the log; off for callers
  // that report themselves.
  void SetReportSkips(bool on) { reportSkips = on; }

  struct Impl;   // the source and the parser's state (gamereader.cpp)

 private:
  Impl* impl;
  ReaderOptions options;
  ReaderCounts counts;
  const char* stopMessage = "";
  bool reportSkips = true;
};

// The one-line message of a skipped game, as the reader prints it:
// "Warning: game 2 (skipped) file: a.pgn, line 23 (White "A", Black "B",
// Site "S"): illegal move 12... Ra3".
void FormatSkip(char* out, size_t size, const GamePlace& place, const GameTags& tags, const char* reason);
// That message on standard error and in the log, whole, whatever number of
// readers report at once.
void ReportSkip(const GamePlace& place, const GameTags& tags, const char* reason);

// ---------------------------------------------------------------- the one-shot converters

// pgn2pos, pgn2game and pgnlist2game of "zelmot COMMAND": as at the prompt,
// with the reader's options, compressed and piped input, and the reason of
// every game skipped. They print their own messages and summary.
void ConvertPgnToPositions(const char* pgnFile, const ReaderOptions& options);
void ConvertPgnToGames(const char* pgnFile, const char* gameFile, const ReaderOptions& options);
void ConvertPgnListToGames(const char* listFile, const char* gameFile, const ReaderOptions& options);
