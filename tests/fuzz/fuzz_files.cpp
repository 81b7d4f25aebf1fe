// The binary and line readers of the book road on arbitrary bytes: game
// files, the position lines of "dbcreate", position databases and books,
// through the commands that read them ("game2pgn", "game2pos", "pgn2game",
// "dbcreate", "dbshow", "dbshowlin", "bookcreate", "bookshow", "bookexport",
// "dbmerge") and ChooseBookMove; Polyglot books through the BookFile reader.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "book/book.h"
#include "book/polyglot.h"
#include "driver/driver.h"
#include "fuzz_support.h"
#include "notation/notation.h"

namespace {

PositionSnapshot start;
InputFile gameInput;
GameRecord record;

// Two short games for appending to a fuzzed game file.
constexpr const char* AppendPgn =
    "[Result \"1-0\"]\n1. e4 e5 2. Qh5 Nc6 3. Bc4 Nf6 4. Qxf7# 1-0\n"
    "[Result \"1/2-1/2\"]\n1. d4 d5 1/2-1/2\n";

long long FileSize(const char* name) {
  struct stat st;
  return stat(name, &st) == 0 ? (long long)st.st_size : -1;
}

// A game file the engine may append to: whole records with a result and at
// most 1023 plies, nothing behind the last one.
bool WholeGameFile(const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    if (at + 2 > bytes.size()) return false;
    unsigned header = uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8;
    unsigned plies = header & PlyMask;
    if (!(header & ResultMask) || plies > MaxGamePlies) return false;
    at += 2 + 2 * size_t(plies);
  }
  return at == bytes.size();
}

void GameFile(const uint8_t* data, size_t size) {
  WriteFileBytes("g.bin", data, size);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(OpenInput(gameInput, "g.bin"), "cannot open the scratch game file");
  const int count = CountGameRecords(gameInput);
  if (count >= 0) {
    // A file that counts as good reads record by record without an error.
    int read = 0;
    try {
      while (ReadGameRecord(record, gameInput)) {
        FUZZ_CHECK(PlyCount(record) <= MaxGamePlies, "a record with too many plies");
        ++read;
      }
    } catch (const ConversionError&) {
      FuzzFail("a game file that counts as good raises an error when read");
    }
    FUZZ_CHECK(read == count, "reading delivers another number of games than the count");
  }
  CloseInput(gameInput);

  CmdGame2Pgn("g.bin", "o.pgn");
  CmdGame2Pos("g.bin", "o.pos");
  FUZZ_CHECK(SameAsSnapshot(start), "game2pos leaves another position than the start");

  // Appending: a damaged file is refused untouched; a good one keeps every
  // byte it had.
  WriteFileBytes("a.pgn", AppendPgn, std::strlen(AppendPgn));
  CmdPgn2Game("a.pgn", "g.bin");
  const std::string after = ReadFileBytes("g.bin");
  if (!WholeGameFile(bytes)) FUZZ_CHECK(after == bytes, "pgn2game changed a damaged game file");
  else
    FUZZ_CHECK(after.compare(0, bytes.size(), bytes) == 0 && WholeGameFile(after),
               "pgn2game damaged a good game file");
  ReadFen(StartFen);
}

// The records of a database file as the engine wrote or found them.
std::vector<DbRecord> ReadDbFile(const char* name) {
  std::vector<DbRecord> records;
  const std::string bytes = ReadFileBytes(name);
  for (size_t at = 0; at + DbRecordSize <= bytes.size(); at += DbRecordSize) {
    DbRecord rec;
    DecodeDbRecord(reinterpret_cast<const uint8_t*>(bytes.data() + at), rec);
    records.push_back(rec);
  }
  return records;
}

bool Ascending(const std::vector<DbRecord>& records, bool strictly) {
  for (size_t i = 1; i < records.size(); ++i)
    if (strictly ? records[i].key <= records[i - 1].key : records[i].key < records[i - 1].key) return false;
  return true;
}

// A check on the start position (White to move) and after 1. e4 (Black).
void AtStartAndAfterE4(void (*check)()) {
  ReadFen(StartFen);
  check();
  UndoInfo undo;
  FillUndo(undo);
  MakeMove(MakeMoveCode(52, 36, Quiet), undo);
  check();
  UnmakeMove(MakeMoveCode(52, 36, Quiet), undo);
}

// The move the book offers is a legal move of the position.
void CheckBookMove() {
  PositionSnapshot before;
  TakeSnapshot(before);
  Move m = ChooseBookMove();
  FUZZ_CHECK(SameAsSnapshot(before), "ChooseBookMove changed the position");
  FUZZ_CHECK(!m || IsLegalMove(m), "ChooseBookMove offers an illegal move");
  CmdBookShow();
}

void ProbeBooks() {
  if (!OpenBook()) {
    CloseBook();
    return;
  }
  AtStartAndAfterE4(CheckBookMove);
  ReadFen(StartFen);
}

PositionDbPair pair;

// A Polyglot book's moves are legal moves of the position, its choice one of
// them, and the position stays as it was.
void CheckPolyglotMoves() {
  PositionSnapshot before;
  TakeSnapshot(before);
  Move moves[256];
  uint16_t weights[256];
  const int n = PolyglotBookMoves(moves, weights, 256);
  for (int i = 0; i < n; ++i) FUZZ_CHECK(IsLegalMove(moves[i]), "the Polyglot book offers an illegal move");
  const Move m = ChooseBookMove();
  FUZZ_CHECK(!m || std::find(moves, moves + n, m) != moves + n,
             "ChooseBookMove plays a move not in the book");
  FUZZ_CHECK(SameAsSnapshot(before), "a Polyglot probe changed the position");
}

void ProbePolyglot(const char* name, bool mustLoad) {
  std::string message;
  const std::string bytes = ReadFileBytes(name);
  std::string reason;
  const bool sound = CheckPolyglotImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), reason);
  const bool loaded = UsePolyglotBook(name, message);
  FUZZ_CHECK(loaded == sound, "the BookFile reader disagrees with the format check");
  FUZZ_CHECK(loaded || !mustLoad, "the engine refuses a Polyglot book it wrote itself");
  FUZZ_CHECK(loaded || (BookDisabled() && ChooseBookMove() == 0), "a refused BookFile still plays");
  if (loaded) {
    AtStartAndAfterE4(CheckPolyglotMoves);
  }
  UsePolyglotBook(nullptr, message);
  ReadFen(StartFen);
}

// "bookexport" of a book built here: a sorted Polyglot book the reader takes.
void ExportBook() {
  CmdBookExport("e.bin");
  if (FileSize("e.bin") > 0) ProbePolyglot("e.bin", true);
  FUZZ_CHECK(FileSize("e.bin.tmp") < 0, "bookexport left its temporary file");
}

// Database lookups, then books built from the databases when they are sound.
void UseDatabases() {
  const std::vector<DbRecord> records[2] = {ReadDbFile("black.db"), ReadDbFile("white.db")};
  CmdDbShow(false);
  CmdDbShow(true);
  if (OpenDbPair(pair, "white.db", "black.db")) {
    for (int side = 0; side < 2; ++side) {
      const bool sorted = Ascending(records[side], true);
      for (const DbRecord& r : records[side]) {
        const DbRecord* found = FindRecordBinary(pair, side, r.key);
        FUZZ_CHECK(!found || found->key == r.key, "binary search returns another key");
        FUZZ_CHECK(found || !sorted, "binary search misses a record of a sorted database");
        found = FindRecordLinear(pair, side, r.key);
        FUZZ_CHECK(!found || found->key == r.key, "linear search returns another key");
        FUZZ_CHECK(found || !sorted, "linear search misses a record of a sorted database");
      }
    }
    CloseDbPair(pair);
  }

  CmdBookCreate();
  const bool built = FileSize("bookbtm.zbx") == BookIndexBytes && FileSize("bookwtm.zbx") == BookIndexBytes;
  if (!built) return;
  FUZZ_CHECK(OpenBook(), "the engine refuses a book it built itself");
  for (int side = 0; side < 2; ++side)
    for (const DbRecord& r : records[side])
      if (KeepInBook(r, side))
        FUZZ_CHECK(BookContains(side, r.key), "a built book lacks a position it was built with");
  CloseBook();
  ProbeBooks();
  ExportBook();
}

void PositionLines(const uint8_t* data, size_t size) {
  // Each line on its own, as the database builder parses it.
  size_t begin = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != '\n') continue;
    std::string line(reinterpret_cast<const char*>(data + begin), i - begin);
    DbRecord rec{};
    ParsePositionLine(line.data(), line.size(), rec);
    begin = i + 1;
  }
  WriteFileBytes("p.pos", data, size);
  CmdDbCreate("p.pos", "t");
  const bool both = FileSize("t_black.db") >= 0 && FileSize("t_white.db") >= 0;
  FUZZ_CHECK(both || (FileSize("t_black.db") < 0 && FileSize("t_white.db") < 0),
             "dbcreate left one database without the other");
  if (!both) return;
  std::rename("t_black.db", "black.db");
  std::rename("t_white.db", "white.db");
  for (const char* name : {"black.db", "white.db"}) {
    FUZZ_CHECK(FileSize(name) % DbRecordSize == 0, "a built database is not whole records");
    const std::vector<DbRecord> records = ReadDbFile(name);
    FUZZ_CHECK(Ascending(records, true), "a built database is not in strictly ascending key order");
    const bool white = name[0] == 'w';
    for (const DbRecord& r : records)
      FUZZ_CHECK(((r.flags & FlagWhiteToMove) != 0) == white, "a record in the other side's database");
  }
  UseDatabases();
}

void RawDatabases(const uint8_t* data, size_t size) {
  size_t split = size ? data[0] * size / 256 : 0;
  WriteFileBytes("white.db", data, split);
  WriteFileBytes("black.db", data + split, size - split);
  UseDatabases();
}

// Book files from the bytes: index entries patched in from the front of the
// input (optionally made cumulative and closed with the record count, as a
// real index is), the data files from the rest.
void RawBooks(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const uint8_t flags = data[0];
  size_t patches = data[1] % 16;
  data += 2;
  size -= 2;
  static uint32_t index[BookBuckets];
  static uint8_t bytes[BookIndexBytes];
  std::memset(index, 0, sizeof index);
  for (; patches && size >= 7; --patches, data += 7, size -= 7) {
    uint32_t bucket = (data[0] | data[1] << 8 | data[2] << 16) % BookBuckets;
    index[bucket] = uint32_t(data[3] | data[4] << 8 | data[5] << 16 | uint32_t(data[6]) << 24);
  }
  const size_t split = (size / 2) / BookRecordSize * BookRecordSize;
  const uint8_t* part[2] = {data, data + split};
  const size_t length[2] = {split, size - split};
  for (int side = 0; side < 2; ++side) {
    uint32_t records = uint32_t(length[side] / BookRecordSize);
    static uint32_t sideIndex[BookBuckets];
    std::memcpy(sideIndex, index, sizeof index);
    if (flags & 1)
      for (int b = 1; b < BookBuckets; ++b) sideIndex[b] = std::max(sideIndex[b], sideIndex[b - 1]);
    if (flags & 2) {
      for (int b = BookBuckets - 1; b >= 0 && sideIndex[b] > records; --b) sideIndex[b] = records;
      sideIndex[BookBuckets - 1] = records;
    }
    for (int b = 0; b < BookBuckets; ++b)
      for (int i = 0; i < 4; ++i) bytes[4 * b + i] = uint8_t(sideIndex[b] >> (8 * i));
    const char* base = side ? "bookwtm" : "bookbtm";
    WriteFileBytes((std::string(base) + ".zbx").c_str(), bytes,
                   (flags & 4) ? BookIndexBytes - 1 : BookIndexBytes);
    WriteFileBytes((std::string(base) + ".zbk").c_str(), part[side], length[side]);
  }
  ProbeBooks();
}

void PolyglotFile(const uint8_t* data, size_t size) {
  WriteFileBytes("p.bin", data, size);
  ProbePolyglot("p.bin", false);
}

// "dbmerge" on four databases cut from the input: both outputs or none, no
// temporary file; from sound inputs, sound databases with every key.
void MergeInputs(const uint8_t* data, size_t size) {
  if (size < 3) return;
  size_t cut[5] = {0, 0, 0, 0, size - 3};
  for (int i = 1; i < 4; ++i) cut[i] = std::max(cut[i - 1], data[i - 1] * (size - 3) / 256);
  data += 3;
  const char* names[4] = {"a_black.db", "a_white.db", "b_black.db", "b_white.db"};
  bool sound = true;
  for (int i = 0; i < 4; ++i) {
    WriteFileBytes(names[i], data + cut[i], cut[i + 1] - cut[i]);
    sound = sound && (cut[i + 1] - cut[i]) % DbRecordSize == 0 && Ascending(ReadDbFile(names[i]), false);
  }
  CmdDbMerge("a", "b", "m");
  const bool both = FileSize("m_black.db") >= 0 && FileSize("m_white.db") >= 0;
  FUZZ_CHECK(both || (FileSize("m_black.db") < 0 && FileSize("m_white.db") < 0),
             "dbmerge left one database without the other");
  FUZZ_CHECK(FileSize("m_black.db.tmp") < 0 && FileSize("m_white.db.tmp") < 0,
             "dbmerge left a temporary file");
  FUZZ_CHECK(both == sound, sound ? "dbmerge refused sound databases" : "dbmerge took damaged databases");
  if (!both) return;
  for (int side = 0; side < 2; ++side) {
    const std::vector<DbRecord> merged = ReadDbFile(side ? "m_white.db" : "m_black.db");
    FUZZ_CHECK(Ascending(merged, true), "a merged database is not in strictly ascending key order");
    for (const char* input : {side ? "a_white.db" : "a_black.db", side ? "b_white.db" : "b_black.db"})
      for (const DbRecord& r : ReadDbFile(input))
        FUZZ_CHECK(
            std::any_of(merged.begin(), merged.end(), [&](const DbRecord& m) { return m.key == r.key; }),
            "a merged database lacks a key of its inputs");
  }
}

}   // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  QuietOutput();
  InitEngineOnce();
  EnterScratchDir(argc, argv);
  ReadFen(StartFen);
  TakeSnapshot(start);
  return 0;
}

// First byte: which reader; the rest: its file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 16384) return -1;
  CleanScratchDir();
  CloseBook();
  ReadFen(StartFen);
  // Readers added later take first bytes from 0x80 on, so older seeds keep
  // their reader.
  if (data[0] >= 0x80) {
    if (data[0] & 1) MergeInputs(data + 1, size - 1);
    else PolyglotFile(data + 1, size - 1);
  } else {
    switch (data[0] % 4) {
      case 0: GameFile(data + 1, size - 1); break;
      case 1: PositionLines(data + 1, size - 1); break;
      case 2: RawDatabases(data + 1, size - 1); break;
      case 3: RawBooks(data + 1, size - 1); break;
    }
  }
  CloseBook();
  return 0;
}
