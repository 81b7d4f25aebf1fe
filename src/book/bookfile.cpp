// Book files: a 512 KiB index of cumulative bucket counts kept in memory and
// a data file of 6-byte records read one record per probe. A book is built
// on every core: each thread takes ranges of the database in key order and
// writes its records at their place, and the index comes from the ranges'
// counts.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "book/book.h"
#include "book/piecefile.h"

Book openingBook;

namespace {

// The index under construction, shared by both sides. WriteBookData fills it and GenerateBookSide
// resets, completes and encodes it, so only one side can be built at a time.
uint32_t buildIndex[BookBuckets];     // the index of the book being built
// Index file image shared by EncodeIndex (when building) and LoadIndex/DecodeIndex (when opening):
// four little-endian bytes per bucket.
uint8_t indexBytes[BookIndexBytes];   // file image of an index

// Bucket b goes to bytes 4b to 4b+3, lowest byte first; for example 0x01020304 is written as 04 03
// 02 01.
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

// Entries are cumulative record counts, so they must never decrease. A decrease would give a
// bucket a negative range of records in BookContains.
bool IndexIsOrdered(const uint32_t* index) {
  for (int b = 1; b < BookBuckets; ++b)
    if (index[b] < index[b - 1]) return false;
  return true;
}

// A count of 0 makes BookContains answer false at once, and a zeroed index matches no records.
void CloseBookSide(BookSide& bs) {
  CloseInput(bs.data);
  bs.count = 0;
  bs.haveCurrent = false;
  std::memset(bs.index, 0, sizeof bs.index);
}

// Reads record j into the one-record cache; bucket is the record's bucket.
bool ReadBookRecord(BookSide& bs, uint64_t j, uint32_t bucket) {
  uint8_t r[BookRecordSize];
  // Record j starts at byte j*6. An index past the data file's count is refused before any read.
  if (j >= bs.count || !ReadAt(bs.data, r, BookRecordSize, int64_t(j * BookRecordSize))) return false;
  // The six bytes hold the key's low 47 bits: four bytes for bits 0-31, then 15 bits from bytes
  // 4-5. The bucket number supplies bits 47 and up.
  uint64_t low = uint32_t(r[0]) | uint32_t(r[1]) << 8 | uint32_t(r[2]) << 16 | uint32_t(r[3]) << 24;
  uint64_t high = (uint32_t(r[4]) | uint32_t(r[5]) << 8) & 0x7FFF;
  bs.currentKey = HashKey(bucket) << 47 | high << 32 | low;
  bs.haveCurrent = true;
  return true;
}

// One handle, reused for every index load and closed again before LoadIndex returns.
InputFile indexInput;

// The file must be a regular file of exactly BookIndexBytes, read in full. Its decoded entries
// must also be non-decreasing, otherwise bs.index keeps entries that are rejected.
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
  // Trailing bytes that do not make a whole record are dropped from the count, so they show up in
  // the check that follows.
  bs.count = uint64_t(st.st_size) / BookRecordSize;
  // The index must count exactly the records the data file holds: a file cut
  // short or one paired with another build's index is refused.
  if (bs.index[BookBuckets - 1] != bs.count) {
    std::snprintf(message, MessageSize, "Wrong file format '%s'.\n", name);
    return false;
  }
  if (bs.count > 0) {
    // Preloads the middle record into the one-record cache. For example, count 5 gives j 3 and
    // count 1 gives j 0. upper_bound finds the first bucket whose cumulative count exceeds j,
    // which is the bucket holding record j: with index [0,2,5,…] and j 3, that is bucket 2. A
    // failed read only leaves the cache empty.
    uint64_t j = bs.count > 1 ? bs.count - bs.count / 2 : 0;
    uint32_t bucket = uint32_t(std::upper_bound(bs.index, bs.index + BookBuckets, uint32_t(j)) - bs.index);
    ReadBookRecord(bs, j, bucket);
  }
  return true;
}

// Both names must fit in size. A truncated snprintf counts as failure, so a cut-off name is never
// opened.
bool BookNames(const char* base, char* index, char* data, size_t size, char* message) {
  int ni = std::snprintf(index, size, "%s.zbx", base);
  int nd = std::snprintf(data, size, "%s.zbk", base);
  if (ni < 0 || nd < 0 || size_t(ni) >= size || size_t(nd) >= size) {
    std::snprintf(message, MessageSize, "File name too long: %s\n", base);
    return false;
  }
  return true;
}

}   // namespace

// The inverse of ReadBookRecord's decoding. The top bit of r[5] is always 0, and the key's bits
// above 46 are not stored.
void PutBookRecord(uint8_t* r, HashKey key) {
  uint32_t low = uint32_t(key);
  uint32_t high = uint32_t(key >> 32) & 0x7FFF;
  for (int i = 0; i < 4; ++i) r[i] = uint8_t(low >> (8 * i));
  r[4] = uint8_t(high);
  r[5] = uint8_t(high >> 8);
}

namespace {

constexpr uint64_t MinRangeRecords = 1 << 12;        // database records a thread takes at a time: at least,
constexpr uint64_t MaxRangeRecords = 1 << 18;        // and at most
constexpr int RangesPerJob = 4;                      // so that a slow range leaves the others work
constexpr uint64_t ReadRecords = 1 << 12;            // database records read at once
constexpr size_t BookHoldBytes = size_t(32) << 20;   // a range's records held until its place is known

// One range of the database as a thread reads it for the book.
struct BookRange {
  // One pair for each bucket met, in the order met. Keys are non-decreasing within a range, so
  // each bucket appears at most once.
  uint64_t first = 0, end = 0;                               // records [first, end)
  std::vector<std::pair<uint32_t, uint32_t>> lastInBucket;   // bucket, range's count at its last record
  uint64_t kept = 0;
  // White wins, Black wins and draws of every record read, whether kept in the book or not.
  double totals[3] = {0, 0, 0};
  HashKey firstKey = 0, lastKey = 0;
  // done is set only when the whole range was read and its piece reported no failure.
  // firstKey/lastKey are only meaningful then.
  bool unsorted = false, readError = false, done = false;
};

// Reads one range, writes its book records into its piece of the data file.
void BuildBookRange(PositionDb& db, int kind, BookRange& range, PieceFile::Piece& out) {
  std::vector<uint8_t> bytes(ReadRecords * DbRecordSize);
  DbRecord rec;
  HashKey previous = 0;
  // The loop stops as soon as the piece reports failure, for example after another range aborted
  // the file.
  for (uint64_t at = range.first; at < range.end && !out.Failed();) {
    const uint64_t n = std::min(ReadRecords, range.end - at);
    if (!ReadAt(db.in, bytes.data(), n * DbRecordSize, int64_t(at * DbRecordSize))) {
      range.readError = true;
      return;
    }
    for (uint64_t i = 0; i < n; ++i) {
      DecodeDbRecord(bytes.data() + i * DbRecordSize, rec);
      // The range's first record is only recorded. Every later key must not be smaller than the
      // one before it, and equal keys pass.
      if (at + i == range.first) range.firstKey = rec.key;
      else if (rec.key < previous) {
        range.unsorted = true;
        return;
      }
      previous = rec.key;
      range.totals[0] += rec.whiteWins;
      range.totals[1] += rec.blackWins;
      range.totals[2] += rec.draws;
      // Totals are taken before the filter, so they cover the whole database.
      if (!KeepInBook(rec, kind)) continue;
      uint8_t r[BookRecordSize];
      PutBookRecord(r, rec.key);
      const uint32_t bucket = BucketOf(rec.key);
      ++range.kept;
      if (range.lastInBucket.empty() || range.lastInBucket.back().first != bucket)
        range.lastInBucket.emplace_back(bucket, 0);
      range.lastInBucket.back().second = uint32_t(std::min<uint64_t>(range.kept, UINT32_MAX));
      out.Write(r, BookRecordSize);
    }
    at += n;
  }
  // An early return leaves lastKey at 0 and done false, so the cross-range check skips this range.
  range.lastKey = previous;
  range.done = !out.Failed();
}

// Writes the data records into fd and fills buildIndex; the totals cover
// every record. The ranges are read on `jobs` threads.
bool WriteBookData(const char* base, PositionDb& db, int kind, int fd, int jobs, double totals[3],
                   char* message) {
  const uint64_t count = db.in.fd < 0 ? 0 : db.count;
  // step is count/(4·jobs), clamped to [4096, 262144]. For example, 10,000,000 records on 8 jobs
  // gives 312,500, clamped to 262,144, which makes 39 ranges.
  const uint64_t step = std::max(
      MinRangeRecords, std::min(MaxRangeRecords, count / uint64_t(RangesPerJob * std::max(1, jobs))));
  // Ceiling division. An empty database gives no ranges and an all-zero index.
  std::vector<BookRange> ranges(size_t((count + step - 1) / step));
  for (size_t i = 0; i < ranges.size(); ++i) {
    ranges[i].first = i * step;
    ranges[i].end = std::min(count, (i + 1) * step);
  }
  // One piece per range. Pieces land in range order, so the data file stays in key order whichever
  // thread finishes first.
  PieceFile data(fd, ranges.size(), BookHoldBytes);
  std::atomic<size_t> next{0};
  auto work = [&] {
    // The atomic counter hands each range to exactly one thread.
    for (size_t i; (i = next++) < ranges.size() && !data.Failed();) {
      PieceFile::Piece out(data, i);
      BuildBookRange(db, kind, ranges[i], out);
      if (ranges[i].unsorted || ranges[i].readError) data.Abort();
      else out.Finish();
    }
  };
  std::vector<std::thread> helpers;
  // At most jobs-1 helpers and never more than ranges-1, because the calling thread also works.
  for (int j = 1; j < std::min<int64_t>(jobs, int64_t(ranges.size())); ++j) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;   // fewer threads: the others take the ranges
    }
  }
  work();
  for (std::thread& t : helpers) t.join();
  // The first failure in key order is the one told; a range left part way
  // (another failed) tells nothing.
  for (size_t i = 0; i < ranges.size(); ++i) {
    const BookRange& r = ranges[i];
    // Only two fully processed neighbours can show unsortedness across their boundary.
    if (r.unsorted || (i && r.done && ranges[i - 1].done && r.firstKey < ranges[i - 1].lastKey)) {
      std::snprintf(message, MessageSize, "ERROR: database not sorted by hash, '%s' not built\n", base);
      return false;
    }
    if (r.readError) {
      std::snprintf(message, MessageSize, "Cannot read the database for '%s'\n", base);
      return false;
    }
  }
  if (data.Failed()) {
    std::snprintf(message, MessageSize, "Cannot write file: %s.zbk (%s)\n", base,
                  std::strerror(data.Error() ? data.Error() : EIO));
    return false;
  }
  uint64_t kept = 0;
  for (const BookRange& r : ranges) {
    for (int t = 0; t < 3; ++t) totals[t] += r.totals[t];
    // Cumulative count through a bucket: records kept by earlier ranges plus this range's count at
    // that bucket's last record. For example, range 0 gives (5,3),(9,5), so kept becomes 5; range
    // 1 gives (9,4), so bucket 9 becomes 9. A bucket spanning ranges is overwritten by the later
    // one. Buckets never met stay 0.
    for (const auto& last : r.lastInBucket) buildIndex[last.first] = uint32_t(kept + last.second);
    kept += r.kept;
    // Index entries are 32-bit, so the running total must fit.
    if (kept > UINT32_MAX) {
      std::snprintf(message, MessageSize, "ERROR: too many positions for '%s'\n", base);
      return false;
    }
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
  // If the data file cannot be committed, the index temp is removed. The side is left with no
  // index, and OpenBookSide refuses it.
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
  // Closing first means a failed open leaves the side empty, not half-loaded.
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
  // Black is opened first. A failure on White leaves the Black side open.
  if (!OpenBookSide(Black, "bookbtm")) return false;
  return OpenBookSide(White, "bookwtm");
}

const char* BookMessage() { return openingBook.message; }

// The cached record answers repeated probes. Otherwise a binary search runs over the key's bucket,
// whose records are in key order.
bool BookContains(int side, HashKey key) {
  if (side != Black && side != White) return false;
  BookSide& bs = openingBook.side[side];
  if (bs.count == 0) return false;
  if (bs.haveCurrent && bs.currentKey == key) return true;
  uint32_t bucket = BucketOf(key);
  // Bucket b holds records [index[b-1], index[b]). For example, index[2]=10 and index[3]=14 give
  // records 10-13. An empty bucket gives hi < lo and the answer false.
  int64_t lo = bucket ? bs.index[bucket - 1] : 0;
  int64_t hi = int64_t(bs.index[bucket]) - 1;
  const uint64_t wanted = StoredBits(key);
  while (lo <= hi) {
    int64_t mid = lo + (hi - lo) / 2;
    // Each probe replaces the cached record. A failed read answers false.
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
// 0 means one job per usable core.
int bookJobs = 0;

// Counts the CPUs this process may run on, falling back to hardware_concurrency, and never returns
// less than 1.
int UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return int(std::max(1u, std::thread::hardware_concurrency()));
}

// The score is from White's view: wins plus half the draws, over games. For example, 6 wins, 2
// draws and 2 losses give 0.7, kept for kind 0 (≥ 0.53) but not kind 1. Kind 1 keeps scores ≤
// 0.52, or ≤ 0.55 at ply 11 or less.
bool KeepInBook(const DbRecord& rec, int kind) {
  int ply = rec.plyByte & MaxPly;
  if (ply > BookMaxPly) return false;
  double games = double(rec.whiteWins) + double(rec.blackWins) + double(rec.draws);
  if (games == 0 || games < bookMinGames) return false;   // no games, no score
  double score = (double(rec.whiteWins) + double(rec.draws) * 0.5) / games;
  if (kind == 0) return score >= 0.53;
  return score <= 0.55 && (score <= 0.52 || ply <= 11);
}

// Writes both files under temporary names and removes them on any failure. Committing is left to
// CreateBooks.
bool GenerateBookSide(const char* baseName, PositionDb& db, int kind, char* message) {
  char index[300], data[300], indexTemp[310], dataTemp[310];
  if (!BookNames(baseName, index, data, sizeof index, message) ||
      !TempNameFor(index, indexTemp, sizeof indexTemp, message) ||
      !TempNameFor(data, dataTemp, sizeof dataTemp, message))
    return false;
  std::memset(buildIndex, 0, sizeof buildIndex);
  static OutputFile indexFile;
  if (!OpenOutput(indexFile, indexTemp, false)) {
    std::snprintf(message, MessageSize, "Cannot create index file: '%s'\n", index);
    return false;
  }
  const int dataFd = open(dataTemp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (dataFd < 0) {
    CloseOutput(indexFile);
    std::remove(indexTemp);
    std::snprintf(message, MessageSize, "Cannot create file: '%s'\n", data);
    return false;
  }
  double totals[3] = {0, 0, 0};
  bool ok =
      WriteBookData(baseName, db, kind, dataFd, bookJobs > 0 ? bookJobs : UsableCores(), totals, message);
  char closeMessage[MessageSize];
  // A close error is reported only when nothing failed before it, so the first message is kept.
  if (close(dataFd) != 0 && ok) {
    std::snprintf(message, MessageSize, "Cannot write file: %s (%s)\n", data, std::strerror(errno));
    ok = false;
  }
  if (ok) {
    // Gives empty buckets the count before them: [3,0,0,7] becomes [3,3,3,7].
    for (int b = 1; b < BookBuckets; ++b) buildIndex[b] = std::max(buildIndex[b], buildIndex[b - 1]);
    EncodeIndex(buildIndex);
    for (int at = 0; at < BookIndexBytes; at += OutputBufferSize)
      WriteUnit(indexFile, indexBytes + at, std::min(OutputBufferSize, BookIndexBytes - at));
    if (indexFile.writeError) {
      std::snprintf(message, MessageSize, "Writing indexes file error!\n");
      ok = false;
    }
  }
  // Called even after a failure so the index file is closed. Its message replaces the earlier one
  // only when nothing failed before.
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
  // White's score over every position read, or NAN when no games were counted.
  std::printf("%s: %f\n", baseName, games > 0 ? (totals[0] + totals[2] * 0.5) / games : NAN);
  return true;
}

// Both sides are built before either is committed. If either build fails, both sides' temporary
// files are removed and the books on disk are left untouched.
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
