// Polyglot keys and move codes, and the Polyglot book named by the BookFile
// option: loaded whole into memory when set, so a probe never touches the
// disk and a file changed later cannot hand the engine bad entries.
#include "book/polyglot.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <vector>

#include "book/book.h"

namespace {

constexpr int CastlingBase = 768, EnPassantBase = 772, WhiteToMoveIndex = 780;

enum class BookSource { Own, Polyglot, None };

BookSource bookSource = BookSource::Own;
std::vector<PolyglotEntry> polyglotBook;

// Polyglot numbers ranks from the first (0) and files from a (0); the
// engine's square 0 is a8.
int PolyglotSquare(Square s) { return (7 - RowOf(s)) * 8 + FileOf(s); }

// Piece kinds: black pawn 0, white pawn 1, ... white king 11. The engine's
// codes run white pawn 1, black pawn 2, ...: white ones match, black ones are
// two higher.
int PolyglotKind(int piece) { return piece & 1 ? piece : piece - 2; }

// Whether a pawn of the side to move stands beside the pawn that has just
// advanced two squares past the en-passant square.
bool EnPassantCapturable() {
  const Square ep = pos.epSquare;
  if (!ep) return false;
  const Square pushed = sideToMove == White ? ep + 8 : ep - 8;
  if (pushed < 0 || pushed > 63) return false;
  const int pawn = sideToMove == White ? WPawn : BPawn;
  return (FileOf(pushed) > 0 && pos.board[pushed - 1] == pawn) ||
         (FileOf(pushed) < 7 && pos.board[pushed + 1] == pawn);
}

uint64_t GetBe(const uint8_t* in, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | in[i];
  return v;
}

void PutBe(uint8_t* out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) out[i] = uint8_t(v);
}

InputFile bookInput;

// Reads a whole regular file; false with the reason in message.
bool ReadBookFile(const char* path, std::vector<uint8_t>& bytes, std::string& message) {
  struct stat st;
  if (stat(path, &st) != 0 || (S_ISREG(st.st_mode) && !OpenInput(bookInput, path))) {
    message = std::string("cannot open ") + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    message = std::string("cannot read ") + path + ": not a regular file";
    return false;
  }
  bool ok = true;
  try {
    bytes.resize(size_t(bookInput.size));
  } catch (const std::bad_alloc&) {
    message = std::string("cannot load ") + path + ": not enough memory";
    ok = false;
  }
  for (size_t at = 0; ok && at < bytes.size();) {
    int chunk = int(std::min<size_t>(bytes.size() - at, 1 << 20));
    int got = ReadBytes(bookInput, bytes.data() + at, chunk);
    if (got != chunk) {
      message = std::string("cannot read ") + path + ": " +
                (bookInput.readError ? std::strerror(errno) : "the file shrank while read");
      ok = false;
    }
    at += size_t(got);
  }
  CloseInput(bookInput);
  return ok;
}

// The first entry of key in the loaded book, or its end.
std::vector<PolyglotEntry>::const_iterator FirstEntryOf(uint64_t key) {
  return std::lower_bound(polyglotBook.begin(), polyglotBook.end(), key,
                          [](const PolyglotEntry& e, uint64_t k) { return e.key < k; });
}

uint64_t RandomNumber() {
  // splitmix64 over a seed taken from the clock at the first call.
  static uint64_t state = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
  uint64_t x = (state += 0x9E3779B97F4A7C15ull);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}   // namespace

// ---------------------------------------------------------------- keys, moves, entries

uint64_t PolyglotKey() {
  uint64_t key = 0;
  for (Square s = 0; s < 64; ++s)
    if (int piece = pos.board[s]) key ^= PolyglotRandom[64 * PolyglotKind(piece) + PolyglotSquare(s)];
  if (pos.castling & WhiteKingSide) key ^= PolyglotRandom[CastlingBase];
  if (pos.castling & WhiteQueenSide) key ^= PolyglotRandom[CastlingBase + 1];
  if (pos.castling & BlackKingSide) key ^= PolyglotRandom[CastlingBase + 2];
  if (pos.castling & BlackQueenSide) key ^= PolyglotRandom[CastlingBase + 3];
  if (EnPassantCapturable()) key ^= PolyglotRandom[EnPassantBase + FileOf(pos.epSquare)];
  if (sideToMove == White) key ^= PolyglotRandom[WhiteToMoveIndex];
  return key;
}

uint16_t PolyglotMoveOf(Move move) {
  // Promotion codes by move type: queen 4, knight 1, rook 3, bishop 2.
  static constexpr uint8_t PromotionCode[4] = {4, 1, 3, 2};
  int type = TypeOf(move);
  // Castling is the king taking its own rook, in Chess960 as in standard chess.
  Square to = IsCastling(move) ? pos.rules.path[type - CastleBK].rookFrom : MoveTo(move);
  int promotion = 0;
  if (type >= PromoQ && type <= PromoB) promotion = PromotionCode[type - PromoQ];
  if (type >= CapPromoQ && type <= CapPromoB) promotion = PromotionCode[type - CapPromoQ];
  return uint16_t(promotion << 12 | PolyglotSquare(MoveFrom(move)) << 6 | PolyglotSquare(to));
}

void EncodePolyglotEntry(const PolyglotEntry& entry, uint8_t out[PolyglotEntrySize]) {
  PutBe(out, entry.key, 8);
  PutBe(out + 8, entry.move, 2);
  PutBe(out + 10, entry.weight, 2);
  PutBe(out + 12, entry.learn, 4);
}

void DecodePolyglotEntry(const uint8_t in[PolyglotEntrySize], PolyglotEntry& entry) {
  entry.key = GetBe(in, 8);
  entry.move = uint16_t(GetBe(in + 8, 2));
  entry.weight = uint16_t(GetBe(in + 10, 2));
  entry.learn = uint32_t(GetBe(in + 12, 4));
}

// ---------------------------------------------------------------- the book in use

bool CheckPolyglotImage(const uint8_t* data, size_t size, std::string& message) {
  if (size == 0) {
    message = "holds no entries";
    return false;
  }
  if (size % PolyglotEntrySize != 0) {
    message = "size " + std::to_string(size) + " is not a multiple of 16 bytes";
    return false;
  }
  uint64_t previous = 0;
  for (size_t i = 0; i < size; i += PolyglotEntrySize) {
    uint64_t key = GetBe(data + i, 8);
    if (key < previous) {
      message = "keys not in ascending order at entry " + std::to_string(i / PolyglotEntrySize + 1);
      return false;
    }
    previous = key;
  }
  return true;
}

bool UsePolyglotBook(const char* path, std::string& message) {
  polyglotBook.clear();
  polyglotBook.shrink_to_fit();
  if (!path || !*path) {
    bookSource = BookSource::Own;
    message = "BookFile: using the engine's own book";
    return true;
  }
  bookSource = BookSource::None;
  std::vector<uint8_t> bytes;
  std::string reason;
  if (!ReadBookFile(path, bytes, reason)) {
    message = "BookFile: " + reason + "; playing without a book";
    return false;
  }
  if (!CheckPolyglotImage(bytes.data(), bytes.size(), reason)) {
    message =
        std::string("BookFile: ") + path + " is not a Polyglot book (" + reason + "); playing without a book";
    return false;
  }
  polyglotBook.resize(bytes.size() / PolyglotEntrySize);
  for (size_t i = 0; i < polyglotBook.size(); ++i)
    DecodePolyglotEntry(bytes.data() + i * PolyglotEntrySize, polyglotBook[i]);
  bookSource = BookSource::Polyglot;
  message = std::string("BookFile: ") + path + ": " + std::to_string(polyglotBook.size()) + " entries";
  return true;
}

bool PolyglotBookInUse() { return bookSource == BookSource::Polyglot; }

bool BookDisabled() { return bookSource == BookSource::None; }

int PolyglotBookMoves(Move* moves, uint16_t* weights, int capacity) {
  if (bookSource != BookSource::Polyglot || capacity <= 0) return 0;
  const uint64_t key = PolyglotKey();
  auto it = FirstEntryOf(key);
  if (it == polyglotBook.end() || it->key != key) return 0;
  Move legal[MaxMoves];
  const int legalCount = GenerateLegalMoves(legal);
  int count = 0;
  for (; it != polyglotBook.end() && it->key == key; ++it) {
    const Move* found =
        std::find_if(legal, legal + legalCount, [&](Move m) { return PolyglotMoveOf(m) == it->move; });
    if (found == legal + legalCount) continue;   // not legal here: a collision or a bad entry
    int index = int(std::find(moves, moves + count, *found) - moves);
    if (index < count) {
      weights[index] = uint16_t(std::min(65535, weights[index] + it->weight));
    } else if (count < capacity) {
      moves[count] = *found;
      weights[count++] = it->weight;
    }
  }
  return count;
}

Move PickWeighted(const Move* moves, const uint16_t* weights, int count, uint64_t r) {
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) total += weights[i];
  if (total == 0) return 0;
  r %= total;
  for (int i = 0; i < count; ++i) {
    if (r < weights[i]) return moves[i];
    r -= weights[i];
  }
  return 0;
}

Move ChoosePolyglotMove() {
  Move moves[MaxMoves];
  uint16_t weights[256];
  int count = PolyglotBookMoves(moves, weights, 256);
  return PickWeighted(moves, weights, count, RandomNumber());
}
