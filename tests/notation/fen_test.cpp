// FEN reading and writing, coordinate move text, the board diagram.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "driver/driver.h"
#include "notation/notation.h"

namespace {

void Init() { InitTables(); }

std::string Fen() {
  char buffer[100];
  WriteFen(buffer);
  return buffer;
}

}   // namespace

TEST(Fen, WritesBackWhatItReadOnEveryFixturePosition) {
  Init();
  std::ifstream in(std::string(ZELMOT_FIXTURES) + "/perft-positions.tsv");
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    std::string fen = line.substr(line.find('\t') + 1);
    fen = fen.substr(0, fen.find('\t'));
    ASSERT_TRUE(ReadFen(fen.c_str())) << fen;
    // Rights the pieces cannot use are dropped on reading; the rest comes back.
    EXPECT_EQ(Fen(), fen);
    ++n;
  }
  EXPECT_GT(n, 160);
}

TEST(Fen, FieldsAndCounters) {
  Init();
  ASSERT_TRUE(ReadFen(StartFen));
  EXPECT_EQ(pos.totalMaterial, 78);
  EXPECT_EQ(pos.pieceMaterial[White], 31);
  EXPECT_EQ(pos.pieceMaterial[Black], 31);
  EXPECT_EQ(pos.pawnCount[White], 8);
  EXPECT_EQ(pos.castling, 0x1Bu);
  EXPECT_EQ(pos.epSquare, 0);
  EXPECT_EQ(gamePly, 1);
  HashKey key = 0;
  for (int s = 0; s < 64; ++s)
    if (pos.board[s]) key ^= ZobristTable[pos.board[s]][s];
  EXPECT_EQ(pos.key, key);

  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"4k3/8/8/8/8/8/8/4K3 w - -", "4k3/8/8/8/8/8/8/4K3 w - -"},
      {"4k38888884K3 W - -", "4k3/8/8/8/8/8/8/4K3 w - -"},   // no slashes, upper-case side
      {"  rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", StartFen},
      {"r3k2r/8/8/8/8/8/8/R3K2R b Kq -", "r3k2r/8/8/8/8/8/8/R3K2R b Kq -"},
      {"4k3/8/8/8/4Pp2/8/8/4K3 b - e3", "4k3/8/8/8/4Pp2/8/8/4K3 b - e3"},
      {"4k3/8/8/8/4Pp2/8/8/4K3 b - e6", "4k3/8/8/8/4Pp2/8/8/4K3 b - -"},   // wrong rank: none
      {"4k3/8/8/8/5p2/8/8/4K3 b - e3", "4k3/8/8/8/5p2/8/8/4K3 b - -"},     // no pawn pushed: none
      {"4k3/8/8/8/8/8/8/4K3 w KQkq -", "4k3/8/8/8/8/8/8/4K3 w - -"},       // no rooks: no rights
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ReadFen(c.in)) << c.in;
    EXPECT_EQ(Fen(), c.out) << c.in;
  }
  ASSERT_TRUE(ReadFen("4k3/8/8/8/4Pp2/8/8/4K3 b - e3"));
  EXPECT_EQ(pos.epSquare, SquareOf("e3"));
  // The en-passant square is in the key, as after the double push itself.
  EXPECT_EQ(pos.key, ZobristTable[BKing][SquareOf("e8")] ^ ZobristTable[WKing][SquareOf("e1")] ^
                         ZobristTable[WPawn][SquareOf("e4")] ^ ZobristTable[BPawn][SquareOf("f4")] ^
                         ZobristTable[0][SquareOf("e3")]);
}

// A FEN gives the keys the same position has when reached by moves, and so
// does the move after it: a double push hashes its en-passant square whether
// a pawn can take or not, and the reader does the same.
TEST(Fen, KeysEqualThoseReachedByMoves) {
  Init();
  struct Case {
    const char* moves;
    const char* fen;
    const char* next;
  } cases[] = {
      {"e2e4", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", "c7c5"},
      {"g1f3 d7d5", "rnbqkbnr/ppp1pppp/8/3p4/8/5N2/PPPPPPPP/RNBQKB1R w KQkq d6 0 2", "d2d4"},
      {"e2e4 d7d5 e4e5 f7f5", "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", "e5f6"},
      {"a2a3 d7d5 a3a4 d5d4 e2e4", "rnbqkbnr/ppp1pppp/8/8/P2pP3/8/1PPP1PPP/RNBQKBNR b KQkq e3 0 3", "d4e3"},
      {"h2h4 a7a5 h4h5 g7g5", "rnbqkbnr/1ppppp1p/8/p5pP/8/8/PPPPPPP1/RNBQKBNR w KQkq g6 0 3", "h5g6"},
  };
  auto play = [](const char* moves) {
    static UndoInfo undo[16];
    int n = 0;
    for (std::istringstream in(moves); in;) {
      std::string text;
      if (!(in >> text)) break;
      const Move m = BoardTextToMove(text.c_str());
      ASSERT_NE(m, 0) << text;
      FillUndo(undo[n]);
      MakeMove(m, undo[n++]);
    }
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ReadFen(StartFen));
    play(c.moves);
    const HashKey key = pos.key;
    const PawnKey pawnKey = pos.pawnKey;
    play(c.next);
    const HashKey childKey = pos.key;
    ASSERT_TRUE(ReadFen(c.fen)) << c.fen;
    EXPECT_EQ(pos.key, key) << c.fen;
    EXPECT_EQ(pos.pawnKey, pawnKey) << c.fen;
    const char* failure = "";
    EXPECT_TRUE(PositionIsConsistent(&failure)) << c.fen << ": " << failure;
    play(c.next);
    EXPECT_EQ(pos.key, childKey) << c.fen << " " << c.next;
  }
}

// A rank of more or fewer than eight squares is refused, and the position
// before stays: read leniently, it would shift pieces onto other squares.
TEST(Fen, RanksHoldExactlyEightSquares) {
  Init();
  for (const char* bad :
       {"rnbqkbnrr/ppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -",
        "rnbqkbnr/ppppppp/8/8/8/8/PPPPPPPPP/RNBQKBNR w KQkq -", "4k4/8/8/8/8/8/8/4K3 w - -",
        "4k3/8/8/8/8/8/8/4K2/ w - -", "4k3/8/8/8/8/8/8/4K4 w - -", "4k3//8/8/8/8/8/8/4K3 w - -"}) {
    ASSERT_TRUE(ReadFen(StartFen));
    EXPECT_FALSE(ReadFen(bad)) << bad;
    EXPECT_EQ(Fen(), StartFen) << bad;
  }
}

TEST(Fen, EpdBestMoveIsChecked) {
  Init();
  EXPECT_TRUE(ReadFen("6k1/8/8/8/8/8/8/3QK3 w - - bm Qd8+;"));
  EXPECT_TRUE(ReadFen("6k1/8/8/8/8/8/8/3QK3 w - - bm Qd8+"));   // operand runs to the end: ignored
  testing::internal::CaptureStdout();
  EXPECT_FALSE(ReadFen("6k1/8/8/8/8/8/8/3QK3 w - - bm Qa3;"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning cannot recognize move: Qa3\r\n");
  EXPECT_EQ(Fen(), "6k1/8/8/8/8/8/8/3QK3 w - -");   // the position itself is set
}

// Castling fields in both styles and mixed: what is read (the rights and
// their rook files) shows in what is written back: X-FEN in a Chess960
// game, files for Chess960 rights in a standard one, KQkq for standard ones.
TEST(Fen, Chess960CastlingFields) {
  Init();
  struct Case {
    bool chess960;
    const char* in;
    const char* out;
  } cases[] = {
      {true, "qbbnrnkr/pppppppp/8/8/8/8/PPPPPPPP/QBBNRNKR w HEhe -",
       "qbbnrnkr/pppppppp/8/8/8/8/PPPPPPPP/QBBNRNKR w KQkq -"},
      {true, "qbbnrnkr/pppppppp/8/8/8/8/PPPPPPPP/QBBNRNKR w KQkq -",
       "qbbnrnkr/pppppppp/8/8/8/8/PPPPPPPP/QBBNRNKR w KQkq -"},
      {false, "qbbnrnkr/pppppppp/8/8/8/8/PPPPPPPP/QBBNRNKR w HEhe -",
       "qbbnrnkr/pppppppp/8/8/8/8/PPPPPPPP/QBBNRNKR w HEhe -"},
      // A standard game keeps today's reading of KQkq: corner rooks only.
      {false, "qbbnrnkr/pppppppp/8/8/8/8/PPPPPPPP/QBBNRNKR w KQkq -",
       "qbbnrnkr/pppppppp/8/8/8/8/PPPPPPPP/QBBNRNKR w - -"},
      // An inner rook keeps its file; mixtures read.
      {true, "r2k2rr/8/8/8/8/8/8/R2K2RR w GAga -", "r2k2rr/8/8/8/8/8/8/R2K2RR w GQgq -"},
      {true, "r2k2rr/8/8/8/8/8/8/R2K2RR w KQhq -", "r2k2rr/8/8/8/8/8/8/R2K2RR w KQkq -"},
      {true, "rk5r/8/8/8/8/8/8/RK5R w Hha -", "rk5r/8/8/8/8/8/8/RK5R w Kkq -"},
      // Standard files written as KQkq in either game.
      {false, "r3k2r/8/8/8/8/8/8/R3K2R w HAha -", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -"},
      {true, "r3k2r/8/8/8/8/8/8/R3K2R w HAha -", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -"},
  };
  for (const Case& c : cases) {
    chess960Game = c.chess960;
    EXPECT_TRUE(ReadFen(c.in)) << c.in;
    EXPECT_EQ(Fen(), c.out) << c.in;
    EXPECT_TRUE(ReadFen(Fen().c_str())) << c.out;   // what is written reads back the same
    EXPECT_EQ(Fen(), c.out) << c.in;
  }
  chess960Game = false;
}

// Castling in SAN and in every coordinate form, for a king that stays, a
// king and rook that swap and an ordinary Chess960 castling.
TEST(MoveText, Chess960Castling) {
  Init();
  struct Case {
    const char* fen;
    const char* san;
    const char* kingStep;
    const char* kingTakesRook;
  } cases[] = {
      {"4k3/8/8/8/8/8/8/6KR w H - 0 1", "O-O", "g1h1", "g1h1"},
      {"4k3/8/8/8/8/8/8/5KR1 w G - 0 1", "O-O", "f1g1", "f1g1"},
      {"4k3/8/8/8/8/8/8/RK6 w A - 0 1", "O-O-O", "b1a1", "b1a1"},   // b1c1 is a king move
      {"rk5r/8/8/8/8/8/8/4K3 b ah - 0 1", "O-O-O", "b8a8", "b8a8"},
      {"rk5r/8/8/8/8/8/8/4K3 b ah - 0 1", "O-O", "b8g8", "b8h8"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ReadFen(c.fen)) << c.fen;
    const Move move = ParseSan(c.san);
    ASSERT_TRUE(IsCastling(move) && IsLegalMove(move)) << c.fen;
    char text[16];
    EXPECT_STREQ((MoveToSan(text, move), text), c.san) << c.fen;
    EXPECT_STREQ((MoveToText(text, move, CastlingText::KingStep), text), c.kingStep) << c.fen;
    EXPECT_STREQ((MoveToText(text, move, CastlingText::KingTakesRook), text), c.kingTakesRook) << c.fen;
    EXPECT_STREQ((MoveToText(text, move, CastlingText::Letters), text), c.san) << c.fen;
    for (const char* form : {c.kingStep, c.kingTakesRook, c.san})
      EXPECT_EQ(GameTextToMove(form), move) << form;
  }
}

TEST(MoveText, ReadingAndWriting) {
  Init();
  ASSERT_TRUE(ReadFen("r3k2r/4P3/8/3pP3/8/8/8/R3K2R w KQk d6"));
  struct Case {
    const char* text;
    Move game, board;
  } cases[] = {
      {"e1g1", MoveWK, MoveWK},
      {"e1c1", MoveWQ, MoveWQ},
      {"e8c8", MakeMoveCode(4, 2, Quiet), MakeMoveCode(4, 2, Quiet)},   // no black queen-side right
      {"e8g8", MoveBK, MoveBK},
      {"e7e8q", MakeMoveCode(SquareOf("e7"), SquareOf("e8"), CapPromoQ),
       MakeMoveCode(SquareOf("e7"), SquareOf("e8"), CapPromoQ)},
      {"e7e8Q", MakeMoveCode(SquareOf("e7"), SquareOf("e8"), Quiet),
       MakeMoveCode(SquareOf("e7"), SquareOf("e8"), CapPromoQ)},
      {"e7f8n", MakeMoveCode(SquareOf("e7"), SquareOf("f8"), PromoN),
       MakeMoveCode(SquareOf("e7"), SquareOf("f8"), PromoN)},
      {"e5d6", MakeMoveCode(SquareOf("e5"), SquareOf("d6"), EnPassant),
       MakeMoveCode(SquareOf("e5"), SquareOf("d6"), EnPassant)},
      {"a1a8", MakeMoveCode(SquareOf("a1"), SquareOf("a8"), Capture),
       MakeMoveCode(SquareOf("a1"), SquareOf("a8"), Capture)},
      {"i2i4", 0, 0},
      {"e9e7", 0, 0},
      {"e2e", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GameTextToMove(c.text), c.game) << c.text;
    EXPECT_EQ(BoardTextToMove(c.text), c.board) << c.text;
  }
  char buffer[8];
  EXPECT_STREQ((MoveToText(buffer, 0xDF00 | 5), buffer), "e1g1");
  EXPECT_STREQ((MoveToText(buffer, MakeMoveCode(52, 36, Quiet)), buffer), "e2e4");
  EXPECT_STREQ((MoveToText(buffer, MakeMoveCode(SquareOf("b2"), SquareOf("a1"), CapPromoR)), buffer),
               "b2a1r");
}

TEST(Board, DiagramOfTheStartPosition) {
  Init();
  ASSERT_TRUE(ReadFen(StartFen));
  testing::internal::CaptureStdout();
  PrintBoard(pos.board);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n8 r n b q k b n r \n7 p p p p p p p p \n6 . . . . . . . . \n5 . . . . . . . . "
            "\n4 . . . . . . . . \n3 . . . . . . . . \n2 P P P P P P P P \n1 R N B Q K B N R "
            "\n\n  A B C D E F G H\n");
}

// The half-move clock counts toward the fifty-move rule; EPD lines and
// short FENs have none.
TEST(Fen, HalfMoveClockIsRead) {
  Init();
  struct Case {
    const char* fen;
    int fifty;
  } cases[] = {
      {"6k1/8/8/8/8/8/8/R5K1 w - - 99 80", 99},  {"6k1/8/8/8/8/8/8/R5K1 w - - 250 80", 100},
      {"6k1/8/8/8/8/8/8/R5K1 w - -", 0},         {"6k1/8/8/8/8/8/8/R5K1 w - - bm Ra8+;", 0},
      {"4k3/8/8/8/4Pp2/8/8/4K3 b - e3 7 40", 7},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ReadFen(c.fen)) << c.fen;
    EXPECT_EQ(historyTop->fifty, c.fifty) << c.fen;
  }
}
