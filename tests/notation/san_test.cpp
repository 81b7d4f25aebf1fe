// SAN reading: decorations, castling, pawns, promotions, disambiguation by
// file, rank and legality, coordinate text; SAN writing round trips.
#include "notation_support.h"

namespace {

using namespace notation_tests;

// Rows run in table order, and consecutive rows with the same fen constant share one loaded
// position.
struct SanCase {
  const char* fen;
  const char* token;
  const char* expected;   // coordinate text, or "-" for no move
  int type;               // expected MoveType, -1 to skip the check
};

constexpr const char* Start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -";
constexpr const char* Castles = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -";
constexpr const char* CastlesBlack = "r3k2r/8/8/8/8/8/8/R3K2R b KQkq -";
constexpr const char* NoRights = "r3k2r/8/8/8/8/8/8/R3K2R w - -";
// Promote has the white pawn on a7 and a black rook on b8, so a8 is a plain promotion and b8 a
// capture; PromoteBlack mirrors it for Black.
constexpr const char* Promote = "1r2k3/P7/8/8/8/8/8/4K3 w - -";
constexpr const char* PromoteBlack = "4k3/8/8/8/8/8/p7/1R2K3 b - -";
// Black's pawn stands on d5 with d6 as the en passant square, so exd6 from e5 is the capture.
constexpr const char* EpFen = "4k3/8/8/3pP3/8/8/8/4K3 w - d6";
// Knights on c3 and g3 both reach e4 and share rank 3, so only a file letter tells them apart; in
// PinnedKnight the rook on g8 pins the g3 knight to the king on g1.
constexpr const char* TwoKnights = "k7/8/8/8/8/2N3N1/8/6K1 w - -";
constexpr const char* PinnedKnight = "k5r1/8/8/8/8/2N3N1/8/6K1 w - -";
// Rooks on a1 and a5 share the a-file, so only the rank digit separates them on the way to a3.
constexpr const char* TwoRooks = "7k/8/8/R7/8/8/8/R5K1 w - -";
constexpr const char* BlackKnights = "rnbqkb1r/ppp1pppp/5n2/3p4/8/8/PPPPPPPP/RNBQKBNR b KQkq -";
constexpr const char* PawnAhead = "4k3/8/8/8/8/4p3/8/4K3 w - -";
// Queens on e4, h4 and h1 all reach e1: e4 and h4 share rank 4, and h4 and h1 share the h-file, so
// h4 needs its full square, while e4 needs only its file and h1 only its rank.
constexpr const char* ThreeQueens = "1k6/8/8/8/4Q2Q/8/K7/7Q w - -";

const SanCase Cases[] = {
    {Start, "e4", "e2e4", Quiet},
    {Start, "e3", "e2e3", Quiet},
    {Start, "Nf3", "g1f3", Quiet},
    {Start, "Nf3!?", "g1f3", Quiet},
    {Start, "Nf3+", "g1f3", Quiet},
    {Start, "e2e4", "e2e4", Quiet},
    {Start, "e2-e4", "e2e4", Quiet},
    {Start, "Ng1f3", "g1f3", Quiet},
    {Start, "Ng1-f3", "g1f3", Quiet},
    {Start, "Pe2e4", "e2e4", Quiet},
    {Start, "e4!!!!!!!!", "e2e4", Quiet},   // cut to nine characters first
    {Start, "!!!!!!!!!e4", "-", -1},
    {Start, "Pe4", "-", -1},
    {Start, "nf3", "-", -1},
    {Start, "Ni8", "-", -1},   // no square i8: not some other square
    {Start, "Nj3", "-", -1},
    {Start, "e9", "-", -1},
    {Start, "", "-", -1},
    {Start, "e", "-", -1},
    {Start, "--", "-", -1},
    {Start, "Qd1d3e4", "-", -1},
    {Castles, "O-O", "e1g1", CastleWK},
    {Castles, "0-0", "e1g1", CastleWK},
    {Castles, "O-O+", "e1g1", CastleWK},
    {Castles, "OO", "e1g1", CastleWK},
    {Castles, "O-O-O", "e1c1", CastleWQ},
    {Castles, "0-0-0#", "e1c1", CastleWQ},
    {Castles, "e1g1", "e1g1", CastleWK},
    {Castles, "Kg1", "e1g1", Quiet},   // a king step, not castling
    {Castles, "O-O-O-O", "-", -1},
    {CastlesBlack, "O-O", "e8g8", CastleBK},
    {CastlesBlack, "O-O-O", "e8c8", CastleBQ},
    {NoRights, "O-O", "-", -1},
    {NoRights, "O-O-O", "-", -1},
    {Promote, "a8=Q", "a7a8q", PromoQ},
    {Promote, "a8Q", "a7a8q", PromoQ},
    {Promote, "a8=Q+", "a7a8q", PromoQ},
    {Promote, "a8=N", "a7a8n", PromoN},
    {Promote, "axb8=Q", "a7b8q", CapPromoQ},
    {Promote, "axb8=R+", "a7b8r", CapPromoR},
    {Promote, "a7b8b", "a7b8b", CapPromoB},
    {Promote, "a7a8Q", "a7a8q", PromoQ},
    {Promote, "cxb8=Q", "-", -1},   // names c7, where no pawn stands
    {PromoteBlack, "a1=Q", "a2a1q", PromoQ},
    {PromoteBlack, "axb1=N", "a2b1n", CapPromoN},
    {EpFen, "exd6", "e5d6", EnPassant},
    {EpFen, "exd6e.p.", "-", -1},
    {TwoKnights, "Ne4", "-", -1},   // both knights can go
    {TwoKnights, "Nce4", "c3e4", Quiet},
    {TwoKnights, "Nge4", "g3e4", Quiet},
    {TwoKnights, "N3e4", "-", -1},          // same rank: still two
    {PinnedKnight, "Ne4", "c3e4", Quiet},   // the other one is pinned
    {TwoRooks, "Ra3", "-", -1},
    {TwoRooks, "R1a3", "a1a3", Quiet},
    {TwoRooks, "R5a3", "a5a3", Quiet},
    {TwoRooks, "R5xa3", "a5a3", Quiet},
    {BlackKnights, "Nbd7", "b8d7", Quiet},
    {BlackKnights, "Nfd7", "f6d7", Quiet},
    {BlackKnights, "Nd7", "-", -1},
    {PawnAhead, "e4", "e3e4", Quiet},   // a pawn of either colour counts
    {ThreeQueens, "Qh4e1", "h4e1", Quiet},
    {ThreeQueens, "Qh4-e1", "h4e1", Quiet},
    {ThreeQueens, "Qe1", "-", -1},
    {ThreeQueens, "Q4e1", "-", -1},
};

TEST(SanTest, ParsesTokensAsTheNotationSays) {
  InitNotationTests();
  const char* loaded = nullptr;   // ParseSan leaves the position as it is
  for (const SanCase& c : Cases) {
    SCOPED_TRACE(std::string(c.fen) + " : " + c.token);
    // Comparing pointers reloads only when the fen constant changes; this works because ParseSan
    // leaves the position untouched, which the key and history checks below confirm.
    if (c.fen != loaded) {
      ASSERT_TRUE(ReadFen(c.fen));
    }
    loaded = c.fen;
    HashKey before = pos.key;
    Move move = ParseSan(c.token);
    EXPECT_EQ(pos.key, before);
    EXPECT_EQ(HistoryDepth(), 0);
    // For a "-" row ParseSan may still return a nonzero code, and the row passes only if that code
    // is not a legal move.
    if (c.expected[0] == '-') {
      if (move) {
        char text[8];
        MoveToText(text, move);
        // Some tokens name squares the notation does not check; the caller's
        // legality test refuses those. They must not be legal moves.
        EXPECT_FALSE(IsLegalMove(move)) << text;
      }
      continue;
    }
    char text[8];
    MoveToText(text, move);
    EXPECT_STREQ(text, c.expected);
    if (c.type >= 0) {
      EXPECT_EQ(TypeOf(move), c.type);
    }
  }
}

TEST(SanTest, EveryLegalMoveReadsBackFromItsSanAndCoordinateText) {
  InitNotationTests();
  ReadFen(StartFen);
  RandomGames games(12345);
  int checked = 0;
  for (int game = 0; game < 40; ++game) {
    std::vector<Move> played;
    games.Game(200, &played);
    // One undo slot per ply, filled just before its move and used again, in reverse order, to take
    // the game back.
    UndoInfo undo[MaxGamePlies];
    for (size_t ply = 0; ply < played.size(); ++ply) {
      Move legal[MaxMoves];
      // Every legal move of each position along the game is written as SAN and as coordinates, and
      // both texts must parse back to the same code.
      int count = GenerateLegalMoves(legal);
      for (int i = 0; i < count; ++i) {
        char san[16], coordinate[8];
        MoveToSan(san, legal[i]);
        MoveToText(coordinate, legal[i]);
        ASSERT_EQ(ParseSan(san), legal[i]) << san;
        ASSERT_EQ(ParseSan(coordinate), legal[i]) << coordinate;
        ++checked;
      }
      FillUndo(undo[ply]);
      MakeMove(played[ply], undo[ply]);
    }
    // Counting down with ply-- > 0 visits size-1 down to 0 and stops without wrapping the unsigned
    // index.
    for (size_t ply = played.size(); ply-- > 0;) UnmakeMove(played[ply], undo[ply]);
    ExpectStartPosition();
  }
  // A floor on the number of checked moves, so the loops cannot pass while checking almost
  // nothing.
  EXPECT_GT(checked, 50000);
}

TEST(SanTest, WritesChecksMatesAndDisambiguation) {
  InitNotationTests();
  struct WriteCase {
    const char* fen;
    const char* coordinate;
    const char* san;
  } cases[] = {
      {TwoKnights, "c3e4", "Nce4"},
      {TwoRooks, "a1a3", "R1a3"},
      {ThreeQueens, "h4e1", "Qh4e1"},
      {ThreeQueens, "e4e1", "Qee1"},
      {ThreeQueens, "h1e1", "Q1e1"},
      {Promote, "a7b8q", "axb8=Q+"},
      {"6k1/5ppp/8/8/8/8/8/R5K1 w - -", "a1a8", "Ra8#"},
      {Castles, "e1c1", "O-O-O"},
      {EpFen, "e5d6", "exd6"},
  };
  for (const WriteCase& c : cases) {
    ASSERT_TRUE(ReadFen(c.fen));
    // The coordinate text is turned into the position's move code before SAN is written.
    Move move = BoardTextToMove(c.coordinate);
    char san[16];
    MoveToSan(san, move);
    EXPECT_STREQ(san, c.san) << c.fen << " " << c.coordinate;
  }
}

}   // namespace

namespace {

using namespace notation_tests;

TEST(SanTest, EpdBestAndAvoidMovesAreCheckedBySan) {
  InitNotationTests();
  struct EpdCase {
    const char* record;
    bool accepted;
    const char* shown;
  } cases[] = {
      {"6k1/8/8/8/8/8/8/3QK3 w - - bm Qd8+;", true, ""},
      {"6k1/8/8/8/8/8/8/3QK3 w - - am Qd8+; id \"x\";", true, ""},
      {"6k1/8/8/8/8/8/8/3QK3 w - - bm Qd8+", true, ""},   // no terminator: not an operation
      {"6k1/8/8/8/8/8/8/3QK3 w - - bm Qa3;", false, "Warning cannot recognize move: Qa3\r\n"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - bm O-O-O;", true, ""},
      {"r3k2r/8/8/8/8/8/8/R3K2R w - - bm O-O;", false, "Warning cannot recognize move: O-O\r\n"},
  };
  // ReadFen's return value tells whether the record was taken; a bm or am move that is not legal
  // prints a warning ending in a carriage return and line feed, and the whole record fails, while
  // an operation without its semicolon is not checked.
  for (const EpdCase& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(ReadFen(c.record), c.accepted) << c.record;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.shown) << c.record;
  }
}

}   // namespace

namespace {

using namespace notation_tests;

// The reference answer: builds the generator's full list for the current position and searches it
// linearly.
bool InGeneratorList(Move move) {
  MoveEntry list[MaxMoves];
  CheckInfo info;
  ComputeCheckInfo(info);
  MoveEntry* end = GenerateMoves(list, info);
  for (MoveEntry* e = list; e < end; ++e)
    if (e->move == move) return true;
  return false;
}

// The reader's quick legality path answers exactly as a search of the
// generated list would, for every move code of every piece of the mover.
TEST(SanTest, QuickGeneratorTestAgreesWithTheGeneratorList) {
  InitNotationTests();
  ReadFen(StartFen);
  RandomGames games(777);
  int positions = 0, agreed = 0;
  for (int game = 0; game < 8; ++game) {
    std::vector<Move> played;
    games.Game(160, &played);
    UndoInfo undo[MaxGamePlies];
    for (size_t ply = 0; ply < played.size(); ++ply) {
      // Every eighth ply of each game is checked; 160-ply games give at most 20 positions each,
      // enough for the floor of 50 below.
      if (ply % 8 == 0) {
        ++positions;
        for (Square from = 0; from < 64; ++from) {
          int piece = pos.board[from];
          // Only squares holding a piece of the side to move are tried; the low bit of the board
          // value is compared with sideToMove as the piece's colour.
          if (!piece || (piece & 1) != sideToMove) continue;
          for (Square to = 0; to < 64; ++to)
            for (int type = 0; type < 16; ++type) {
              // Every code from a mover's square, to any square, with any of the 16 types except
              // NullType, so most codes tried name no real move.
              Move move = MakeMoveCode(from, to, type);
              if (type == NullType) continue;
              ASSERT_EQ(IsGeneratedMove(move), InGeneratorList(move)) << std::hex << move;
              ++agreed;
            }
        }
        // The four castling codes are also checked by their named constants.
        for (Move castle : {MoveWK, MoveWQ, MoveBK, MoveBQ})
          ASSERT_EQ(IsGeneratedMove(castle), InGeneratorList(castle));
      }
      FillUndo(undo[ply]);
      MakeMove(played[ply], undo[ply]);
    }
    for (size_t ply = played.size(); ply-- > 0;) UnmakeMove(played[ply], undo[ply]);
  }
  EXPECT_GT(positions, 50);
  EXPECT_GT(agreed, 500000);
}

}   // namespace
