// Pseudo-legal move generation with ordering scores: all moves, captures,
// check evasions. One template per kind, instantiated for both colours.
#include "board/board.h"

namespace {

// The three generators, by their place in GeneratorTable.
enum GenerationKind : int { AllMoves = 0, CapturesOnly = 1, Evasions = 2 };

// Quiet moves share this score. Captures scored near -9500 and queen promotions near -9401 sort
// above them. Non-queen promotions (-30005 to -30050) sort just below them.
constexpr int ScoreQuiet = -30000;
// Captures and queen promotions scoring below this lose material:
// quiescence leaves them out.
constexpr int LosingCaptureFloor = -10000;
// AddPromotions pairs entry i with move type baseType + i, so this Q, N, R, B order must match the
// order of the four promotion types starting at PromoQ and at CapPromoQ.
constexpr int ScorePromo[4] = {-9401, -30005, -30025, -30050};   // Q, N, R, B

// Colour-dependent constants and shifts; everything else is shared.
template <int Us> struct Side {
  static constexpr int Them = Us ^ 1;
  static constexpr int Pawn = PieceOf(PawnKind, Us), Knight = PieceOf(KnightKind, Us);
  static constexpr int Bishop = PieceOf(BishopKind, Us), Rook = PieceOf(RookKind, Us);
  static constexpr int Queen = PieceOf(QueenKind, Us), King = PieceOf(KingKind, Us);
  // Push targets are turned back into origins with from = to - Up: a White pawn pushed to square t
  // came from t + 8.
  static constexpr int Up = Us == White ? -8 : 8;   // square step toward promotion
  static constexpr Bitboard LastRank = Us == White ? Rank8 : Rank1;
  static constexpr Bitboard ThirdRank = Us == White ? Rank3 : Rank6;
  static constexpr Bitboard SeventhRank = Us == White ? Rank7 : Rank2;
  static Bitboard Push(Bitboard b) { return Us == White ? b << 8 : b >> 8; }
  // Captures toward the a-file and toward the h-file, and their square offsets.
  static Bitboard CaptureWest(Bitboard b) { return Us == White ? (b & ~FileA) << 9 : (b & ~FileA) >> 7; }
  static Bitboard CaptureEast(Bitboard b) { return Us == White ? (b & ~FileH) << 7 : (b & ~FileH) >> 9; }
  // Example for White: a capture toward the a-file landing on square 20 came from 20 + 9 = 29.
  static constexpr int WestFrom = Us == White ? 9 : -7;   // from = target + offset
  static constexpr int EastFrom = Us == White ? 7 : -9;
  static constexpr int KingCastling = CastlingIndex(Us, true), QueenCastling = CastlingIndex(Us, false);
};

// Writes one entry and returns the next free slot, so the caller's buffer must have room. The
// score is narrowed to int16_t, so every score built here has to fit that range.
inline MoveEntry* Add(MoveEntry* list, int score, Square from, Square to, int type) {
  list->score = int16_t(score);
  list->move = MakeMoveCode(from, to, type);
  return list + 1;
}

// Emits the four promotions with the same from and to squares. victimValue lifts all four alike,
// so a capture-promotion of a rook still keeps queen above knight above rook above bishop.
inline MoveEntry* AddPromotions(MoveEntry* list, Square from, Square to, int baseType, int victimValue) {
  for (int i = 0; i < 4; ++i) list = Add(list, victimValue + ScorePromo[i], from, to, baseType + i);
  return list;
}

// Rooks and queens of both colours, so StaticExchange can find x-ray attackers of either side
// behind the first ones.
inline Bitboard RookSliders() {
  return pos.pieceBB[WRook] | pos.pieceBB[BRook] | pos.pieceBB[WQueen] | pos.pieceBB[BQueen];
}
inline Bitboard BishopSliders() {
  return pos.pieceBB[WBishop] | pos.pieceBB[BBishop] | pos.pieceBB[WQueen] | pos.pieceBB[BQueen];
}

// Ordering score of a capture by a piece (not a pawn): cheap when the
// victim is worth at least the attacker less 50, exchange-evaluated otherwise.
inline int PieceCaptureScore(int piece, Square from, Square to) {
  // An equal trade (victim equal to attacker) scores -9500, above LosingCaptureFloor and far above
  // every quiet move.
  int victim = PieceValue[pos.board[to]], attacker = PieceValue[piece];
  if (victim >= attacker - 50) return victim - attacker - 9500;
  // StaticExchange scores exchanges it judges losing near -30000 and the rest near -9500, and
  // LosingCaptureFloor splits those two bands.
  return StaticExchange(piece, from, to, RookSliders(), BishopSliders());
}

template <int Us> MoveEntry* PawnCaptures(MoveEntry* list) {
  using S = Side<Us>;
  const Bitboard pawns = pos.pieceBB[S::Pawn], enemy = pos.colourBB[S::Them];
  auto one = [&](Bitboard targets, int offset) {
    // The en-passant target square is empty, so the enemy mask below never contains it and it is
    // tested on its own. An epSquare of zero means there is none.
    if (pos.epSquare && (targets & SquareMask[pos.epSquare]))
      list = Add(list, -9500, pos.epSquare + offset, pos.epSquare, EnPassant);
    for (Bitboard b = targets & enemy & S::LastRank; b;) {
      Square t = PopLowest(b);
      list = AddPromotions(list, t + offset, t, CapPromoQ, PieceValue[pos.board[t]]);
    }
    // Plain pawn captures skip StaticExchange and are kept in capture-only lists whatever the
    // victim.
    for (Bitboard b = targets & enemy & ~S::LastRank; b;) {
      Square t = PopLowest(b);
      list = Add(list, PieceValue[pos.board[t]] - 9600, t + offset, t, Capture);
    }
  };
  // The lambda updates list by reference, so the east-side captures are appended after the
  // west-side ones.
  one(S::CaptureWest(pawns), S::WestFrom);
  one(S::CaptureEast(pawns), S::EastFrom);
  return list;
}

// Moves of one piece kind, piece by piece: its captures, then (for all
// moves) its quiet moves. A capture list keeps only the captures that do
// not lose material.
template <int Us, GenerationKind G, typename Attacks>
MoveEntry* PieceMoves(MoveEntry* list, int piece, Attacks attacks) {
  const Bitboard own = pos.colourBB[Us], enemy = pos.colourBB[Us ^ 1];
  for (Bitboard pieces = pos.pieceBB[piece]; pieces;) {
    Square from = PopLowest(pieces);
    // Own pieces are removed once here, so targets outside enemy below are exactly the empty
    // squares.
    Bitboard targets = attacks(from) & ~own;
    for (Bitboard b = targets & enemy; b;) {
      Square to = PopLowest(b);
      int score = PieceCaptureScore(piece, from, to);
      // AllMoves keeps every capture for ordering. CapturesOnly drops those that StaticExchange
      // scored as losing material.
      if (G == AllMoves || score >= LosingCaptureFloor) list = Add(list, score, from, to, Capture);
    }
    if (G == AllMoves)
      for (Bitboard b = targets & ~enemy; b;) list = Add(list, ScoreQuiet, from, PopLowest(b), Quiet);
  }
  return list;
}

// Only squares next to the enemy king are removed. Other attacked squares are left in, so these
// king moves are pseudo-legal.
template <int Us> Bitboard KingTargets() {
  return KingAttacks[pos.kingSquare[Us]] & ~pos.colourBB[Us] & ~KingAttacks[pos.kingSquare[Us ^ 1]];
}

template <int Us> MoveEntry* KingMoves(MoveEntry* list, Bitboard targets) {
  const Square k = pos.kingSquare[Us];
  const int king = Side<Us>::King;
  for (Bitboard b = targets & pos.colourBB[Us ^ 1]; b;) {
    Square to = PopLowest(b);
    list = Add(list, PieceCaptureScore(king, k, to), k, to, Capture);
  }
  // targets already excludes own pieces, so masking with the empty squares leaves just the quiet
  // king steps.
  for (Bitboard b = targets & ~pos.occupied; b;) list = Add(list, ScoreQuiet, k, PopLowest(b), Quiet);
  return list;
}

// Pushes into `allowed`: promotions, double pushes, then single pushes.
template <int Us> MoveEntry* PawnPushes(MoveEntry* list, Bitboard allowed, bool doubleFirst) {
  using S = Side<Us>;
  const Bitboard single = S::Push(pos.pieceBB[S::Pawn]) & ~pos.occupied;
  // Double pushes are built from single pushes that landed on the third rank. Only the final
  // square must be in allowed, so during an evasion a double push can block even when its first
  // step does not.
  const Bitboard doubles = S::Push(single & S::ThirdRank) & ~pos.occupied & allowed;
  auto addDoubles = [&]() {
    for (Bitboard b = doubles; b;) {
      Square t = PopLowest(b);
      list = Add(list, ScoreQuiet, t - 2 * S::Up, t, Quiet);
    }
  };
  // Only where double pushes sit in the list changes between the two modes; all pushes score
  // ScoreQuiet.
  if (doubleFirst) addDoubles();
  for (Bitboard b = single & allowed & S::LastRank; b;) {
    Square t = PopLowest(b);
    // Push promotions have no victim, so the queen promotion scores -9401 and the underpromotions
    // fall below quiet moves.
    list = AddPromotions(list, t - S::Up, t, PromoQ, 0);
  }
  if (!doubleFirst) addDoubles();
  for (Bitboard b = single & allowed & ~S::LastRank; b;) {
    Square t = PopLowest(b);
    list = Add(list, ScoreQuiet, t - S::Up, t, Quiet);
  }
  return list;
}

// Attack functions passed as the Attacks parameter, called once per piece origin or per checker
// square.
auto KnightReach = [](Square s) { return KnightAttacks[s]; };
auto BishopReach = [](Square s) { return BishopLookup(s); };
auto RookReach = [](Square s) { return RookLookup(s); };
auto QueenReach = [](Square s) { return QueenLookup(s); };

// The CheckInfo argument is unused here. It matches the signature shared by every entry of
// GeneratorTable.
template <int Us> MoveEntry* GenerateAllFor(MoveEntry* list, const CheckInfo*) {
  using S = Side<Us>;
  list = PawnCaptures<Us>(list);
  list = PieceMoves<Us, AllMoves>(list, S::Knight, KnightReach);
  list = PieceMoves<Us, AllMoves>(list, S::Queen, QueenReach);
  list = PieceMoves<Us, AllMoves>(list, S::Rook, RookReach);
  list = PieceMoves<Us, AllMoves>(list, S::Bishop, BishopReach);
  list = PawnPushes<Us>(list, ~Bitboard(0), false);
  list = KingMoves<Us>(list, KingTargets<Us>());
  if (pos.castling) {
    const CastlingPath& king = pos.rules.path[S::KingCastling];
    // Castling is emitted from the right and an empty path alone. Whether the king crosses
    // attacked squares is not checked here. The scores -29000 and -29500 rank both castlings above
    // other quiet moves, king side first.
    if ((pos.castling & CastlingRightOf[S::KingCastling]) && !(pos.occupied & king.mustBeEmpty)) {
      list->score = -29000;
      list->move = king.move;
      ++list;
    }
    const CastlingPath& queen = pos.rules.path[S::QueenCastling];
    if ((pos.castling & CastlingRightOf[S::QueenCastling]) && !(pos.occupied & queen.mustBeEmpty)) {
      list->score = -29500;
      list->move = queen.move;
      ++list;
    }
  }
  return list;
}

template <int Us> MoveEntry* GenerateCapturesFor(MoveEntry* list, const CheckInfo*) {
  using S = Side<Us>;
  list = PawnCaptures<Us>(list);
  // Quiet queen promotions are included in the capture list, each kept only if StaticExchange on
  // the pushed pawn does not score it as losing. No underpromotions are generated here.
  for (Bitboard b = pos.pieceBB[S::Pawn] & S::SeventhRank; b;) {
    Square from = PopLowest(b), to = from + S::Up;
    // The promotion square must be empty.
    if (pos.board[to]) continue;
    int score = StaticExchange(S::Pawn, from, to, RookSliders(), BishopSliders());
    if (score >= LosingCaptureFloor) list = Add(list, score, from, to, PromoQ);
  }
  list = PieceMoves<Us, CapturesOnly>(list, S::Knight, KnightReach);
  list = PieceMoves<Us, CapturesOnly>(list, S::Bishop, BishopReach);
  list = PieceMoves<Us, CapturesOnly>(list, S::Rook, RookReach);
  list = PieceMoves<Us, CapturesOnly>(list, S::Queen, QueenReach);
  const Square k = pos.kingSquare[Us];
  // A king capture that misses the cheap path goes to StaticExchange, which returns -32767 when
  // the enemy still attacks the square, below LosingCaptureFloor.
  for (Bitboard b = KingTargets<Us>() & pos.colourBB[S::Them]; b;) {
    Square to = PopLowest(b);
    int score = PieceCaptureScore(S::King, k, to);
    if (score >= LosingCaptureFloor) list = Add(list, score, k, to, Capture);
  }
  return list;
}

// Captures of the checker on c and moves into the block set by one slider kind.
template <int Us, typename Attacks>
MoveEntry* SliderEvasions(MoveEntry* list, int piece, Square c, Bitboard block, Attacks attacks,
                          const Bitboard* emptyReach) {
  const int victim = PieceValue[pos.board[c]];
  // Captures of the checker by this slider kind are scored directly from victim and attacker
  // values, without an exchange evaluation.
  for (Bitboard b = attacks(c) & pos.pieceBB[piece]; b;)
    list = Add(list, victim - 9500 - PieceValue[piece], PopLowest(b), c, Capture);
  // With no block squares (the checker is next to the king, or it cannot be blocked), only
  // captures of the checker remain.
  if (!block) return list;
  for (Bitboard pieces = pos.pieceBB[piece]; pieces;) {
    Square from = PopLowest(pieces);
    // The empty-board reach table is a cheap precheck that skips pieces whose lines never cross
    // the block squares.
    if (!(emptyReach[from] & block)) continue;
    for (Bitboard b = attacks(from) & block; b;)
      list = Add(list, -30000 - PieceValue[piece], from, PopLowest(b), Quiet);
  }
  return list;
}

template <int Us> MoveEntry* GenerateEvasionsFor(MoveEntry* list, const CheckInfo* info) {
  using S = Side<Us>;
  Bitboard block = 0;
  // x & (x - 1) clears the lowest set bit, so zero means a single checker. On double check only
  // king moves are generated.
  if (!(info->checkers & (info->checkers - 1))) {
    const Square c = BitScan(info->checkers), k = pos.kingSquare[Us];
    const int v = pos.board[c];
    // Block squares are computed only when the checker's code is above 4 and it is not adjacent to
    // the king. They are its rays on the checking line intersected with the king's rays from
    // CheckInfo.
    if (v > 4 && !(KingAttacks[k] & SquareMask[c]))
      block = info->rookRays ? RookLookup(c) & info->rookRays : BishopLookup(c) & info->bishopRays;

    const Bitboard pawns = pos.pieceBB[S::Pawn];
    const int ep = pos.epSquare;
    // The checker is the pawn that just made a double push, one step behind the en-passant square.
    // The file tests stop the a- and h-file neighbours from wrapping to another rank.
    if (ep && c == ep - S::Up) {
      if (FileOf(ep) != 0 && (pawns & SquareMask[ep - S::Up - 1]))
        list = Add(list, -9500, ep - S::Up - 1, ep, EnPassant);
      if (FileOf(ep) != 7 && (pawns & SquareMask[ep - S::Up + 1]))
        list = Add(list, -9500, ep - S::Up + 1, ep, EnPassant);
    }
    // The enemy-colour pawn attack table read from the checker's square gives the squares of our
    // pawns that attack it.
    if (PawnAttacks[S::Them][c] & pawns) {
      const int victim = PieceValue[v];
      for (int side = -1; side <= 1; side += 2) {
        if ((side < 0 && FileOf(c) == 0) || (side > 0 && FileOf(c) == 7)) continue;
        Square from = c - S::Up + side;
        if (!(pawns & SquareMask[from])) continue;
        if (SquareMask[c] & S::LastRank) list = AddPromotions(list, from, c, CapPromoQ, victim);
        else list = Add(list, victim - 9600, from, c, Capture);
      }
    }
    const int victim = PieceValue[v];
    // Knight captures of the checker score 220 below pawn captures of the same checker (-9820
    // against -9600).
    for (Bitboard b = KnightAttacks[c] & pos.pieceBB[S::Knight]; b;)
      list = Add(list, victim - 9820, PopLowest(b), c, Capture);
    if (block)
      for (Bitboard knights = pos.pieceBB[S::Knight]; knights;) {
        Square from = PopLowest(knights);
        for (Bitboard b = KnightAttacks[from] & block; b;)
          list = Add(list, -30320, from, PopLowest(b), Quiet);
      }
    list = SliderEvasions<Us>(list, S::Bishop, c, block, BishopReach, BishopEmpty);
    list = SliderEvasions<Us>(list, S::Rook, c, block, RookReach, RookEmpty);
    list = SliderEvasions<Us>(list, S::Queen, c, block, QueenReach, QueenEmpty);
    // Pawn pushes come last, and only onto block squares. Pawn captures of the checker were
    // already added above.
    if (block) list = PawnPushes<Us>(list, block, true);
  }
  // Block squares lie on the checking line, so the king stays in check there. On double check
  // block is zero and nothing extra is removed.
  return KingMoves<Us>(list, KingTargets<Us>() & ~block);
}

}   // namespace

// Entries pair each GenerationKind with the colours in Black, White order, so a generator sits at
// twice its kind plus the colour index.
const GeneratorFn GeneratorTable[6] = {
    GenerateAllFor<Black>,      GenerateAllFor<White>,      GenerateCapturesFor<Black>,
    GenerateCapturesFor<White>, GenerateEvasionsFor<Black>, GenerateEvasionsFor<White>,
};
