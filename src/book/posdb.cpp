// Position databases: position lines are merged into 54-byte records of
// win/loss/draw counts, one file per side to move, sorted by key. Files are
// streamed, never loaded: only one pending record and one read buffer exist.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "book/book.h"
#include "notation/notation.h"

namespace {

// CreatePositionDb treats a longer line as a parse error, and its warning shows no more than this
// many bytes of the line.
constexpr size_t MaxLineLength = LongLineKeep;

InputFile lineInput;   // one position file is read at a time

// ---------------------------------------------------------------- line parsing

// Character classes of the line reader, one table lookup per character.
constexpr int8_t BadBoardChar = -1, RunOfFive = 16, RankSeparator = 32;

// In hex, the sixteen hex digits of either case map to 0..15. In board, digits 1 to 4 map to
// nibbles 0 to 3 (the run length minus one), digits 5 to 8 map to RunOfFive plus 0 to 3, and the
// twelve packed piece letters map to 4 to 15. Every other byte is -1 in both tables.
struct CharTables {
  int8_t hex[256];
  int8_t board[256];   // nibble 0..15, RunOfFive + (run - 5), RankSeparator or BadBoardChar
};

// The tables are built at compile time. For example, '6' gets RunOfFive + 1, which PackBoard
// writes as nibble 3 (four empty squares) followed by nibble 1 (two empty squares).
constexpr CharTables MakeCharTables() {
  CharTables t{};
  for (int c = 0; c < 256; ++c) t.hex[c] = t.board[c] = -1;
  for (int d = 0; d < 10; ++d) t.hex['0' + d] = int8_t(d);
  for (int d = 0; d < 6; ++d) t.hex['A' + d] = t.hex['a' + d] = int8_t(10 + d);
  for (int d = 1; d <= 4; ++d) t.board['0' + d] = int8_t(d - 1);
  for (int d = 5; d <= 8; ++d) t.board['0' + d] = int8_t(RunOfFive + d - 5);
  for (int i = 0; i < 12; ++i) t.board[int(PackedPieceLetters[i])] = int8_t(4 + i);
  t.board[int('/')] = RankSeparator;
  return t;
}

constexpr CharTables Chars = MakeCharTables();

// The cast to uint8_t keeps bytes above 127 from becoming negative indexes.
int HexValue(char c) { return Chars.hex[uint8_t(c)]; }

bool IsSeparator(char c) { return c == '\t' || c == ' '; }

// Position of the next blank at or after p, or length when there is none.
size_t FindBlank(const char* line, size_t p, size_t length) {
  // Only a space ends a field here, while IsSeparator also accepts a tab.
  const void* at = p < length ? std::memchr(line + p, ' ', length - p) : nullptr;
  return at ? size_t(static_cast<const char*>(at) - line) : length;
}

// The side to move of a line, found without parsing the rest: White, Black,
// or -1 when the line does not show one.
int PeekSide(const char* line, size_t length) {
  // Offset 17 skips the 16 key digits and their separator. The side letter is the character after
  // the first space that follows the board field. The result is -1 when there is no such space or
  // no character after it.
  size_t blank = FindBlank(line, 17, length);
  if (blank + 1 >= length) return -1;
  char side = line[blank + 1];
  return side == 'w' ? White : side == 'b' ? Black : -1;
}

// Each letter sets its right no matter where it stands, so "KQkq" and "qkQK" give the same flags.
uint8_t CastlingFlags(const char* field, size_t length) {
  uint8_t flags = 0;
  for (size_t i = 0; i < length; ++i) {
    switch (field[i]) {
      case 'K': flags |= FlagWhiteKingSide; break;
      case 'Q': flags |= FlagWhiteQueenSide; break;
      case 'k': flags |= FlagBlackKingSide; break;
      case 'q': flags |= FlagBlackQueenSide; break;
      default: break;   // "-" and anything else set no right
    }
  }
  return flags;
}

// Reads the ply digits up to the end of the line; larger plies count as MaxPly.
bool ParsePly(const char* text, size_t length, int& ply) {
  if (length == 0) return false;
  uint64_t value = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = std::min<uint64_t>(value * 10 + uint64_t(text[i] - '0'), 1000);
  }
  ply = int(std::min<uint64_t>(value, MaxPly));
  return true;
}

// ParsePositionLine has just zeroed rec, so exactly one of the three counts ends up as 1.
bool SetResultCount(char letter, DbRecord& rec) {
  switch (letter) {
    case 'W': rec.whiteWins = 1; return true;
    case 'B': rec.blackWins = 1; return true;
    case 'D': rec.draws = 1; return true;
    default: return false;
  }
}

// ---------------------------------------------------------------- record helpers

void PutLe32(uint8_t* out, uint32_t v) {
  // Bytes are stored least significant first, which is the order GetLe32 reads back.
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(v >> (8 * i));
}

uint32_t GetLe32(const uint8_t* in) {
  return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

// The sum sticks at UINT32_MAX instead of wrapping: UINT32_MAX - 1 plus 5 gives UINT32_MAX.
uint32_t AddSaturated(uint32_t a, uint32_t b) { return b > UINT32_MAX - a ? UINT32_MAX : a + b; }

// A write failure is not returned here. It is left in the output's error state, which the build
// loop checks through out.writeError and FinishWrittenFile reports.
void WriteDbRecord(OutputFile& out, const DbRecord& rec) {
  uint8_t bytes[DbRecordSize];
  EncodeDbRecord(rec, bytes);
  WriteUnit(out, bytes, DbRecordSize);
}

// ---------------------------------------------------------------- reading databases

void ResetDb(PositionDb& db) {
  // After a reset, count is 0 and both keys are 0, so a database that is not open behaves as an
  // empty one in every lookup.
  CloseInput(db.in);
  db.current = DbRecord{};
  db.firstKey = db.lastKey = 0;
  db.cursor = db.count = 0;
}

// On success the cursor is j + 1, which lets FindRecordBinary recover the index of the current
// record. On failure the key and cursor are cleared, so the next search starts without a hint.
bool ReadDbRecord(PositionDb& db, uint64_t j) {
  uint8_t bytes[DbRecordSize];
  if (j >= db.count || !ReadAt(db.in, bytes, DbRecordSize, int64_t(j * DbRecordSize))) {
    db.current.key = 0;
    db.cursor = 0;   // no current record to start a search from
    return false;
  }
  DecodeDbRecord(bytes, db.current);
  db.cursor = j + 1;
  return true;
}

// Opens a sorted record file and reads its first and last keys, which let lookups reject keys
// outside that range without reading anything.
bool OpenPositionDb(PositionDb& db, const char* name, char* message) {
  ResetDb(db);
  struct stat st;
  // A missing file counts as a database with no records, and the call succeeds.
  if (stat(name, &st) != 0 && errno == ENOENT) return true;   // no file: no records
  // Checked before opening: opening a FIFO waits for a writer.
  if (!S_ISREG(st.st_mode) || !OpenInput(db.in, name) || fstat(db.in.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    CloseInput(db.in);
    std::snprintf(message, MessageSize, "Cannot open file: %s\n", name);
    return false;
  }
  // Bytes past the last whole record are not counted; PositionDbProblem reports such a size.
  db.count = uint64_t(st.st_size) / DbRecordSize;
  if (db.count == 0) return true;
  if (ReadDbRecord(db, 0)) db.firstKey = db.current.key;
  if (ReadDbRecord(db, db.count - 1)) db.lastKey = db.current.key;
  // This leaves the record at index count - count/2 as the current one (index 3 of 5, index 1 of
  // 2), so the first binary search starts from a middle record. With a single record, the last
  // record read stays current.
  if (db.count > 1) ReadDbRecord(db, db.count - db.count / 2);
  return true;
}

void ClosePositionDb(PositionDb& db) { ResetDb(db); }

// Why record j cannot be one of this database's, or nullptr.
const char* RecordProblem(PositionDb& db, uint64_t j, int side) {
  // SetUpRecordPosition sets the global sideToMove, which is then compared with the side this file
  // should hold.
  if (!ReadDbRecord(db, j)) return "a record cannot be read";
  if (!SetUpRecordPosition(db.current)) return "a record does not decode to a position";
  if (sideToMove != side) return "a record has the other side to move";
  return nullptr;
}

// Each printed percentage is four characters wide, so the four backspaces overwrite the previous
// one. Nothing is printed unless the percentage has grown, and a zero size returns early so it is
// never divided by.
void ReportProgress(uint64_t bytesRead, uint64_t size, int& lastPercent) {
  if (size == 0) return;
  int percent = int(std::min<uint64_t>(bytesRead * 100 / size, 100));
  if (percent <= lastPercent) return;
  lastPercent = percent;
  std::printf("\b\b\b\b%3d%%", percent);
  std::fflush(stdout);
}

}   // namespace

// ---------------------------------------------------------------- records

bool SamePosition(const DbRecord& a, const DbRecord& b) {
  // The key and the ply are left out of the comparison. Two records are the same position when the
  // side, castling rights, en-passant file and presence, and the packed board all match.
  return a.flags == b.flags && (a.plyByte & EpPresent) == (b.plyByte & EpPresent) &&
         std::memcmp(a.packed, b.packed, PackedBoardSize) == 0;
}

// The lower of the two plies is kept, along with pending's own en-passant bit. For example,
// pending at ply 30 merged with a record at ply 12 ends at ply 12, and the win, loss and draw
// counts add up with saturation.
void MergeRecord(DbRecord& pending, const DbRecord& rec) {
  int ply = rec.plyByte & MaxPly;
  if ((pending.plyByte & MaxPly) > ply) pending.plyByte = uint8_t((pending.plyByte & EpPresent) | ply);
  pending.whiteWins = AddSaturated(pending.whiteWins, rec.whiteWins);
  pending.blackWins = AddSaturated(pending.blackWins, rec.blackWins);
  pending.draws = AddSaturated(pending.draws, rec.draws);
}

// Layout of the 54 bytes: the key as two little-endian 32-bit halves with the low half first
// (bytes 0-7), the packed board (8-39), flags (40), the ply byte (41), then the white-win,
// black-win and draw counts at 42, 46 and 50.
void EncodeDbRecord(const DbRecord& rec, uint8_t out[DbRecordSize]) {
  PutLe32(out, uint32_t(rec.key));
  PutLe32(out + 4, uint32_t(rec.key >> 32));
  std::memcpy(out + 8, rec.packed, PackedBoardSize);
  out[40] = rec.flags;
  out[41] = rec.plyByte;
  PutLe32(out + 42, rec.whiteWins);
  PutLe32(out + 46, rec.blackWins);
  PutLe32(out + 50, rec.draws);
}

void DecodeDbRecord(const uint8_t in[DbRecordSize], DbRecord& rec) {
  rec.key = HashKey(GetLe32(in)) | HashKey(GetLe32(in + 4)) << 32;
  std::memcpy(rec.packed, in + 8, PackedBoardSize);
  rec.flags = in[40];
  rec.plyByte = in[41];
  rec.whiteWins = GetLe32(in + 42);
  rec.blackWins = GetLe32(in + 46);
  rec.draws = GetLe32(in + 50);
}

// Placement characters become nibbles and '/' is ignored. Runs of up to four empty squares take
// one nibble and runs of five to eight take two. For example, '5' becomes 3 then 0. Once 64
// nibbles are written, further characters are skipped.
bool PackBoard(const char* field, size_t length, uint8_t out[PackedBoardSize]) {
  uint8_t nibbles[65];   // one spare: a run of five or more writes two at once
  int n = 0;
  for (size_t i = 0; i < length; ++i) {
    int code = Chars.board[uint8_t(field[i])];
    if (code == BadBoardChar) return false;
    if (code == RankSeparator || n >= 64) continue;
    if (code >= RunOfFive) {
      nibbles[n++] = 3;
      code -= RunOfFive;
    }
    nibbles[n++] = uint8_t(code);
  }
  // n can reach 65 through the spare slot. In the starting position, 32 pieces plus four 8s (two
  // nibbles each) make 40 nibbles, and the remaining 24 are filled with 15.
  for (n = std::min(n, 64); n < 64; ++n) nibbles[n] = 15;
  for (int i = 0; i < PackedBoardSize; ++i) out[i] = uint8_t(nibbles[2 * i] << 4 | nibbles[2 * i + 1]);
  return true;
}

// The piece code of each nibble from 4 on.
struct NibblePieces {
  uint8_t piece[12];
};
// For each packed letter, this finds the engine piece code whose PieceChars character matches it,
// so nibble 4 + i decodes to that piece. A letter with no match is left as 0.
constexpr NibblePieces MakeNibblePieces() {
  NibblePieces t{};
  for (int i = 0; i < 12; ++i)
    for (int p = 1; PieceChars[p]; ++p)
      if (PieceChars[p] == PackedPieceLetters[i]) t.piece[i] = uint8_t(p);
  return t;
}
constexpr NibblePieces NibblePiece = MakeNibblePieces();

// This is the inverse of PackBoard. A nibble from 0 to 3 gives that many plus one empty squares (3
// then 1 gives six), and a nibble from 4 up gives a piece. Decoding stops at 64 squares, so
// padding after a full board is never read, and a short board is filled with Empty.
void UnpackBoard(const uint8_t packed[PackedBoardSize], uint8_t board[64]) {
  int n = 0;
  for (int i = 0; i < 2 * PackedBoardSize && n < 64; ++i) {
    const int nibble = i % 2 ? packed[i / 2] & 15 : packed[i / 2] >> 4;
    if (nibble >= 4) board[n++] = NibblePiece.piece[nibble - 4];
    else
      for (int e = 0; e <= nibble && n < 64; ++e) board[n++] = Empty;
  }
  while (n < 64) board[n++] = Empty;
}

// Produces only the first four FEN fields, with no move counters. The en-passant file comes from
// the low three bits of the flags, on rank 6 with White to move and rank 3 with Black. The caller
// supplies the buffer; SetUpRecordPosition passes 100 bytes.
void RecordFen(const DbRecord& rec, char* out) {
  uint8_t board[64];
  UnpackBoard(rec.packed, board);
  out = WritePlacement(out, board);
  const bool white = rec.flags & FlagWhiteToMove;
  *out++ = ' ';
  *out++ = white ? 'w' : 'b';
  *out++ = ' ';
  const char* start = out;
  if (rec.flags & FlagWhiteKingSide) *out++ = 'K';
  if (rec.flags & FlagWhiteQueenSide) *out++ = 'Q';
  if (rec.flags & FlagBlackKingSide) *out++ = 'k';
  if (rec.flags & FlagBlackQueenSide) *out++ = 'q';
  if (out == start) *out++ = '-';
  *out++ = ' ';
  if (rec.plyByte & EpPresent) {
    *out++ = char('a' + (rec.flags & 7));
    *out++ = white ? '6' : '3';
  } else {
    *out++ = '-';
  }
  *out = 0;
}

// The expected line is: 16 hex digits, a separator, the board, a space, w or b, a space, castling,
// a space, an en-passant square or '-', a separator, a result letter W, B or D, a separator, and
// the ply. Trailing carriage returns, spaces and tabs are stripped first.
LineStatus ParsePositionLine(const char* line, size_t length, DbRecord& rec) {
  while (length > 0 && (line[length - 1] == '\r' || IsSeparator(line[length - 1]))) --length;
  // A line shorter than a key, such as an empty one, is skipped without a warning; any other
  // mismatch below is a LineError.
  if (length < 16) return LineSkipped;
  rec = DbRecord{};
  for (size_t i = 0; i < 16; ++i) {
    int d = HexValue(line[i]);
    if (d < 0) return LineError;
    rec.key = rec.key << 4 | HashKey(d);
  }
  // Exactly 16 digits: a longer hash would not fit the key.
  if (length < 17 || !IsSeparator(line[16])) return LineError;
  size_t p = 17;
  size_t end = FindBlank(line, p, length);
  if (end == length || !PackBoard(line + p, end - p, rec.packed)) return LineError;
  p = end + 1;
  // The side field must be exactly one character followed by a space.
  if (p + 1 >= length || line[p + 1] != ' ') return LineError;
  bool white = line[p] == 'w';
  if (!white && line[p] != 'b') return LineError;
  if (white) rec.flags |= FlagWhiteToMove;
  p += 2;
  end = FindBlank(line, p, length);
  if (end == length) return LineError;
  rec.flags |= CastlingFlags(line + p, end - p);
  p = end + 1;
  if (p < length && line[p] == '-') {
    p += 1;
  } else {
    // The en-passant square lies on the sixth rank with White to move, the third with Black.
    if (p + 1 >= length || line[p] < 'a' || line[p] > 'h' || line[p + 1] != (white ? '6' : '3'))
      return LineError;
    // The file index from 0 to 7 goes into the low three bits of flags, where RecordFen reads it
    // back.
    rec.flags |= uint8_t(line[p] - 'a');
    rec.plyByte |= EpPresent;
    p += 2;
  }
  // At this point p is on the separator before the result letter. The ply digits start three bytes
  // later and run to the end of the line.
  if (p + 2 >= length || !IsSeparator(line[p]) || !IsSeparator(line[p + 2])) return LineError;
  if (!SetResultCount(line[p + 1], rec)) return LineError;
  int ply = 0;
  if (!ParsePly(line + p + 3, length - (p + 3), ply)) return LineError;
  // ParsePly caps the ply at MaxPly, which MergeRecord also uses as the mask for the ply bits, so
  // OR-ing it in leaves EpPresent untouched.
  rec.plyByte |= uint8_t(ply);
  return LineParsed;
}

// ---------------------------------------------------------------- building

bool CreatePositionDb(const char* posFile, const char* tempName, const char* shownName, char sideLetter,
                      char* message) {
  if (sideLetter != 'W' && sideLetter != 'B') {
    std::snprintf(message, MessageSize, "WRONG STM parameter: %c\n", sideLetter);
    return false;
  }
  struct stat st;
  // The file size measured here is used only for the progress percentage.
  if (stat(posFile, &st) != 0) {
    std::snprintf(message, MessageSize, "Cannot open file statistics: %s\n", posFile);
    return false;
  }
  if (S_ISDIR(st.st_mode) || !OpenInput(lineInput, posFile)) {
    std::snprintf(message, MessageSize, "Cannot open file: %s\n", posFile);
    return false;
  }
  // A single static output object serves both passes. Each pass opens it under its own temporary
  // name and closes it before returning.
  static OutputFile out;
  if (!OpenOutput(out, tempName, false)) {
    CloseInput(lineInput);
    std::snprintf(message, MessageSize, "Cannot create file: %s\n", shownName);
    return false;
  }
  // The "  0%" printed here is the four characters that the first backspaces of ReportProgress
  // overwrite.
  std::printf("creating new database '%s':  0%%", shownName);

  const bool white = sideLetter == 'W';
  const uint64_t size = uint64_t(st.st_size);
  DbRecord pending{}, rec{};
  bool havePending = false, ok = true;
  uint64_t lineNo = 0, bytesRead = 0, consumed = 0;
  int lastPercent = 0;
  const char* line;
  size_t length;
  while (ok && !out.writeError && NextLine(lineInput, line, length, consumed)) {
    ++lineNo;
    bytesRead += consumed;
    // Each pass reads only its own side's lines; a line that shows no side
    // is reported once, by the first (Black) pass.
    int side = PeekSide(line, std::min(length, MaxLineLength));
    if (side == (white ? Black : White) || (side < 0 && white)) continue;
    LineStatus status = length > MaxLineLength ? LineError : ParsePositionLine(line, length, rec);
    if (status == LineSkipped) continue;
    if (status == LineError) {
      ToolWarning("\nparse error skipped line: %llu\n%.*s\n", (unsigned long long)lineNo,
                  int(std::min(length, MaxLineLength)), line);
      continue;
    }
    // PeekSide only looks at the bytes after the first space, so the parsed flags decide the side
    // for good.
    if (((rec.flags & FlagWhiteToMove) != 0) != white) continue;
    // Input must be sorted by key. For keys 5, 5, 7, the two 5s merge if they are the same
    // position, and reaching 7 writes the pending record. A smaller key ends the pass with an
    // error.
    if (!havePending) {
      pending = rec;
      havePending = true;
    } else if (rec.key < pending.key) {
      std::snprintf(message, MessageSize, "ERROR: input file with positions not sorted by hash!\n%.*s\n",
                    int(length), line);
      ok = false;
    } else if (rec.key > pending.key) {
      WriteDbRecord(out, pending);
      pending = rec;
      ReportProgress(bytesRead, size, lastPercent);
    } else if (SamePosition(pending, rec)) {
      MergeRecord(pending, rec);
    } else {
      pending = rec;   // a key collision: the later position takes the key
    }
  }
  // NextLine also stops on a read error, so the flag tells a failed read from the end of the file.
  if (ok && lineInput.readError) {
    std::snprintf(message, MessageSize, "Cannot read file: %s\n", posFile);
    ok = false;
  }
  CloseInput(lineInput);
  if (ok && havePending) WriteDbRecord(out, pending);
  // A failed write leaves the output's error flag set, so closing reports it.
  char closeMessage[MessageSize];
  // Closing happens on every path. An earlier error message is kept over the one from closing.
  if (!FinishWrittenFile(out, shownName, closeMessage)) {
    if (ok) std::memcpy(message, closeMessage, MessageSize);
    ok = false;
  }
  if (ok) std::printf("\b\b\b\b100%%... done.\n");
  else std::remove(tempName);
  std::fflush(stdout);
  return ok;
}

// Both files are built from the same input, Black first, and are renamed into place only after
// both builds succeed.
bool CreatePositionDbPair(const char* posFile, const char* baseName, char* message) {
  char blackName[300], whiteName[300], blackTemp[310], whiteTemp[310];
  int nb = std::snprintf(blackName, sizeof blackName, "%s_black.db", baseName);
  int nw = std::snprintf(whiteName, sizeof whiteName, "%s_white.db", baseName);
  // snprintf returns the length it needed, so a value at or above the buffer size means the name
  // was cut short.
  if (nb < 0 || nw < 0 || size_t(nw) >= sizeof whiteName || size_t(nb) >= sizeof blackName) {
    std::snprintf(message, MessageSize, "File name too long: %s\n", baseName);
    return false;
  }
  if (!TempNameFor(blackName, blackTemp, sizeof blackTemp, message) ||
      !TempNameFor(whiteName, whiteTemp, sizeof whiteTemp, message))
    return false;
  if (!CreatePositionDb(posFile, blackTemp, blackName, 'B', message)) return false;
  if (!CreatePositionDb(posFile, whiteTemp, whiteName, 'W', message)) {
    std::remove(blackTemp);
    return false;
  }
  if (!CommitFile(blackTemp, blackName, message)) {
    std::remove(whiteTemp);
    return false;
  }
  return CommitFile(whiteTemp, whiteName, message);
}

// ---------------------------------------------------------------- opened pair

bool OpenDbPair(PositionDbPair& pair, const char* whiteName, const char* blackName) {
  // The message reads "OK" unless an open fails. White is reset first so that if Black fails to
  // open, no White file is left open from an earlier pair.
  std::snprintf(pair.message, MessageSize, "OK");
  ResetDb(pair.db[White]);
  if (!OpenPositionDb(pair.db[Black], blackName, pair.message)) return false;
  if (!OpenPositionDb(pair.db[White], whiteName, pair.message)) {
    ClosePositionDb(pair.db[Black]);
    return false;
  }
  return true;
}

void CloseDbPair(PositionDbPair& pair) {
  ClosePositionDb(pair.db[Black]);
  ClosePositionDb(pair.db[White]);
}

// The record's own key replaces the key computed from the FEN, in both pos and the top of the
// history, before PositionIsConsistent runs. If that check fails, the key computed from the FEN is
// restored.
bool SetUpRecordPosition(const DbRecord& rec) {
  char fen[100];
  RecordFen(rec, fen);
  if (!ReadFen(fen)) return false;
  const HashKey fenKey = pos.key;
  pos.key = historyTop->key = rec.key;
  if (PositionIsConsistent()) return true;
  pos.key = historyTop->key = fenKey;
  return false;
}

// A database that is not open has no problem to report. Only the first and last records are
// decoded and checked, and afterwards the cursor and current record are cleared, so the next
// binary search starts without a hint.
const char* PositionDbProblem(PositionDb& db, int side) {
  if (db.in.fd < 0) return nullptr;
  struct stat st;
  if (fstat(db.in.fd, &st) != 0) return "its size cannot be read";
  if (uint64_t(st.st_size) % DbRecordSize) return "its size is not a whole number of records";
  if (db.count == 0) return nullptr;
  if (const char* problem = RecordProblem(db, 0, side)) return problem;
  if (const char* problem = RecordProblem(db, db.count - 1, side)) return problem;
  if (db.firstKey > db.lastKey) return "its records are not in key order";
  RewindDb(db);
  db.current = DbRecord{};
  return nullptr;
}

void RewindDb(PositionDb& db) {
  db.cursor = 0;
  if (db.in.fd >= 0) InputSeek(db.in, 0);
}

// Reads the record at the file position in sequence, and count keeps it from reading past the last
// whole record.
bool ReadNextDbRecord(PositionDb& db) {
  uint8_t bytes[DbRecordSize];
  if (db.in.fd < 0 || db.cursor >= db.count || ReadBytes(db.in, bytes, DbRecordSize) != DbRecordSize)
    return false;
  DecodeDbRecord(bytes, db.current);
  ++db.cursor;
  return true;
}

// When there is a current record, its index (cursor - 1) splits the search range before halving
// starts. After an open of five records, a key below the current one gives hi = 2. The pointer
// returned is db.current, so the next read on that database overwrites it.
const DbRecord* FindRecordBinary(PositionDbPair& pair, int side, HashKey key) {
  PositionDb& db = pair.db[side & 1];
  if (db.count == 0 || key > db.lastKey || key < db.firstKey) return nullptr;
  int64_t lo = 0, hi = int64_t(db.count) - 1;
  if (db.cursor > 0) {   // start from the record read last
    if (db.current.key == key) return &db.current;
    int64_t c = int64_t(db.cursor) - 1;
    if (key < db.current.key) hi = c - 1;
    else lo = c + 1;
  }
  while (lo <= hi) {
    int64_t mid = lo + (hi - lo) / 2;
    if (!ReadDbRecord(db, uint64_t(mid))) return nullptr;
    if (db.current.key == key) return &db.current;
    if (key < db.current.key) hi = mid - 1;
    else lo = mid + 1;
  }
  return nullptr;
}

// Scans from the first record and reports an error on any key not strictly greater than the one
// before it. It stops as soon as it passes the key being looked for.
const DbRecord* FindRecordLinear(PositionDbPair& pair, int side, HashKey key) {
  PositionDb& db = pair.db[side & 1];
  RewindDb(db);
  bool havePrevious = false;
  HashKey previous = 0;
  while (ReadNextDbRecord(db)) {
    HashKey k = db.current.key;
    if (havePrevious && k <= previous)
      ToolError("Sort ERROR: current: %llX, prev: %llX\n", (unsigned long long)k,
                (unsigned long long)previous);
    if (k == key) return &db.current;
    if (k > key) return nullptr;
    previous = k;
    havePrevious = true;
  }
  return nullptr;
}
