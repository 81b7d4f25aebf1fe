// The position-consistency check names the first invariant that fails.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "notation/notation.h"
#include "test_support.h"

namespace {

// Each case breaks one field of a freshly read position. The check must then fail with a message
// containing the case's text.
TEST(PositionIsConsistent, NamesTheBrokenInvariant) {
  struct Case {
    const char* name;
    // The lambdas change the global pos and historyTop directly.
    std::function<void()> damage;
    // This is only a substring of the expected message, matched with find.
    const char* failure;
  } cases[] = {
      {"pawn bitboard", [] { pos.pieceBB[WPawn] ^= SquareMask[SquareOf("a3")]; }, "piece bitboard"},
      {"mailbox", [] { pos.board[SquareOf("d5")] = WKnight; }, "piece bitboard"},
      {"bad code", [] { pos.board[SquareOf("d5")] = 13; }, "bad piece code"},
      {"king square", [] { pos.kingSquare[Black] = uint8_t(SquareOf("d8")); }, "king square"},
      {"colour", [] { pos.colourBB[Black] ^= SquareMask[SquareOf("e8")]; }, "colour bitboard"},
      {"rotated", [] { pos.occA1H8 ^= 1; }, "rotated occupancy (a1h8)"},
      {"material", [] { pos.totalMaterial++; }, "total material"},
      {"pawns", [] { pos.pawnCount[White]--; }, "pawn count"},
      {"key", [] { pos.key ^= 1; }, "history top's key"},
      {"key from scratch", [] { historyTop->key = pos.key ^= 1; }, "key differs from the key computed"},
      {"en-passant key", [] { historyTop->key = pos.key ^= ZobristTable[0][SquareOf("e3")]; }, "key differs"},
      {"held right's key", [] { historyTop->key = pos.key ^= ZobristTable[0][62]; }, "key differs"},
      {"pawn key", [] { pos.pawnKey ^= 1; }, "pawn key differs"},
      {"castling rook", [] { pos.rules.path[CastlingIndex(White, true)].rookFrom = uint8_t(SquareOf("g1")); },
       "castling right without its king and rook"},
      {"castling wing", [] { pos.rules.path[CastlingIndex(White, true)].rookFrom = uint8_t(SquareOf("a1")); },
       "castling rook on the wrong side"},
      {"castling square", [] { pos.rules.rightsAt[SquareOf("h1")] = 0; },
       "castling rook's square keeps no right"},
      {"castling bits", [] { pos.castling |= 0x80; }, "unknown bit"},
  };
  // This runs before any ReadFen call or damage lambda.
  InitEngineForTests();
  for (const Case& c : cases) {
    // Rereading for every case keeps each damage from stacking on an earlier one. The e3 target
    // gives the en-passant key case a square to toggle.
    ASSERT_TRUE(ReadFen("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3"));
    const char* failure = nullptr;
    // This confirms the undamaged position passes, so the later failure comes from the damage
    // alone.
    ASSERT_TRUE(PositionIsConsistent(&failure));
    c.damage();
    EXPECT_FALSE(PositionIsConsistent(&failure)) << c.name;
    ASSERT_NE(failure, nullptr) << c.name;
    EXPECT_NE(std::string(failure).find(c.failure), std::string::npos) << c.name << ": " << failure;
  }
  // This leaves the global position at the standard start.
  ASSERT_TRUE(ReadFen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -"));
}

}   // namespace
