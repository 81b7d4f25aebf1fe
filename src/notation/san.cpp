// Standard algebraic notation: reading a move token (SAN with decorations,
// castling with O or 0, the engine's own coordinate text) and writing SAN.
#include <cstring>

#include "notation/notation.h"

namespace {

// Characters dropped from a token wherever they stand.
constexpr bool IsDecoration(char c) {
  return c == 'x' || c == '+' || c == '#' || c == '!' || c == '?' || c == '=' || c == '-';
}

constexpr bool IsFileChar(char c) { return c >= 'a' && c <= 'h'; }
constexpr bool IsRankChar(char c) { return c >= '1' && c <= '8'; }
constexpr bool OnBoard(int s) { return s >= 0 && s <= 63; }

constexpr Bitboard FileSet(int file) {
  Bitboard b = 0;
  for (int row = 0; row < 8; ++row) b |= Bitboard(1) << (63 - (8 * row + file));
  return b;
}
constexpr Bitboard RankSet(int row) { return Bitboard(0xFF) << (56 - 8 * row); }
constexpr Bitboard AllSquares = ~Bitboard(0);

constexpr bool IsPawn(uint8_t piece) { return piece == WPawn || piece == BPawn; }

// Piece code of the side to move for a SAN piece letter; 0 if none.
int OwnPiece(char letter) {
  int white = 0;
  switch (letter) {
    case 'N': white = WKnight; break;
    case 'B': white = WBishop; break;
    case 'R': white = WRook; break;
    case 'Q': white = WQueen; break;
    default: return 0;
  }
  return sideToMove == White ? white : white + 1;
}

Move CastlingMove(bool kingSide) { return CastlingMoveOf(CastlingIndex(sideToMove, kingSide)); }

// One step toward the mover's own side: +8 for White, -8 for Black.
int BackStep() { return sideToMove == White ? 8 : -8; }

Move PawnStep(const char* s) {
  if (!IsFileChar(s[0]) || !IsRankChar(s[1])) return 0;
  Square to = SquareOf(s[0], s[1]);
  Square from = to + BackStep();
  if (!OnBoard(from)) return 0;
  if (!IsPawn(pos.board[from])) {
    from += BackStep();
    if (!OnBoard(from)) return 0;
  }
  return MakeMoveCode(from, to, Quiet);
}

Move PawnPushPromotion(const char* s) {
  if (!IsFileChar(s[0]) || !IsRankChar(s[1])) return 0;
  Square to = SquareOf(s[0], s[1]);
  Square from = to + BackStep();
  if (!OnBoard(from)) return 0;
  return MakeMoveCode(from, to, PromotionType(s[2]));
}

// "ed8Q": pawn capture with promotion from the file of s[0].
Move PawnCapturePromotion(const char* s) {
  if (!IsFileChar(s[0]) || !IsFileChar(s[1]) || !IsRankChar(s[2])) return 0;
  if (s[0] - s[1] != 1 && s[1] - s[0] != 1) return 0;
  Square to = SquareOf(s[1], s[2]);
  bool towardH = s[0] < s[1];
  Square from = sideToMove == White ? to + (towardH ? 7 : 9) : to - (towardH ? 9 : 7);
  if (!OnBoard(from)) return 0;
  int type = pos.board[to] ? CapturePromotionType(s[3]) : PromotionType(s[3]);
  return MakeMoveCode(from, to, type);
}

// Piece move with a file or rank of origin: "Nbd7", "R1a3".
Move DisambiguatedMove(const char* s) {
  Bitboard restriction;
  if (IsFileChar(s[1])) restriction = FileSet(s[1] - 'a');
  else if (IsRankChar(s[1])) restriction = RankSet('8' - s[1]);
  else return 0;
  if (!IsFileChar(s[2]) || !IsRankChar(s[3])) return 0;
  char token[4] = {s[0], s[2], s[3], 0};
  return FindSanOrigin(token, SquareOf(s[2], s[3]), restriction);
}

// Origin squares of the side to move that can reach `to` by the token's
// piece; sets the move type for pawn captures.
Bitboard Candidates(char letter, Square to, Bitboard restriction, int& type) {
  if (IsFileChar(letter)) {
    Bitboard pawns = pos.pieceBB[sideToMove == White ? WPawn : BPawn];
    type = pos.board[to] ? Capture : EnPassant;
    // A pawn of the mover captures onto `to` from where an enemy pawn on
    // `to` would capture.
    return PawnAttacks[sideToMove ^ 1][to] & pawns & FileSet(letter - 'a');
  }
  int piece = OwnPiece(letter);
  if (piece == 0) return 0;
  Bitboard reach = 0;
  switch (letter) {
    case 'N': reach = KnightAttacks[to]; break;
    case 'B': reach = BishopLookup(to); break;
    case 'R': reach = RookLookup(to); break;
    case 'Q': reach = QueenLookup(to); break;
  }
  return reach & pos.pieceBB[piece] & restriction;
}

bool LegalAfterTrial(Move move) {
  if (!IsMoveValid(move)) return false;
  int mover = sideToMove;
  UndoInfo undo;
  FillUndo(undo);
  MakeMove(move, undo);
  bool legal = !KingLeftInCheck(move, mover);
  UnmakeMove(move, undo);
  return legal;
}

}   // namespace

int PromotionType(char c) {
  switch (c) {
    case 'Q':
    case 'q': return PromoQ;
    case 'N':
    case 'n': return PromoN;
    case 'R':
    case 'r': return PromoR;
    case 'B':
    case 'b': return PromoB;
    default: return 0;
  }
}

int CapturePromotionType(char c) {
  int type = PromotionType(c);
  return type ? type + 4 : 0;
}

Move FindSanOrigin(const char* token, Square to, Bitboard restriction) {
  int type = pos.board[to] ? Capture : Quiet;
  if (token[0] == 'K') {
    int king = pos.kingSquare[sideToMove];
    if (!OnBoard(king)) return 0;
    return MakeMoveCode(king, to, type);
  }
  Bitboard from = Candidates(token[0], to, restriction, type);
  if (from == 0) return 0;
  if ((from & (from - 1)) == 0) return MakeMoveCode(BitScan(from), to, type);
  // Several pieces: the one whose move is legal, if only one is. Trial moves
  // need a free history entry.
  if (HistoryDepth() + 1 >= HistorySize) return 0;
  Move found = 0;
  while (from) {
    Move move = MakeMoveCode(PopLowest(from), to, type);
    if (!LegalAfterTrial(move)) continue;
    if (found) return 0;
    found = move;
  }
  return found;
}

Move ParseSan(const char* token) {
  char s[10];
  int n = 0;
  for (int i = 0; i < 9 && token[i]; ++i)
    if (!IsDecoration(token[i])) s[n++] = token[i];
  s[n] = 0;

  switch (n) {
    case 2:
      if ((s[0] == 'O' || s[0] == '0') && s[1] == s[0]) return CastlingMove(true);
      return PawnStep(s);
    case 3:
      if ((s[0] == 'O' || s[0] == '0') && s[1] == s[0] && s[2] == s[0]) return CastlingMove(false);
      if (PromotionType(s[2])) return PawnPushPromotion(s);
      if (!IsFileChar(s[1]) || !IsRankChar(s[2])) return 0;
      return FindSanOrigin(s, SquareOf(s[1], s[2]), AllSquares);
    case 4: {
      if (PromotionType(s[3])) return PawnCapturePromotion(s);
      if (Move m = BoardTextToMove(s)) return m;
      return DisambiguatedMove(s);
    }
    case 5:
      if (Move m = BoardTextToMove(s + 1)) return m;
      return BoardTextToMove(s);
    default: return 0;
  }
}

bool IsGeneratedMove(Move move) {
  CheckInfo info;
  ComputeCheckInfo(info);
  // Out of check the all-moves generator writes exactly the pseudo-legal
  // moves, except castling and king steps next to the other king: test those
  // directly and spare the ordering work of a full generation.
  if (!info.checkers && !IsCastling(move) && IsMoveValid(move)) {
    Square from = MoveFrom(move);
    if (from != pos.kingSquare[sideToMove]) return true;
    return !(KingAttacks[pos.kingSquare[sideToMove ^ 1]] & SquareMask[MoveTo(move)]);
  }
  MoveEntry list[MaxMoves];
  MoveEntry* end = GenerateMoves(list, info);
  for (MoveEntry* e = list; e < end; ++e)
    if (e->move == move) return true;
  return false;
}

namespace {

constexpr char PromotionLetter[16] = {0, 0, 0, 0, 'Q', 'N', 'R', 'B', 'Q', 'N', 'R', 'B'};

// File, rank or both of the origin, when another piece of the same kind
// could also legally go to the same square.
char* WriteDisambiguation(char* out, Move move, const Move* legal, int count) {
  Square from = MoveFrom(move), to = MoveTo(move);
  bool clash = false, sameFile = false, sameRank = false;
  for (int i = 0; i < count; ++i) {
    Square other = MoveFrom(legal[i]);
    if (MoveTo(legal[i]) != to || other == from || IsCastling(legal[i])) continue;
    if (pos.board[other] != pos.board[from]) continue;
    clash = true;
    sameFile |= FileOf(other) == FileOf(from);
    sameRank |= RowOf(other) == RowOf(from);
  }
  if (!clash) return out;
  if (!sameFile) *out++ = char('a' + FileOf(from));
  else if (!sameRank) *out++ = char('8' - RowOf(from));
  else out = WriteSquare(out, from);
  return out;
}

}   // namespace

char* MoveToSan(char* buffer, Move move) {
  char* out = buffer;
  int type = TypeOf(move);
  Square from = MoveFrom(move), to = MoveTo(move);
  if (IsCastling(move)) {
    std::strcpy(out, type == CastleBK || type == CastleWK ? "O-O" : "O-O-O");
    out += std::strlen(out);
  } else if (IsPawn(pos.board[from])) {
    if (IsCapture(move)) {
      *out++ = char('a' + FileOf(from));
      *out++ = 'x';
    }
    out = WriteSquare(out, to);
    if (IsPromotion(move)) {
      *out++ = '=';
      *out++ = PromotionLetter[type];
    }
  } else {
    int piece = pos.board[from];
    *out++ = PieceChars[(piece & 1) ? piece : piece - 1];   // the white letter
    if (pos.board[from] != WKing && pos.board[from] != BKing) {
      Move legal[MaxMoves];
      out = WriteDisambiguation(out, move, legal, GenerateLegalMoves(legal));
    }
    if (IsCapture(move)) *out++ = 'x';
    out = WriteSquare(out, to);
  }
  if (HistoryDepth() + 2 < HistorySize) {
    UndoInfo undo;
    FillUndo(undo);
    MakeMove(move, undo);
    CheckInfo info;
    ComputeCheckInfo(info);
    if (info.checkers) {
      Move replies[MaxMoves];
      *out++ = GenerateLegalMoves(replies) ? '+' : '#';
    }
    UnmakeMove(move, undo);
  }
  *out = 0;
  return out;
}
