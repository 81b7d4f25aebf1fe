// PGN to position databases in binary: one reader cuts the input into
// batches of whole games, every worker parses its batches and folds each
// position into its own table, a full table is sorted and written as a run,
// and the runs and the last tables are merged into the two databases. The
// result is the one "pgn2pos", a sort by line and "dbcreate" give.
#include "book/builder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "book/games.h"
#include "book/piecefile.h"
#include "notation/gamereader.h"
#include "notation/notation.h"
#include "system/options.h"
#include "system/progress.h"

namespace {

constexpr int QueuedBatchesPerJob = 2;     // batches waiting per worker
constexpr size_t MinTableRecords = 1024;   // a table holds at least this many positions
constexpr char RunMagic[8] = {'Z', 'L', 'M', 'R', 'U', 'N', '1', '\n'};
constexpr int MaxPartitionBits = 8;

// ---------------------------------------------------------------- records

// Nibbles of the packed board by piece code, as the FEN letters pack.
struct NibbleTable {
  uint8_t of[16];
};

constexpr NibbleTable MakeNibbles() {
  NibbleTable t{};
  for (int piece = 1; piece < 13; ++piece)
    for (int i = 0; i < 12; ++i)
      if (PackedPieceLetters[i] == PieceChars[piece]) t.of[piece] = uint8_t(4 + i);
  return t;
}

constexpr NibbleTable Nibbles = MakeNibbles();

// A run of empty squares: 1-4 as one nibble, 5-8 as 3 and the rest.
inline int PutRun(uint8_t* n, int at, int run) {
  if (run > 4) {
    n[at++] = 3;
    run -= 4;
  }
  n[at++] = uint8_t(run - 1);
  return at;
}

// The nibbles of one rank of the mailbox; consecutive positions of a game
// differ in one or two ranks, so each thread keeps the last of every rank.
struct RankNibbles {
  uint64_t squares = ~uint64_t(0);
  uint8_t nibbles[8];
  int count = 0;
};
thread_local RankNibbles rankNibbles[8];

void PackRank(RankNibbles& r) {
  const uint8_t* rank = reinterpret_cast<const uint8_t*>(&r.squares);
  int at = 0, run = 0;
  for (int f = 0; f < 8; ++f) {
    if (!rank[f]) {
      ++run;
      continue;
    }
    if (run) at = PutRun(r.nibbles, at, run);
    run = 0;
    r.nibbles[at++] = Nibbles.of[rank[f]];
  }
  if (run) at = PutRun(r.nibbles, at, run);
  r.count = at;
}

// Eight nibbles, one a byte, to four bytes of two nibbles each.
inline uint32_t PackEight(const uint8_t* n) {
  uint64_t x;
  std::memcpy(&x, n, 8);
  x = ((x & 0x00FF00FF00FF00FFull) << 4) | ((x >> 8) & 0x00FF00FF00FF00FFull);
  x = (x | (x >> 8)) & 0x0000FFFF0000FFFFull;
  return uint32_t(x | (x >> 16));
}

void PackCurrentBoard(uint8_t out[PackedBoardSize]) {
  uint8_t n[64 + 8];
  int at = 0;
  for (int row = 0; row < 8; ++row) {
    RankNibbles& r = rankNibbles[row];
    uint64_t squares;
    std::memcpy(&squares, pos.board + 8 * row, 8);
    if (squares != r.squares) {
      r.squares = squares;
      PackRank(r);
    }
    std::memcpy(n + at, r.nibbles, 8);
    at += r.count;
  }
  std::memset(n + at, 15, size_t(64 - at));
  for (int i = 0; i < 8; ++i) {
    const uint32_t four = PackEight(n + 8 * i);
    std::memcpy(out + 4 * i, &four, 4);
  }
}

uint8_t CastlingBits() {
  uint8_t flags = 0;
  if (pos.castling & WhiteKingSide) flags |= FlagWhiteKingSide;
  if (pos.castling & WhiteQueenSide) flags |= FlagWhiteQueenSide;
  if (pos.castling & BlackKingSide) flags |= FlagBlackKingSide;
  if (pos.castling & BlackQueenSide) flags |= FlagBlackQueenSide;
  return flags;
}

int SideOf(const DbRecord& rec) { return rec.flags & FlagWhiteToMove ? White : Black; }

// Of two positions sharing a key, the position line that sorts later wins.
bool SortsLater(const DbRecord& a, const DbRecord& b) {
  char fa[100], fb[100];
  RecordFen(a, fa);
  RecordFen(b, fb);
  return std::strcmp(fa, fb) > 0;
}

int PartitionOf(HashKey key, int bits) { return bits ? int(key >> (64 - bits)) : 0; }

// Runs are ordered by partition, then side (Black first), then key.
// The order as one number: the partition bits, the side, the rest of the
// key but its lowest bit (which breaks the rare tie).
inline uint64_t RunRank(const DbRecord& r, int bits) {
  const uint64_t side = r.flags >> 7;
  if (!bits) return side << 63 | r.key >> 1;
  return (r.key >> (64 - bits)) << (64 - bits) | side << (63 - bits) | (r.key << bits) >> (bits + 1);
}

struct RunOrder {
  int bits;
  bool operator()(const DbRecord& a, const DbRecord& b) const {
    const uint64_t ra = RunRank(a, bits), rb = RunRank(b, bits);
    return ra != rb ? ra < rb : a.key < b.key;
  }
};

// ---------------------------------------------------------------- memory and disk

std::atomic<int64_t> diskNow{0}, diskPeak{0};

void AddDisk(int64_t bytes) {
  int64_t now = diskNow += bytes;
  int64_t peak = diskPeak.load();
  while (now > peak && !diskPeak.compare_exchange_weak(peak, now)) {
  }
}

double Megabytes(double bytes) { return bytes / 1e6; }

uint64_t PeakResidentBytes() {
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return uint64_t(usage.ru_maxrss) * 1024;
}

// ---------------------------------------------------------------- the table

// Sorts in run order: in-place passes into 256 buckets by the next eight
// bits of the order (few enough that each bucket's next slot stays in the
// cache), until a bucket is small enough to sort in the cache on its own.
void SortRecords(DbRecord* r, size_t n, int bits, int shift = 56) {
  constexpr int DigitBits = 8;
  constexpr size_t Buckets = size_t(1) << DigitBits;
  constexpr size_t Small = 2048;   // records sorted directly: about 110 KB
  const RunOrder order{bits};
  if (n <= Small || shift < 0) {
    std::sort(r, r + n, order);
    return;
  }
  auto digit = [bits, shift](const DbRecord& x) { return size_t(RunRank(x, bits) >> shift) & (Buckets - 1); };
  size_t next[Buckets + 1] = {}, end[Buckets];
  for (size_t i = 0; i < n; ++i) ++next[digit(r[i]) + 1];
  for (size_t b = 1; b <= Buckets; ++b) next[b] += next[b - 1];
  for (size_t b = 0; b < Buckets; ++b) end[b] = next[b + 1];
  // Each record goes straight to its bucket: the one it displaces moves on.
  for (size_t b = 0; b < Buckets; ++b) {
    while (next[b] < end[b]) {
      DbRecord held = r[next[b]];
      size_t d = digit(held);
      while (d != b) {
        std::swap(held, r[next[d]++]);
        d = digit(held);
      }
      r[next[b]++] = held;
    }
  }
  for (size_t b = 0, start = 0; b < Buckets; start = end[b++])
    SortRecords(r + start, end[b] - start, bits, shift - DigitBits);
}

// The records of one worker: appended as they come (a run of unsorted
// writes), sorted and folded when the buffer is full or the input ends. The
// first plies of games repeat a lot: a small cache folds them first, so
// the start position does not fill the buffer with copies of itself.
class PositionTable {
 public:
  bool Allocate(uint64_t bytes) {
    capacity = bytes / sizeof(DbRecord);
    if (capacity < MinTableRecords + CacheSize) return false;
    records.reset(static_cast<DbRecord*>(std::malloc(capacity * sizeof(DbRecord))));
    cache.reset(static_cast<DbRecord*>(std::malloc(CacheSize * sizeof(DbRecord))));
    return records && cache;
  }

  // Room for a game and for what the cache may give back.
  bool RoomForGame() const { return count + MaxPositionPlies + CacheSize <= capacity; }
  size_t Size() const { return count; }   // what the cache holds not counted
  bool Empty() const { return count == 0 && std::find(used, used + CacheSize, true) == used + CacheSize; }
  DbRecord* Records() { return records.get(); }

  void Add(const DbRecord& rec, int ply) {
    if (ply > CachePlies) {
      records.get()[count++] = rec;
      return;
    }
    const uint8_t side = rec.flags & FlagWhiteToMove;
    const size_t i = size_t(((rec.key ^ side) * 0x9E3779B97F4A7C15ull) >> (64 - CacheBits));
    DbRecord& held = cache.get()[i];
    if (used[i] && held.key == rec.key && (held.flags & FlagWhiteToMove) == side) {
      FoldRecord(held, rec);
      return;
    }
    if (used[i]) records.get()[count++] = held;
    held = rec;
    used[i] = true;
  }

  // Sorts in run order and folds the records of each key and side into one.
  void Sort(int bits) {
    for (size_t i = 0; i < CacheSize; ++i)
      if (used[i]) records.get()[count++] = cache.get()[i];
    std::fill(used, used + CacheSize, false);
    DbRecord* r = records.get();
    SortRecords(r, count, bits);
    size_t out = 0;
    for (size_t i = 0; i < count; ++i) {
      if (out && r[out - 1].key == r[i].key && SideOf(r[out - 1]) == SideOf(r[i]))
        FoldRecord(r[out - 1], r[i]);
      else r[out++] = r[i];
    }
    count = out;
  }

  void Clear() { count = 0; }

 private:
  static constexpr int CacheBits = 13;
  static constexpr size_t CacheSize = size_t(1) << CacheBits;
  static constexpr int CachePlies = 16;
  struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
  };
  std::unique_ptr<DbRecord, FreeDeleter> records;
  std::unique_ptr<DbRecord, FreeDeleter> cache;
  bool used[CacheSize] = {};
  size_t count = 0;
  size_t capacity = 0;
};

// ---------------------------------------------------------------- run files

// A run: the magic, the partition bits, then 2^bits * 2 + 1 offsets of the
// sections (partition-major, Black before White), then the 54-byte records.
size_t RunHeaderSize(int bits) { return 16 + 8 * ((size_t(2) << bits) + 1); }

void PutLe64(uint8_t* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = uint8_t(v >> (8 * i));
}

uint64_t GetLe64(const uint8_t* in) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | in[i];
  return v;
}

// Writes the sorted records as a run under a temporary name and renames it.
bool WriteRun(const char* name, const DbRecord* recs, size_t n, int bits, char* message) {
  const int sections = 2 << bits;
  std::vector<uint8_t> header(RunHeaderSize(bits), 0);
  std::memcpy(header.data(), RunMagic, 8);
  header[8] = uint8_t(bits);
  std::vector<uint64_t> counts(size_t(sections), 0);
  for (size_t i = 0; i < n; ++i) ++counts[size_t(2 * PartitionOf(recs[i].key, bits) + SideOf(recs[i]))];
  uint64_t offset = header.size();
  for (int s = 0; s <= sections; ++s) {
    PutLe64(header.data() + 16 + 8 * s, offset);
    if (s < sections) offset += counts[size_t(s)] * DbRecordSize;
  }
  char temp[PATH_MAX];
  if (!TempNameFor(name, temp, sizeof temp, message)) return false;
  auto out = std::make_unique<OutputFile>();
  if (!OpenOutput(*out, temp, false)) {
    std::snprintf(message, MessageSize, "Cannot create file: %.400s (%s)\n", name, std::strerror(errno));
    return false;
  }
  for (size_t at = 0; at < header.size(); at += OutputBufferSize)
    WriteUnit(*out, header.data() + at, int(std::min<size_t>(OutputBufferSize, header.size() - at)));
  uint8_t bytes[DbRecordSize];
  for (size_t i = 0; i < n && !out->writeError; ++i) {
    EncodeDbRecord(recs[i], bytes);
    WriteUnit(*out, bytes, DbRecordSize);
  }
  if (!FinishWrittenFile(*out, name, message)) {
    std::remove(temp);
    return false;
  }
  if (!CommitFile(temp, name, message)) return false;
  AddDisk(int64_t(offset));
  return true;
}

// One sorted stream of a merge: a section of a run file, or of a table.
struct Source {
  const DbRecord* mem = nullptr;
  const DbRecord* memEnd = nullptr;
  int fd = -1;
  uint64_t offset = 0, end = 0;
  std::vector<uint8_t> buffer;
  size_t at = 0, filled = 0;
  DbRecord current{};
  bool failed = false;

  bool Next() {
    if (fd < 0) {
      if (mem == memEnd) return false;
      current = *mem++;
      return true;
    }
    if (at + DbRecordSize > filled) {
      if (offset >= end) return false;
      size_t want = size_t(std::min<uint64_t>(buffer.size() / DbRecordSize * DbRecordSize, end - offset));
      ssize_t got = pread(fd, buffer.data(), want, off_t(offset));
      if (got != ssize_t(want)) {
        failed = true;
        return false;
      }
      offset += want;
      at = 0;
      filled = want;
    }
    DecodeDbRecord(buffer.data() + at, current);
    at += DbRecordSize;
    return true;
  }
};

// An open run file and its section offsets.
struct RunFile {
  std::string name;
  int fd = -1;
  int bits = 0;
  std::vector<uint64_t> offsets;
};

bool OpenRun(RunFile& run, char* message) {
  run.fd = open(run.name.c_str(), O_RDWR | O_CLOEXEC);
  uint8_t head[16];
  if (run.fd < 0 || pread(run.fd, head, 16, 0) != 16 || std::memcmp(head, RunMagic, 8) != 0 ||
      head[8] > MaxPartitionBits) {
    std::snprintf(message, MessageSize, "Not a run file: %.400s\n", run.name.c_str());
    return false;
  }
  run.bits = head[8];
  std::vector<uint8_t> raw(RunHeaderSize(run.bits) - 16);
  struct stat st;
  if (pread(run.fd, raw.data(), raw.size(), 16) != ssize_t(raw.size()) || fstat(run.fd, &st) != 0) {
    std::snprintf(message, MessageSize, "Cannot read file: %.400s\n", run.name.c_str());
    return false;
  }
  for (size_t i = 0; i < raw.size(); i += 8) run.offsets.push_back(GetLe64(raw.data() + i));
  for (size_t i = 0; i + 1 < run.offsets.size(); ++i)
    if (run.offsets[i] > run.offsets[i + 1] || (run.offsets[i + 1] - run.offsets[i]) % DbRecordSize) {
      std::snprintf(message, MessageSize, "Wrong file format '%.400s'.\n", run.name.c_str());
      return false;
    }
  if (run.offsets.front() != RunHeaderSize(run.bits) || run.offsets.back() != uint64_t(st.st_size)) {
    std::snprintf(message, MessageSize, "Wrong file format '%.400s'.\n", run.name.c_str());
    return false;
  }
  return true;
}

// Gives a merged partition's bytes back to the file system, so the runs
// shrink while the databases grow.
void ReleaseSections(RunFile& run, int partition) {
  uint64_t from = run.offsets[size_t(2 * partition)], to = run.offsets[size_t(2 * partition + 2)];
  if (to > from &&
      fallocate(run.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(from), off_t(to - from)) == 0)
    AddDisk(-int64_t(to - from));
}

// The sorted stream of one table section (partition, side).
void TableSection(DbRecord* recs, size_t n, int bits, int partition, int side, Source& src) {
  auto lower = [&](int p, int s) {
    return std::partition_point(recs, recs + n, [&](const DbRecord& r) {
      int pr = PartitionOf(r.key, bits);
      return pr < p || (pr == p && SideOf(r) < s);
    });
  };
  src.mem = lower(partition, side);
  src.memEnd = side == Black ? lower(partition, White) : lower(partition + 1, Black);
}

// Merges the sources' streams of one side, folding equal keys, and hands
// each merged record to emit; stops early when stop() says so.
template <class Emit, class Stop>
bool MergeSources(std::vector<Source>& sources, Emit emit, Stop stop, char* message, const char* outName) {
  struct Head {
    HashKey key;
    size_t source;
    bool operator>(const Head& o) const { return key > o.key; }
  };
  std::vector<Head> heap;
  for (size_t i = 0; i < sources.size(); ++i)
    if (sources[i].Next()) heap.push_back({sources[i].current.key, i});
  std::make_heap(heap.begin(), heap.end(), std::greater<Head>());
  DbRecord pending{};
  bool havePending = false;
  while (!heap.empty() && !stop()) {
    std::pop_heap(heap.begin(), heap.end(), std::greater<Head>());
    Source& src = sources[heap.back().source];
    if (havePending && src.current.key == pending.key) {
      FoldRecord(pending, src.current);
    } else {
      if (havePending) emit(pending);
      pending = src.current;
      havePending = true;
    }
    if (src.Next()) {
      heap.back().key = src.current.key;
      std::push_heap(heap.begin(), heap.end(), std::greater<Head>());
    } else {
      heap.pop_back();
    }
  }
  if (havePending && !stop()) emit(pending);
  for (const Source& s : sources)
    if (s.failed) {
      std::snprintf(message, MessageSize, "Cannot read a run file for %.400s\n", outName);
      return false;
    }
  return true;
}

// ---------------------------------------------------------------- batches of games

struct Batch {
  std::string text;
  int64_t firstGame = 1;   // in its file
  int64_t firstLine = 1;
  bool numbers = true;   // false in a share: the games before it are not counted
  int file = 0;
};

class BatchQueue {
 public:
  explicit BatchQueue(size_t limit) : limit_(limit) {}
  void Push(Batch&& b) {
    std::unique_lock<std::mutex> lock(mutex_);
    notFull_.wait(lock, [&] { return queue_.size() < limit_ || closed_; });
    if (closed_) return;
    queue_.push_back(std::move(b));
    notEmpty_.notify_one();
  }
  bool Pop(Batch& b) {
    std::unique_lock<std::mutex> lock(mutex_);
    notEmpty_.wait(lock, [&] { return !queue_.empty() || closed_; });
    if (queue_.empty()) return false;
    b = std::move(queue_.front());
    queue_.pop_front();
    notFull_.notify_one();
    return true;
  }
  // No more batches; with drop, those waiting are thrown away.
  void Close(bool drop) {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    if (drop) queue_.clear();
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

 private:
  size_t limit_;
  bool closed_ = false;
  std::deque<Batch> queue_;
  std::mutex mutex_;
  std::condition_variable notEmpty_, notFull_;
};

// ---------------------------------------------------------------- the build

struct Build {
  BuildOptions options;
  ReaderOptions reader;
  std::vector<std::string> pgns;
  std::string runDir;    // where the runs go
  std::string runName;   // their name's start
  std::atomic<bool> stop{false};
  std::mutex mutex;    // guards what follows
  std::string error;   // the first failure
  int64_t errorGame = INT64_MAX;
  std::vector<std::string> runs;
  bool spillAtEnd = false;   // pgn2runs: every table ends as a run; pgn2db: sorted in memory
  ReaderCounts counts;       // of every batch's reader
  uint64_t positions = 0;
};

void Fail(Build& b, const std::string& message, int64_t game = INT64_MAX - 1) {
  std::lock_guard<std::mutex> lock(b.mutex);
  if (b.error.empty() || game < b.errorGame) {
    b.error = message;
    b.errorGame = game;
  }
  b.stop = true;
}

void AddCounts(Build& b, const ReaderCounts& c) {
  std::lock_guard<std::mutex> lock(b.mutex);
  b.counts.read += c.read;
  b.counts.converted += c.converted;
  for (int i = 0; i < int(SkipReason::Count); ++i) b.counts.skipped[i] += c.skipped[i];
  for (int i = 0; i < int(FilterReason::Count); ++i) b.counts.filtered[i] += c.filtered[i];
}

struct Worker {
  int index = 0;
  PositionTable table;
  int spills = 0;
  uint64_t positions = 0;
};

bool Spill(Build& b, Worker& w) {
  char name[PATH_MAX], message[MessageSize];
  std::snprintf(name, sizeof name, "%s/%s-%d-%d.run", b.runDir.c_str(), b.runName.c_str(), w.index,
                w.spills++);
  w.table.Sort(b.options.partitionBits);
  if (!WriteRun(name, w.table.Records(), w.table.Size(), b.options.partitionBits, message)) {
    Fail(b, message);
    return false;
  }
  w.table.Clear();
  std::lock_guard<std::mutex> lock(b.mutex);
  b.runs.push_back(name);
  return true;
}

// Folds the positions before the first plies of a game into the table,
// those of the sides wanted (1 White, 2 Black, 3 both).
void AddGame(Worker& w, const GameRecord& game, int plies, int sides) {
  static thread_local UndoInfo undo[MaxPositionPlies];
  const int count = std::min(std::min(plies, PlyCount(game)), MaxPositionPlies);
  DbRecord rec;
  for (int i = 0; i < count; ++i) {
    if (sides & (i % 2 ? 2 : 1)) {
      RecordOfPosition(rec, i + 1, game.result.letter);
      w.table.Add(rec, i + 1);
      ++w.positions;
    }
    if (i + 1 < count) {
      FillUndo(undo[i]);
      MakeMove(game.moves[i], undo[i]);
    }
  }
  for (int i = count - 2; i >= 0; --i) UnmakeMove(game.moves[i], undo[i]);
}

// Each usable game into the worker's table; the reader reports the games it skips.
class TableVisitor : public GameVisitor {
 public:
  TableVisitor(Build& b, Worker& w) : build(b), worker(w) {}
  bool Game(const GameRecord& game, const GameTags&, const GamePlace&, int plies, int sides, SkipReason&,
            bool& stop) override {
    if (!worker.table.RoomForGame() && !Spill(build, worker)) {
      stop = true;
      return false;
    }
    AddGame(worker, game, plies, sides);
    return true;
  }
  void Skipped(const GameTags&, const GamePlace& place, SkipReason, const char*) override {
    lastGame = place.number;
  }
  int64_t lastGame = 0;   // of the last game skipped

 private:
  Build& build;
  Worker& worker;
};

// What a reader's end means for the build.
void ReaderEnded(Build& b, GameReader& reader, ReadOutcome outcome, const TableVisitor& visitor,
                 const std::string& file) {
  AddCounts(b, reader.Counts());
  if (outcome == ReadOutcome::Stopped && *reader.StopMessage())
    Fail(b, std::string("ERROR: ") + reader.StopMessage() + " file: " + file + "\n",
         visitor.lastGame ? visitor.lastGame : INT64_MAX - 1);
  else if (outcome == ReadOutcome::Failed) Fail(b, std::string(reader.StopMessage()) + "\n");
  else if (outcome == ReadOutcome::ReadError)
    Fail(b, "Cannot read PGN input file: '" + file + "' (" + reader.StopMessage() + ")\n");
}

struct StartPosition {
  Position position;
  int side;
  int depth;
};

void SetStart(const StartPosition& start) {
  std::memcpy(&pos, &start.position, sizeof pos);
  sideToMove = start.side;
  historyTop = pos.history + start.depth;
}

// The end of a worker's reading, in its own thread: its table sorted for
// the merge, or written as its last run.
void FinishTable(Build& b, Worker& w) {
  if (b.stop) return;
  if (!b.spillAtEnd) w.table.Sort(b.options.partitionBits);
  else if (!w.table.Empty()) Spill(b, w);
}

// A worker: each batch read by a game reader of its own, numbered as the
// batch's place in the file says.
void WorkerMain(Build& b, Worker& w, BatchQueue& queue, const StartPosition& start) {
  SetStart(start);
  Batch batch;
  while (queue.Pop(batch)) {
    if (b.stop) continue;
    const std::string& file = b.pgns[size_t(batch.file)];
    ReaderOptions o = b.reader;
    o.progress = false;
    // In a share the lines are counted from its start, which the name says.
    const char* name = *b.reader.label ? b.reader.label : file == "-" ? "standard input" : file.c_str();
    if (b.options.shareStart >= 0)
      std::snprintf(o.label, sizeof o.label, "%.200s (share from byte %lld)", name,
                    (long long)b.options.shareStart);
    else std::snprintf(o.label, sizeof o.label, "%s", name);
    o.gameNumbers = batch.numbers;
    o.gameOffset = batch.firstGame - 1;
    o.lineOffset = batch.firstLine - 1;
    GameReader reader(o);
    reader.OpenText(batch.text.data(), batch.text.size());
    TableVisitor visitor(b, w);
    ReaderEnded(b, reader, reader.Run(visitor), visitor, file);
  }
  FinishTable(b, w);
}

// Reads the inputs (or the share of one) and hands batches to the queue.
void ReadInputs(Build& b, BatchQueue& queue) {
  int64_t games = 0;
  for (size_t f = 0; f < b.pgns.size() && !b.stop; ++f) {
    BatchCutter cutter;
    std::string problem;
    if (!cutter.Open(b.pgns[f], b.options.shareStart, b.options.shareEnd, problem)) {
      Fail(b, problem);
      break;
    }
    int64_t fileGames = 0, lines = 0;
    const std::string name = *b.reader.label    ? b.reader.label
                             : b.pgns[f] == "-" ? "standard input"
                                                : b.pgns[f];
    ProgressLine progress;
    progress.Start(name.c_str(), b.reader.progress);
    Batch batch;
    while (!b.stop && cutter.Next(batch.text, b.options.batchBytes, problem)) {
      batch.firstGame = fileGames + 1;
      batch.firstLine = lines + 1;
      batch.numbers = b.options.shareStart < 0;
      batch.file = int(f);
      fileGames += cutter.GamesInLast();
      lines += cutter.LinesInLast();
      queue.Push(std::move(batch));
      batch = Batch{};
      progress.Update(cutter.BytesRead(), cutter.BytesTotal(), games + fileGames);
    }
    games += fileGames;
    progress.Finish(cutter.BytesRead(), cutter.BytesTotal(), games);
    if (!problem.empty()) Fail(b, problem);
  }
}

// --dedupe needs one set of the games seen: one reader reads every game.
void ReadInputsAlone(Build& b, Worker& w) {
  for (size_t f = 0; f < b.pgns.size() && !b.stop; ++f) {
    GameReader reader(b.reader);
    char error[256];
    if (!reader.Open(b.pgns[f].c_str(), error)) {
      Fail(b, "Cannot open PGN input file: '" + b.pgns[f] + "' (" + error + ")\n");
      break;
    }
    TableVisitor visitor(b, w);
    ReaderEnded(b, reader, reader.Run(visitor), visitor, b.pgns[f]);
  }
}

bool RunWorkers(Build& b, std::vector<std::unique_ptr<Worker>>& workers) {
  const int jobs = b.options.jobs;
  const uint64_t perWorker = b.options.memory / uint64_t(jobs);
  for (int i = 0; i < jobs; ++i) {
    workers.push_back(std::make_unique<Worker>());
    workers.back()->index = i;
    if (!workers.back()->table.Allocate(perWorker)) {
      Fail(b, "The memory budget is too small: give each job at least 512K (--memory)\n");
      return false;
    }
  }
  StartPosition start{};
  SetupFen(StartFen, nullptr);
  std::memcpy(&start.position, &pos, sizeof pos);
  start.side = sideToMove;
  start.depth = HistoryDepth();
  if (b.reader.dedupe) {
    ReadInputsAlone(b, *workers[0]);
    FinishTable(b, *workers[0]);
  } else {
    BatchQueue queue(size_t(jobs) * QueuedBatchesPerJob);
    std::vector<std::thread> threads;
    for (auto& w : workers)
      threads.emplace_back(WorkerMain, std::ref(b), std::ref(*w), std::ref(queue), std::cref(start));
    ReadInputs(b, queue);
    queue.Close(b.stop);
    for (std::thread& t : threads) t.join();
  }
  for (auto& w : workers) b.positions += w->positions;
  return !b.stop;
}

// Merges partition `partition` of the runs and tables into piece `piece`
// of each database (Black first), adding the records to written.
bool MergePartition(std::vector<RunFile>& runs, const std::vector<std::unique_ptr<Worker>>& tables, int bits,
                    int partition, PieceFile* const* files, size_t piece, std::atomic<uint64_t>* written,
                    const char* const* names, char* message) {
  const size_t buffer = std::max<size_t>(4096, std::min<size_t>(1 << 16, (16u << 20) / (runs.size() + 1)));
  for (int side = Black; side <= White; ++side) {
    std::vector<Source> sources(runs.size() + tables.size());
    for (size_t r = 0; r < runs.size(); ++r) {
      Source& s = sources[r];
      s.fd = runs[r].fd;
      s.offset = runs[r].offsets[size_t(2 * partition + side)];
      s.end = runs[r].offsets[size_t(2 * partition + side + 1)];
      s.buffer.resize(buffer);
    }
    for (size_t t = 0; t < tables.size(); ++t)
      TableSection(tables[t]->table.Records(), tables[t]->table.Size(), bits, partition, side,
                   sources[runs.size() + t]);
    PieceFile::Piece out(*files[side], piece);
    uint64_t count = 0;
    auto emit = [&](const DbRecord& rec) {
      uint8_t bytes[DbRecordSize];
      EncodeDbRecord(rec, bytes);
      out.Write(bytes, DbRecordSize);
      ++count;
    };
    if (!MergeSources(
            sources, emit, [&] { return out.Failed(); }, message, names[side]))
      return false;
    if (!out.Finish()) {
      // Another piece's failure has its own message.
      if (files[side]->Error())
        std::snprintf(message, MessageSize, "Cannot write file: %s (%s)\n", names[side],
                      std::strerror(files[side]->Error()));
      return false;
    }
    written[side] += count;
    AddDisk(int64_t(count) * DbRecordSize);
  }
  for (RunFile& run : runs) ReleaseSections(run, partition);
  return true;
}

// Opens the runs; bits -1 takes the partitions of the first run.
bool OpenRuns(const std::vector<std::string>& names, std::vector<RunFile>& runs, int bits, char* message) {
  for (const std::string& name : names) {
    runs.emplace_back();
    runs.back().name = name;
    if (!OpenRun(runs.back(), message)) return false;
    if (bits < 0) bits = runs.back().bits;
    if (runs.back().bits != bits) {
      std::snprintf(message, MessageSize, "Runs of different partitions: %.400s\n", name.c_str());
      return false;
    }
  }
  return true;
}

// The files of a folder whose names end with suffix, sorted by name.
bool ListFiles(const std::string& dir, const char* suffix, std::vector<std::string>& out) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  const size_t n = std::strlen(suffix);
  while (dirent* e = readdir(d)) {
    const size_t len = std::strlen(e->d_name);
    if (len > n && std::strcmp(e->d_name + len - n, suffix) == 0) out.push_back(dir + "/" + e->d_name);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return true;
}

void CloseRuns(std::vector<RunFile>& runs) {
  for (RunFile& run : runs)
    if (run.fd >= 0) close(run.fd);
  runs.clear();
}

// What a partition merged ahead of its place may hold in memory: an eighth
// of the budget among the jobs, on top of the tables.
size_t MergeHold(const BuildOptions& o) { return size_t(o.memory / 8 / uint64_t(std::max(1, o.jobs))); }

// Runs work on `jobs` threads, this one among them; fewer when the system
// refuses one.
template <class Work> void OnThreads(int jobs, Work work) {
  std::vector<std::thread> helpers;
  for (int j = 1; j < jobs; ++j) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& t : helpers) t.join();
}

// black.db and white.db belong together: when white.db cannot be replaced,
// the black.db of before is put back (kept under a second name meanwhile).
bool CommitPair(char temps[2][PATH_MAX], const char* const names[2], char* message) {
  char kept[PATH_MAX];
  if (std::snprintf(kept, sizeof kept, "%s.before", temps[Black]) >= int(sizeof kept)) kept[0] = 0;
  struct stat st;
  const bool hadBlack = stat(names[Black], &st) == 0;
  if (hadBlack && (!kept[0] || link(names[Black], kept) != 0)) {
    std::snprintf(message, MessageSize, "Cannot replace file: %.400s (cannot keep the one of before: %s)\n",
                  names[Black], std::strerror(errno));
    std::remove(temps[Black]);
    std::remove(temps[White]);
    return false;
  }
  bool ok = CommitFile(temps[Black], names[Black], message);
  if (ok && !CommitFile(temps[White], names[White], message)) {
    ok = false;
    if (hadBlack ? !RenameOver(kept, names[Black]) : std::remove(names[Black]) != 0)
      std::snprintf(message + std::strlen(message), MessageSize - std::strlen(message),
                    "and %s is not the one of before: build again\n", names[Black]);
  }
  if (hadBlack) std::remove(kept);
  std::remove(temps[Black]);
  std::remove(temps[White]);
  return ok;
}

// Writes the merged partitions [first, last] as the two databases (Black
// first), under temporary names committed only when both are whole. The
// partitions are merged on `jobs` threads, each written at its place; a
// partition whose place is not known yet holds up to holdBytes.
bool WriteDatabases(std::vector<RunFile>& runs, const std::vector<std::unique_ptr<Worker>>& tables, int bits,
                    int first, int last, const std::string names[2], uint64_t written[2], int jobs,
                    size_t holdBytes, char* message) {
  char temps[2][PATH_MAX];
  const char* shown[2] = {names[0].c_str(), names[1].c_str()};
  int fds[2] = {-1, -1};
  for (int s = 0; s < 2; ++s) {
    if (!TempNameFor(shown[s], temps[s], sizeof temps[s], message)) return false;
    fds[s] = open(temps[s], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fds[s] < 0) {
      std::snprintf(message, MessageSize, "Cannot create file: %.400s (%s)\n", shown[s],
                    std::strerror(errno));
      if (s) {
        close(fds[0]);
        std::remove(temps[0]);
      }
      return false;
    }
  }
  const size_t pieces = size_t(last - first + 1);
  PieceFile black(fds[Black], pieces, holdBytes), white(fds[White], pieces, holdBytes);
  PieceFile* const files[2] = {&black, &white};
  std::atomic<uint64_t> counts[2] = {{0}, {0}};
  std::atomic<int> next{first};
  std::mutex failure;
  bool failed = false;
  OnThreads(std::max(1, std::min(jobs, int(pieces))), [&] {
    char own[MessageSize] = "";
    for (int p; (p = next++) <= last && !black.Failed() && !white.Failed();) {
      if (MergePartition(runs, tables, bits, p, files, size_t(p - first), counts, shown, own)) continue;
      black.Abort();
      white.Abort();
      std::lock_guard<std::mutex> lock(failure);
      if (*own && !failed) std::memcpy(message, own, MessageSize);
      failed = failed || *own;
      break;
    }
  });
  bool ok = !black.Failed() && !white.Failed();
  if (!ok && !failed)
    std::snprintf(message, MessageSize, "Cannot write file: %s (%s)\n", shown[Black], std::strerror(EIO));
  for (int s = 0; s < 2; ++s) {
    written[s] = counts[s];
    if (close(fds[s]) != 0 && ok) {
      std::snprintf(message, MessageSize, "Cannot write file: %s (%s)\n", shown[s], std::strerror(errno));
      ok = false;
    }
  }
  if (ok) return CommitPair(temps, shown, message);
  std::remove(temps[Black]);
  std::remove(temps[White]);
  return false;
}

// ---------------------------------------------------------------- arguments

bool ParseCount(const char* text, long low, long high, long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  return end != text && !*end && errno == 0 && value >= low && value <= high;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void PrintResources(const char* command, const BuildOptions& o) {
  std::printf("%s: peak memory %.1f MB (budget %.1f MB), peak disk %.1f MB\n", command,
              Megabytes(double(PeakResidentBytes())), Megabytes(double(o.memory)),
              Megabytes(double(diskPeak.load())));
}

bool ReportFailure(const char* command, Build& b) {
  if (b.errorGame < INT64_MAX - 1)
    ToolError("%s: game %lld: %s", command, (long long)b.errorGame, b.error.c_str());
  else ToolError("%s: %s", command, b.error.c_str());
  return false;
}

// --summary-json: what the build's lines say, for a program to read; the
// names of the reasons are those of the summary lines.
bool WriteSummaryJson(const Build& b, const char* command, const uint64_t* written) {
  if (!*b.options.summaryJson) return true;
  const ReaderCounts& c = b.counts;
  std::string json = std::string("{\"command\": \"") + command + "\", \"games\": {";
  char number[64];
  auto field = [&](const char* name, double value, bool comma) {
    std::snprintf(number, sizeof number, "\"%s\": %.15g%s", name, value, comma ? ", " : "");
    json += number;
  };
  field("read", double(c.read), true);
  field("converted", double(c.converted), true);
  field("skipped", double(c.Skipped()), true);
  field("filtered", double(c.Filtered()), false);
  // Each reason met, by its name in the summary lines.
  auto reasons = [&](const char* title, const int64_t* counts, int n, const char* (*name)(int)) {
    json += std::string("}, \"") + title + "\": {";
    const char* comma = "";
    for (int r = 0; r < n; ++r)
      if (counts[r]) {
        json += comma;
        field(name(r), double(counts[r]), false);
        comma = ", ";
      }
  };
  reasons("skipped", c.skipped, int(SkipReason::Count), [](int r) { return SkipReasonName(SkipReason(r)); });
  reasons("filtered", c.filtered, int(FilterReason::Count),
          [](int f) { return FilterName(FilterReason(f)); });
  json += "}, ";
  field("positions", double(b.positions), true);
  field("runs", double(b.runs.size()), true);
  if (written) {
    field("white_records", double(written[White]), true);
    field("black_records", double(written[Black]), true);
  }
  field("peak_memory_mb", Megabytes(double(PeakResidentBytes())), true);
  field("peak_disk_mb", Megabytes(double(diskPeak.load())), false);
  json += "}\n";
  char temp[PATH_MAX];
  bool ok = TempFileName(b.options.summaryJson, temp, sizeof temp);
  FILE* f = ok ? std::fopen(temp, "w") : nullptr;
  ok = f && std::fwrite(json.data(), 1, json.size(), f) == json.size();
  if (f) ok = std::fclose(f) == 0 && ok;
  ok = ok && RenameOver(temp, b.options.summaryJson);
  if (!ok) {
    if (f) std::remove(temp);
    ToolError("%s: cannot write the --summary-json file '%s'\n", command, b.options.summaryJson);
  }
  return ok;
}

void ReportGames(const Build& b) {
  std::printf("converted: %lld games. (skipped: %lld)\n", (long long)b.counts.converted,
              (long long)b.counts.Skipped());
  PrintReaderCounts(stdout, b.counts);
}

}   // namespace

// ---------------------------------------------------------------- records

void RecordOfPosition(DbRecord& rec, int ply, char resultLetter) {
  rec.key = pos.key;
  PackCurrentBoard(rec.packed);
  rec.flags = uint8_t((sideToMove == White ? FlagWhiteToMove : 0) | CastlingBits());
  rec.plyByte = uint8_t(std::min(ply, MaxPly));
  if (pos.epSquare) {
    rec.flags |= uint8_t(pos.epSquare & 7);
    rec.plyByte |= EpPresent;
  }
  rec.whiteWins = resultLetter == 'W';
  rec.blackWins = resultLetter == 'B';
  rec.draws = resultLetter == 'D';
}

void FoldRecord(DbRecord& pending, const DbRecord& rec) {
  if (SamePosition(pending, rec)) MergeRecord(pending, rec);
  else if (SortsLater(rec, pending)) pending = rec;
}

namespace {

using S = OptionSpec;
constexpr OptionSpec BuildSpecs[] = {
    {"--jobs", S::Number, "N", 1, 1024, "a number from 1 to 1024", "worker threads (default: one per core)"},
    {"--memory", S::Text, "SIZE", 0, 32, "a size such as 512M or 4G",
     "memory budget of the records, as 512M or 4G (default: a quarter of the RAM);\n"
     "beyond it sorted runs go to a scratch folder and are merged at the end"},
    {"--batch-size", S::Text, "SIZE", 0, 32, "a size from 1 to 64M",
     "PGN handed to a worker at a time, as 64K or 1M (default 1M)"},
    {"--summary-json", S::Text, "FILE", 0, 255, "a file name of 1 to 255 characters",
     "the counts of the build also as JSON in FILE, for scripts"},
};
constexpr OptionSpec RunSpecs[] = {
    {"--partition-bits", S::Number, "B", 0, MaxPartitionBits, "a number from 0 to 8",
     "runs cut into 2^B partitions by the top bits of the key (default 4)"},
    {"--share", S::Text, "START:END", 0, 64, "START:END, byte offsets of the file",
     "only the games that start within these byte offsets of a plain file"},
};

bool SetBuildOption(void* target, const OptionSpec& entry, int64_t n, const char* value) {
  BuildOptions& o = *static_cast<BuildOptions*>(target);
  const std::string name = entry.name;
  if (name == "--jobs") {
    o.jobs = int(n);
  } else if (name == "--memory") {
    o.memory = ParseMemorySize(value);
    return o.memory != 0;
  } else if (name == "--batch-size") {
    const uint64_t size = ParseMemorySize(value);
    o.batchBytes = size_t(size);
    return size && size <= MaxBatchBytes;
  } else if (name == "--summary-json") {
    std::strcpy(o.summaryJson, value);
  } else if (name == "--partition-bits") {
    o.partitionBits = int(n);
  } else if (name == "--share") {
    long long a = -1, b = -1;
    char tail = 0;
    if (std::sscanf(value, "%lld:%lld%c", &a, &b, &tail) != 2 || a < 0 || b < a) return false;
    o.shareStart = a;
    o.shareEnd = b;
  }
  return true;
}

}   // namespace

bool TakeBuildOptions(int& count, char** words, bool runs, BuildOptions& o, char* error) {
  return TakeOptions(BuildSpecs, int(std::size(BuildSpecs)), count, words, &o, SetBuildOption, false,
                     error) &&
         (!runs ||
          TakeOptions(RunSpecs, int(std::size(RunSpecs)), count, words, &o, SetBuildOption, false, error));
}

void PrintBuildOptionsHelp(FILE* out, bool runs) {
  std::fputs("build options:\n", out);
  PrintOptions(out, BuildSpecs, int(std::size(BuildSpecs)));
  if (runs) PrintOptions(out, RunSpecs, int(std::size(RunSpecs)));
}

uint64_t ParseMemorySize(const char* text) {
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text, &end);
  if (end == text || errno || !(value > 0)) return 0;
  uint64_t unit = 1;
  switch (*end) {
    case 0: break;
    case 'k':
    case 'K':
      unit = 1ull << 10;
      ++end;
      break;
    case 'm':
    case 'M':
      unit = 1ull << 20;
      ++end;
      break;
    case 'g':
    case 'G':
      unit = 1ull << 30;
      ++end;
      break;
    case 't':
    case 'T':
      unit = 1ull << 40;
      ++end;
      break;
    default: return 0;
  }
  if (*end == 'B' || *end == 'b') ++end;
  if (*end || value * double(unit) > 1e15) return 0;
  return uint64_t(value * double(unit));
}

uint64_t DefaultMemoryBudget() {
  long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return uint64_t(1) << 30;
  return uint64_t(pages) * uint64_t(size) / 4;
}

int DefaultJobs() { return std::min(UsableCores(), 1024); }

// Fills what the command line left open: every core, a quarter of the RAM;
// --dedupe needs one set of the games seen, so one job reads every game.
static BuildOptions WithDefaults(BuildOptions o, const ReaderOptions& reader) {
  if (reader.dedupe) o.jobs = 1;
  else if (!o.jobs) o.jobs = DefaultJobs();
  if (!o.memory) o.memory = DefaultMemoryBudget();
  return o;
}

bool CmdPgn2Db(const ReaderOptions& reader, const BuildOptions& options, int count, char** words) {
  Build b;
  b.reader = reader;
  b.options = WithDefaults(options, reader);
  std::vector<std::string> rest(words, words + count);
  if (rest.size() < 2) {
    ToolError("usage: zelmot pgn2db [--jobs N] [--memory SIZE] PGN... DIR\n");
    return false;
  }
  const std::string dir = rest.back();
  rest.pop_back();
  b.pgns = rest;
  if (std::count(rest.begin(), rest.end(), "-") > 1) {
    ToolError("pgn2db: standard input ('-') can be read only once\n");
    return false;
  }
  if (!IsDirectory(dir)) {
    ToolError("pgn2db: no such folder '%s'\n", dir.c_str());
    return false;
  }
  // The runs live in a scratch folder inside DIR, gone at the end.
  std::string scratch = dir + "/.pgn2db.XXXXXX";
  if (!mkdtemp(&scratch[0])) {
    ToolError("pgn2db: cannot create a scratch folder in '%s' (%s)\n", dir.c_str(), std::strerror(errno));
    return false;
  }
  b.runDir = scratch;
  b.runName = "run";
  // Many small partitions: each job merges one at a time, and one whose
  // place in the databases is not known yet is held in memory meanwhile.
  b.options.partitionBits = MaxPartitionBits;
  std::vector<std::unique_ptr<Worker>> workers;
  const int64_t started = NowMs();
  bool ok = RunWorkers(b, workers);
  const int64_t converted = NowMs();
  char message[MessageSize];
  std::vector<RunFile> runs;
  uint64_t written[2] = {0, 0};
  if (ok) {
    ReportGames(b);
    const std::string names[2] = {dir + "/black.db", dir + "/white.db"};
    ok = OpenRuns(b.runs, runs, b.options.partitionBits, message) &&
         WriteDatabases(runs, workers, b.options.partitionBits, 0, (1 << b.options.partitionBits) - 1, names,
                        written, b.options.jobs, MergeHold(b.options), message);
    if (!ok) Fail(b, message);
  }
  CloseRuns(runs);
  for (const std::string& run : b.runs) std::remove(run.c_str());
  rmdir(scratch.c_str());
  if (!ok) return ReportFailure("pgn2db", b);
  std::printf("pgn2db: %llu positions of %lld games; white.db %llu records, black.db %llu records\n",
              (unsigned long long)b.positions, (long long)b.counts.converted,
              (unsigned long long)written[White], (unsigned long long)written[Black]);
  std::printf(
      "pgn2db: %d jobs, %zu runs written; games read and sorted in %.1f s, merged and written in %.1f s\n",
      b.options.jobs, b.runs.size(), double(converted - started) / 1000, double(NowMs() - converted) / 1000);
  PrintResources("pgn2db", b.options);
  return WriteSummaryJson(b, "pgn2db", written);
}

bool CmdPgn2Runs(const ReaderOptions& reader, const BuildOptions& options, int count, char** words) {
  Build b;
  b.reader = reader;
  b.options = WithDefaults(options, reader);
  std::vector<std::string> rest(words, words + count);
  if (rest.size() < 3) {
    ToolError(
        "usage: zelmot pgn2runs [--jobs N] [--memory SIZE] [--partition-bits B] [--share START:END] "
        "PGN... RUNDIR NAME\n");
    return false;
  }
  b.runName = rest.back();
  rest.pop_back();
  b.runDir = rest.back();
  rest.pop_back();
  b.pgns = rest;
  if (b.options.shareStart >= 0 && b.pgns.size() != 1) {
    ToolError("pgn2runs: --share takes one PGN file\n");
    return false;
  }
  if (!IsDirectory(b.runDir)) {
    ToolError("pgn2runs: no such folder '%s'\n", b.runDir.c_str());
    return false;
  }
  std::vector<std::unique_ptr<Worker>> workers;
  b.spillAtEnd = true;
  bool ok = RunWorkers(b, workers);
  if (!ok) {
    for (const std::string& run : b.runs) std::remove(run.c_str());
    return ReportFailure("pgn2runs", b);
  }
  ReportGames(b);
  std::printf("pgn2runs: %llu positions, %zu runs\n", (unsigned long long)b.positions, b.runs.size());
  PrintResources("pgn2runs", b.options);
  return WriteSummaryJson(b, "pgn2runs", nullptr);
}

namespace {

// What one side of a merged partition holds: its records, those that enter
// the book, and the results of the games that reached them.
struct SideCounts {
  uint64_t records = 0, book = 0, results[3] = {0, 0, 0};   // White wins, Black wins, draws
};

// Where one side of a partition goes: record offsets in the database and
// in the book's data file.
struct SidePlace {
  uint64_t records = 0, book = 0;
};

// The section of partition p in an older database of one side (sorted by
// key): records [first, end), found by binary search on the keys.
bool OldSection(int fd, uint64_t records, int bits, int partition, uint64_t& first, uint64_t& end) {
  auto lowerBound = [&](uint64_t partitionStart, uint64_t& at) {
    uint64_t lo = 0, hi = records;
    uint8_t bytes[DbRecordSize];
    DbRecord rec;
    while (lo < hi) {
      const uint64_t mid = lo + (hi - lo) / 2;
      if (pread(fd, bytes, DbRecordSize, off_t(mid * DbRecordSize)) != DbRecordSize) return false;
      DecodeDbRecord(bytes, rec);
      if (uint64_t(PartitionOf(rec.key, bits)) < partitionStart) lo = mid + 1;
      else hi = mid;
    }
    at = lo;
    return true;
  };
  return lowerBound(uint64_t(partition), first) && lowerBound(uint64_t(partition) + 1, end);
}

// The sorted streams of one side of a partition: its section of every run
// and, with --old, of the older database of that side.
struct PartitionInput {
  std::vector<RunFile> runs;
  int bits = 0;
  int old[2] = {-1, -1};   // older databases by side
  uint64_t oldRecords[2] = {0, 0};

  ~PartitionInput() {
    CloseRuns(runs);
    for (int fd : old)
      if (fd >= 0) close(fd);
  }

  bool OpenOld(const std::string& dir, char* message) {
    static const char* const Names[2] = {"black.db", "white.db"};
    for (int side = Black; side <= White; ++side) {
      const std::string name = dir + "/" + Names[side];
      old[side] = open(name.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st;
      if (old[side] < 0 || fstat(old[side], &st) != 0) {
        std::snprintf(message, MessageSize, "Cannot open file: %.400s\n", name.c_str());
        return false;
      }
      if (st.st_size % DbRecordSize) {
        std::snprintf(message, MessageSize, "Wrong file format '%.400s'.\n", name.c_str());
        return false;
      }
      oldRecords[side] = uint64_t(st.st_size) / DbRecordSize;
    }
    return true;
  }

  bool Sources(int partition, int side, std::vector<Source>& sources, char* message) {
    const size_t buffer = std::max<size_t>(4096, std::min<size_t>(1 << 16, (16u << 20) / (runs.size() + 2)));
    sources.assign(runs.size(), Source{});
    for (size_t r = 0; r < runs.size(); ++r) {
      sources[r].fd = runs[r].fd;
      sources[r].offset = runs[r].offsets[size_t(2 * partition + side)];
      sources[r].end = runs[r].offsets[size_t(2 * partition + side + 1)];
      sources[r].buffer.resize(buffer);
    }
    if (old[side] < 0) return true;
    uint64_t first = 0, end = 0;
    if (!OldSection(old[side], oldRecords[side], bits, partition, first, end)) {
      std::snprintf(message, MessageSize, "Cannot read the older databases\n");
      return false;
    }
    sources.emplace_back();
    sources.back().fd = old[side];
    sources.back().offset = first * DbRecordSize;
    sources.back().end = end * DbRecordSize;
    sources.back().buffer.resize(buffer);
    return true;
  }
};

// Counts what partition p gives on each side, writing nothing.
bool CountPartition(PartitionInput& in, int partition, SideCounts counts[2], char* message) {
  for (int side = Black; side <= White; ++side) {
    std::vector<Source> sources;
    SideCounts& c = counts[side];
    auto emit = [&](const DbRecord& rec) {
      ++c.records;
      if (KeepInBook(rec, side)) ++c.book;
      c.results[0] += rec.whiteWins;
      c.results[1] += rec.blackWins;
      c.results[2] += rec.draws;
    };
    if (!in.Sources(partition, side, sources, message) ||
        !MergeSources(
            sources, emit, [] { return false; }, message, side == White ? "white.db" : "black.db"))
      return false;
  }
  return true;
}

// Opens (creates when absent, never empties) a file that pieces are
// written into at their places.
int OpenPlaced(const std::string& name, char* message) {
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    std::snprintf(message, MessageSize, "Cannot create file: %.400s (%s)\n", name.c_str(),
                  std::strerror(errno));
  return fd;
}

// Merges partition p and writes it at its places: its records in
// DIR/black.db and DIR/white.db, its book records in the books' data files
// and its buckets' entries in their indexes.
bool PlacePartition(PartitionInput& in, int partition, const SidePlace places[2], const std::string& dir,
                    SideCounts counts[2], char* message) {
  static const char* const Databases[2] = {"black.db", "white.db"};
  static const char* const Books[2] = {"bookbtm", "bookwtm"};
  const int bucketBits = 17 - in.bits;   // the partition's buckets: its key bits, then these
  for (int side = Black; side <= White; ++side) {
    const std::string dbName = dir + "/" + Databases[side], book = dir + "/" + Books[side];
    int fds[3] = {OpenPlaced(dbName, message), -1, -1};
    if (fds[0] >= 0) fds[1] = OpenPlaced(book + ".zbk", message);
    if (fds[1] >= 0) fds[2] = OpenPlaced(book + ".zbx", message);
    bool ok = fds[2] >= 0;
    if (ok) {
      PieceFile db(fds[0], 1, 0, places[side].records * DbRecordSize);
      PieceFile data(fds[1], 1, 0, places[side].book * BookRecordSize);
      PieceFile::Piece dbOut(db, 0), dataOut(data, 0);
      std::vector<uint32_t> last(size_t(1) << bucketBits,
                                 0);   // the book's count at each bucket's last record
      SideCounts& c = counts[side];
      auto emit = [&](const DbRecord& rec) {
        uint8_t bytes[DbRecordSize];
        EncodeDbRecord(rec, bytes);
        dbOut.Write(bytes, DbRecordSize);
        ++c.records;
        c.results[0] += rec.whiteWins;
        c.results[1] += rec.blackWins;
        c.results[2] += rec.draws;
        if (!KeepInBook(rec, side)) return;
        PutBookRecord(bytes, rec.key);
        dataOut.Write(bytes, BookRecordSize);
        last[BucketOf(rec.key) & (last.size() - 1)] = uint32_t(places[side].book + ++c.book);
      };
      std::vector<Source> sources;
      ok = in.Sources(partition, side, sources, message) &&
           MergeSources(
               sources, emit, [&] { return dbOut.Failed() || dataOut.Failed(); }, message, dbName.c_str());
      if (ok && places[side].book + c.book > UINT32_MAX) {
        std::snprintf(message, MessageSize, "ERROR: too many positions for '%s'\n", Books[side]);
        ok = false;
      }
      // The index holds, for each bucket, the book's count up to its end.
      std::vector<uint8_t> index(last.size() * 4);
      uint32_t upTo = uint32_t(places[side].book);
      for (size_t b = 0; b < last.size(); ++b) {
        upTo = std::max(upTo, last[b]);
        for (int i = 0; i < 4; ++i) index[4 * b + size_t(i)] = uint8_t(upTo >> (8 * i));
      }
      PieceFile indexFile(fds[2], 1, 0, uint64_t(partition) << bucketBits << 2);
      PieceFile::Piece indexOut(indexFile, 0);
      indexOut.Write(index.data(), index.size());
      if (ok && !(dbOut.Finish() && dataOut.Finish() && indexOut.Finish())) {
        const int e = db.Error() ? db.Error() : data.Error() ? data.Error() : indexFile.Error();
        std::snprintf(message, MessageSize, "Cannot write file: %.400s (%s)\n",
                      db.Error() ? dbName.c_str() : book.c_str(), std::strerror(e ? e : EIO));
        ok = false;
      }
    }
    for (int fd : fds)
      if (fd >= 0 && close(fd) != 0 && ok) {
        std::snprintf(message, MessageSize, "Cannot write file: %.400s (%s)\n", dbName.c_str(),
                      std::strerror(errno));
        ok = false;
      }
    if (!ok) return false;
  }
  return true;
}

void PrintSideCounts(const char* what, const SideCounts& c) {
  std::printf(" %s %llu records, %llu in the book, results %llu %llu %llu", what,
              (unsigned long long)c.records, (unsigned long long)c.book, (unsigned long long)c.results[0],
              (unsigned long long)c.results[1], (unsigned long long)c.results[2]);
}

}   // namespace

bool CmdRunMerge(int count, char** words) {
  // --count and --at: the merge at its final places, in two passes.
  bool countOnly = false, place = false, bad = false;
  SidePlace places[2];
  std::string oldDir;
  std::vector<std::string> rest;
  for (int i = 0; i < count; ++i) {
    const std::string word = words[i];
    long long v[4];
    char tail = 0;
    long minGames = 0;
    if (word == "--count") countOnly = true;
    else if (word == "--at" && i + 1 < count &&
             std::sscanf(words[++i], "%lld:%lld:%lld:%lld%c", &v[0], &v[1], &v[2], &v[3], &tail) == 4 &&
             v[0] >= 0 && v[1] >= 0 && v[2] >= 0 && v[3] >= 0) {
      place = true;
      places[Black] = {uint64_t(v[0]), uint64_t(v[2])};
      places[White] = {uint64_t(v[1]), uint64_t(v[3])};
    } else if (word == "--old" && i + 1 < count) oldDir = words[++i];
    else if (word == "--min-games" && i + 1 < count && ParseCount(words[++i], 1, 1000000, minGames))
      bookMinGames = int(minGames);
    else if (word.size() > 1 && word[0] == '-') bad = true;
    else rest.push_back(word);
  }
  long partition = 0;
  if (bad || (countOnly && place) || rest.size() != (countOnly ? 2u : 3u) ||
      !ParseCount(rest[1].c_str(), 0, (1 << MaxPartitionBits) - 1, partition)) {
    ToolError(
        "usage: zelmot runmerge RUNDIR PARTITION OUTDIR\n"
        "       zelmot runmerge --count [--old DIR] [--min-games N] RUNDIR PARTITION\n"
        "       zelmot runmerge --at BLACK:WHITE:BTM:WTM [--old DIR] [--min-games N] RUNDIR PARTITION DIR\n");
    return false;
  }
  const std::string runDir = rest[0];
  std::vector<std::string> names;
  if (!ListFiles(runDir, ".run", names)) {
    ToolError("runmerge: cannot read the folder '%s'\n", runDir.c_str());
    return false;
  }
  char message[MessageSize];
  PartitionInput in;
  bool ok = OpenRuns(names, in.runs, -1, message);
  in.bits = in.runs.empty() ? 0 : in.runs[0].bits;
  if (ok && partition >= (1L << in.bits)) {
    std::snprintf(message, MessageSize, "The runs have %d partitions\n", 1 << in.bits);
    ok = false;
  }
  if (countOnly || place) {
    SideCounts counts[2];
    ok = ok && (oldDir.empty() || in.OpenOld(oldDir, message)) &&
         (countOnly ? CountPartition(in, int(partition), counts, message)
                    : PlacePartition(in, int(partition), places, rest[2], counts, message));
    if (!ok) {
      ToolError("runmerge: %s", message);
      return false;
    }
    std::printf("runmerge: partition %ld:", partition);
    PrintSideCounts("Black", counts[Black]);
    std::printf(";");
    PrintSideCounts("White", counts[White]);
    std::printf("\n");
    return true;
  }
  if (!oldDir.empty()) {
    ToolError("runmerge: --old goes with --count or --at\n");
    return false;
  }
  const std::string outDir = rest[2];
  uint64_t written[2] = {0, 0};
  if (ok) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "-%03ld.db", partition);
    const std::string outNames[2] = {outDir + "/black" + suffix, outDir + "/white" + suffix};
    ok = WriteDatabases(in.runs, {}, in.bits, int(partition), int(partition), outNames, written, 1, 0,
                        message);
  }
  if (!ok) {
    ToolError("runmerge: %s", message);
    return false;
  }
  std::printf("runmerge: partition %ld of %zu runs: %llu White, %llu Black records\n", partition,
              names.size(), (unsigned long long)written[White], (unsigned long long)written[Black]);
  return true;
}
