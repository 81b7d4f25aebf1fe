// The reader of game collections: the source (libarchive undoes any
// compression as the bytes are read), the tag and movetext parser that names
// the reason of every game it cannot use, the filters and the counts.
#include "notation/gamereader.h"

#include <archive.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#include "notation/pgnscan.h"
#include "system/options.h"
#include "system/progress.h"
#include "system/system.h"

// ---------------------------------------------------------------- names

namespace {

// snprintf whose cut-off text is expected (names and values of any length).
__attribute__((format(printf, 3, 4))) void FormatText(char* out, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // vsnprintf writes at most size - 1 bytes and always ends with a NUL when size is non-zero, so
  // long text is cut rather than run past the buffer; the length it returns is ignored.
  std::vsnprintf(out, size, format, args);
  va_end(args);
}

// Indexed by SpeedClass: SpeedOfTimeControl returns an index here, SpeedName reads it back, and
// ParseSpeeds sets bit s of its mask for the name at index s.
constexpr const char* SpeedNames[] = {"ultrabullet", "bullet",    "blitz",
                                      "rapid",       "classical", "correspondence"};
// Indexed by int(SkipReason). The static_assert below checks only that there is one name per
// reason, so this order has to follow the enum's by hand.
constexpr const char* SkipNames[] = {"no result tag",
                                     "result tag not 1-0, 0-1, 1/2-1/2 or *",
                                     "illegal move",
                                     "tag line too long",
                                     "result differs from the move text",
                                     "unfinished (*)",
                                     "not a move",
                                     "null move",
                                     "no moves",
                                     "set-up position",
                                     "variant",
                                     "longer than 1023 plies",
                                     "comment or variation not closed",
                                     "already in the game file"};
// Indexed by int(FilterReason); the summary names the option that filtered each counted game.
constexpr const char* FilterNames[] = {"--min-elo", "--speed", "--player/--color", "--dedupe"};
static_assert(sizeof SkipNames / sizeof *SkipNames == size_t(SkipReason::Count), "a name per reason");

// The prompt's words for the errors that stop a strict reader.
constexpr const char* StopMessages[] = {"Result Error 2", "Result Error 1", "MOVE NOT LEGAL 1",
                                        "Tag line too long"};

}   // namespace

// nullptr for SpeedClass::Count, the value SpeedOfTimeControl gives a TimeControl it cannot read.
const char* SpeedName(SpeedClass s) { return s < SpeedClass::Count ? SpeedNames[int(s)] : nullptr; }
const char* SkipReasonName(SkipReason r) { return SkipNames[int(r)]; }
const char* FilterName(FilterReason f) { return FilterNames[int(f)]; }

int64_t ReaderCounts::Skipped() const {
  int64_t n = 0;
  for (int64_t s : skipped) n += s;
  return n;
}

int64_t ReaderCounts::Filtered() const {
  int64_t n = 0;
  for (int64_t f : filtered) n += f;
  return n;
}

// Classifies base or base+increment seconds by base + 40 x increment. Worked: "180+2" gives 180 +
// 80 = 260, under 480, so Blitz; "60" is Bullet; "15+0" is UltraBullet; "-" is Correspondence.
SpeedClass SpeedOfTimeControl(const char* value) {
  if (!std::strcmp(value, "-")) return SpeedClass::Correspondence;
  char* end = nullptr;
  const long base = std::strtol(value, &end, 10);
  // No leading number ("?", empty) or a negative base gives no class, which the --speed filter
  // refuses.
  if (end == value || base < 0) return SpeedClass::Count;
  long increment = 0;
  // A '+' needs a non-negative number after it: "300+" gives Count.
  if (*end == '+') {
    const char* inc = end + 1;
    increment = std::strtol(inc, &end, 10);
    if (end == inc || increment < 0) return SpeedClass::Count;
  }
  // Anything left after the numbers, as in "600+5x", makes the whole value unreadable.
  if (*end) return SpeedClass::Count;
  // The bounds are strict: an estimate of exactly 180 is Blitz, not Bullet.
  const long estimate = base + 40 * increment;
  if (estimate < 30) return SpeedClass::UltraBullet;
  if (estimate < 180) return SpeedClass::Bullet;
  if (estimate < 480) return SpeedClass::Blitz;
  if (estimate < 1500) return SpeedClass::Rapid;
  return SpeedClass::Classical;
}

// ---------------------------------------------------------------- options

namespace {

// The speed names as --speed takes them, into a SpeedBit mask.
bool ParseSpeeds(const char* list, unsigned& mask) {
  // Matches each comma-separated item against SpeedNames without regard to case: "Blitz,RAPID"
  // sets bits 2 and 3.
  mask = 0;
  const char* p = list;
  while (*p) {
    const char* comma = std::strchr(p, ',');
    const size_t length = comma ? size_t(comma - p) : std::strlen(p);
    bool known = false;
    for (int s = 0; s < int(SpeedClass::Count); ++s)
      if (std::strlen(SpeedNames[s]) == length && !strncasecmp(p, SpeedNames[s], length)) {
        mask |= 1u << s;
        known = true;
      }
    // An unknown name refuses the whole list, and so does an empty item ("bullet,,blitz" or a
    // leading comma), since no name has length 0.
    if (!known) return false;
    // A trailing comma leaves p at the NUL, which simply ends the loop.
    p += length + (comma ? 1 : 0);
  }
  return mask != 0;
}

using S = OptionSpec;
// Each entry gives the option's name, kind, value word, bounds, a description of accepted values
// and help text; for Text entries the upper number matches the longest value described.
constexpr OptionSpec ReaderSpecs[] = {
    {"--keep-going", S::Flag, "", 0, 0, "", "skip a bad game with its reason instead of stopping at it"},
    {"--min-elo", S::Number, "N", 1, 4000, "a rating from 1 to 4000",
     "only games whose players are both rated N or more"},
    {"--speed", S::Text, "LIST", 0, 255,
     "a list of ultrabullet, bullet, blitz, rapid, classical, correspondence (commas between)",
     "only games of these classes of TimeControl (base + 40 x increment):\n"
     "ultrabullet, bullet, blitz, rapid, classical, correspondence"},
    {"--player", S::Text, "NAME", 0, 127, "a name of 1 to 127 characters",
     "only the games of NAME, and only the positions NAME is to move in"},
    {"--color", S::Text, "white|black", 0, 5, "white or black",
     "only the positions of that side (with --player: NAME's games as that side)"},
    {"--max-ply", S::Number, "N", 1, MaxPositionPlies, "a number from 1 to 64",
     "positions of the first N plies of each game (1 to 64, default 64)"},
    {"--dedupe", S::Flag, "", 0, 0, "", "a game met again (players, date, moves) counts once"},
    {"--dedupe-memory", S::Number, "MB", 1, 65536, "a number of megabytes from 1 to 65536",
     "bound of the set of games seen (default 256)"},
    {"--dedupe-file", S::Text, "PATH", 0, 255, "a file name of 1 to 255 characters",
     "the set of games seen, read before and saved after (with --dedupe)"},
    {"--no-progress", S::Flag, "", 0, 0, "", "no progress line on standard error"},
    {"--label", S::Text, "NAME", 0, 255, "a name of 1 to 255 characters",
     "the file name shown in messages (a share of a file)"},
};
// SetReaderOption copies these values with strcpy, so each buffer must hold the table's longest
// value plus its NUL; a smaller field fails to compile here.
static_assert(sizeof ReaderOptions::player > 127 && sizeof ReaderOptions::dedupeFile > 255 &&
                  sizeof ReaderOptions::label > 255,
              "room for the longest values the table takes");

// Called by TakeOptions for each option it accepts, with n for Number options and value for Text
// ones; false only when --speed or --color holds a value it cannot take.
bool SetReaderOption(void* target, const OptionSpec& entry, int64_t n, const char* value) {
  ReaderOptions& o = *static_cast<ReaderOptions*>(target);
  const char* name = entry.name;
  if (!std::strcmp(name, "--keep-going")) o.keepGoing = true;
  else if (!std::strcmp(name, "--min-elo")) o.minElo = int(n);
  else if (!std::strcmp(name, "--speed")) return ParseSpeeds(value, o.speeds);
  else if (!std::strcmp(name, "--player")) std::strcpy(o.player, value);
  else if (!std::strcmp(name, "--color")) {
    // Stored as a sides mask, 1 white and 2 black, the bits PassesFilters intersects with the
    // player's sides; 0 keeps both.
    if (!strcasecmp(value, "white")) o.color = 1;
    else if (!strcasecmp(value, "black")) o.color = 2;
    else return false;
  } else if (!std::strcmp(name, "--max-ply")) o.maxPly = int(n);
  else if (!std::strcmp(name, "--dedupe")) o.dedupe = true;
  else if (!std::strcmp(name, "--dedupe-memory")) o.dedupeMegabytes = int(n);
  else if (!std::strcmp(name, "--dedupe-file")) {
    // A dedupe file is the saved set of games seen, so naming one turns --dedupe on too.
    std::strcpy(o.dedupeFile, value);
    o.dedupe = true;
  } else if (!std::strcmp(name, "--no-progress")) o.progress = false;
  else if (!std::strcmp(name, "--label")) std::strcpy(o.label, value);
  return true;
}

}   // namespace

bool ParseReaderOptions(int& count, char** words, ReaderOptions& options, char* error) {
  return TakeOptions(ReaderSpecs, int(std::size(ReaderSpecs)), count, words, &options, SetReaderOption, true,
                     error);
}

void PrintReaderOptionsHelp(FILE* out) {
  std::fputs("reader options:\n", out);
  PrintOptions(out, ReaderSpecs, int(std::size(ReaderSpecs)));
  std::fputs("PGN may be '-' (standard input), a pipe, or gzip, bzip2, xz, lzma, zstd or zip compressed.\n",
             out);
}

// ---------------------------------------------------------------- the place of a game

void FormatSkip(char* out, size_t size, const GamePlace& place, const GameTags& tags, const char* reason) {
  char number[32] = "a game";
  if (place.number) std::snprintf(number, sizeof number, "game %lld", static_cast<long long>(place.number));
  int n = std::snprintf(out, size, "Warning: %s (skipped) file: %s, line %lld", number, place.file,
                        static_cast<long long>(place.line));
  const char* names[] = {"White", "Black", "Site"};
  const char* values[] = {tags.white, tags.black, tags.site};
  bool open = false;
  for (int i = 0; i < 3; ++i) {
    // snprintf returns the length it wanted, so n can pass size after a cut; every later piece is
    // then dropped and the line stays cut.
    if (!*values[i] || n < 0 || size_t(n) >= size) continue;
    n += std::snprintf(out + n, size - size_t(n), "%s%s \"%s\"", open ? ", " : " (", names[i], values[i]);
    open = true;
  }
  // Closes the parenthesis only when one was opened, then adds the reason, cut by FormatText if
  // room runs out.
  if (n >= 0 && size_t(n) < size) FormatText(out + n, size - size_t(n), "%s: %s", open ? ")" : "", reason);
}

void ReportSkip(const GamePlace& place, const GameTags& tags, const char* reason) {
  static std::mutex reporting;   // the log is one stream for every reader's thread
  char line[700];
  // Formatted before the lock, so threads wait for each other only while writing, and the console
  // and log get the lines in the same order.
  FormatSkip(line, sizeof line, place, tags, reason);
  std::lock_guard<std::mutex> lock(reporting);
  ToolWarning("%s\n", line);
  engineLog << line << '\n';
}

// ---------------------------------------------------------------- the source

namespace {

constexpr int ArchiveBlock = 1 << 16;

// The compressed formats the reader takes: the first bytes that tell each,
// and what makes libarchive undo it.
struct Compression {
  const char* name;
  unsigned char magic[CompressionHeadBytes];
  size_t length;
  int (*support)(archive*);
};
constexpr Compression Compressions[] = {
    {"gzip", {0x1f, 0x8b}, 2, archive_read_support_filter_gzip},
    {"bzip2", {'B', 'Z', 'h'}, 3, archive_read_support_filter_bzip2},
    {"xz", {0xfd, '7', 'z', 'X', 'Z', 0}, 6, archive_read_support_filter_xz},
    {"lzma", {0x5d, 0, 0}, 3, archive_read_support_filter_lzma},
    {"zstd", {0x28, 0xb5, 0x2f, 0xfd}, 4, archive_read_support_filter_zstd},
    {"zip", {'P', 'K', 3, 4}, 4, archive_read_support_format_zip},
};

int PullArchive(void* state, unsigned char* out, int room);

// Control bytes of a damaged file would garble the console and the log.
void CopyPrintable(char* out, size_t size, const char* text, size_t length) {
  // size must be at least 1: at most size - 1 bytes are copied and a NUL always ends out. Bytes 0
  // to 31 and 127 become '?'; bytes of 128 and above pass, so UTF-8 names stay readable.
  size_t n = 0;
  for (size_t i = 0; i < length && n + 1 < size; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out[n++] = (c < 32 || c == 127) ? '?' : char(c);
  }
  out[n] = 0;
}

}   // namespace

// The state behind GameReader: the byte source (a libarchive handle, or none for text in memory),
// the buffered input the parser reads, the scanner that finds where games end, the record and undo
// stack of the game being played, and the --dedupe hash set.
struct GameReader::Impl {
  archive* source = nullptr;
  int fd = -1;
  bool ownsFd = false;
  bool entryOpen = false;
  // Set only when libarchive reports no further entry; failed and error keep a libarchive error
  // for Run to report after its loop.
  bool finished = false;   // the last member was read to its end
  bool failed = false;
  char error[256] = "";
  char name[256] = "";
  InputFile in;
  PgnScanner scan;   // where each game ends
  GameRecord record;
  GameTags tags;
  UndoInfo undo[MaxGamePlies];
  // capacity hashes with seenMask = capacity - 1; seenLimit is three quarters of capacity, so a
  // probe always reaches an empty slot. Made by MakeSeen, freed in Close.
  uint64_t* seen = nullptr;   // --dedupe: open addressing, 0 is empty
  uint64_t seenMask = 0;
  uint64_t seenCount = 0, seenLimit = 0;
  bool seenFullReported = false;
  ProgressLine progress;

  bool OpenArchive(char* message);
  // Of the source as stored: compressed bytes through libarchive.
  int64_t BytesIn() { return source ? archive_filter_bytes(source, -1) : InputTell(in); }
};

namespace {

// The input's pull function: up to room decompressed bytes from the current entry, moving on to
// the next entry when one is used up. Returns the count, 0 after the last entry, or -1 with
// r.error set and r.failed true.
int PullArchive(void* state, unsigned char* out, int room) {
  GameReader::Impl& r = *static_cast<GameReader::Impl*>(state);
  while (!r.finished) {
    if (!r.entryOpen) {
      archive_entry* entry = nullptr;
      const int status = archive_read_next_header(r.source, &entry);
      // finished makes every later call return 0 without asking libarchive again.
      if (status == ARCHIVE_EOF) {
        r.finished = true;
        return 0;
      }
      // A warning still opens the entry; only statuses below ARCHIVE_WARN fail.
      if (status < ARCHIVE_WARN) {
        FormatText(r.error, sizeof r.error, "%s", archive_error_string(r.source));
        r.failed = true;
        return -1;
      }
      r.entryOpen = true;
    }
    const la_ssize_t got = archive_read_data(r.source, out, size_t(room));
    if (got > 0) return int(got);
    if (got < 0) {
      FormatText(r.error, sizeof r.error, "%s", archive_error_string(r.source));
      r.failed = true;
      return -1;
    }
    // A read of 0 ends this entry; the loop reads the next header, which continues a zip file with
    // several members.
    r.entryOpen = false;   // the next member of a zip file, if any
  }
  return 0;
}

// Only these filters: a text that happens to look like another format (a
// uuencoded block, a program's output) must still read as text.
archive* NewArchive() {
  // The table's filters, the raw format, which reads a plain or merely compressed stream as one
  // entry, and the empty format, so an empty input reads as no games.
  archive* a = archive_read_new();
  for (const Compression& c : Compressions) c.support(a);
  archive_read_support_format_empty(a);
  archive_read_support_format_raw(a);
  return a;
}

}   // namespace

bool GameReader::Impl::OpenArchive(char* message) {
  source = NewArchive();
  if (archive_read_open_fd(source, fd, ArchiveBlock) != ARCHIVE_OK) {
    FormatText(message, 256, "cannot read '%s': %s", name, archive_error_string(source));
    return false;
  }
  // this becomes PullArchive's state, so every byte the parser reads comes through libarchive.
  OpenInputPull(in, PullArchive, this);
  return true;
}

GameReader::GameReader(const ReaderOptions& o) : impl(new Impl), options(o) {}

// Close runs first, since it needs impl to release the source, the descriptor and the dedupe set.
GameReader::~GameReader() {
  Close();
  delete impl;
}

// Returns the reader to its unopened state; every Open method starts with it.
void GameReader::Close() {
  // The input goes first because it pulls from the archive handle freed next.
  CloseInput(impl->in);
  if (impl->source) archive_read_free(impl->source);
  impl->source = nullptr;
  // Standard input, taken without ownership, stays open.
  if (impl->ownsFd && impl->fd >= 0) close(impl->fd);
  impl->fd = -1;
  impl->ownsFd = false;
  impl->entryOpen = impl->finished = impl->failed = false;
  impl->error[0] = 0;
  std::free(impl->seen);
  impl->seen = nullptr;
}

const char* GameReader::Name() const { return impl->name; }

// The first table entry whose magic head starts with; a head shorter than an entry's magic cannot
// match it.
const char* CompressionOf(const unsigned char* head, size_t size) {
  for (const Compression& c : Compressions)
    if (size >= c.length && std::memcmp(head, c.magic, c.length) == 0) return c.name;
  return nullptr;
}

// Tells a file's compression from its first bytes without a reader: a Compressions name, "plain"
// when none matches, or nullptr with a message. Only regular files, as pread at offset 0 needs a
// seekable file.
const char* FileCompression(const char* path, char* error) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    FormatText(error, 256, "Cannot open PGN input file: '%s' (%s)", path,
               fd < 0 ? std::strerror(errno) : "not a regular file");
    if (fd >= 0) close(fd);
    return nullptr;
  }
  unsigned char head[CompressionHeadBytes];
  // A file shorter than CompressionHeadBytes gives a short count, which CompressionOf compares
  // against.
  const ssize_t got = pread(fd, head, sizeof head, 0);
  close(fd);
  if (got < 0) {
    FormatText(error, 256, "Cannot read PGN input file: '%s' (%s)", path, std::strerror(errno));
    return nullptr;
  }
  const char* name = CompressionOf(head, size_t(got));
  return name ? name : "plain";
}

// Opens a path, or standard input for "-", and starts libarchive on it; messages and progress show
// --label when given. Counts restart at each open.
bool GameReader::Open(const char* path, char* error) {
  Close();
  counts = ReaderCounts();
  const char* shown = *options.label ? options.label : !std::strcmp(path, "-") ? "standard input" : path;
  FormatText(impl->name, sizeof impl->name, "%s", shown);
  if (!std::strcmp(path, "-")) {
    impl->fd = STDIN_FILENO;
  } else {
    impl->fd = open(path, O_RDONLY | O_CLOEXEC);
    if (impl->fd < 0) {
      FormatText(error, 256, "cannot open '%s': %s", path, std::strerror(errno));
      return false;
    }
    impl->ownsFd = true;
  }
  struct stat st;
  if (fstat(impl->fd, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      FormatText(error, 256, "cannot read '%s': it is a folder", path);
      Close();
      return false;
    }
    // Only a regular file has a known size; for a pipe bytesTotal stays 0.
    if (S_ISREG(st.st_mode)) counts.bytesTotal = st.st_size;
  }
  if (!impl->OpenArchive(error)) {
    Close();
    return false;
  }
  return true;
}

// Goes through libarchive like a file, so compressed data in the buffer is undone too.
bool GameReader::OpenMemory(const void* bytes, size_t size, char* error) {
  Close();
  counts = ReaderCounts();
  counts.bytesTotal = int64_t(size);
  FormatText(impl->name, sizeof impl->name, "%s", *options.label ? options.label : "memory");
  impl->source = NewArchive();
  archive* a = impl->source;
  if (archive_read_open_memory(a, bytes, size) != ARCHIVE_OK) {
    FormatText(error, 256, "cannot read: %s", archive_error_string(a));
    Close();
    return false;
  }
  OpenInputPull(impl->in, PullArchive, impl);
  return true;
}

// No libarchive: source stays null, so BytesIn falls back to the input's own position.
bool GameReader::OpenText(const char* text, size_t size) {
  Close();
  counts = ReaderCounts();
  counts.bytesTotal = int64_t(size);
  FormatText(impl->name, sizeof impl->name, "%s", *options.label ? options.label : "memory");
  OpenInputMemoryCounted(impl->in, text, int64_t(size));
  return true;
}

// ---------------------------------------------------------------- the parser

namespace {

using Impl = GameReader::Impl;

// Why the game being read cannot be used, in words.
struct Skip {
  // Count means no reason, a usable game; each check tests this and keeps the first reason found.
  SkipReason reason = SkipReason::Count;
  // SetSkip takes it from StopsStrictReader; PlayMove clears it for tokens ParseSan cannot read.
  bool stops = false;   // ends a strict reader, as the prompt's reader stops
  char detail[160] = "";
};

// Giving a reason through here keeps stops in step with it; the detail is cut to 159 characters.
void SetSkip(Skip& skip, SkipReason reason, const char* detail = "") {
  skip.reason = reason;
  skip.stops = StopsStrictReader(reason);
  FormatText(skip.detail, sizeof skip.detail, "%s", detail);
}

// Whitespace and the starts of a comment, variation, line comment, annotation or tag end a move
// token, as does ')': "e4)" reads as e4.
constexpr bool EndsToken(int c) {
  return IsSpaceChar(c) || c == '{' || c == '(' || c == ')' || c == ';' || c == '$' || c == '[';
}

// Skips whitespace; `lineStart` tells whether the character returned
// (consumed) is the first of its line.
int NextSignificant(InputFile& in, bool& lineStart) {
  // A line feed sets lineStart but is never returned; the caller clears it after each character,
  // so it marks only the first one after a line feed.
  for (;;) {
    int c = GetChar(in);
    if (c == '\n') lineStart = true;
    else if (c < 0 || !IsSpaceChar(c)) return c;
  }
}

using Scanner = PgnScanner;

// The rest of a game not read: up to the next game's start.
void SkipRestOfGame(InputFile& in, Scanner& s) {
  // Nothing to skip when the scanner already stands at the next game, as after ReadMoves met its
  // '['.
  if (s.mode == Scanner::GameStart) return;
  s.lineStart = false;   // the reader stops after a token or a mark, never at a line's start
  // A stop mask of 0 runs through comments, variations and moves to the next game's start or the
  // input's end.
  ScanInput(in, s, 0);
}

// After a tag: true when another follows, its "[" read; else the scanner
// stops at the movetext, the next game or the end of the input.
bool NextTag(InputFile& in, Scanner& s) {
  // Most tags are "]", a line feed and the next tag.
  if (s.mode == Scanner::Tags && s.back[0] == ']' && in.end - in.cur >= 2 && in.cur[0] == '\n' &&
      in.cur[1] == '[') {
    // Takes "\n[" straight from the buffer when both bytes are there, telling the scanner it took
    // them as ScanInput would.
    in.cur += 2;
    s.Took('\n');
    s.Took('[');
    s.lineStart = false;
    s.mode = Scanner::TagOpen;
    return true;
  }
  // Otherwise the scanner runs until a tag opens or movetext begins; any other stopping mode, or
  // the end, means the tags are over.
  return ScanInput(in, s, Scanner::Bit(Scanner::TagOpen) | Scanner::Bit(Scanner::Movetext)) &&
         s.mode == Scanner::TagOpen;
}

// A comment, variation or line comment whose first byte was read; false
// when it does not end (at the end of the input, or cut by the next game).
bool SkipAside(InputFile& in, Scanner& s, Scanner::Mode m) {
  if (m == Scanner::Comment) {
    // A comment ending within the buffered bytes is passed in one step; a longer one, or one split
    // by a refill, goes through the scanner.
    if (const uint8_t* after = Scanner::ShortCommentEnd(in.cur, in.end)) {
      in.cur = after;
      return true;
    }
  }
  s.Open(m, Scanner::Movetext);
  return ScanInput(in, s, Scanner::Bit(Scanner::Movetext)) && s.mode == Scanner::Movetext;
}

// A tag's value kept, cut to the room there is; control bytes become "?".
void CopyValue(char* out, size_t size, const char* value) {
  CopyPrintable(out, size, value, std::strlen(value));
}

// 1 to 9999 with nothing after the digits: "2450" gives 2450, while "?", "2450a", "0" and "12000"
// give 0, which --min-elo refuses.
int EloOf(const char* value) {
  char* end = nullptr;
  long elo = std::strtol(value, &end, 10);
  return end != value && !*end && elo > 0 && elo < 10000 ? int(elo) : 0;
}

void SetResultFromTag(GameTags& t, const char* value, Skip& skip) {
  // Prefixes only: "1-0 abandoned" counts as 1-0, and '*' is judged by its first character.
  if (!std::strncmp(value, "1-0", 3)) SetGameResult(t.result, 'W');
  else if (!std::strncmp(value, "0-1", 3)) SetGameResult(t.result, 'B');
  else if (!std::strncmp(value, "1/2-1/2", 7)) SetGameResult(t.result, 'D');
  else if (value[0] == '*') {
    t.result.letter = '*';
    std::strcpy(t.result.text, "*");
  } else {
    char shown[64];
    CopyPrintable(shown, sizeof shown, value, std::strlen(value));
    char detail[96];
    FormatText(detail, sizeof detail, "result tag \"%s\" is not 1-0, 0-1, 1/2-1/2 or *", shown);
    // The first reason of a game stays; a bad Result tag does not replace an earlier one.
    if (skip.reason == SkipReason::Count) SetSkip(skip, SkipReason::BadResultTag, detail);
  }
}

// Keeps only the tags filters, checks and messages use; switching on the first letter spares
// comparisons for most names.
void KeepTag(GameTags& t, const char* name, const char* value, Skip& skip) {
  switch (name[0]) {
    case 'W':
      if (!std::strcmp(name, "White")) CopyValue(t.white, sizeof t.white, value);
      else if (!std::strcmp(name, "WhiteElo")) t.whiteElo = EloOf(value);
      return;
    case 'B':
      if (!std::strcmp(name, "Black")) CopyValue(t.black, sizeof t.black, value);
      else if (!std::strcmp(name, "BlackElo")) t.blackElo = EloOf(value);
      return;
    case 'S':
      // Once set by a "1", SetUp stays set for the game; a FEN tag sets it as well.
      if (!std::strcmp(name, "Site")) CopyValue(t.site, sizeof t.site, value);
      else if (!std::strcmp(name, "SetUp")) t.setUp = t.setUp || value[0] == '1';
      return;
    case 'D':
      if (!std::strcmp(name, "Date")) CopyValue(t.date, sizeof t.date, value);
      return;
    case 'E':
      if (!std::strcmp(name, "Event")) CopyValue(t.event, sizeof t.event, value);
      return;
    case 'T':
      if (!std::strcmp(name, "TimeControl")) CopyValue(t.timeControl, sizeof t.timeControl, value);
      return;
    case 'V':
      if (!std::strcmp(name, "Variant")) CopyValue(t.variant, sizeof t.variant, value);
      return;
    case 'F':
      if (!std::strcmp(name, "FEN")) {
        CopyValue(t.fen, sizeof t.fen, value);
        t.setUp = true;
      }
      return;
    case 'R':
      if (!std::strcmp(name, "Result")) SetResultFromTag(t, value, skip);
      return;
    default: return;
  }
}

// A longer tag line is a skip reason, but its tag is still kept.
constexpr int MaxTagLine = 510;   // as the prompt's reader

// One tag, its "[" read: [Name "value"], the value's \" and \\ escapes
// undone. The scanner says which bytes are the name's and the value's, and
// where the tag ends (its "]" or its line's end).
void ReadTag(InputFile& in, Scanner& s, GameTags& t, Skip& skip) {
  // Names beyond 31 characters and values beyond 255 are cut, while length counts the whole line,
  // so a long value still reaches MaxTagLine.
  char name[32], value[256];
  int n = 0, v = 0, length = 1;   // the "["
  auto keep = [&](int c) {
    if (c != '\r' && v + 1 < int(sizeof value)) value[v++] = char(c);
  };
  int c = '[';
  while (s.mode != Scanner::Tags) {
    // Most bytes are a run of the name's or the value's, taken from the buffer.
    if (s.mode == Scanner::TagName || s.mode == Scanner::TagValue) {
      const bool inValue = s.mode == Scanner::TagValue;
      const bool* run = inValue ? PgnStops.value : PgnStops.name;
      // Bytes that cannot change the scanner's mode are taken from the buffer without a call per
      // byte; length skips carriage returns.
      for (; in.cur < in.end && !run[*in.cur]; ++in.cur) {
        const int b = *in.cur;
        if (b != '\r') ++length;
        if (inValue) keep(b);
        else if (n + 1 < int(sizeof name)) name[n++] = char(b);
      }
    }
    // End of input inside a tag ends it; c stays -1, so the scanner is given nothing after the
    // loop.
    if ((c = GetChar(in)) < 0) break;
    if (c != '\n' && c != '\r') ++length;
    Scanner::Mode was = s.mode;
    // A declined byte has changed the scanner's mode and is fed once more in it; a backslash whose
    // next byte was declined is kept as written.
    if (!s.TagByte(uint8_t(c))) {   // read again: never twice
      if (was == Scanner::TagEscape) keep('\\');
      was = s.mode;
      s.TagByte(uint8_t(c));
    }
    // A value byte is kept when it ends an escape or stays inside the value, so the opening and
    // closing quotes are left out.
    if (s.mode == Scanner::TagName) {
      if (n + 1 < int(sizeof name)) name[n++] = char(c);
    } else if (was == Scanner::TagEscape || (was == Scanner::TagValue && s.mode == Scanner::TagValue)) {
      keep(c);
    }
  }
  // Cleared so NextTag's fast path sees, in back[0], only the closing byte given to Took below.
  s.back[0] = s.back[1] = s.back[2] = 0;   // the tag's bytes: no line end among them
  if (c >= 0) s.Took(uint8_t(c));
  name[n] = 0;
  value[v] = 0;
  // Counts the '[' and ']' but no line ends: 509 characters inside the brackets make 511, just
  // over.
  if (length > MaxTagLine && skip.reason == SkipReason::Count) {
    SetSkip(skip, SkipReason::TagLineTooLong, "a tag line longer than 510 characters");
  }
  KeepTag(t, name, value, skip);
}

// '?' as the result letter means no Result tag was read, which CheckTags turns into NoResultTag.
void ClearTags(GameTags& t) {
  t.white[0] = t.black[0] = t.site[0] = t.date[0] = t.event[0] = 0;
  t.timeControl[0] = t.variant[0] = t.fen[0] = 0;
  t.whiteElo = t.blackElo = 0;
  t.setUp = false;
  SetGameResult(t.result, '?');
}

// Variant names that mean standard chess.
bool IsStandardVariant(const char* v) {
  return !*v || !strcasecmp(v, "standard") || !strcasecmp(v, "chess") || !strcasecmp(v, "normal");
}

// Reasons found at the tags, before any move is read.
void CheckTags(const GameTags& t, Skip& skip) {
  // A reason from the tags wins; otherwise only the first of these three applies, in this order,
  // and "from position" counts as a set-up.
  if (skip.reason != SkipReason::Count) return;
  char detail[160];
  if (t.result.letter == '?') {
    SetSkip(skip, SkipReason::NoResultTag, "no Result tag");
  } else if (!strcasecmp(t.variant, "from position") || t.setUp) {
    FormatText(detail, sizeof detail, "set-up position%s%s%s", *t.fen ? " (FEN \"" : "", t.fen,
               *t.fen ? "\")" : "");
    SetSkip(skip, SkipReason::SetUp, detail);
  } else if (!IsStandardVariant(t.variant)) {
    FormatText(detail, sizeof detail, "variant %s", t.variant);
    SetSkip(skip, SkipReason::Variant, detail);
  }
}

// Reads one token, its first character not yet read; false when it is
// longer than `size` - 1 (the rest is still consumed).
bool ReadWord(InputFile& in, char* out, int size) {
  // The first character is always taken, even one that ends tokens, so a stray '%' mid-line
  // becomes its own token and is refused as not a move.
  int n = 0;
  bool fits = true;
  for (int c = GetChar(in); c >= 0; c = GetChar(in)) {
    if (EndsToken(c) && n > 0) {
      UngetChar(in);
      break;
    }
    // Characters past size - 1 are read and dropped, so the input ends after the whole token even
    // when it is refused.
    if (n + 1 < size) out[n++] = char(c);
    else fits = false;
  }
  out[n] = 0;
  return fits;
}

bool IsNullMove(const char* t) {
  if (t[0] != '-' && t[0] != 'Z' && t[0] != '0' && t[0] != '@') return false;   // most tokens
  return !std::strcmp(t, "--") || !std::strcmp(t, "Z0") || !std::strcmp(t, "0000") || !std::strcmp(t, "@@@@");
}

bool IsResultText(const char* t) {
  return !std::strcmp(t, "1-0") || !std::strcmp(t, "0-1") || !std::strcmp(t, "1/2-1/2");
}

// The shape of a move in SAN: castling, or a piece or a file, then a square,
// a promotion and marks.
bool LooksLikeSan(const char* t) {
  // Worked: "exd8=Q+" loses '+', then "=Q", leaving "exd8", a square after a file, so it looks
  // like a move; "Nf9" ends on no square. Anything starting "O-O" passes.
  if (!std::strncmp(t, "O-O", 3)) return true;
  size_t n = std::strlen(t);
  while (n && std::strchr("+#!?", t[n - 1])) --n;
  // The promotion piece goes whether after '=' or directly after the rank: "e8Q" and "e8=Q" both
  // leave "e8".
  if (n >= 2 && std::strchr("QRBN", t[n - 1]) && (t[n - 2] == '=' || (t[n - 2] >= '1' && t[n - 2] <= '8')))
    n -= t[n - 2] == '=' ? 2 : 1;
  if (n < 2 || t[n - 2] < 'a' || t[n - 2] > 'h' || t[n - 1] < '1' || t[n - 1] > '8') return false;
  return std::strchr("KQRBN", t[0]) || (t[0] >= 'a' && t[0] <= 'h');
}

// Ply 0 gives "1.", ply 1 gives "1...", ply 5 gives "3...".
void MoveDetail(char* out, size_t size, const char* what, int ply, const char* token) {
  char shown[48];
  CopyPrintable(shown, sizeof shown, token, std::strlen(token));
  FormatText(out, size, "%s %d%s %s", what, ply / 2 + 1, ply % 2 ? "..." : ".", shown);
}

// Plays a move of the game; false with the reason when it cannot be played.
bool PlayMove(Impl& r, const char* token, int& plies, Skip& skip) {
  char detail[96];
  // Besides the ply cap, the engine's history needs at least two free entries before a move is
  // made.
  if (plies >= MaxGamePlies || HistoryDepth() + 2 >= HistorySize) {
    SetSkip(skip, SkipReason::TooLong, "longer than 1023 plies");
    return false;
  }
  // Tested before ParseSan, so "--" or "0000" gets its own reason rather than not a move.
  if (IsNullMove(token)) {
    MoveDetail(detail, sizeof detail, "null move", plies, token);
    SetSkip(skip, SkipReason::NullMove, detail);
    return false;
  }
  // 0 when the token names no move here; LooksLikeSan then reports it as an illegal move ("Qh5"
  // with no queen able to go there) or as not a move.
  const Move move = ParseSan(token);
  if (!move) {
    // A move no piece can make is illegal; the prompt's reader only skips the game.
    const bool san = LooksLikeSan(token);
    MoveDetail(detail, sizeof detail, san ? "illegal move" : "not a move:", plies, token);
    SetSkip(skip, san ? SkipReason::IllegalMove : SkipReason::NotAMove, detail);
    // Neither kind stops a strict reader, whatever StopsStrictReader says of the reason.
    skip.stops = false;
    return false;
  }
  const int mover = sideToMove;
  // Played only when the generator makes it; a move leaving the mover's king attacked is unmade,
  // and both cases are illegal moves keeping their stops flag.
  if (IsGeneratedMove(move)) {
    // One undo slot per ply, so TakeBackMoves unmakes the game in reverse with the same entries.
    UndoInfo& undo = r.undo[plies];
    FillUndo(undo);
    MakeMove(move, undo);
    if (!KingLeftInCheck(move, mover)) {
      r.record.moves[plies++] = move;
      return true;
    }
    UnmakeMove(move, undo);
  }
  MoveDetail(detail, sizeof detail, "illegal move", plies, token);
  SetSkip(skip, SkipReason::IllegalMove, detail);
  return false;
}

// A token that starts with a digit: a move number (perhaps with its move,
// "12.e4"), a result, or castling written with zeros.
bool ReadDigitToken(Impl& r, int& plies, Skip& skip, bool& ended) {
  char word[16];
  if (!ReadWord(r.in, word, sizeof word)) {
    SetSkip(skip, SkipReason::NotAMove, "a number too long to be a move number");
    return false;
  }
  const char* p = word;
  while (*p >= '0' && *p <= '9') ++p;
  // Digits then dots, or digits alone, are a move number; text after the dots ("12.e4",
  // "12...Nf6") is played.
  if (*p == '.' || !*p) {
    while (*p == '.') ++p;
    return !*p || PlayMove(r, p, plies, skip);
  }
  const GameResult& tag = r.tags.result;
  // A result token ends the movetext and must equal the Result tag's text exactly.
  if (IsResultText(word)) {
    ended = true;
    if (!std::strcmp(word, tag.text)) return true;
    char detail[96];
    FormatText(detail, sizeof detail, "the move text ends with %s, the Result tag says %s", word, tag.text);
    SetSkip(skip, SkipReason::ResultMismatch, detail);
    return false;
  }
  // "0-0" and "0-0-0" are played with each zero turned into O; marks after them stay.
  if (!std::strncmp(word, "0-0", 3)) {
    char castle[16];
    FormatText(castle, sizeof castle, "%s", word);
    for (char* c = castle; *c; ++c)
      if (*c == '0') *c = 'O';
    return PlayMove(r, castle, plies, skip);
  }
  return PlayMove(r, word, plies, skip);
}

// The movetext up to its result, the next game's start or the end of input.
bool ReadMoves(Impl& r, int& plies, Skip& skip) {
  InputFile& in = r.in;
  // When the tags ended at the next game or the input's end, the game has no moves.
  if (r.scan.mode != Scanner::Movetext) return true;   // tags alone
  bool lineStart = false, ended = false;
  char word[16];
  // Only a result token sets ended; '*', the next game's '[' and the input's end return directly.
  while (!ended) {
    int c = NextSignificant(in, lineStart);
    const bool first = lineStart;
    lineStart = false;
    switch (c) {
      case -1: return true;
      case '{':
      case '(':
        if (SkipAside(in, r.scan, c == '{' ? Scanner::Comment : Scanner::Variation)) continue;
        SetSkip(skip, SkipReason::Unclosed, c == '{' ? "a comment not closed" : "a variation not closed");
        return false;
      // '%' is an escape line only at a line's start; elsewhere it falls out of the switch and is
      // read as a token.
      case '%':
        if (!first) break;
        [[fallthrough]];
      case ';':
        SkipAside(in, r.scan, Scanner::LineComment);
        lineStart = true;
        continue;
      // A glyph such as "$14": its digits are dropped here so ReadDigitToken never sees them.
      case '$':
        while (PeekChar(in) >= '0' && PeekChar(in) <= '9') GetChar(in);
        continue;
      case '.':
      case ')': continue;
      // A tag start ends the game without a result token; the '[' is put back and the scanner set
      // at the next game's start for Run.
      case '[':
        UngetChar(in);
        r.scan.mode = Scanner::GameStart;   // the next game's tags
        return true;
      // '*' is accepted only when the Result tag is '*' too.
      case '*':
        if (r.tags.result.letter == '*') return true;
        SetSkip(skip, SkipReason::ResultMismatch, "the move text ends with *, the Result tag says otherwise");
        return false;
      // Digits go back for ReadDigitToken; other characters fall out of the switch and are read as
      // a move token.
      default:
        if (c >= '0' && c <= '9') {
          UngetChar(in);
          if (!ReadDigitToken(r, plies, skip, ended)) return false;
          continue;
        }
    }
    UngetChar(in);
    // At most ten characters, room for "exd8=Q+!?"; a longer token is not a move.
    if (!ReadWord(in, word, 11)) {
      char detail[96];
      MoveDetail(detail, sizeof detail, "not a move:", plies, word);
      SetSkip(skip, SkipReason::NotAMove, detail);
      return false;
    }
    if (!PlayMove(r, word, plies, skip)) return false;
  }
  return true;
}

// Last played first, back to the position the game started from; Run calls it after every
// ReadMoves, read to the end or not.
void TakeBackMoves(Impl& r, int plies) {
  for (int i = plies - 1; i >= 0; --i) UnmakeMove(r.record.moves[i], r.undo[i]);
}

uint64_t MixHash(uint64_t h, const void* bytes, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

// The game as --dedupe sees it: players, date and moves (never 0).
uint64_t GameHash(const GameTags& t, const GameRecord& record, int plies) {
  uint64_t h = 0xCBF29CE484222325ull;
  // Each string is hashed with its NUL, so White "ab" with Black "c" differs from White "a" with
  // Black "bc".
  h = MixHash(h, t.white, std::strlen(t.white) + 1);
  h = MixHash(h, t.black, std::strlen(t.black) + 1);
  h = MixHash(h, t.date, std::strlen(t.date) + 1);
  h = MixHash(h, record.moves, sizeof(Move) * size_t(plies));
  // A last mix spreads the bits before SeenBefore takes the low ones as a slot; 0 becomes 1
  // because 0 marks an empty slot.
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return h ? h : 1;
}

}   // namespace

// ---------------------------------------------------------------- filters, progress, the run

namespace {

// The set of games seen, made once before the first game; false when
// there is no room for it.
bool MakeSeen(Impl& r, const ReaderOptions& o) {
  // The 8-byte slots the megabytes hold, rounded down to a power of two for the mask. Worked: 256
  // MB gives 2^28 / 8 = 33,554,432 slots and a limit of 25,164,824; 3 MB gives 393,216, rounded to
  // 262,144.
  const uint64_t slots = uint64_t(o.dedupeMegabytes) << 20 >> 3;
  uint64_t capacity = 1;
  while (capacity * 2 <= slots) capacity *= 2;
  std::free(r.seen);
  r.seen = static_cast<uint64_t*>(std::calloc(capacity, sizeof(uint64_t)));
  if (!r.seen) return false;
  r.seenMask = capacity - 1;
  r.seenCount = 0;
  r.seenLimit = capacity / 4 * 3;
  r.seenFullReported = false;
  return true;
}

// True when the game was met before; the set stops growing at its bound.
bool SeenBefore(Impl& r, const ReaderOptions& o, uint64_t hash) {
  // Linear probing from hash & seenMask: the hash found means seen; an empty slot means new,
  // stored there below the limit.
  for (uint64_t i = hash & r.seenMask;; i = (i + 1) & r.seenMask) {
    if (r.seen[i] == hash) return true;
    if (r.seen[i]) continue;
    if (r.seenCount < r.seenLimit) {
      r.seen[i] = hash;
      ++r.seenCount;
    } else if (!r.seenFullReported) {
      // Once full, new games are reported unseen but not stored, so repeats among them pass; the
      // warning comes once per set.
      r.seenFullReported = true;
      ToolWarning("Warning: --dedupe keeps %llu games in %d MB; later games are checked against those only\n",
                  static_cast<unsigned long long>(r.seenLimit), o.dedupeMegabytes);
    }
    return false;
  }
}

// --dedupe-file: the hashes of the games seen by earlier runs; no file is
// an empty set, a file that cannot be read or is cut short is an error.
bool LoadSeen(Impl& r, const ReaderOptions& o, char* error) {
  // Each hash read goes through SeenBefore, so repeats in the file are stored once and the limit
  // applies to them too.
  FILE* f = std::fopen(o.dedupeFile, "rb");
  if (!f) {
    if (errno == ENOENT) return true;
    FormatText(error, 256, "Cannot read the --dedupe-file '%s' (%s)", o.dedupeFile, std::strerror(errno));
    return false;
  }
  uint64_t hashes[4096];
  size_t got;
  int64_t bytes = 0;
  // 32 KiB blocks; a short block is the end, and its whole hashes are still taken before the loop
  // stops.
  while ((got = std::fread(hashes, 1, sizeof hashes, f)) > 0) {
    bytes += int64_t(got);
    for (size_t i = 0; i < got / sizeof *hashes; ++i) SeenBefore(r, o, hashes[i]);
    if (got % sizeof *hashes) break;
  }
  const bool failed = std::ferror(f);
  std::fclose(f);
  if (failed) FormatText(error, 256, "Cannot read the --dedupe-file '%s'", o.dedupeFile);
  else if (bytes % 8)
    FormatText(error, 256, "The --dedupe-file '%s' is damaged: %lld bytes, not a whole number of games",
               o.dedupeFile, static_cast<long long>(bytes));
  // A length not a multiple of 8 fails the run, though the hashes before the cut are already in
  // the set.
  return !failed && bytes % 8 == 0;
}

// Written under a temporary name and renamed: a killed run keeps the old set.
bool SaveSeen(const Impl& r, const ReaderOptions& o) {
  char temp[300];
  if (!r.seen || !TempFileName(o.dedupeFile, temp, sizeof temp)) return false;
  FILE* f = std::fopen(temp, "wb");
  if (!f) return false;
  bool ok = true;
  // Only non-zero slots are written, 8 bytes each in the machine's byte order, the form LoadSeen
  // reads back.
  for (uint64_t i = 0; i <= r.seenMask && ok; ++i)
    if (r.seen[i]) ok = std::fwrite(&r.seen[i], sizeof r.seen[i], 1, f) == 1;
  ok = std::fclose(f) == 0 && ok;
  // The old file is replaced only after every write and the close succeeded; otherwise the
  // temporary file is removed.
  if (ok) return RenameOver(temp, o.dedupeFile);
  std::remove(temp);
  return false;
}

// The reader's own filters at the tags; sets the sides whose positions are wanted.
bool PassesFilters(const GameTags& t, const ReaderOptions& o, int& sides, FilterReason& why) {
  // Both players need a rating; a missing or unreadable one is 0 and fails.
  if (o.minElo && (t.whiteElo < o.minElo || t.blackElo < o.minElo)) {
    why = FilterReason::Rating;
    return false;
  }
  // With --speed set, a TimeControl giving no class fails, an absent tag included.
  if (o.speeds) {
    const SpeedClass s = SpeedOfTimeControl(t.timeControl);
    if (s == SpeedClass::Count || !(o.speeds & SpeedBit(s))) {
      why = FilterReason::Speed;
      return false;
    }
  }
  // Worked: --player X with X as Black gives 3 & 2 = 2, Black's positions only; adding --color
  // white gives 1 & 2 = 0, and the game is filtered out.
  sides = o.color ? o.color : 3;
  if (*o.player) {
    const int own = (strcasecmp(t.white, o.player) ? 0 : 1) | (strcasecmp(t.black, o.player) ? 0 : 2);
    sides &= own;
    if (!sides) {
      why = FilterReason::Player;
      return false;
    }
  }
  return true;
}

}   // namespace

void GameReader::PrintSummary(FILE* out) const { PrintReaderCounts(out, counts); }

void PrintReaderCounts(FILE* out, const ReaderCounts& counts) {
  std::fprintf(out, "games read: %lld, converted: %lld, skipped: %lld, filtered out: %lld\n",
               static_cast<long long>(counts.read), static_cast<long long>(counts.converted),
               static_cast<long long>(counts.Skipped()), static_cast<long long>(counts.Filtered()));
  for (int s = 0; s < int(SkipReason::Count); ++s)
    if (counts.skipped[s])
      std::fprintf(out, "  skipped, %s: %lld\n", SkipNames[s], static_cast<long long>(counts.skipped[s]));
  for (int f = 0; f < int(FilterReason::Count); ++f)
    if (counts.filtered[f])
      std::fprintf(out, "  filtered out by %s: %lld\n", FilterNames[f],
                   static_cast<long long>(counts.filtered[f]));
}

// Scans to each game's start, reads and checks its tags, filters it, plays its moves on the
// engine's board, and hands usable games to the visitor, counting each. Ends at the input's end,
// at the visitor's stop, or at a reason that stops a strict reader.
ReadOutcome GameReader::Run(GameVisitor& visitor) {
  Impl& r = *impl;
  InputFile& in = r.in;
  r.progress.Start(r.name, options.progress);
  // The dedupe set, loaded from --dedupe-file when named, exists before the first game; either
  // failing ends the run at once.
  if (options.dedupe) {
    if (!MakeSeen(r, options)) {
      FormatText(r.error, sizeof r.error, "Cannot make the --dedupe set of %d MB (out of memory)",
                 options.dedupeMegabytes);
      stopMessage = r.error;
      return ReadOutcome::Failed;
    }
    if (*options.dedupeFile && !LoadSeen(r, options, r.error)) {
      stopMessage = r.error;
      return ReadOutcome::Failed;
    }
  }
  // The board alone: readers may run in several threads at once, and the
  // engine's tables and counters are not theirs to reset.
  SetupFen(StartFen, nullptr);
  ReadOutcome outcome = ReadOutcome::Done;
  Scanner& scan = r.scan;
  scan = Scanner();
  for (;;) {
    // Unless the last game ended at the next '[', the scanner runs to the next game's start; false
    // means no game is left.
    if (scan.mode != Scanner::GameStart && !ScanInput(in, scan, 0)) break;
    ++counts.read;
    // Number 0 without numbering, shown as "a game"; the offsets are added to the counted game and
    // line.
    GamePlace place{r.name, options.gameNumbers ? options.gameOffset + counts.read : 0,
                    options.lineOffset + InputLine(in)};
    GameTags& tags = r.tags;
    ClearTags(tags);
    Skip skip;
    const int c = GetChar(in);
    if (c == '[') {
      scan.mode = Scanner::TagOpen;
      scan.Took('[');
      // Tags, and between them blanks, comments and escape lines.
      do ReadTag(in, scan, tags, skip);
      while (NextTag(in, scan));
      // A comment cut by the next game, or still open at the input's end, makes the game unusable.
      const bool cut = scan.mode == Scanner::GameStart && scan.unclosed;
      if ((cut || scan.mode == Scanner::Comment) && skip.reason == SkipReason::Count)
        SetSkip(skip, SkipReason::Unclosed, "a comment not closed");
    } else {
      UngetChar(in);
      scan.mode = Scanner::Movetext;   // a game without tags
      scan.lineStart = false;
    }
    CheckTags(tags, skip);
    int sides = 3, plies = 0;
    FilterReason why = FilterReason::Count;
    // The reader's filters come before the visitor's, and neither runs for a game already skipped.
    bool wanted = skip.reason == SkipReason::Count && PassesFilters(tags, options, sides, why) &&
                  visitor.WantGame(tags, place, why);
    if (skip.reason == SkipReason::Count && !wanted) {
      // A visitor declining without a reason has its game counted under the player filter.
      ++counts.filtered[int(why < FilterReason::Count ? why : FilterReason::Player)];
    } else if (skip.reason == SkipReason::Count) {
      const bool read = ReadMoves(r, plies, skip);
      TakeBackMoves(r, plies);
      // Read to the end with no moves and a real result is NoMoves; a '*' result is Unfinished
      // even with moves.
      if (read && !plies && tags.result.letter != '*') SetSkip(skip, SkipReason::NoMoves, "no moves");
      else if (read && tags.result.letter == '*')
        SetSkip(skip, SkipReason::Unfinished, "unfinished (result *)");
    }
    // Whatever is left of the game after a skip or a filter is passed over, so the next loop
    // starts at the next game.
    SkipRestOfGame(in, scan);
    if (skip.reason == SkipReason::Count && wanted) {
      GameRecord& record = r.record;
      record.result = tags.result;
      // Ply count in the low bits with a result flag; 'D' is the only other letter that reaches
      // here.
      record.header = uint16_t(plies | (tags.result.letter == 'W'   ? ResultWhiteWins
                                        : tags.result.letter == 'B' ? ResultBlackWins
                                                                    : ResultDraw));
      // The hash covers the moves, so duplicates show only after reading them; they are filtered,
      // not skipped.
      if (options.dedupe && SeenBefore(r, options, GameHash(tags, record, plies))) {
        ++counts.filtered[int(FilterReason::Duplicate)];
      } else {
        bool stop = false;
        // The visitor gets the whole record and the plies to take positions from, capped at
        // --max-ply.
        const int kept = plies < options.maxPly ? plies : options.maxPly;
        // false with no reason from the visitor means the game is already in the game file.
        if (visitor.Game(record, tags, place, kept, sides, skip.reason, stop)) ++counts.converted;
        else if (skip.reason == SkipReason::Count) skip.reason = SkipReason::Duplicate;
        if (stop) {
          outcome = ReadOutcome::Stopped;
          break;
        }
        // SetSkip gives the reason's name as its detail and sets stops from the reason.
        if (skip.reason != SkipReason::Count && !*skip.detail)
          SetSkip(skip, skip.reason, SkipNames[int(skip.reason)]);
      }
    }
    if (skip.reason != SkipReason::Count) {
      ++counts.skipped[int(skip.reason)];
      visitor.Skipped(tags, place, skip.reason, skip.detail);
      if (reportSkips) {
        r.progress.Interrupt();
        ReportSkip(place, tags, skip.detail);
      }
      if (skip.stops && !options.keepGoing) {
        // Indexed by the reason: its four entries follow the first four reasons of SkipNames.
        stopMessage = StopMessages[int(skip.reason)];
        outcome = ReadOutcome::Stopped;
        break;
      }
    }
    // The progress line updates every 64 games with the stored bytes read so far.
    if (options.progress && (counts.read & 63) == 0) {
      counts.bytesIn = r.BytesIn();
      r.progress.Update(counts.bytesIn, counts.bytesTotal, counts.read);
    }
  }
  counts.bytesIn = r.BytesIn();
  // A read error shows only when nothing else ended the run; a stop keeps its own message.
  if (outcome == ReadOutcome::Done && (in.readError || r.failed)) {
    outcome = ReadOutcome::ReadError;
    stopMessage = *r.error ? r.error : "Cannot read the input file";
  }
  if (options.progress) r.progress.Finish(counts.bytesIn, counts.bytesTotal, counts.read);
  // Saved even after a stop; failing to save turns only a Done run into Failed.
  if (options.dedupe && *options.dedupeFile && !SaveSeen(r, options)) {
    ToolError("Cannot write the --dedupe-file '%s'\n", options.dedupeFile);
    if (outcome == ReadOutcome::Done) {
      FormatText(r.error, sizeof r.error, "Cannot write the --dedupe-file '%s'", options.dedupeFile);
      stopMessage = r.error;
      outcome = ReadOutcome::Failed;
    }
  }
  SetupFen(StartFen, nullptr);
  return outcome;
}

// Bytes from the same input, past the parser, with bytesIn kept current for progress.
int GameReader::ReadRaw(void* out, int count) {
  const int got = ReadBytes(impl->in, out, count);
  counts.bytesIn = impl->BytesIn();
  return got;
}

bool GameReader::RawFailed() const { return impl->in.readError || impl->failed; }
