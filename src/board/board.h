// Board core: squares, pieces, moves, each thread's position, the tables,
// keys, move functions, generators, exchange evaluation and check tests.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------- vocabulary

using Bitboard = uint64_t;   // square s is bit 63 - s (a8 is the top bit)
using Square = int;          // 0 = a8 ... 7 = h8, 56 = a1 ... 63 = h1
using Move = uint16_t;       // to bits 0-5, from bits 6-11, type bits 12-15
using HashKey = uint64_t;
using PawnKey = uint32_t;

enum Colour : int { Black = 0, White = 1 };

// clang-format off
enum Piece : uint8_t {
  Empty = 0,
  WPawn = 1, BPawn = 2, WKnight = 3, BKnight = 4, WBishop = 5, BBishop = 6,
  WRook = 7, BRook = 8, WQueen = 9, BQueen = 10, WKing = 11, BKing = 12
};
// clang-format on

constexpr char PieceChars[] = ".PpNnBbRrQqKk";

enum PieceKind : int { PawnKind = 0, KnightKind, BishopKind, RookKind, QueenKind, KingKind };

// Kind of a non-empty piece code (white and black alike).
constexpr int KindOf(int piece) { return (piece - 1) >> 1; }
// Piece code of a kind and colour: White's codes are odd, Black's one more.
constexpr int PieceOf(int kind, int colour) { return 2 * kind + 2 - colour; }
static_assert(PieceOf(PawnKind, White) == WPawn && PieceOf(KingKind, Black) == BKing);

// Room for the moves of any position, pseudo-legal ones included (no
// position has more than 218 legal moves).
constexpr int MaxMoves = 320;

// clang-format off
enum MoveType : int {
  Quiet = 0, Capture = 1, EnPassant = 2, NullType = 3,
  PromoQ = 4, PromoN = 5, PromoR = 6, PromoB = 7,
  CapPromoQ = 8, CapPromoN = 9, CapPromoR = 10, CapPromoB = 11,
  CastleBK = 12, CastleWK = 13, CastleBQ = 14, CastleWQ = 15
};
// clang-format on

// Game-end codes stand in place of a move: type 3, from-square = to-square.
constexpr Move MateCode = 0x3000;
constexpr Move StalemateCode = 0x3041;
constexpr Move RepetitionCode = 0x3082;
constexpr Move NullMoveCode = 0x3104;
constexpr Move FiftyCode = 0x3186;
constexpr Move MaterialCode = 0x31C7;

constexpr Move MoveBK = 0xC106, MoveWK = 0xDF3E, MoveBQ = 0xE102, MoveWQ = 0xFF3A;

constexpr int MoveTo(Move m) { return m & 63; }
constexpr int MoveFrom(Move m) { return (m >> 6) & 63; }
constexpr int TypeOf(Move m) { return m >> 12; }
constexpr Move MakeMoveCode(int from, int to, int type) { return Move((type << 12) | (from << 6) | to); }
constexpr bool IsCapture(Move m) {
  int t = TypeOf(m);
  return t == Capture || t == EnPassant || (t >= CapPromoQ && t <= CapPromoB);
}
constexpr bool IsPromotion(Move m) {
  int t = TypeOf(m);
  return t >= PromoQ && t <= CapPromoB;
}
constexpr bool IsCastling(Move m) { return m >= 0xC000; }

constexpr int FileOf(Square s) { return s & 7; }
constexpr int RowOf(Square s) { return s >> 3; }   // 0 = eighth rank
// Square text: file letter and rank digit ("e4"); the reader takes checked
// characters ('a'..'h', '1'..'8').
constexpr Square SquareOf(char file, char rank) { return (file - 'a') + 8 * ('8' - rank); }
constexpr Square SquareOf(const char* text) { return SquareOf(text[0], text[1]); }
inline char* WriteSquare(char* out, Square s) {
  *out++ = char('a' + FileOf(s));
  *out++ = char('8' - RowOf(s));
  return out;
}

// Rank and file masks: file 0 is the a-file, row 0 the eighth rank.
constexpr Bitboard FileMask(int file) { return 0x8080808080808080ULL >> file; }
constexpr Bitboard RowMask(int row) { return Bitboard(0xFF) << (56 - 8 * row); }
constexpr Bitboard FileA = FileMask(0), FileH = FileMask(7);
constexpr Bitboard Rank8 = RowMask(0), Rank7 = RowMask(1), Rank6 = RowMask(2);
constexpr Bitboard Rank3 = RowMask(5), Rank2 = RowMask(6), Rank1 = RowMask(7);

// Castling-right bits.
constexpr unsigned WhiteKingSide = 0x01, WhiteQueenSide = 0x02;
constexpr unsigned BlackKingSide = 0x08, BlackQueenSide = 0x10;

constexpr int NoKing = 100;   // king square marker while a placement has no king

// The four castlings by index (castling type - CastleBK): black O-O, white
// O-O, black O-O-O, white O-O-O. Each right keeps its key square whatever
// files the king and rook start on, as the four castling flags of a book key.
constexpr unsigned CastlingRightOf[4] = {BlackKingSide, WhiteKingSide, BlackQueenSide, WhiteQueenSide};
constexpr Square CastlingKeySquare[4] = {6, 62, 2, 58};
constexpr int CastlingIndex(int colour, bool kingSide) { return (kingSide ? 0 : 2) + colour; }

// One castling as the game's start placement allows it: the king ends on
// the g- or c-file and the rook beside it, from whatever files they start.
struct CastlingPath {
  Bitboard mustBeEmpty;   // squares king and rook cross or land on, their own start squares left out
  Bitboard kingSquares;   // the king's start to its destination: none may be attacked
  Move move;              // castling type, king's start and destination squares
  uint8_t rookFrom, rookTo;
};

// The castlings of a game, set up with its start position and kept through
// its moves. Standard chess has the king on the e-file and the rooks in
// the corners; a Chess960 start may have them on any files.
struct CastlingRules {
  CastlingPath path[4];
  uint8_t rightsAt[64];   // rights lost by a move from, or a capture on, the square (rook squares)
  bool standard;
};

extern const int16_t PieceValue[13];
extern const int8_t MaterialUnits[13];

struct MoveEntry {
  int16_t score;
  Move move;
};

struct HistoryEntry {
  HashKey key;
  Move move;
  uint16_t fifty;
};

struct UndoInfo {
  Bitboard occupied;
  Bitboard moverBB;
  Bitboard movedPieceBB;
  Bitboard rotated[3];
  HashKey key;
  PawnKey pawnKey;
  uint16_t castling;
  uint8_t epSquare;
  uint8_t captured;
  int8_t materialDelta;
};

struct CheckInfo {
  Bitboard checkers;
  Bitboard rookRays;
  Bitboard bishopRays;
};

// The history stack holds the game plus the deepest search line. When a game
// grows near its end the oldest entries are dropped (CompactHistory), so a
// game of any length keeps its recent past for the repetition tests.
constexpr int HistorySize = 1280;
constexpr int HistoryKeep = 128;      // entries kept when the stack is compacted
constexpr int HistoryReserve = 200;   // room kept free above the game for the search

struct Position {
  Bitboard occupied;
  Bitboard occRot90;
  Bitboard occA1H8;
  Bitboard occA8H1;
  Bitboard pieceBB[11];   // by piece code 1..10; kings have none
  Bitboard colourBB[2];
  HashKey key;
  PawnKey pawnKey;
  uint8_t epSquare;
  uint8_t totalMaterial;
  uint8_t board[64];
  uint8_t gameBoard[64];
  uint8_t gameEpSquare;
  uint8_t kingSquare[2];
  uint16_t castling;
  int8_t pieceMaterial[2];
  int8_t pawnCount[2];
  uint16_t gameCastling;
  CastlingRules rules;
  HistoryEntry history[HistorySize];
};

// Every search thread has its own position, side to move and stack top;
// a thread's stack top starts null until its first position is set up.
extern thread_local Position pos;
extern thread_local int sideToMove;
extern thread_local HistoryEntry* historyTop;

// The game around the position: plies played since it was set up (1 at
// set-up), plies before the set-up position in the interface's move
// numbering (twice the FEN's move number less one, plus one when Black was
// to move), and whether a position has been set up at all.
extern int gamePly;
extern int setupPlyOffset;
extern bool positionReady;

// Neither side has a pawn, and the pieces left (three units at most: one
// minor piece) cannot mate.
inline bool NoMatingMaterial() {
  return pos.totalMaterial < 4 && pos.pawnCount[Black] == 0 && pos.pawnCount[White] == 0;
}

// Sets the position's castling rules: the king files by colour and the
// castling rook file by castling index (-1 where there is none). The
// standard rules are the e-file king and the corner rooks.
void SetCastlingRules(const int kingFile[2], const int rookFile[4]);
void SetStandardCastlingRules();
// The castling move of index i, whose right the position holds; 0 without it.
inline Move CastlingMoveOf(int i) { return (pos.castling & CastlingRightOf[i]) ? pos.rules.path[i].move : 0; }

// ---------------------------------------------------------------- tables

extern Bitboard KingAttacks[64];
extern Bitboard KnightAttacks[64];
extern Bitboard PawnAttacks[2][64];   // [colour][square]
extern Bitboard RankAttacks[64][256];
extern Bitboard FileAttacks[64][256];
extern Bitboard DiagA1H8Attacks[64][256];
extern Bitboard DiagA8H1Attacks[64][256];
extern Bitboard SquareMask[64];
extern Bitboard SquareMaskRot90[64];
extern Bitboard SquareMaskA1H8[64];
extern Bitboard SquareMaskA8H1[64];
extern Bitboard EpMaskRot90[48];
extern Bitboard EpMaskA1H8[48];
extern Bitboard EpMaskA8H1[48];
extern Bitboard QueenEmpty[64];
extern Bitboard RookEmpty[64];
extern Bitboard BishopEmpty[64];
extern Bitboard FileMaskExcl[64];
extern Bitboard AdjacentFiles[64];
extern Bitboard PassedMaskWhite[64];
extern Bitboard PassedMaskBlack[64];
extern Bitboard FrontFileWhite[64];
extern Bitboard FrontFileBlack[64];

// Shift and mask that cut a square's diagonal out of a rotated occupancy.
extern uint8_t ShiftA1H8[64];
extern uint8_t MaskA1H8[64];
extern uint8_t ShiftA8H1[64];
extern uint8_t MaskA8H1[64];

void InitTables();

// Piece-square tables, read by the evaluation and by the exchange
// evaluator's ordering scores. The table each kind uses at every
// total-material count; the count is a byte, and a set-up position can
// hold far more material than a game.
constexpr int MaterialCounts = 256;
extern const int16_t* PieceSquareChoice[6][MaterialCounts];
void InitPieceSquareChoice();   // called by InitTables

// The sixteen tables, named by the least total material they apply to.
extern const int16_t KingTable71[64], KingTable47[64], KingTable15[64], KingTable0[64];
extern const int16_t PawnTable71[64], PawnTable63[64], PawnTable15[64], PawnTable0[64];
extern const int16_t KnightTable71[64], KnightTable0[64];
extern const int16_t BishopTable71[64], BishopTable0[64];
extern const int16_t RookTable71[64], RookTable0[64];
extern const int16_t QueenTable71[64], QueenTable0[64];

// Entry for a white piece of that kind on s in the table chosen by the
// current total material (callers pass 63 - s for a black piece).
inline int16_t PieceSquare(int kind, Square s) { return PieceSquareChoice[kind][pos.totalMaterial][s]; }
Bitboard RotateRot90(Bitboard b);
Bitboard RotateA1H8(Bitboard b);
Bitboard RotateA8H1(Bitboard b);

// Lowest set bit (the highest-numbered square) of a non-empty set.
inline Square BitScan(Bitboard b) { return 63 - __builtin_ctzll(b); }
inline Square PopLowest(Bitboard& b) {
  Square s = BitScan(b);
  b &= b - 1;
  return s;
}
inline int PopCount(Bitboard b) { return __builtin_popcountll(b); }
// Reference bit scan by folded multiplication; BitScan gives the same square.
Square BitScanFolded(Bitboard b);

// Slider lookups for the current occupancy.
inline Bitboard RankLookup(Square s) { return RankAttacks[s][(pos.occupied >> (56 - 8 * RowOf(s))) & 255]; }
inline Bitboard FileLookup(Square s) { return FileAttacks[s][(pos.occRot90 >> (8 * FileOf(s))) & 255]; }
inline Bitboard DiagA1H8Lookup(Square s) {
  return DiagA1H8Attacks[s][(pos.occA1H8 >> ShiftA1H8[s]) & MaskA1H8[s]];
}
inline Bitboard DiagA8H1Lookup(Square s) {
  return DiagA8H1Attacks[s][(pos.occA8H1 >> ShiftA8H1[s]) & MaskA8H1[s]];
}
inline Bitboard RookLookup(Square s) { return RankLookup(s) | FileLookup(s); }
inline Bitboard BishopLookup(Square s) { return DiagA1H8Lookup(s) | DiagA8H1Lookup(s); }
inline Bitboard QueenLookup(Square s) { return RookLookup(s) | BishopLookup(s); }

// ---------------------------------------------------------------- keys

// The key table is fixed forever: books, databases and position files store
// keys made from it. Its values come from a fixed-seed 64-bit mixer.
struct ZobristValues {
  uint64_t v[13][64];
};

constexpr ZobristValues MakeZobristValues() {
  ZobristValues z{};
  uint64_t state = 0x5A454C4D4F54ULL;   // fixed seed
  for (int p = 0; p < 13; ++p)
    for (int s = 0; s < 64; ++s) {
      state += 0x9E3779B97F4A7C15ULL;
      uint64_t x = state;
      x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
      x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
      z.v[p][s] = x ^ (x >> 31);
    }
  return z;
}

inline constexpr ZobristValues ZobristData = MakeZobristValues();
inline constexpr auto& ZobristTable = ZobristData.v;

// Key of the position after `move` by the side to move, for moving and
// capturing pieces and the en-passant square cleared; castling rights, the
// promoted piece and a new en-passant square are left out. Close enough to
// find the table slot early.
inline HashKey PlacementKeyAfter(Move move) {
  const Square f = MoveFrom(move), t = MoveTo(move);
  const int piece = pos.board[f], victim = pos.board[t];
  HashKey k = pos.key ^ ZobristTable[piece][f] ^ ZobristTable[piece][t];
  if (victim) k ^= ZobristTable[victim][t];
  if (pos.epSquare) k ^= ZobristTable[0][pos.epSquare];
  return k;
}
// The same with a double step's new en-passant square.
inline HashKey KeyAfter(Move move) {
  const Square f = MoveFrom(move), t = MoveTo(move);
  const HashKey k = PlacementKeyAfter(move);
  const bool doubleStep = pos.board[f] <= BPawn && (t - f == 16 || f - t == 16);
  return doubleStep ? k ^ ZobristTable[0][(f + t) >> 1] : k;
}

// Recomputes key and pawn key of the pieces alone (castling and the
// en-passant square not hashed).
void ComputeKeysFromScratch(HashKey& key, PawnKey& pawnKey);
// The same with the pending en-passant square hashed, as moves and the FEN
// reader hash it: all the keys hold but the entries of lost rights.
void ComputeKeysWithEnPassant(HashKey& key, PawnKey& pawnKey);
// Two keys of the same pieces differ by the entries of some lost castling
// rights, none of a right the position still holds (a right's entry is
// toggled only when the right is lost).
bool KeysDifferByLostRights(HashKey a, HashKey b);

// The position's fields agree with each other: mailbox, piece and colour
// bitboards, the four occupancies, king squares, material and pawn counts,
// side to move, the history top's key and both keys against keys computed
// from scratch (pieces, en-passant square, lost rights). When one does not hold and
// failure is given, *failure names the first that fails.
bool PositionIsConsistent(const char** failure = nullptr);
// Debug builds check the position after every move function and stop
// with the name of the broken invariant.
#ifdef NDEBUG
inline void AssertPositionConsistent(const char*) {}
#else
void AssertPositionConsistent(const char* where);
#endif

// ---------------------------------------------------------------- moves

// Copies the position's snapshot fields into an undo record before MakeMove.
inline void FillUndo(UndoInfo& u) {
  u.occupied = pos.occupied;
  u.moverBB = pos.colourBB[sideToMove];
  u.rotated[0] = pos.occRot90;
  u.rotated[1] = pos.occA1H8;
  u.rotated[2] = pos.occA8H1;
  u.key = pos.key;
  u.pawnKey = pos.pawnKey;
  u.castling = pos.castling;
  u.epSquare = pos.epSquare;
}

struct ProgramError {
  const char* what;
};

void MakeMove(Move move, UndoInfo& undo);
void UnmakeMove(Move move, UndoInfo& undo);
void MakeNullMove(UndoInfo& undo);
void UnmakeNullMove(UndoInfo& undo);

// Number of history entries in use below and at the top.
inline int HistoryDepth() { return int(historyTop - pos.history); }
// Drops the oldest game entries when the stack is near full (keeps the last
// HistoryKeep ones, enough for every repetition and fifty-move test).
void CompactHistory();

// ---------------------------------------------------------------- generation

using GeneratorFn = MoveEntry* (*)(MoveEntry* list, const CheckInfo* info);
extern const GeneratorFn GeneratorTable[6];   // 2 * kind + colour

inline MoveEntry* GenerateAll(MoveEntry* list) { return GeneratorTable[sideToMove](list, nullptr); }
inline MoveEntry* GenerateCaptures(MoveEntry* list) { return GeneratorTable[2 + sideToMove](list, nullptr); }
inline MoveEntry* GenerateEvasions(MoveEntry* list, const CheckInfo& info) {
  return GeneratorTable[4 + sideToMove](list, &info);
}
// The pseudo-legal moves a search walks: the evasions when the side to move
// is in check (info from ComputeCheckInfo), else all moves.
inline MoveEntry* GenerateMoves(MoveEntry* list, const CheckInfo& info) {
  return info.checkers ? GenerateEvasions(list, info) : GenerateAll(list);
}

int16_t StaticExchange(int piece, Square from, Square to, Bitboard rookSliders, Bitboard bishopSliders);

// ---------------------------------------------------------------- checks

void ComputeCheckInfo(CheckInfo& info);
int KingLeftInCheck(Move move, int mover);
bool IsMoveValid(Move move);
void PrintBoard(const uint8_t* board);
// True when the king of `colour` is attacked or touches the other king.
bool SideInCheck(int colour);
// True when `move` is a legal move of the side to move (generated, and the
// own king is not left in check).
bool IsLegalMove(Move move);
// The legal moves of the side to move, in generation order; returns how many
// (MaxMoves entries are room enough).
int GenerateLegalMoves(Move* moves);
// The side to move is in check and has no legal move.
bool SideToMoveMated();

// ---------------------------------------------------------------- text

// How coordinate text writes castling: the king's step ("e1g1"), the king
// taking its own rook ("e1h1", the Chess960 form of UCI and of book files)
// or the letters ("O-O", xboard's Chess960 form). A king that moves one file
// or none is always written as taking its rook: never two equal squares,
// never a text that reads as a king move.
enum class CastlingText { KingStep, KingTakesRook, Letters };
extern CastlingText castlingText;
// Chess960 games read "KQkq" in a FEN as the outermost rooks (X-FEN) and
// write X-FEN; standard games read them as the corner rooks.
extern bool chess960Game;

// Coordinate text of a move ("e2e4", "e7e8q", castling as castlingText
// says); returns the end of the text.
char* MoveToText(char* buffer, Move move);
// The same with the castling form given.
char* MoveToText(char* buffer, Move move, CastlingText form);
// FEN of the current position without the move counters; 82 bytes always
// suffice. WriteFenFields writes " side castling ep" alone.
char* WriteFen(char* buffer);
char* WriteFenFields(char* out);
// The FEN placement of one rank of mailbox codes (at most 8 characters) and
// of a whole board, a8 first; each returns the end of what it wrote.
char* WriteRankText(char* out, const uint8_t* rank);
char* WritePlacement(char* out, const uint8_t* board);
