// "bookexport FILE": the engine's own book as a Polyglot book. Every database
// position at ply 60 or below gets the moves ChooseBookMove could pick there
// (those leading into the book of the side then to move), weighted by the
// mover's points after the move.
//
// Both databases and both book data files are mapped into memory and probed
// there, and the records are shared out in chunks to one thread per core:
// each thread sets its records up on its own board. The entries are sorted
// into one order that does not depend on which thread found them.
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "book/book.h"
#include "book/polyglot.h"
#include "notation/notation.h"

namespace {

struct Candidate {
  Move move;
  uint64_t points;
};

// A file mapped read-only; nothing mapped for an empty or absent file.
class Mapping {
 public:
  Mapping() = default;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (data_) munmap(const_cast<uint8_t*>(data_), size_);
  }
  bool Map(int fd, uint64_t bytes) {
    if (fd < 0 || bytes == 0) return true;
    void* p = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) return false;
    data_ = static_cast<const uint8_t*>(p);
    size_ = bytes;
    return true;
  }
  const uint8_t* data() const { return data_; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

inline uint64_t LoadLe(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// What the export reads, in memory: the databases by colour (records of
// DbRecordSize bytes, ascending keys) and the books by the colour to move.
struct ExportSource {
  Mapping db[2];
  uint64_t dbCount[2] = {0, 0};
  HashKey firstKey[2] = {0, 0}, lastKey[2] = {0, 0};
  Mapping book[2];
  uint64_t bookCount[2] = {0, 0};
  const uint32_t* bookIndex[2] = {nullptr, nullptr};

  std::vector<HashKey> samples[2];   // every SampleStride-th key of each database
  // By the top bits of a key: the number of samples below the slot's first
  // key, about one sample per slot.
  std::vector<uint32_t> sampleSlots[2];
  int slotShift[2] = {63, 63};

  HashKey DbKey(int side, uint64_t i) const { return LoadLe(db[side].data() + i * DbRecordSize, 8); }
};

constexpr uint64_t SampleStride = 64;

// ---------------------------------------------------------------- probes

// The records of a key's bucket in a book: [lo, hi].
struct BucketRange {
  int64_t lo, hi;
};

BucketRange RangeOf(const ExportSource& src, int side, HashKey key) {
  const uint32_t* index = src.bookIndex[side];
  const uint32_t bucket = BucketOf(key);
  return {bucket ? int64_t(index[bucket - 1]) : 0,
          std::min<int64_t>(index[bucket], int64_t(src.bookCount[side])) - 1};
}

// Binary search among a bucket's records, which store the key's low 47 bits.
bool InBucket(const ExportSource& src, int side, HashKey key, BucketRange range) {
  const uint64_t wanted = StoredBits(key);
  const uint8_t* data = src.book[side].data();
  while (range.lo <= range.hi) {
    const int64_t mid = range.lo + (range.hi - range.lo) / 2;
    const uint8_t* r = data + mid * BookRecordSize;
    const uint64_t stored = LoadLe(r, 4) | (LoadLe(r + 4, 2) & 0x7FFF) << 32;
    if (stored == wanted) return true;
    if (wanted < stored) range.hi = mid - 1;
    else range.lo = mid + 1;
  }
  return false;
}

// BookContains on the mapped data.
bool InBook(const ExportSource& src, int side, HashKey key) {
  return src.bookCount[side] > 0 && InBucket(src, side, key, RangeOf(src, side, key));
}

// The database record of a key, or nullptr. Every SampleStride-th key is
// kept in memory: a search there finds the stretch of records that can hold
// the key, and as keys are hashes, spread evenly, interpolating between
// the stretch's ends lands on or next to the record, a short walk away.
const uint8_t* FindDbRecord(const ExportSource& src, int side, HashKey key) {
  if (src.dbCount[side] == 0 || key > src.lastKey[side] || key < src.firstKey[side]) return nullptr;
  const std::vector<HashKey>& samples = src.samples[side];
  // The last sample at or below the key: the slot gives the samples below
  // its range, a step or two more finds it.
  size_t j = src.sampleSlots[side][key >> src.slotShift[side]];
  while (j < samples.size() && samples[j] <= key) ++j;
  --j;   // samples[0] is the first key, at or below the key
  const int64_t lo = int64_t(j) * SampleStride;
  const int64_t hi = std::min<int64_t>(lo + SampleStride, int64_t(src.dbCount[side])) - 1;
  // The next sample (or the last key) bounds the stretch from above.
  const bool last = j + 1 == samples.size();
  const int64_t top = last ? int64_t(src.dbCount[side]) - 1 : lo + int64_t(SampleStride);
  const HashKey loKey = samples[j], topKey = last ? src.lastKey[side] : samples[j + 1];
  int64_t i = lo;
  if (topKey > loKey && key >= loKey && key <= topKey)   // always so in a sorted database
    i = std::min(hi, lo + int64_t((unsigned __int128)(key - loKey) * uint64_t(top - lo) / (topKey - loKey)));
  HashKey k = src.DbKey(side, uint64_t(i));
  while (k < key && i < hi) k = src.DbKey(side, uint64_t(++i));
  while (k > key && i > lo) k = src.DbKey(side, uint64_t(--i));
  return k == key ? src.db[side].data() + i * DbRecordSize : nullptr;
}

// 2 per win and 1 per draw for the side that made the move.
uint64_t MoverPoints(const uint8_t* after, int mover) {
  if (!after) return 0;
  const uint64_t whiteWins = LoadLe(after + 42, 4), blackWins = LoadLe(after + 46, 4);
  const uint64_t draws = LoadLe(after + 50, 4);
  return 2 * (mover == White ? whiteWins : blackWins) + draws;
}

// ---------------------------------------------------------------- positions

// An empty board on this thread, its history stack emptied.
void ClearBoard() {
  historyTop = pos.history;
  *historyTop = HistoryEntry{};
  pos.occupied = pos.occRot90 = pos.occA1H8 = pos.occA8H1 = 0;
  std::memset(pos.pieceBB, 0, sizeof pos.pieceBB);
  std::memset(pos.colourBB, 0, sizeof pos.colourBB);
  std::memset(pos.board, 0, sizeof pos.board);
  pos.key = 0;
  pos.pawnKey = 0;
  pos.castling = 0;
  pos.epSquare = 0;
  pos.totalMaterial = 0;
  pos.pieceMaterial[0] = pos.pieceMaterial[1] = 0;
  pos.pawnCount[0] = pos.pawnCount[1] = 0;
  pos.kingSquare[0] = pos.kingSquare[1] = NoKing;
  SetStandardCastlingRules();   // records hold standard chess only
}

// Places one piece as the FEN reader does; false for a second king of a
// colour or a pawn on the first or eighth rank.
bool PlacePiece(int piece, Square s) {
  const int colour = piece & 1;
  if (piece >= WKing) {
    if (pos.kingSquare[colour] != NoKing) return false;
    pos.kingSquare[colour] = uint8_t(s);
  } else {
    if (piece <= BPawn && (RowOf(s) == 0 || RowOf(s) == 7)) return false;
    pos.pieceBB[piece] |= SquareMask[s];
  }
  pos.occRot90 |= SquareMaskRot90[s];
  pos.occA1H8 |= SquareMaskA1H8[s];
  pos.occA8H1 |= SquareMaskA8H1[s];
  pos.board[s] = uint8_t(piece);
  pos.key ^= ZobristTable[piece][s];
  if (piece <= BPawn) {
    pos.pawnKey ^= PawnKey(ZobristTable[piece][s]);
    pos.pawnCount[colour]++;
  } else {
    pos.pieceMaterial[colour] += MaterialUnits[piece];
  }
  pos.totalMaterial = uint8_t(pos.totalMaterial + MaterialUnits[piece]);
  return true;
}

bool PlaceRecordBoard(const DbRecord& rec) {
  uint8_t board[64];
  UnpackBoard(rec.packed, board);
  for (int s = 0; s < 64; ++s)
    if (board[s] != Empty && !PlacePiece(board[s], s)) return false;
  return pos.kingSquare[White] != NoKing && pos.kingSquare[Black] != NoKing && MaterialPossible();
}

// The record's rights, less those whose king or rook has left its square.
void SetRecordCastling(const DbRecord& rec) {
  unsigned rights = 0;
  if (rec.flags & FlagWhiteKingSide) rights |= WhiteKingSide;
  if (rec.flags & FlagWhiteQueenSide) rights |= WhiteQueenSide;
  if (rec.flags & FlagBlackKingSide) rights |= BlackKingSide;
  if (rec.flags & FlagBlackQueenSide) rights |= BlackQueenSide;
  const uint8_t* b = pos.board;
  if (b[60] != WKing) rights &= ~(WhiteKingSide | WhiteQueenSide);
  if (b[4] != BKing) rights &= ~(BlackKingSide | BlackQueenSide);
  if (b[63] != WRook) rights &= ~WhiteKingSide;
  if (b[56] != WRook) rights &= ~WhiteQueenSide;
  if (b[7] != BRook) rights &= ~BlackKingSide;
  if (b[0] != BRook) rights &= ~BlackQueenSide;
  pos.castling = uint16_t(rights);
}

// The en-passant square behind a double push the side not to move has just
// made, hashed into both keys as a move hashes it; none when the pawns do
// not show such a push.
void SetRecordEnPassant(const DbRecord& rec) {
  if (!(rec.plyByte & EpPresent)) return;
  const bool white = sideToMove == White;
  const Square t = (rec.flags & 7) + 8 * (white ? 2 : 5);
  const Square pushed = white ? t + 8 : t - 8, origin = white ? t - 8 : t + 8;
  if (pos.board[pushed] != (white ? BPawn : WPawn) || pos.board[t] || pos.board[origin]) return;
  pos.epSquare = uint8_t(t);
  pos.key ^= ZobristTable[0][t];
  pos.pawnKey ^= PawnKey(ZobristTable[0][t]);
}

void SetDerivedState() {
  for (int c = Black; c <= White; ++c) {
    Bitboard all = SquareMask[pos.kingSquare[c]];
    for (int piece = 2 - c; piece <= 10; piece += 2) all |= pos.pieceBB[piece];
    pos.colourBB[c] = all;
  }
  pos.occupied = pos.colourBB[Black] | pos.colourBB[White];
  pos.gameEpSquare = pos.epSquare;
  pos.gameCastling = pos.castling;
  std::memcpy(pos.gameBoard, pos.board, sizeof pos.board);
}

// SetUpRecordPosition on this thread's board, without the text round trip
// and the table clearing of a FEN read: the same positions are accepted
// and refused, with the record's own key. The board is built whole from
// the record, so of the consistency test only the key can fail.
bool SetUpExportPosition(const DbRecord& rec) {
  ClearBoard();
  if (!PlaceRecordBoard(rec)) return false;
  sideToMove = rec.flags & FlagWhiteToMove ? White : Black;
  SetRecordCastling(rec);
  SetRecordEnPassant(rec);
  SetDerivedState();
  if (SideInCheck(sideToMove ^ 1)) return false;
  const HashKey piecesKey = pos.key;
  pos.key = historyTop->key = rec.key;
  const bool explained = KeysDifferByLostRights(piecesKey, rec.key);
#ifndef NDEBUG
  if (explained != PositionIsConsistent())
    throw ProgramError{"bookexport: set-up differs from the board's test"};
#endif
  return explained;
}

// ---------------------------------------------------------------- entries

// Drops a castling right and its key entry if the right is still held.
inline void DropRight(unsigned& rights, HashKey& key, unsigned bit, Square keySquare) {
  if (rights & bit) {
    rights &= ~bit;
    key ^= ZobristTable[0][keySquare];
  }
}

inline void DropCornerRight(unsigned& rights, HashKey& key, Square s) {
  switch (s) {
    case 63: DropRight(rights, key, WhiteKingSide, 62); break;
    case 56: DropRight(rights, key, WhiteQueenSide, 58); break;
    case 7: DropRight(rights, key, BlackKingSide, 6); break;
    case 0: DropRight(rights, key, BlackQueenSide, 2); break;
    default: break;
  }
}

// The key MakeMove gives after a quiet move or a plain capture (not en
// passant, castling or promotion), with the same entries in the same order:
// the old en-passant square out, the captured piece out and its corner's
// right, the piece's step, then a king's rights, a double push's square or
// a rook's corner right.
HashKey KeyAfterStep(Move move) {
  const Square f = MoveFrom(move), t = MoveTo(move);
  const int piece = pos.board[f], mover = sideToMove;
  HashKey key = pos.key;
  unsigned rights = pos.castling;
  if (pos.epSquare) key ^= ZobristTable[0][pos.epSquare];
  if (TypeOf(move) == Capture) {
    key ^= ZobristTable[pos.board[t]][t];
    DropCornerRight(rights, key, t);
  }
  key ^= ZobristTable[piece][f] ^ ZobristTable[piece][t];
  if (piece >= WKing) {
    if (mover == White) {
      DropRight(rights, key, WhiteKingSide, 62);
      DropRight(rights, key, WhiteQueenSide, 58);
    } else {
      DropRight(rights, key, BlackKingSide, 6);
      DropRight(rights, key, BlackQueenSide, 2);
    }
  } else if (piece <= BPawn) {
    if (t - f == 16 || f - t == 16) key ^= ZobristTable[0][(f + t) >> 1];
  } else if (piece == WRook || piece == BRook) {
    if (mover == White ? (f == 56 || f == 63) : (f == 0 || f == 7)) DropCornerRight(rights, key, f);
  }
  return key;
}

// Makes the move; true when it is legal and leads into the opponent's book
// (the key after it is left in *key). The caller takes it back.
bool LegalIntoBook(const ExportSource& src, Move move, UndoInfo& undo, HashKey* key) {
  const int mover = sideToMove;
  FillUndo(undo);
  MakeMove(move, undo);
  *key = pos.key;
  return !KingLeftInCheck(move, mover) && InBook(src, mover ^ 1, pos.key);
}

// One pseudo-legal move of a position and, for a quiet move or a plain
// capture, the key it leads to and that key's bucket in the book.
struct Probe {
  Move move;
  bool step;
  HashKey key;
  BucketRange range;
};

// The book moves of the current position with the mover's points after each.
// A quiet move or plain capture is looked up by the key it leads to, and
// made only when that key is in the book, to see that it is legal. The
// lookups go in three rounds over all moves (bucket bounds, middle record,
// search), each round's memory fetched ahead, since they wait on memory.
int BookCandidates(const ExportSource& src, Candidate* out) {
  const int mover = sideToMove, opponent = mover ^ 1;
  if (src.bookCount[opponent] == 0) return 0;
  CheckInfo info;
  ComputeCheckInfo(info);
  MoveEntry list[MaxMoves];
  const int moves = int(GenerateMoves(list, info) - list);
  Probe probes[MaxMoves];
  const uint32_t* index = src.bookIndex[opponent];
  for (int i = 0; i < moves; ++i) {
    Probe& p = probes[i];
    p.move = list[i].move;
    p.step = TypeOf(p.move) == Quiet || TypeOf(p.move) == Capture;
    if (!p.step) continue;
    p.key = KeyAfterStep(p.move);
    const uint32_t bucket = BucketOf(p.key);
    __builtin_prefetch(index + (bucket ? bucket - 1 : 0));
#ifndef NDEBUG
    UndoInfo check;
    HashKey made;
    LegalIntoBook(src, p.move, check, &made);
    UnmakeMove(p.move, check);
    if (made != p.key) throw ProgramError{"bookexport: a key after a move differs"};
#endif
  }
  const uint8_t* data = src.book[opponent].data();
  for (int i = 0; i < moves; ++i) {
    Probe& p = probes[i];
    if (!p.step) continue;
    p.range = RangeOf(src, opponent, p.key);
    if (p.range.lo <= p.range.hi) __builtin_prefetch(data + (p.range.lo + p.range.hi) / 2 * BookRecordSize);
  }
  int count = 0;
  for (int i = 0; i < moves; ++i) {
    const Probe& p = probes[i];
    if (p.step && !InBucket(src, opponent, p.key, p.range)) continue;
    UndoInfo undo;
    HashKey key;
    const bool found = LegalIntoBook(src, p.move, undo, &key);
    UnmakeMove(p.move, undo);
    if (found) out[count++] = {p.move, MoverPoints(FindDbRecord(src, opponent, key), mover)};
  }
  return count;
}

// Weights keep their proportions within a position when the points exceed
// 16 bits; a move that was played never drops to 0.
void AddEntries(uint64_t key, const Candidate* c, int count, std::vector<PolyglotEntry>& entries) {
  uint64_t most = 0;
  for (int i = 0; i < count; ++i) most = std::max(most, c[i].points);
  for (int i = 0; i < count; ++i) {
    uint64_t w = most > 65535 ? c[i].points * 65535 / most : c[i].points;
    entries.push_back({key, PolyglotMoveOf(c[i].move), uint16_t(std::max<uint64_t>(w, 1)), 0});
  }
}

struct WorkerResult {
  std::vector<PolyglotEntry> entries;
  uint64_t skipped = 0;
  bool outOfMemory = false;
};

// Records are handed out in chunks of this many; the chunks of White's
// database come first, then Black's.
constexpr uint64_t ChunkRecords = 4096;

class ExportWork {
 public:
  explicit ExportWork(const ExportSource& src) : src_(src) {
    chunks_[White] = (src.dbCount[White] + ChunkRecords - 1) / ChunkRecords;
    chunks_[Black] = (src.dbCount[Black] + ChunkRecords - 1) / ChunkRecords;
  }

  // Takes chunks until none is left.
  void Run(WorkerResult& out) {
    try {
      for (uint64_t c;
           (c = next_.fetch_add(1, std::memory_order_relaxed)) < chunks_[White] + chunks_[Black];) {
        const int side = c < chunks_[White] ? White : Black;
        const uint64_t first = (side == White ? c : c - chunks_[White]) * ChunkRecords;
        ExportRecords(side, first, std::min(first + ChunkRecords, src_.dbCount[side]), out);
      }
    } catch (const std::bad_alloc&) {
      out.outOfMemory = true;
      next_.store(chunks_[White] + chunks_[Black]);   // the others stop too
    }
  }

 private:
  void ExportRecords(int side, uint64_t first, uint64_t last, WorkerResult& out) {
    Candidate candidates[MaxMoves];
    const uint8_t* data = src_.db[side].data();
    for (uint64_t i = first; i < last; ++i) {
      const uint8_t* bytes = data + i * DbRecordSize;
      if ((bytes[41] & MaxPly) > BookMaxPly) continue;
      DbRecord rec;
      DecodeDbRecord(bytes, rec);
      if (!SetUpExportPosition(rec) || sideToMove != side) {
        ++out.skipped;   // a damaged record: no position to export
        continue;
      }
      const int count = BookCandidates(src_, candidates);
      if (count) AddEntries(PolyglotKey(), candidates, count, out.entries);
    }
  }

  const ExportSource& src_;
  uint64_t chunks_[2];
  std::atomic<uint64_t> next_{0};
};

// Runs the export on `jobs` threads (this one among them).
bool ExportAll(const ExportSource& src, int jobs, std::vector<PolyglotEntry>& entries, uint64_t& skipped) {
  ExportWork work(src);
  std::vector<WorkerResult> results(static_cast<size_t>(jobs));
  std::vector<std::thread> helpers;
  for (int j = 1; j < jobs; ++j) {
    try {
      helpers.emplace_back([&work, &results, j] { work.Run(results[size_t(j)]); });
    } catch (const std::system_error&) {
      break;   // fewer threads: the others take the work
    }
  }
  work.Run(results[0]);
  for (std::thread& t : helpers) t.join();
  size_t total = 0;
  bool ok = true;
  for (const WorkerResult& r : results) {
    total += r.entries.size();
    skipped += r.skipped;
    ok = ok && !r.outOfMemory;
  }
  if (!ok) return false;
  entries.reserve(total);
  for (WorkerResult& r : results) {
    entries.insert(entries.end(), r.entries.begin(), r.entries.end());
    std::vector<PolyglotEntry>().swap(r.entries);
  }
  return true;
}

// Sorted by key, the heavier move first; a position stored twice (the
// engine's key sees an en-passant square Polyglot ignores) keeps one entry
// per move.
void SortEntries(std::vector<PolyglotEntry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const PolyglotEntry& a, const PolyglotEntry& b) {
    if (a.key != b.key) return a.key < b.key;
    if (a.move != b.move) return a.move < b.move;
    return a.weight > b.weight;
  });
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const PolyglotEntry& a, const PolyglotEntry& b) {
                              return a.key == b.key && a.move == b.move;
                            }),
                entries.end());
  std::stable_sort(entries.begin(), entries.end(), [](const PolyglotEntry& a, const PolyglotEntry& b) {
    return a.key != b.key ? a.key < b.key : a.weight > b.weight;
  });
}

OutputFile exportOutput;

bool WriteEntries(const char* fileName, const std::vector<PolyglotEntry>& entries, char* message) {
  char temp[310];
  if (!TempNameFor(fileName, temp, sizeof temp, message)) return false;
  if (!OpenOutput(exportOutput, temp, false)) {
    std::snprintf(message, MessageSize, "Cannot create file: %s\n", fileName);
    return false;
  }
  for (size_t i = 0; i < entries.size() && !exportOutput.writeError; ++i) {
    uint8_t bytes[PolyglotEntrySize];
    EncodePolyglotEntry(entries[i], bytes);
    WriteUnit(exportOutput, bytes, PolyglotEntrySize);
  }
  if (!FinishWrittenFile(exportOutput, fileName, message)) {
    std::remove(temp);
    return false;
  }
  return CommitFile(temp, fileName, message);
}

PositionDbPair exportPair;
char exportMessage[MessageSize];

void BuildSamples(ExportSource& src, int side) {
  std::vector<HashKey>& samples = src.samples[side];
  samples.resize((src.dbCount[side] + SampleStride - 1) / SampleStride);
  for (uint64_t j = 0; j < samples.size(); ++j) samples[j] = src.DbKey(side, j * SampleStride);
  int bits = 1;
  while (bits < 32 && (uint64_t(1) << bits) < samples.size()) ++bits;
  src.slotShift[side] = 64 - bits;
  std::vector<uint32_t>& slots = src.sampleSlots[side];
  slots.assign(size_t(1) << bits, 0);
  size_t below = 0;
  for (size_t t = 0; t < slots.size(); ++t) {
    while (below < samples.size() && samples[below] >> src.slotShift[side] < t) ++below;
    slots[t] = uint32_t(below);
  }
}

// Maps the opened databases and books; false when one cannot be mapped.
bool MapSources(ExportSource& src) {
  for (int side = Black; side <= White; ++side) {
    const PositionDb& db = exportPair.db[side];
    src.dbCount[side] = db.in.fd < 0 ? 0 : db.count;
    src.firstKey[side] = db.firstKey;
    src.lastKey[side] = db.lastKey;
    if (!src.db[side].Map(db.in.fd, src.dbCount[side] * DbRecordSize)) return false;
    BuildSamples(src, side);
    const BookSide& book = openingBook.side[side];
    src.bookCount[side] = book.data.fd < 0 ? 0 : book.count;
    src.bookIndex[side] = book.index;
    if (!src.book[side].Map(book.data.fd, src.bookCount[side] * BookRecordSize)) return false;
  }
  return true;
}

}   // namespace

void CmdBookExport(const char* fileName, int jobs) {
  if (!*fileName) {
    ToolError("usage: bookexport FILE\n");
    return;
  }
  if (!OpenBook()) {
    ToolError("%s", BookMessage());
    return;
  }
  if (!OpenDbPair(exportPair, "white.db", "black.db")) {
    ToolError("%s\n", exportPair.message);
    return;
  }
  std::vector<PolyglotEntry> entries;
  uint64_t skipped = 0;
  bool mapped = true, ok = false;   // a failed allocation leaves mapped set
  try {
    ExportSource src;
    mapped = MapSources(src);
    ok = mapped && ExportAll(src, jobs > 0 ? jobs : UsableCores(), entries, skipped);
    if (ok) SortEntries(entries);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  CloseDbPair(exportPair);
  ReadFen(StartFen);   // as the converters leave it
  if (!mapped) {
    ToolError("Cannot read the databases\n");
    return;
  }
  if (!ok) {
    ToolError("Cannot export the book: not enough memory\n");
    return;
  }
  if (!WriteEntries(fileName, entries, exportMessage)) {
    ToolError("%s", exportMessage);
    return;
  }
  std::printf("bookexport: %zu entries written to %s", entries.size(), fileName);
  if (skipped) std::printf(" (%llu damaged records skipped)", (unsigned long long)skipped);
  std::printf("\n");
  std::fflush(stdout);
}
