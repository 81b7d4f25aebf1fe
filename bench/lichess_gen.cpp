// Benchmark collections in the style of lichess's monthly game dumps: tags,
// clock and evaluation comments, common opening lines chosen by weight (so
// that positions repeat across games as they do in a real month), then legal
// moves biased toward what players play, ending in mate, resignation, time
// or a draw with a matching result. The same seed gives the same bytes.
//
//   lichess_gen [--games N] [--seed S]     games to stdout (default 1000, 1)
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "../tests/support/random_games.h"
#include "notation/notation.h"

namespace {

// ---------------------------------------------------------------- tables

struct OpeningLine {
  int weight;
  const char* eco;
  const char* name;
  const char* moves;   // SAN, space-separated, from the start position
};

// Lines that share first moves, weighted roughly as online blitz plays them.
// clang-format off
constexpr OpeningLine Openings[] = {
  {30, "B20", "Sicilian Defense", "e4 c5"},
  {12, "B50", "Sicilian Defense: Modern Variations", "e4 c5 Nf3 d6"},
  {10, "B90", "Sicilian Defense: Najdorf Variation", "e4 c5 Nf3 d6 d4 cxd4 Nxd4 Nf6 Nc3 a6"},
  { 8, "B30", "Sicilian Defense: Old Sicilian", "e4 c5 Nf3 Nc6"},
  { 6, "B22", "Sicilian Defense: Alapin Variation", "e4 c5 c3"},
  { 6, "B23", "Sicilian Defense: Closed", "e4 c5 Nc3"},
  {20, "C20", "King's Pawn Game", "e4 e5"},
  {10, "C40", "King's Knight Opening", "e4 e5 Nf3"},
  {12, "C45", "Scotch Game", "e4 e5 Nf3 Nc6 d4 exd4 Nxd4"},
  {14, "C50", "Italian Game", "e4 e5 Nf3 Nc6 Bc4"},
  { 8, "C50", "Italian Game: Giuoco Piano", "e4 e5 Nf3 Nc6 Bc4 Bc5"},
  { 8, "C55", "Italian Game: Two Knights Defense", "e4 e5 Nf3 Nc6 Bc4 Nf6"},
  { 6, "C57", "Italian Game: Two Knights Defense, Fried Liver Attack",
   "e4 e5 Nf3 Nc6 Bc4 Nf6 Ng5 d5 exd5 Nxd5 Nxf7"},
  {10, "C60", "Ruy Lopez", "e4 e5 Nf3 Nc6 Bb5"},
  { 6, "C68", "Ruy Lopez: Exchange Variation", "e4 e5 Nf3 Nc6 Bb5 a6 Bxc6"},
  { 6, "C65", "Ruy Lopez: Berlin Defense", "e4 e5 Nf3 Nc6 Bb5 Nf6"},
  { 6, "C42", "Petrov's Defense", "e4 e5 Nf3 Nf6"},
  { 6, "C41", "Philidor Defense", "e4 e5 Nf3 d6"},
  { 5, "C30", "King's Gambit", "e4 e5 f4"},
  { 5, "C23", "Bishop's Opening", "e4 e5 Bc4"},
  { 4, "C25", "Vienna Game", "e4 e5 Nc3"},
  {12, "C00", "French Defense", "e4 e6"},
  { 6, "C01", "French Defense: Exchange Variation", "e4 e6 d4 d5 exd5 exd5"},
  { 5, "C02", "French Defense: Advance Variation", "e4 e6 d4 d5 e5"},
  {10, "B10", "Caro-Kann Defense", "e4 c6"},
  { 5, "B12", "Caro-Kann Defense: Advance Variation", "e4 c6 d4 d5 e5"},
  {10, "B01", "Scandinavian Defense", "e4 d5"},
  { 5, "B01", "Scandinavian Defense: Mieses-Kotroc Variation", "e4 d5 exd5 Qxd5"},
  { 4, "B00", "Nimzowitsch Defense", "e4 Nc6"},
  { 5, "B07", "Pirc Defense", "e4 d6"},
  { 4, "B06", "Modern Defense", "e4 g6"},
  { 4, "B02", "Alekhine Defense", "e4 Nf6"},
  { 3, "B00", "Owen Defense", "e4 b6"},
  {15, "D00", "Queen's Pawn Game", "d4 d5"},
  { 8, "D02", "Queen's Pawn Game: London System", "d4 d5 Nf3 Nf6 Bf4"},
  { 8, "D06", "Queen's Gambit", "d4 d5 c4"},
  { 6, "D20", "Queen's Gambit Accepted", "d4 d5 c4 dxc4"},
  { 6, "D30", "Queen's Gambit Declined", "d4 d5 c4 e6"},
  { 5, "D10", "Slav Defense", "d4 d5 c4 c6"},
  { 8, "A45", "Indian Defense", "d4 Nf6"},
  { 6, "E60", "King's Indian Defense", "d4 Nf6 c4 g6"},
  { 5, "E20", "Nimzo-Indian Defense", "d4 Nf6 c4 e6 Nc3 Bb4"},
  { 4, "A80", "Dutch Defense", "d4 f5"},
  { 4, "A40", "Horwitz Defense", "d4 e6"},
  { 6, "A04", "Zukertort Opening", "Nf3"},
  { 6, "A10", "English Opening", "c4"},
  { 3, "A00", "Van't Kruijs Opening", "e3"},
  { 3, "A00", "Hungarian Opening", "g3"},
  { 2, "A00", "Mieses Opening", "d3"},
  { 2, "A02", "Bird Opening", "f4"},
  { 2, "A01", "Nimzo-Larsen Attack", "b3"},
};

struct TimeControl {
  int weight;
  int base;          // seconds; 0 for correspondence
  int increment;     // seconds
  const char* text;  // the tag's value
  const char* event;
};

constexpr TimeControl TimeControls[] = {
  {10,   60, 0, "60+0",   "Rated Bullet game"},
  { 4,  120, 1, "120+1",  "Rated Bullet game"},
  {14,  180, 0, "180+0",  "Rated Blitz game"},
  {10,  180, 2, "180+2",  "Rated Blitz game"},
  {12,  300, 0, "300+0",  "Rated Blitz game"},
  { 6,  300, 3, "300+3",  "Rated Blitz game"},
  { 8,  600, 0, "600+0",  "Rated Rapid game"},
  { 5,  600, 5, "600+5",  "Rated Rapid game"},
  { 3,  900, 10, "900+10", "Rated Rapid game"},
  { 1, 1800, 0, "1800+0", "Rated Classical game"},
  { 1,    0, 0, "-",      "Rated Correspondence game"},
};

constexpr const char* NameParts[] = {
  "chess", "knight", "rook", "pawn", "queen", "bishop", "gambit", "blitz", "tactic", "endgame",
  "dragon", "fianchetto", "zwischen", "castle", "check", "mate", "opening", "storm", "sharp", "quiet",
  "Magnus", "Tal", "Petrosian", "Capa", "Morphy", "Anna", "Ivan", "Lena", "Omar", "Yuki",
};
// clang-format on

// Values of the piece kinds in centipawns (pawn, knight, bishop, rook, queen, king).
constexpr int KindValue[6] = {100, 300, 320, 500, 900, 0};

template <class T, size_t N> constexpr int TotalWeight(const T (&table)[N]) {
  int sum = 0;
  for (const T& entry : table) sum += entry.weight;
  return sum;
}

template <class T, size_t N> const T& PickWeighted(const T (&table)[N], Xorshift& rng) {
  int roll = int(rng.Next() % uint64_t(TotalWeight(table)));
  for (const T& entry : table) {
    if (roll < entry.weight) return entry;
    roll -= entry.weight;
  }
  return table[N - 1];
}

// ---------------------------------------------------------------- the game

enum class Ending { Mate, Stalemate, Material, Resignation, Time, Agreement };

struct Ply {
  Move move;
  char san[12];
  int evalCp;   // after the move, White's view
  int clock;    // mover's seconds left after the move
};

struct Game {
  const OpeningLine* opening;
  const TimeControl* control;
  std::vector<Ply> plies;
  Ending ending;
  char result;   // W, B or D
};

std::vector<std::vector<Move>> openingMoves;   // each line's moves, checked once

// Reads every opening line with the engine's SAN reader; a line that is not
// legal from the start position stops the program (the table is wrong).
void CheckOpenings() {
  for (const OpeningLine& line : Openings) {
    std::vector<Move> moves;
    std::vector<UndoInfo> undo(32);
    char token[16];
    for (const char* p = line.moves; *p;) {
      size_t n = std::strcspn(p, " ");
      std::memcpy(token, p, n);
      token[n] = 0;
      const Move m = ParseSan(token);
      if (!m || !IsLegalMove(m)) {
        std::fprintf(stderr, "lichess_gen: opening line \"%s\": bad move %s\n", line.moves, token);
        std::exit(2);
      }
      FillUndo(undo[moves.size()]);
      MakeMove(m, undo[moves.size()]);
      moves.push_back(m);
      p += n;
      while (*p == ' ') ++p;
    }
    for (int i = int(moves.size()) - 1; i >= 0; --i) UnmakeMove(moves[i], undo[i]);
    openingMoves.push_back(moves);
  }
}

int Material(int colour) {
  int sum = 0;
  for (int s = 0; s < 64; ++s) {
    const int piece = pos.board[s];
    if (piece && (piece & 1) == (colour == White)) sum += KindValue[KindOf(piece)];
  }
  return sum;
}

// The move gives mate (the side to move's legal move).
bool GivesMate(Move move) {
  UndoInfo undo;
  FillUndo(undo);
  MakeMove(move, undo);
  CheckInfo info;
  ComputeCheckInfo(info);
  bool mate = false;
  if (info.checkers) {
    Move replies[MaxMoves];
    mate = GenerateLegalMoves(replies) == 0;
  }
  UnmakeMove(move, undo);
  return mate;
}

constexpr bool IsCentral(Square s) {
  return FileOf(s) >= 2 && FileOf(s) <= 5 && RowOf(s) >= 2 && RowOf(s) <= 5;
}
constexpr bool IsCentre(Square s) {
  return FileOf(s) >= 3 && FileOf(s) <= 4 && RowOf(s) >= 3 && RowOf(s) <= 4;
}

// The cheapest piece of `colour` that attacks s (its value; a large number
// when none does), ignoring the piece on `skip`.
int CheapestAttacker(Square s, int colour, Square skip) {
  const Bitboard keep = ~SquareMask[skip];
  auto own = [&](int kind) { return pos.pieceBB[PieceOf(kind, colour)] & keep; };
  if (PawnAttacks[colour ^ 1][s] & own(PawnKind)) return KindValue[PawnKind];
  if (KnightAttacks[s] & own(KnightKind)) return KindValue[KnightKind];
  if (BishopLookup(s) & own(BishopKind)) return KindValue[BishopKind];
  if (RookLookup(s) & own(RookKind)) return KindValue[RookKind];
  if (QueenLookup(s) & own(QueenKind)) return KindValue[QueenKind];
  if (KingAttacks[s] & SquareMask[pos.kingSquare[colour]] & keep) return 10000;
  return 100000;
}

// How much a club player likes a move: captures, central squares, castling
// and queen promotions; a piece left where it is lost, an early king walk or
// an under-promotion rarely.
int MoveWeight(Move move, int ply) {
  const Square from = MoveFrom(move), to = MoveTo(move);
  const int kind = KindOf(pos.board[from]);
  if (IsCastling(move)) return 60;
  if (IsPromotion(move)) return (TypeOf(move) == PromoQ || TypeOf(move) == CapPromoQ) ? 400 : 1;
  const int value = kind == KingKind ? 10000 : KindValue[kind];
  const int gain = !IsCapture(move) ? 0 : TypeOf(move) == EnPassant ? 100 : KindValue[KindOf(pos.board[to])];
  int weight = 8 + gain / 8;
  if (IsCentre(to)) weight += 10;
  else if (IsCentral(to)) weight += 5;
  const int attacker = CheapestAttacker(to, sideToMove ^ 1, from);
  const bool defended = CheapestAttacker(to, sideToMove, from) < 100000;
  if (kind != KingKind && gain < value && (attacker < value || (attacker < 100000 && !defended))) weight = 1;
  if (kind == KingKind && pos.totalMaterial > 30) weight = 1;
  if (kind == QueenKind && ply < 12) weight /= 2;
  return weight;
}

// One move of the side to move: a mate in one when there is one (usually),
// else a weighted choice.
Move ChooseMove(const Move* legal, int count, int ply, Xorshift& rng) {
  if (rng.Next() % 8 != 0)
    for (int i = 0; i < count; ++i)
      if (GivesMate(legal[i])) return legal[i];
  int weights[MaxMoves], total = 0;
  for (int i = 0; i < count; ++i) total += weights[i] = MoveWeight(legal[i], ply);
  if (total == 0) return legal[rng.Next() % uint64_t(count)];   // only early queen moves, all weighed 0
  int roll = int(rng.Next() % uint64_t(total));
  for (int i = 0; i < count; ++i) {
    if (roll < weights[i]) return legal[i];
    roll -= weights[i];
  }
  return legal[count - 1];
}

// Thinking time of one move in seconds: quick in the opening, a small share
// of what is left later, and running the clock down for a player who flags.
int ThinkTime(int clock, int ply, bool flagging, int movesToFlag, Xorshift& rng) {
  if (flagging) return movesToFlag <= 1 ? clock : clock / movesToFlag + int(rng.Next() % 3);
  if (ply < 8) return int(rng.Next() % 3);
  return int(uint64_t(clock) * (rng.Next() % 60) / 1000) + int(rng.Next() % 3);
}

// A centipawn evaluation that follows the material with some drift.
int NextEval(int previous, Xorshift& rng) {
  const int material = Material(White) - Material(Black);
  const int drift = int(rng.Next() % 41) - 20;
  return (previous * 3 + material) / 4 + drift;
}

// Plays one game from the start position and takes it back.
Game PlayGame(Xorshift& rng) {
  static UndoInfo undo[MaxGamePlies];
  Game game{};
  const int openingIndex = int(&PickWeighted(Openings, rng) - Openings);
  game.opening = &Openings[openingIndex];
  game.control = &PickWeighted(TimeControls, rng);
  const int length = 20 + int(rng.Next() % 51) + int(rng.Next() % 51);
  const std::vector<Move>& line = openingMoves[openingIndex];
  const uint64_t roll = rng.Next() % 100;
  Ending planned = roll < 62 ? Ending::Resignation : roll < 92 ? Ending::Time : Ending::Agreement;
  if (game.control->base == 0 && planned == Ending::Time) planned = Ending::Resignation;
  const int flagger = length % 2 == 0 ? White : Black;   // the side to move when the game stops

  int clock[2] = {game.control->base, game.control->base};
  int eval = 20;
  game.ending = planned;
  for (int ply = 0; ply <= length; ++ply) {
    Move legal[MaxMoves];
    const int count = GenerateLegalMoves(legal);
    if (count == 0) {
      CheckInfo info;
      ComputeCheckInfo(info);
      game.ending = info.checkers ? Ending::Mate : Ending::Stalemate;
      break;
    }
    if (ply == length) break;   // the planned ending
    const Move move = ply < int(line.size()) ? line[ply] : ChooseMove(legal, count, ply, rng);
    Ply record{move, {}, 0, 0};
    MoveToSan(record.san, move);
    const int mover = sideToMove;
    const bool flagging = planned == Ending::Time && mover == flagger && length - ply < 20;
    const int think = ThinkTime(clock[mover], ply, flagging, (length - ply + 1) / 2, rng);
    clock[mover] = std::max(0, clock[mover] - think);
    if (!flagging || length - ply > 2) clock[mover] += game.control->increment;
    FillUndo(undo[ply]);
    MakeMove(move, undo[ply]);
    eval = NextEval(eval, rng);
    record.evalCp = eval;
    record.clock = clock[mover];
    game.plies.push_back(record);
    if (NoMatingMaterial()) {
      game.ending = Ending::Material;
      break;
    }
  }
  if (game.ending == Ending::Mate) {
    game.result = sideToMove == White ? 'B' : 'W';
  } else if (game.ending == Ending::Time) {
    // A flag fall against a lone king, or king and minor piece, is a draw.
    const int winner = sideToMove ^ 1;
    const bool canMate = pos.pawnCount[winner] > 0 || Material(winner) > KindValue[BishopKind];
    game.result = !canMate ? 'D' : winner == White ? 'W' : 'B';
  } else if (game.ending == Ending::Resignation) {
    // The side behind in material resigns; in a level position either side.
    const int balance = Material(White) - Material(Black);
    const int resigner = balance < -150 ? White : balance > 150 ? Black : int(rng.Next() % 2);
    game.result = resigner == White ? 'B' : 'W';
  } else {
    game.result = 'D';
  }
  for (int i = int(game.plies.size()) - 1; i >= 0; --i) UnmakeMove(game.plies[i].move, undo[i]);
  return game;
}

// ---------------------------------------------------------------- text

struct Player {
  char name[32];
  int rating;
};

constexpr uint64_t PlayerCount = 50000;

// Player `index` of a collection: a name and a rating that grows with the index.
Player MakePlayer(uint64_t seed, uint64_t index) {
  Xorshift rng(seed * 0x9E3779B97F4A7C15ull + index * 0xD1B54A32D192ED03ull + 1);
  for (int i = 0; i < 4; ++i) rng.Next();
  Player p{};
  const char* first = NameParts[rng.Next() % std::size(NameParts)];
  const char* second = NameParts[rng.Next() % std::size(NameParts)];
  const int style = int(rng.Next() % 3);
  if (style == 0) std::snprintf(p.name, sizeof p.name, "%s_%s", first, second);
  else if (style == 1) std::snprintf(p.name, sizeof p.name, "%s%d", first, int(rng.Next() % 2000));
  else std::snprintf(p.name, sizeof p.name, "%s-%s%d", second, first, int(rng.Next() % 100));
  p.rating = 800 + int(index * 1800 / PlayerCount) + int(rng.Next() % 121) - 60;
  return p;
}

void AppendF(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendF(std::string& out, const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  out.append(buffer, size_t(std::min(n, int(sizeof buffer) - 1)));
}

// Rating change of a player scoring `score` (0, 1 or 2 halves) against an
// opponent: the Elo formula with a K of 20, signed as lichess writes it.
int RatingDiff(int own, int opponent, int score) {
  const double expected = 1.0 / (1.0 + std::pow(10.0, (opponent - own) / 400.0));
  const double change = 20.0 * (score / 2.0 - expected);
  return int(change < 0 ? change - 0.5 : change + 0.5);
}

void AppendEval(std::string& out, int cp) {
  const int a = cp < 0 ? -cp : cp;
  AppendF(out, "%s%d.", cp < 0 ? "-" : "", a / 100);
  const int cents = a % 100;
  if (cents % 10 == 0) AppendF(out, "%d", cents / 10);
  else AppendF(out, "%02d", cents);
}

// The move text on one line: numbers before every move ("1." and "1..."),
// each move followed by its comment, then the result.
void AppendMoves(std::string& out, const Game& game, bool evals) {
  const int plies = int(game.plies.size());
  const bool timed = game.control->base > 0;
  for (int i = 0; i < plies; ++i) {
    const Ply& p = game.plies[i];
    // Without comments Black's moves carry no number, as in any PGN.
    if (!evals && !timed) {
      if (i % 2 == 0) AppendF(out, "%d. ", i / 2 + 1);
      AppendF(out, "%s ", p.san);
      continue;
    }
    AppendF(out, i % 2 == 0 ? "%d. %s" : "%d... %s", i / 2 + 1, p.san);
    out += " { ";
    const bool last = i == plies - 1;
    if (evals && !(last && game.ending == Ending::Mate)) {
      out += "[%eval ";
      if (i == plies - 2 && game.ending == Ending::Mate) out += i % 2 == 0 ? "#-1" : "#1";
      else AppendEval(out, p.evalCp);
      out += "] ";
    }
    if (timed) AppendF(out, "[%%clk %d:%02d:%02d] ", p.clock / 3600, p.clock / 60 % 60, p.clock % 60);
    out += "} ";
  }
}

std::string FormatGame(const Game& game, uint64_t seed, uint64_t number, Xorshift& rng) {
  static constexpr char IdChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  char site[9];
  for (int i = 0; i < 8; ++i) site[i] = IdChars[rng.Next() % 62];
  site[8] = 0;
  // Players are paired with others of about their rating (nearby numbers).
  const uint64_t whiteIndex = rng.Next() % PlayerCount;
  const uint64_t blackIndex = (whiteIndex + PlayerCount - 400 + rng.Next() % 801) % PlayerCount;
  const Player white = MakePlayer(seed, whiteIndex), black = MakePlayer(seed, blackIndex);
  const int whiteScore = game.result == 'W' ? 2 : game.result == 'D' ? 1 : 0;
  // Lichess plays about 95 million rated games a month: a collection's start
  // is the same whatever its size.
  const int64_t second = int64_t(number % 95000000 * (31ull * 86400) / 95000000);
  const int day = int(second / 86400) + 1, hour = int(second / 3600 % 24), minute = int(second / 60 % 60);

  std::string out;
  out.reserve(4096);
  AppendF(out, "[Event \"%s\"]\n[Site \"https://lichess.org/%s\"]\n", game.control->event, site);
  AppendF(out, "[Date \"2024.01.%02d\"]\n[Round \"-\"]\n", day);
  AppendF(out, "[White \"%s\"]\n[Black \"%s\"]\n[Result \"%s\"]\n", white.name, black.name,
          ResultText(game.result));
  AppendF(out, "[UTCDate \"2024.01.%02d\"]\n[UTCTime \"%02d:%02d:%02d\"]\n", day, hour, minute,
          int(second % 60));
  AppendF(out, "[WhiteElo \"%d\"]\n[BlackElo \"%d\"]\n", white.rating, black.rating);
  AppendF(out, "[WhiteRatingDiff \"%+d\"]\n[BlackRatingDiff \"%+d\"]\n",
          RatingDiff(white.rating, black.rating, whiteScore),
          RatingDiff(black.rating, white.rating, 2 - whiteScore));
  AppendF(out, "[ECO \"%s\"]\n[Opening \"%s\"]\n[TimeControl \"%s\"]\n", game.opening->eco,
          game.opening->name, game.control->text);
  AppendF(out, "[Termination \"%s\"]\n\n", game.ending == Ending::Time ? "Time forfeit" : "Normal");
  // About one game in six has been analysed and carries evaluations.
  AppendMoves(out, game, rng.Next() % 6 == 0);
  out += ResultText(game.result);
  out += "\n\n";
  return out;
}

[[noreturn]] void Usage(const char* problem) {
  std::fprintf(stderr, "lichess_gen: %s\nusage: lichess_gen [--games N] [--seed S]\n", problem);
  std::exit(2);
}

uint64_t NumberArgument(const char* text) {
  char* end = nullptr;
  const uint64_t value = std::strtoull(text, &end, 10);
  if (!*text || *end || text[0] == '-') Usage("expected a number");
  return value;
}

}   // namespace

int main(int argc, char** argv) {
  uint64_t games = 1000, seed = 1;
  for (int i = 1; i < argc; ++i) {
    if (i + 1 < argc && !std::strcmp(argv[i], "--games")) games = NumberArgument(argv[++i]);
    else if (i + 1 < argc && !std::strcmp(argv[i], "--seed")) seed = NumberArgument(argv[++i]);
    else Usage("unknown argument");
  }
  InitTables();
  ReadFen(StartFen);
  CheckOpenings();
  static char buffer[1 << 20];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  Xorshift rng(seed * 0x2545F4914F6CDD1Dull + 0x9E3779B97F4A7C15ull);
  for (uint64_t n = 0; n < games; ++n) {
    const Game game = PlayGame(rng);
    const std::string text = FormatGame(game, seed, n, rng);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
