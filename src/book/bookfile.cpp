// Book files: a 512 KiB index of cumulative bucket counts kept in memory and
// a data file of 6-byte records read one record per probe.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "book/book.h"

Book openingBook;

namespace {

uint32_t buildIndex[BookBuckets];     // the index of the book being built
uint8_t indexBytes[BookIndexBytes];   // file image of an index

void EncodeIndex(const uint32_t* index) {
  for (int b = 0; b < BookBuckets; ++b)
    for (int i = 0; i < 4; ++i) indexBytes[4 * b + i] = uint8_t(index[b] >> (8 * i));
}

void DecodeIndex(uint32_t* index) {
  for (int b = 0; b < BookBuckets; ++b) {
    const uint8_t* p = indexBytes + 4 * b;
    index[b] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
}

bool IndexIsOrdered(const uint32_t* index) {
  for (int b = 1; b < BookBuckets; ++b)
    if (index[b] < index[b - 1]) return false;
  return true;
}

void CloseBookSide(BookSide& bs) {
  CloseInput(bs.data);
  bs.count = 0;
  bs.haveCurrent = false;
  std::memset(bs.index, 0, sizeof bs.index);
}

// Reads record j into the one-record cache; bucket is the record's bucket.
bool ReadBookRecord(BookSide& bs, uint64_t j, uint32_t bucket) {
  uint8_t r[BookRecordSize];
  if (j >= bs.count || !ReadAt(bs.data, r, BookRecordSize, int64_t(j * BookRecordSize))) return false;
  uint64_t low = uint32_t(r[0]) | uint32_t(r[1]) << 8 | uint32_t(r[2]) << 16 | uint32_t(r[3]) << 24;
  uint64_t high = (uint32_t(r[4]) | uint32_t(r[5]) << 8) & 0x7FFF;
  bs.currentKey = HashKey(bucket) << 47 | high << 32 | low;
  bs.haveCurrent = true;
  return true;
}

InputFile indexInput;

bool LoadIndex(BookSide& bs, const char* name, char* message) {
  if (!OpenInput(indexInput, name)) {
    std::snprintf(message, MessageSize, "Cannot load file: '%s'\n", name);
    return false;
  }
  struct stat st;
  bool ok = fstat(indexInput.fd, &st) == 0;
  if (!ok) std::snprintf(message, MessageSize, "Cannot get file statistics: '%s'.\n", name);
  if (ok && (!S_ISREG(st.st_mode) || st.st_size != BookIndexBytes ||
             ReadBytes(indexInput, indexBytes, BookIndexBytes) != BookIndexBytes)) {
    std::snprintf(message, MessageSize, "Wrong file format '%s'.\n", name);
    ok = false;
  }
  CloseInput(indexInput);
  if (!ok) return false;
  DecodeIndex(bs.index);
  if (!IndexIsOrdered(bs.index)) {
    std::snprintf(message, MessageSize, "Wrong file format '%s'.\n", name);
    return false;
  }
  return true;
}

bool OpenBookData(BookSide& bs, const char* name, char* message) {
  if (!OpenInput(bs.data, name)) {
    std::snprintf(message, MessageSize, "Cannot open file: '%s'\n", name);
    return false;
  }
  struct stat st;
  if (fstat(bs.data.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    std::snprintf(message, MessageSize, "Cannot get file statistics: '%s'.\n", name);
    return false;
  }
  bs.count = uint64_t(st.st_size) / BookRecordSize;
  // The index must count exactly the records the data file holds: a file cut
  // short or one paired with another build's index is refused.
  if (bs.index[BookBuckets - 1] != bs.count) {
    std::snprintf(message, MessageSize, "Wrong file format '%s'.\n", name);
    return false;
  }
  if (bs.count > 0) {
    uint64_t j = bs.count > 1 ? bs.count - bs.count / 2 : 0;
    uint32_t bucket = uint32_t(std::upper_bound(bs.index, bs.index + BookBuckets, uint32_t(j)) - bs.index);
    ReadBookRecord(bs, j, bucket);
  }
  return true;
}

bool BookNames(const char* base, char* index, char* data, size_t size, char* message) {
  int ni = std::snprintf(index, size, "%s.zbx", base);
  int nd = std::snprintf(data, size, "%s.zbk", base);
  if (ni < 0 || nd < 0 || size_t(ni) >= size || size_t(nd) >= size) {
    std::snprintf(message, MessageSize, "File name too long: %s\n", base);
    return false;
  }
  return true;
}

void PutBookRecord(uint8_t* r, HashKey key) {
  uint32_t low = uint32_t(key);
  uint32_t high = uint32_t(key >> 32) & 0x7FFF;
  for (int i = 0; i < 4; ++i) r[i] = uint8_t(low >> (8 * i));
  r[4] = uint8_t(high);
  r[5] = uint8_t(high >> 8);
}

// Writes the data records and fills buildIndex; the totals cover every record.
bool WriteBookData(const char* base, PositionDb& db, int kind, OutputFile& data, double totals[3],
                   char* message) {
  uint64_t counter = 1;
  bool havePrevious = false;
  HashKey previous = 0;
  RewindDb(db);
  while (ReadNextDbRecord(db)) {
    const DbRecord& rec = db.current;
    if (havePrevious && rec.key < previous) {
      std::snprintf(message, MessageSize, "ERROR: database not sorted by hash, '%s' not built\n", base);
      return false;
    }
    previous = rec.key;
    havePrevious = true;
    totals[0] += rec.whiteWins;
    totals[1] += rec.blackWins;
    totals[2] += rec.draws;
    if (!KeepInBook(rec, kind)) continue;
    if (counter > UINT32_MAX) {
      std::snprintf(message, MessageSize, "ERROR: too many positions for '%s'\n", base);
      return false;
    }
    uint8_t r[BookRecordSize];
    PutBookRecord(r, rec.key);
    buildIndex[BucketOf(rec.key)] = uint32_t(counter++);
    WriteUnit(data, r, BookRecordSize);
    if (data.writeError) {
      std::snprintf(message, MessageSize, "Cannot write file: %s.zbk (%s)\n", base,
                    std::strerror(data.error));
      return false;
    }
  }
  if (db.in.readError) {
    std::snprintf(message, MessageSize, "Cannot read the database for '%s'\n", base);
    return false;
  }
  return true;
}

// Unlinks the old index first: until the new index lands, the side has no
// index at all, so an interrupted commit never pairs files of two builds.
bool CommitBookSide(const char* base, char* message) {
  char index[300], data[300], indexTemp[310], dataTemp[310];
  if (!BookNames(base, index, data, sizeof index, message) ||
      !TempNameFor(index, indexTemp, sizeof indexTemp, message) ||
      !TempNameFor(data, dataTemp, sizeof dataTemp, message))
    return false;
  if (std::remove(index) != 0 && errno != ENOENT) {
    std::snprintf(message, MessageSize, "Cannot replace file: %s (%s)\n", index, std::strerror(errno));
    return false;
  }
  if (!CommitFile(dataTemp, data, message)) {
    std::remove(indexTemp);
    return false;
  }
  return CommitFile(indexTemp, index, message);
}

void RemoveBookTemps(const char* base) {
  char index[300], data[300], temp[310], scratch[MessageSize];
  if (!BookNames(base, index, data, sizeof index, scratch)) return;
  if (TempNameFor(index, temp, sizeof temp, scratch)) std::remove(temp);
  if (TempNameFor(data, temp, sizeof temp, scratch)) std::remove(temp);
}

}   // namespace

// ---------------------------------------------------------------- opening and probing

bool OpenBookSide(int side, const char* baseName) {
  BookSide& bs = openingBook.side[side & 1];
  CloseBookSide(bs);
  char index[300], data[300];
  bool ok = BookNames(baseName, index, data, sizeof index, openingBook.message) &&
            LoadIndex(bs, index, openingBook.message) && OpenBookData(bs, data, openingBook.message);
  if (!ok) CloseBookSide(bs);
  return ok;
}

void CloseBook() {
  CloseBookSide(openingBook.side[Black]);
  CloseBookSide(openingBook.side[White]);
}

bool OpenBook() {
  if (!OpenBookSide(Black, "bookbtm")) return false;
  return OpenBookSide(White, "bookwtm");
}

const char* BookMessage() { return openingBook.message; }

bool BookContains(int side, HashKey key) {
  if (side != Black && side != White) return false;
  BookSide& bs = openingBook.side[side];
  if (bs.count == 0) return false;
  if (bs.haveCurrent && bs.currentKey == key) return true;
  uint32_t bucket = BucketOf(key);
  int64_t lo = bucket ? bs.index[bucket - 1] : 0;
  int64_t hi = int64_t(bs.index[bucket]) - 1;
  const uint64_t wanted = StoredBits(key);
  while (lo <= hi) {
    int64_t mid = lo + (hi - lo) / 2;
    if (!ReadBookRecord(bs, uint64_t(mid), bucket)) return false;
    uint64_t stored = StoredBits(bs.currentKey);
    if (stored == wanted) return true;
    if (wanted < stored) hi = mid - 1;
    else lo = mid + 1;
  }
  return false;
}

// ---------------------------------------------------------------- building

int bookMinGames = 1;

bool KeepInBook(const DbRecord& rec, int kind) {
  int ply = rec.plyByte & MaxPly;
  if (ply > BookMaxPly) return false;
  double games = double(rec.whiteWins) + double(rec.blackWins) + double(rec.draws);
  if (games == 0 || games < bookMinGames) return false;   // no games, no score
  double score = (double(rec.whiteWins) + double(rec.draws) * 0.5) / games;
  if (kind == 0) return score >= 0.53;
  return score <= 0.55 && (score <= 0.52 || ply <= 11);
}

bool GenerateBookSide(const char* baseName, PositionDb& db, int kind, char* message) {
  char index[300], data[300], indexTemp[310], dataTemp[310];
  if (!BookNames(baseName, index, data, sizeof index, message) ||
      !TempNameFor(index, indexTemp, sizeof indexTemp, message) ||
      !TempNameFor(data, dataTemp, sizeof dataTemp, message))
    return false;
  std::memset(buildIndex, 0, sizeof buildIndex);
  static OutputFile indexFile, dataFile;
  if (!OpenOutput(indexFile, indexTemp, false)) {
    std::snprintf(message, MessageSize, "Cannot create index file: '%s'\n", index);
    return false;
  }
  if (!OpenOutput(dataFile, dataTemp, false)) {
    CloseOutput(indexFile);
    std::remove(indexTemp);
    std::snprintf(message, MessageSize, "Cannot create file: '%s'\n", data);
    return false;
  }
  double totals[3] = {0, 0, 0};
  bool ok = WriteBookData(baseName, db, kind, dataFile, totals, message);
  char closeMessage[MessageSize];
  if (!FinishWrittenFile(dataFile, data, closeMessage) && ok) {
    std::memcpy(message, closeMessage, MessageSize);
    ok = false;
  }
  if (ok) {
    for (int b = 1; b < BookBuckets; ++b) buildIndex[b] = std::max(buildIndex[b], buildIndex[b - 1]);
    EncodeIndex(buildIndex);
    for (int at = 0; at < BookIndexBytes; at += OutputBufferSize)
      WriteUnit(indexFile, indexBytes + at, std::min(OutputBufferSize, BookIndexBytes - at));
    if (indexFile.writeError) {
      std::snprintf(message, MessageSize, "Writing indexes file error!\n");
      ok = false;
    }
  }
  if (!FinishWrittenFile(indexFile, index, closeMessage) && ok) {
    std::memcpy(message, closeMessage, MessageSize);
    ok = false;
  }
  if (!ok) {
    std::remove(indexTemp);
    std::remove(dataTemp);
    return false;
  }
  double games = totals[0] + totals[1] + totals[2];
  std::printf("%s: %f\n", baseName, games > 0 ? (totals[0] + totals[2] * 0.5) / games : NAN);
  return true;
}

bool CreateBooks(PositionDbPair& pair, char* message) {
  static const char* const Names[2] = {"bookbtm", "bookwtm"};
  bool built[2];
  for (int kind = 0; kind < 2; ++kind) {
    std::printf("Generating %s...\n", Names[kind]);
    built[kind] = GenerateBookSide(Names[kind], pair.db[kind], kind, message);
    if (!built[kind]) ToolError("%s", message);
  }
  if (!built[0] || !built[1]) {
    RemoveBookTemps(Names[0]);
    RemoveBookTemps(Names[1]);
    return false;
  }
  if (CommitBookSide(Names[0], message) && CommitBookSide(Names[1], message)) return true;
  ToolError("%s", message);
  return false;
}
