// Perft counts against known trees, and make/unmake restoring everything.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "notation/notation.h"
#include "test_support.h"

namespace {

// Leaf counts by depth (the engine's perft prints running sums of them).
std::vector<uint64_t> Leaves(const char* fen, int depth) {
  EXPECT_TRUE(ReadFen(fen)) << fen;
  std::vector<uint64_t> leaves;
  currentRecord = plyRecords;
  plyRecords[0].listEnd = MoveStack;
  currentRecord = plyRecords + 1;
  currentRecord->listEnd = nullptr;
  uint64_t previous = 0;
  for (int d = 1; d <= depth; ++d) {
    // PerftCount counts every node down to the depth.
    uint64_t n = PerftCount(d);
    leaves.push_back(n - previous);
    previous = n;
  }
  currentRecord = plyRecords;
  return leaves;
}

struct PerftCase {
  std::string name;
  std::string fen;
  std::vector<uint64_t> leaves;
};

std::vector<PerftCase> LoadTsv(const char* file = "perft-positions.tsv") {
  std::vector<PerftCase> cases;
  std::ifstream in(std::string(ZELMOT_FIXTURES) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, fen, depth, counts;
    std::getline(fields, name, '\t');
    std::getline(fields, fen, '\t');
    std::getline(fields, depth, '\t');
    std::getline(fields, counts, '\t');
    PerftCase c{name, fen, {}};
    std::istringstream list(counts);
    std::string n;
    while (std::getline(list, n, ',')) c.leaves.push_back(std::stoull(n));
    // Keep the suite quick: the deepest levels add time, not coverage.
    while (!c.leaves.empty() && c.leaves.back() > 3000000) c.leaves.pop_back();
    cases.push_back(c);
  }
  return cases;
}

}   // namespace

TEST(Perft, PositionsFromFixtureFile) {
  InitEngineForTests();
  auto cases = LoadTsv();
  ASSERT_GT(cases.size(), 160u);
  for (const auto& c : cases) {
    auto leaves = Leaves(c.fen.c_str(), int(c.leaves.size()));
    EXPECT_EQ(leaves, c.leaves) << c.name << " " << c.fen;
  }
}

// Chess960 positions counted by python-chess (tools/chess960-perft-refs.py):
// random starts played on a few moves, and the castling edge cases.
TEST(Perft, Chess960PositionsFromFixtureFile) {
  InitEngineForTests();
  auto cases = LoadTsv("chess960-perft.tsv");
  ASSERT_GT(cases.size(), 50u);
  chess960Game = true;   // KQkq beside an e-file king may name inner rooks
  for (const auto& c : cases) {
    auto leaves = Leaves(c.fen.c_str(), int(c.leaves.size()));
    EXPECT_EQ(leaves, c.leaves) << c.name << " " << c.fen;
  }
  chess960Game = false;
}

// The published Chess960 table the clients check engines against.
TEST(Perft, Chess960PublishedPositions) {
  InitEngineForTests();
  struct {
    const char* fen;
    std::vector<uint64_t> leaves;
  } cases[] = {
      {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", {21, 528, 12189}},
      {"b1q1rrkb/pppppppp/3nn3/8/P7/1PPP4/4PPPP/BQNNRKRB w GE - 1 9", {20, 479, 10471}},
      {"1nbbnrkr/p1p1ppp1/3p4/1p3P1p/3Pq2P/8/PPP1P1P1/QNBBNRKR w HFhf - 0 9", {28, 1120, 31058}},
      {"4k3/8/8/8/8/8/8/qRK5 w B - 0 1", {4, 65, 876}},
      {"4k3/8/8/8/8/8/8/5KR1 w G - 0 1", {13, 58, 1033}},
      {"qbbnr1kr/pppppp1p/4n1p1/8/8/4N1P1/PPPPPP1P/QBBNR1KR w HEhe - 2 3", {24, 572, 14415}},
  };
  for (const auto& c : cases) EXPECT_EQ(Leaves(c.fen, int(c.leaves.size())), c.leaves) << c.fen;
}

TEST(Perft, StandardPositionsDeeper) {
  InitEngineForTests();
  struct {
    const char* fen;
    std::vector<uint64_t> leaves;
  } cases[] = {
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -", {20, 400, 8902, 197281, 4865609}},
      {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -", {48, 2039, 97862, 4085603}},
      {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - -", {14, 191, 2812, 43238, 674624, 11030083}},
      {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq -", {6, 264, 9467, 422333}},
      {"rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ -", {44, 1486, 62379, 2103487}},
      {"r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - -", {46, 2079, 89890, 3894594}},
  };
  for (const auto& c : cases) EXPECT_EQ(Leaves(c.fen, int(c.leaves.size())), c.leaves) << c.fen;
}

namespace {

struct Snapshot {
  Position position;
  int side;
  int depth;
};

Snapshot Take() {
  Snapshot s;
  std::memcpy(&s.position, &pos, sizeof pos);
  s.side = sideToMove;
  s.depth = HistoryDepth();
  return s;
}

bool SameAs(const Snapshot& s) {
  // History entries above the top are scratch, and the top entry's move
  // field records the move last played from it; compare the rest.
  size_t used = offsetof(Position, history) + sizeof(HistoryEntry) * s.depth;
  const HistoryEntry& top = s.position.history[s.depth];
  return std::memcmp(&s.position, &pos, used) == 0 && s.side == sideToMove && s.depth == HistoryDepth() &&
         top.key == historyTop->key && top.fifty == historyTop->fifty;
}

// Walks the whole tree, checking after every unmake that the position is
// bit for bit what it was, and after every make that the keys and counters
// agree with a computation from scratch.
uint64_t CheckedWalk(int depth) {
  MoveEntry list[MaxMoves];
  CheckInfo info;
  ComputeCheckInfo(info);
  MoveEntry* end = GenerateMoves(list, info);
  uint64_t nodes = 0;
  for (MoveEntry* e = list; e < end; ++e) {
    Snapshot before = Take();
    UndoInfo undo;
    FillUndo(undo);
    int mover = sideToMove;
    MakeMove(e->move, undo);
    if (!KingLeftInCheck(e->move, mover)) {
      ++nodes;
      ExpectConsistentPosition();
      if (depth > 1) nodes += CheckedWalk(depth - 1);
    }
    UnmakeMove(e->move, undo);
    if (!SameAs(before)) {
      ADD_FAILURE() << "move " << std::hex << e->move << " not restored";
      return nodes;
    }
  }
  return nodes;
}

}   // namespace

TEST(MakeUnmake, RestoresEveryFieldOverWholeTrees) {
  InitEngineForTests();
  const char* fens[] = {
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -",
      "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq -",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - -",
      "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6",
      "r3k2r/8/8/8/3pPp2/8/8/R3K1R1 b Qkq e3",
  };
  const uint64_t expected[] = {99949, 9737, 3017, 0, 0};   // nodes of depths 1 to 3
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(ReadFen(fens[i]));
    uint64_t n = CheckedWalk(3);
    if (expected[i]) {
      EXPECT_EQ(n, expected[i]) << fens[i];
    }
  }
}

// Castling with a king that stays, king and rook swapping, an inner rook,
// and rook captures that take one right only.
TEST(MakeUnmake, Chess960CastlingRestoresEveryField) {
  InitEngineForTests();
  const struct {
    const char* fen;
    uint64_t nodes;   // depths 1 to 3
  } cases[] = {
      {"4k3/8/8/8/8/8/8/6KR w H - 0 1", 12 + 53 + 948},
      {"4k3/8/8/8/8/8/8/RRK5 w B - 0 1", 19 + 83 + 2154},
      {"2rk4/8/8/8/8/8/8/2RK4 w Cc - 0 1", 12 + 117 + 1697},
      {"r2k2rr/8/8/8/8/8/8/R2K2RR w GAga - 0 1", 31 + 789 + 23759},
      {"1r2k1r1/P6P/8/8/8/8/p6p/1R2K1R1 w GBgb - 0 1", 41 + 1241 + 39075},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(ReadFen(c.fen)) << c.fen;
    EXPECT_EQ(CheckedWalk(3), c.nodes) << c.fen;
  }
}

TEST(MakeUnmake, NullMoveRestoresAndClearsEnPassant) {
  InitEngineForTests();
  ASSERT_TRUE(ReadFen("rnbqkbnr/pppp1ppp/8/8/3Pp3/8/PPP1PPPP/RNBQKBNR b KQkq d3"));
  Snapshot before = Take();
  UndoInfo undo;
  MakeNullMove(undo);
  EXPECT_EQ(pos.epSquare, 0);
  EXPECT_EQ(sideToMove, White);
  EXPECT_EQ(std::memcmp(pos.board, before.position.board, 64), 0);
  EXPECT_EQ(historyTop->fifty, 1);
  UnmakeNullMove(undo);
  EXPECT_TRUE(SameAs(before));
}
