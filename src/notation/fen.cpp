// FEN and EPD reading, FEN writing.
#include <cstdio>
#include <cstring>

#include "eval/eval.h"
#include "notation/notation.h"
#include "search/search.h"

namespace {

// The position before a read, put back when the text is refused, so the
// engine never holds a half-read or unplayable position.
// Each thread's own: game readers set up positions in several threads.
thread_local Position savedPosition;
thread_local int savedSide;
thread_local int savedHistoryDepth;

void SavePosition() {
  std::memcpy(&savedPosition, &pos, sizeof pos);
  savedSide = sideToMove;
  savedHistoryDepth = HistoryDepth();
}

bool RestorePosition() {
  std::memcpy(&pos, &savedPosition, sizeof pos);
  sideToMove = savedSide;
  historyTop = pos.history + savedHistoryDepth;
  return false;
}

void ResetPosition() {
  while (historyTop > pos.history) *historyTop-- = HistoryEntry{};
  *historyTop = HistoryEntry{};
  Bitboard* boards[] = {&pos.occupied, &pos.occRot90, &pos.occA1H8, &pos.occA8H1};
  for (Bitboard* b : boards) *b = 0;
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
  pos.gameEpSquare = 0;
  pos.gameCastling = 0;
  SetStandardCastlingRules();
  sideToMove = White;
}

int PieceCode(char c) {
  const char* p = std::strchr(PieceChars + 1, c);
  return c && p ? int(p - PieceChars) : 0;
}

// Places one piece; false when the placement cannot be a position
// (a second king of a colour, a pawn on the first or eighth rank).
bool PlacePiece(int piece, Square s) {
  int colour = piece & 1;
  if (piece >= WKing) {
    if (pos.kingSquare[colour] != NoKing) return false;
    pos.kingSquare[colour] = uint8_t(s);
  } else {
    if (piece <= BPawn && (RowOf(s) == 0 || RowOf(s) == 7)) return false;
    pos.pieceBB[piece] |= SquareMask[s];
  }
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

const char* SkipBlanks(const char* p) {
  while (*p == ' ') ++p;
  return p;
}

// Rank by rank, each exactly eight squares; the '/' between ranks may be
// left out, but one inside a rank or a run past its end is refused, so a
// slip such as a ninth square never moves pieces onto the next rank.
const char* ReadPlacement(const char* p, bool& ok) {
  ok = false;
  for (int rank = 0; rank < 8; ++rank) {
    if (rank > 0 && *p == '/') ++p;
    for (int file = 0; file < 8; ++p) {
      const char c = *p;
      if (c >= '1' && c <= '8' && file + (c - '0') <= 8) {
        file += c - '0';
      } else if (int piece = PieceCode(c)) {
        if (!PlacePiece(piece, 8 * rank + file)) return p;
        ++file;
      } else {
        return p;   // bad character, a rank too long, or the text ended inside the placement
      }
    }
  }
  ok = true;
  return p;
}

// The file of the rook a K or Q (k or q) names, -1 when there is none:
// the corner rook beside an e-file king, as in standard chess; in a
// Chess960 game otherwise the outermost rook on that wing (X-FEN). A
// standard game drops such a right, as stored records expect, unless
// `outerRooks` asks for X-FEN's reading.
int NamedRookFile(int colour, bool kingSide, bool outerRooks) {
  const Square king = pos.kingSquare[colour];
  const Square back = colour == White ? 56 : 0;
  if (RowOf(king) != RowOf(back)) return -1;
  const int rook = PieceOf(RookKind, colour), corner = kingSide ? 7 : 0;
  if (FileOf(king) == 4 && pos.board[back + corner] == rook) return corner;
  if (!chess960Game && !outerRooks) return -1;
  for (int file = corner; file != FileOf(king); file += kingSide ? -1 : 1)
    if (pos.board[back + file] == rook) return file;
  return -1;
}

// The file a castling letter names for `colour`'s king on its first rank:
// a rook's file (Shredder-FEN, or X-FEN's inner rook), -1 for a letter
// naming no rook of that colour there.
int LetteredRookFile(int colour, char file) {
  const Square king = pos.kingSquare[colour];
  const Square back = colour == White ? 56 : 0;
  const int f = file - 'a';
  if (RowOf(king) != RowOf(back) || f == FileOf(king)) return -1;
  return pos.board[back + f] == PieceOf(RookKind, colour) ? f : -1;
}

// Why the last FEN this thread read was refused, when its castling field was.
thread_local const char* castlingRefusal = nullptr;

bool RefuseCastling(const char* why) {
  castlingRefusal = why;
  return false;
}

// The castling field: "-", KQkq, rook files (HAha) or a mixture (KQhe).
// Sets the rights and the game's castling rules; false for a field with a
// letter that names no castling rook, or two rooks for one wing.
bool ReadCastlingField(const char*& p, bool outerRooks) {
  int kingFile[2] = {-1, -1}, rookFile[4] = {-1, -1, -1, -1};
  if (*p == '-') ++p;
  else
    for (; *p > ' '; ++p) {
      const int colour = *p >= 'A' && *p <= 'Z' ? White : Black;
      const char letter = colour == White ? char(*p - 'A' + 'a') : *p;
      int file;
      if (letter == 'k' || letter == 'q') {
        file = NamedRookFile(colour, letter == 'k', outerRooks);
        if (file < 0) continue;
      } else if (letter >= 'a' && letter <= 'h') {
        file = LetteredRookFile(colour, letter);
        if (file < 0)
          return RefuseCastling("a castling file names no rook beside its king on the first rank");
      } else {
        return RefuseCastling("the castling field holds a character other than KQkq, file letters or -");
      }
      const int kingAt = FileOf(pos.kingSquare[colour]);
      const int i = CastlingIndex(colour, file > kingAt);
      if (rookFile[i] >= 0 && rookFile[i] != file)
        return RefuseCastling("the castling field names two rooks for one wing");
      rookFile[i] = file;
      kingFile[colour] = kingAt;
    }
  SetCastlingRules(kingFile, rookFile);
  for (int i = 0; i < 4; ++i)
    if (rookFile[i] >= 0) pos.castling |= CastlingRightOf[i];
  return true;
}

// The square named by an en-passant field, or 0 unless it is the target
// of a double push the side not to move has just made.
int EnPassantSquare(char file, char rank) {
  if (file < 'a' || file > 'h' || rank < '1' || rank > '8') return 0;
  Square t = SquareOf(file, rank);
  int row = sideToMove == White ? 2 : 5;
  if (RowOf(t) != row) return 0;
  Square pushed = sideToMove == White ? t + 8 : t - 8, origin = sideToMove == White ? t - 8 : t + 8;
  int enemyPawn = sideToMove == White ? BPawn : WPawn;
  if (pos.board[pushed] != enemyPawn || pos.board[t] || pos.board[origin]) return 0;
  return t;
}

// A move makes an en-passant square after every double push, capturable or
// not, and hashes it into both keys; a FEN naming one does the same, so the
// position has the key it has when reached by moves.
void SetEnPassantSquare(int square) {
  if (!square) return;
  pos.epSquare = uint8_t(square);
  pos.key ^= ZobristTable[0][square];
  pos.pawnKey ^= PawnKey(ZobristTable[0][square]);
}

// A decimal count after blanks, or -1 when there is none (capped, never wraps).
int ReadCount(const char*& p) {
  while (*p == ' ') ++p;
  if (*p < '0' || *p > '9') return -1;
  long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    if (value < 1000000) value = value * 10 + (*p - '0');
  return int(value);
}

// The move number field after the half-move clock, 1 when absent. Only the
// clock arithmetic uses it: a GUI counts time controls in move numbers.
int FullMoveNumber(const char* p) {
  if (*p == '-') ++p;   // the reader stays on an en-passant dash
  if (ReadCount(p) < 0) return 1;
  const int n = ReadCount(p);
  return n >= 1 && n < 100000 ? n : 1;
}

// The half-move clock field after the en-passant field, 0 when absent (as
// in EPD); past 100 the fifty-move rule has applied already.
int HalfMoveClock(const char* p) {
  if (*p == '-') ++p;
  const int n = ReadCount(p);
  return n < 0 ? 0 : n > 100 ? 100 : n;
}

// The operand of a "bm" or "am" operation, as the EPD scan finds it.
bool FindEpdOperand(const char* p, char* operand) {
  while (*p && *p != 'a' && *p != 'b') ++p;
  if (!*p || p[1] != 'm' || p[2] != ' ' || !p[3]) return false;
  p += 3;
  int n = 0;
  while (n < 9 && p[n] && p[n] != ';' && p[n] != ' ') {
    operand[n] = p[n];
    ++n;
  }
  operand[n] = 0;
  return p[n] == ';' || p[n] == ' ';
}

}   // namespace

// Material a game can reach: at most 8 pawns a side, and no more extra
// queens, rooks, bishops and knights than pawns have gone missing.
bool MaterialPossible() {
  for (int c = Black; c <= White; ++c) {
    int pawns = PopCount(pos.pieceBB[2 - c]);
    int extra = 0;
    const int start[] = {2, 2, 2, 1};   // knights, bishops, rooks, queens
    for (int k = 0; k < 4; ++k) {
      int n = PopCount(pos.pieceBB[4 + 2 * k - c]);
      if (n > start[k]) extra += n - start[k];
    }
    if (pawns > 8 || extra > 8 - pawns) return false;
  }
  return true;
}

namespace {

void SetDerivedState() {
  for (int c = Black; c <= White; ++c) {
    Bitboard all = SquareMask[pos.kingSquare[c]];
    for (int piece = 2 - c; piece <= 10; piece += 2) all |= pos.pieceBB[piece];
    pos.colourBB[c] = all;
  }
  pos.occupied = pos.colourBB[Black] | pos.colourBB[White];
  pos.occRot90 = RotateRot90(pos.occupied);
  pos.occA1H8 = RotateA1H8(pos.occupied);
  pos.occA8H1 = RotateA8H1(pos.occupied);
  historyTop->key = pos.key;
  historyTop->fifty = 0;
  historyTop->move = 0;
}

}   // namespace

const char* CastlingRefusal() { return castlingRefusal; }

bool SetupFen(const char* text, FenTail* tail, bool outerRooks) {
  if (!historyTop) historyTop = pos.history;   // the thread's first position
  castlingRefusal = nullptr;
  SavePosition();
  ResetPosition();
  bool ok;
  const char* p = ReadPlacement(SkipBlanks(text), ok);
  if (!ok || pos.kingSquare[White] == NoKing || pos.kingSquare[Black] == NoKing || !MaterialPossible())
    return RestorePosition();

  p = SkipBlanks(p);
  if (*p == 'w' || *p == 'W') sideToMove = White;
  else if (*p == 'b' || *p == 'B') sideToMove = Black;
  else return RestorePosition();
  ++p;

  p = SkipBlanks(p);
  if (!*p) return RestorePosition();   // ends before the castling field
  if (!ReadCastlingField(p, outerRooks)) return RestorePosition();

  p = SkipBlanks(p);
  if (!*p) return RestorePosition();   // ends before the en-passant field
  if (*p != '-') {
    if (!p[1]) return RestorePosition();
    SetEnPassantSquare(EnPassantSquare(p[0], p[1]));
    p += 2;
  }

  SetDerivedState();
  if (SideInCheck(sideToMove ^ 1)) return RestorePosition();   // the side not to move in check

  pos.gameEpSquare = pos.epSquare;
  pos.gameCastling = pos.castling;
  std::memcpy(pos.gameBoard, pos.board, sizeof pos.board);
  AssertPositionConsistent("SetupFen");
  if (tail) {
    tail->rest = p;
    tail->fullMove = FullMoveNumber(p);
  }
  return true;
}

bool ReadFen(const char* text) {
  FenTail tail;
  if (!SetupFen(text, &tail)) return false;
  const char* p = tail.rest;
  const int fullMove = tail.fullMove;
  char operand[10];
  bool epd = FindEpdOperand(p, operand);

  ClearTT();
  ClearHistoryAndKillers();
  ClearPawnHash();
  gamePly = 1;
  setupPlyOffset = 2 * (fullMove - 1) + (sideToMove == Black);
  historyTop->fifty = uint16_t(HalfMoveClock(p));
  positionReady = true;

  if (epd && !ParseSan(operand)) {
    std::printf("Warning cannot recognize move: %s\r\n", operand);
    return false;
  }
  return true;
}
