// pgn2db, pgn2runs and runmerge against the text pipeline they replace:
// pgn2pos, each digit's lines sorted bytewise and joined, dbcreate and
// bookcreate must give the same files, byte for byte, however many jobs,
// however small the memory budget, however the games are cut into shares.
#include "book/builder.h"

#include <cstring>

#include "../support/command_line.h"
#include "../support/random_games.h"
#include "awkward_pgn.h"
#include "book_test_util.h"

namespace {

const std::string Fixtures = ZELMOT_FIXTURES;
const char* const OutputFiles[] = {"white.db",    "black.db",    "bookwtm.zbx",
                                   "bookwtm.zbk", "bookbtm.zbx", "bookbtm.zbk"};

int Shell(const std::string& cmd) {
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Listing(const std::string& folder) {
  Shell("ls -A '" + folder + "' > listing.txt");
  return ReadText("listing.txt");
}

// The text pipeline in `folder`, then the book.
void BuildByText(const std::vector<std::string>& pgns, const std::string& folder,
                 const std::vector<std::string>& options = {}) {
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  for (const std::string& pgn : pgns) {
    std::vector<std::string> args = {"pgn2pos"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(pgn);
    CommandResult r = RunZelmot(args, folder);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(Shell("cd '" + folder +
                    "' && for d in 0 1 2 3 4 5 6 7 8 9 A B C D E F; do cat $d.pos >> $d.all; done"),
              0);
  }
  ASSERT_EQ(Shell("cd '" + folder +
                  "' && for d in 0 1 2 3 4 5 6 7 8 9 A B C D E F; do LC_ALL=C sort $d.all >> all.pos; done"),
            0);
  CommandResult r = RunZelmot({"dbcreate", "all.pos", "text"}, folder);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(rename((folder + "/text_white.db").c_str(), (folder + "/white.db").c_str()), 0);
  ASSERT_EQ(rename((folder + "/text_black.db").c_str(), (folder + "/black.db").c_str()), 0);
  r = RunZelmot({"bookcreate"}, folder);
  ASSERT_EQ(r.status, 0) << r.err;
}

void BookIn(const std::string& folder) {
  CommandResult r = RunZelmot({"bookcreate"}, folder);
  ASSERT_EQ(r.status, 0) << r.err;
}

void ExpectSameBuild(const std::string& expected, const std::string& actual, const std::string& what) {
  for (const char* f : OutputFiles) {
    const std::string a = ReadText(expected + "/" + f), b = ReadText(actual + "/" + f);
    EXPECT_TRUE(a == b) << what << ": " << f << " differs (" << a.size() << " and " << b.size() << " bytes)";
  }
}

// A collection of random legal games with what real files hold between the
// moves: comments (also after the result), variations, glyphs, line
// comments; some games come twice, with another result, so positions fold.
// Players, ratings and time controls vary; with `bad`, some games cannot be
// used (an illegal move, no result tag, unfinished).
std::string RandomCollection(uint64_t seed, int games, bool bad = false) {
  Xorshift rng(seed);
  std::string text;
  static const char* const Clocks[] = {"60+0", "180+2", "600+5", "1800+20", "-", "?"};
  for (int g = 0; g < games; ++g) {
    if (bad && rng.Next() % 10 == 0) {
      static const char* const Bad[] = {"[Result \"1-0\"]\n\n1. e4 e5 2. Ke3 1-0\n\n",
                                        "[Event \"No result\"]\n\n1. d4 d5 1-0\n\n",
                                        "[Result \"*\"]\n\n1. c4 *\n\n"};
      text += Bad[rng.Next() % 3];
    }
    const RandomGame game = PlayRandomGame(rng, 1 + int(rng.Next() % 110));
    std::string moves;
    for (size_t i = 0; i < game.moves.size(); ++i) {
      if (i % 2 == 0) moves += std::to_string(i / 2 + 1) + ". ";
      moves += game.sans[i].data();
      switch (rng.Next() % 40) {
        case 0: moves += " { [%clk 0:03:00] }"; break;
        case 1: moves += " (1. a3 { in a variation } a6)"; break;
        case 2: moves += " $1"; break;
        case 3: moves += " ; a line comment [Event \"not a tag\"]\n"; break;
        default: break;
      }
      moves += i % 10 == 9 ? '\n' : ' ';
    }
    const int copies = rng.Next() % 4 == 0 ? 2 : 1;
    for (int c = 0; c < copies; ++c) {
      const char* result = ResultText(c ? "WBD"[rng.Next() % 3] : game.letter);
      std::string tags = "[Event \"Random " + std::to_string(g) + "\"]\n[White \"Player " +
                         std::to_string(rng.Next() % 4) + "\"]\n[Black \"Player " +
                         std::to_string(rng.Next() % 4) + "\"]\n[Result \"" + result +
                         "\"]\n[TimeControl \"" + Clocks[rng.Next() % 6] + "\"]\n";
      if (rng.Next() % 5) {
        tags += "[WhiteElo \"" + std::to_string(1200 + rng.Next() % 1200) + "\"]\n[BlackElo \"" +
                std::to_string(1200 + rng.Next() % 1200) + "\"]\n";
      }
      text += tags + "\n" + moves + result + "\n\n";
      if (rng.Next() % 8 == 0) text += "{ between the games }\n\n";
    }
  }
  return text;
}

class Pgn2Db : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    InitTables();
    ReadFen(StartFen);
  }
};

struct BuildCase {
  const char* jobs;
  const char* memory;
};

// From one job with room for everything to many jobs that spill run after run.
constexpr BuildCase BuildCases[] = {{"1", "1G"}, {"2", "64M"}, {"3", "2M"}, {"1", "600K"}};

TEST_F(Pgn2Db, EveryFixtureGivesTheTextPipelinesFiles) {
  const std::vector<std::string> pgns = {Fixtures + "/book-games.pgn", Fixtures + "/pgn/annotated.pgn",
                                         Fixtures + "/pgn/pgn-extract.pgn", Fixtures + "/pgn/random.pgn",
                                         Fixtures + "/pgn/xboard.pgn"};
  for (const std::string& pgn : pgns) {
    const std::string name = pgn.substr(pgn.rfind('/') + 1);
    BuildByText({pgn}, dir + "/text-" + name);
    for (const BuildCase& c : BuildCases) {
      const std::string out = dir + "/bin-" + name + "-" + c.jobs + "-" + c.memory;
      ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
      CommandResult r = RunZelmot({"pgn2db", "--jobs", c.jobs, "--memory", c.memory, pgn, out});
      ASSERT_EQ(r.status, 0) << r.err;
      BookIn(out);
      ExpectSameBuild(dir + "/text-" + name, out, name + " with " + c.jobs + " jobs in " + c.memory);
    }
  }
  // All of them at once: one build of several files.
  BuildByText(pgns, dir + "/text-all");
  std::vector<std::string> args = {"pgn2db"};
  args.insert(args.end(), pgns.begin(), pgns.end());
  args.push_back(dir + "/bin-all");
  ASSERT_EQ(mkdir((dir + "/bin-all").c_str(), 0755), 0);
  CommandResult r = RunZelmot(args);
  ASSERT_EQ(r.status, 0) << r.err;
  BookIn(dir + "/bin-all");
  ExpectSameBuild(dir + "/text-all", dir + "/bin-all", "all fixtures");
  EXPECT_NE(r.out.find("converted: 43 games. (skipped: 0)\n"), std::string::npos) << r.out;
}

TEST_F(Pgn2Db, RandomCollectionsGiveTheTextPipelinesFiles) {
  for (uint64_t seed : {11u, 12u}) {
    const std::string pgn = dir + "/random-" + std::to_string(seed) + ".pgn";
    WriteText(pgn, RandomCollection(seed, 400));
    const std::string text = dir + "/text-" + std::to_string(seed);
    BuildByText({pgn}, text);
    for (const BuildCase& c : BuildCases) {
      const std::string out = dir + "/bin-" + std::to_string(seed) + "-" + c.jobs + "-" + c.memory;
      ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
      CommandResult r = RunZelmot({"pgn2db", "--jobs", c.jobs, "--memory", c.memory, pgn, out});
      ASSERT_EQ(r.status, 0) << r.err;
      BookIn(out);
      ExpectSameBuild(text, out, "seed " + std::to_string(seed) + " with " + c.jobs + " jobs in " + c.memory);
      // Nothing is left of the runs, and the figures are reported.
      EXPECT_EQ(Listing(out),
                "Zelmot.log\nblack.db\nbookbtm.zbk\nbookbtm.zbx\nbookwtm.zbk\nbookwtm.zbx\nwhite.db\n");
      EXPECT_NE(r.out.find("peak memory"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("peak disk"), std::string::npos) << r.out;
    }
  }
}

// The cluster's path: shares cut anywhere in the file (the games that start
// in a share are its own), runs merged one partition at a time, joined.
// runmerge --count on every partition, then --at each at the places the
// counts give (the last partition first): the databases and the books
// (of --min-games 1) in out.
void PlaceEveryPartition(const std::string& runs, int partitions, const std::vector<std::string>& options,
                         const std::string& out) {
  std::vector<std::vector<unsigned long long>> counts;
  for (int p = 0; p < partitions; ++p) {
    std::vector<std::string> args = {"runmerge", "--count"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {runs, std::to_string(p)});
    CommandResult r = RunZelmot(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<unsigned long long> c(10);
    ASSERT_EQ(
        std::sscanf(r.out.c_str(),
                    "runmerge: partition %*d: Black %llu records, %llu in the book, results %llu %llu %llu; "
                    "White %llu records, %llu in the book, results %llu %llu %llu",
                    &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7], &c[8], &c[9]),
        10)
        << r.out;
    counts.push_back(c);
  }
  for (int p = partitions - 1; p >= 0; --p) {
    unsigned long long at[4] = {0, 0, 0, 0};   // Black, White, bookbtm, bookwtm records before
    for (int q = 0; q < p; ++q) {
      at[0] += counts[size_t(q)][0];
      at[1] += counts[size_t(q)][5];
      at[2] += counts[size_t(q)][1];
      at[3] += counts[size_t(q)][6];
    }
    std::vector<std::string> args = {"runmerge", "--at",
                                     std::to_string(at[0]) + ":" + std::to_string(at[1]) + ":" +
                                         std::to_string(at[2]) + ":" + std::to_string(at[3])};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {runs, std::to_string(p), out});
    CommandResult r = RunZelmot(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(Pgn2Db, SharesAndPartitionsJoinToTheSameDatabases) {
  const std::string pgn = dir + "/random.pgn";
  WriteText(pgn, RandomCollection(21, 300));
  BuildByText({pgn}, dir + "/text");
  const long long size = FileSize(pgn);
  CommandResult whole = RunZelmot({"pgn2db", pgn, dir});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const long long expectedGames = std::atoll(whole.out.substr(whole.out.find("converted: ") + 11).c_str());
  // Small shares: many hold one short game, some none.
  for (int shares : {1, 9, 150}) {
    const std::string runs = dir + "/runs-" + std::to_string(shares),
                      parts = dir + "/parts-" + std::to_string(shares);
    ASSERT_EQ(mkdir(runs.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(parts.c_str(), 0755), 0);
    long long games = 0;
    for (int s = 0; s < shares; ++s) {
      const std::string range =
          std::to_string(size * s / shares) + ":" + std::to_string(size * (s + 1) / shares);
      CommandResult r = RunZelmot({"pgn2runs", "--jobs", "2", "--memory", "2M", "--partition-bits", "3",
                                   "--share", range, pgn, runs, "share" + std::to_string(s)});
      ASSERT_EQ(r.status, 0) << r.err;
      games += std::atoll(r.out.substr(r.out.find("converted: ") + 11).c_str());
    }
    EXPECT_EQ(games, expectedGames);   // every game once
    // Counted, then written at their places, the last partition first.
    const std::string placed = dir + "/placed-" + std::to_string(shares);
    ASSERT_EQ(mkdir(placed.c_str(), 0755), 0);
    PlaceEveryPartition(runs, 8, {}, placed);
    ExpectSameBuild(dir + "/text", placed, std::to_string(shares) + " shares at their places");
    // Merged into pieces (which gives the runs' space back), then joined.
    for (int p = 0; p < 8; ++p) {
      CommandResult r = RunZelmot({"runmerge", runs, std::to_string(p), parts});
      ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string out = dir + "/joined-" + std::to_string(shares);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    ASSERT_EQ(Shell("cat '" + parts + "'/white-*.db > '" + out + "/white.db' && cat '" + parts +
                    "'/black-*.db > '" + out + "/black.db'"),
              0);
    BookIn(out);
    ExpectSameBuild(dir + "/text", out, std::to_string(shares) + " shares");
  }
}

// Awkward shapes (see awkward_pgn.h) between random games: at every batch
// size and in shares cut anywhere, the games are those pgn2pos reads.
TEST_F(Pgn2Db, AwkwardGamesGiveTheTextPipelinesFilesHoweverCut) {
  const std::string pgn = dir + "/awkward.pgn";
  WriteText(pgn, awkward_pgn::Collection() + RandomCollection(41, 60) + awkward_pgn::Collection());
  BuildByText({pgn}, dir + "/text", {"--keep-going"});
  for (const char* size : {"1", "64", "1M"}) {
    const std::string out = dir + "/bin-" + size;
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    CommandResult r = RunZelmot({"pgn2db", "--keep-going", "--jobs", "2", "--batch-size", size, pgn, out});
    ASSERT_EQ(r.status, 0) << r.err;
    BookIn(out);
    ExpectSameBuild(dir + "/text", out, std::string("batches of ") + size);
  }
  const long long size = FileSize(pgn);
  for (int shares : {7, 61}) {
    const std::string runs = dir + "/runs-" + std::to_string(shares),
                      out = dir + "/shares-" + std::to_string(shares);
    ASSERT_EQ(mkdir(runs.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    for (int s = 0; s < shares; ++s) {
      const std::string range =
          std::to_string(size * s / shares) + ":" + std::to_string(size * (s + 1) / shares);
      CommandResult r = RunZelmot({"pgn2runs", "--keep-going", "--partition-bits", "0", "--batch-size", "64",
                                   "--share", range, pgn, runs, "share" + std::to_string(s)});
      ASSERT_EQ(r.status, 0) << r.err;
    }
    CommandResult r = RunZelmot({"runmerge", runs, "0", runs});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(Shell("cat '" + runs + "'/white-*.db > '" + out + "/white.db' && cat '" + runs +
                    "'/black-*.db > '" + out + "/black.db'"),
              0);
    BookIn(out);
    ExpectSameBuild(dir + "/text", out, std::to_string(shares) + " shares");
  }
}

// The reader's options choose the same games and positions in both paths.
TEST_F(Pgn2Db, ReaderOptionsChooseWhatPgn2posChooses) {
  const std::string pgn = dir + "/mixed.pgn";
  WriteText(pgn, RandomCollection(31, 300, true) + ReadText(Fixtures + "/pgn/mixed.pgn"));
  const std::vector<std::vector<std::string>> optionSets = {
      {"--keep-going"},
      {"--keep-going", "--max-ply", "9"},
      {"--keep-going", "--min-elo", "1800"},
      {"--keep-going", "--speed", "blitz,rapid"},
      {"--keep-going", "--player", "player 2", "--color", "black"},
      {"--keep-going", "--dedupe"},
  };
  for (size_t i = 0; i < optionSets.size(); ++i) {
    const std::string text = dir + "/text-" + std::to_string(i), out = dir + "/bin-" + std::to_string(i);
    BuildByText({pgn}, text, optionSets[i]);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    std::vector<std::string> args = {"pgn2db", "--jobs", "3", "--memory", "2M"};
    args.insert(args.end(), optionSets[i].begin(), optionSets[i].end());
    args.push_back(pgn);
    args.push_back(out);
    CommandResult r = RunZelmot(args);
    ASSERT_EQ(r.status, 0) << r.err;
    BookIn(out);
    ExpectSameBuild(text, out, optionSets[i].back());
    // The skipped games are named, each once.
    EXPECT_NE(r.err.find("(skipped) file: " + pgn + ", line "), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("skipped, "), std::string::npos) << r.out;
  }
}

// One reader thread decompresses and cuts; a pipe has no size to show.
TEST_F(Pgn2Db, CompressedAndPipedInputGiveTheSameDatabases) {
  WriteText("games.pgn", RandomCollection(41, 200));
  ASSERT_EQ(mkdir("plain", 0755), 0);
  CommandResult r = RunZelmot({"pgn2db", "games.pgn", "plain"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string zelmot = ZELMOT_BINARY;
  const std::pair<const char*, std::string> inputs[] = {
      {"gzip", "gzip -c games.pgn > games.pgn.gz && '" + zelmot + "' pgn2db games.pgn.gz gzip"},
      {"xz", "xz -c games.pgn > games.pgn.xz && '" + zelmot + "' pgn2db games.pgn.xz xz"},
      {"zstd", "zstd -q -c games.pgn > games.pgn.zst && '" + zelmot + "' pgn2db games.pgn.zst zstd"},
      {"pipe", "cat games.pgn | '" + zelmot + "' pgn2db --jobs 3 - pipe"},
  };
  for (const auto& [name, command] : inputs) {
    ASSERT_EQ(mkdir(name, 0755), 0);
    EXPECT_EQ(Shell("cd '" + dir + "' && " + command + " > out.txt 2>&1"), 0)
        << name << ": " << ReadText("out.txt");
    for (const char* f : {"white.db", "black.db"})
      EXPECT_TRUE(ReadText(std::string("plain/") + f) == ReadText(std::string(name) + "/" + f))
          << name << " " << f;
  }
  // A share is cut by byte offsets: a compressed file cannot be.
  r = RunZelmot({"pgn2runs", "--share", "0:100", "games.pgn.gz", ".", "x"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("a share needs plain PGN"), std::string::npos) << r.err;
}

// Two positions that share a key: the build keeps the one whose position
// line sorts later, with all its counts, in whatever order the lines come.
TEST_F(Pgn2Db, KeyCollisionsFoldAsTheTextBuildDoes) {
  const std::string a = "00000000000000AA\trnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -\t";
  const std::string b = "00000000000000AA\trnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w Kkq -\t";
  const std::vector<std::string> lines = {a + "W\t3", a + "D\t9", b + "B\t7", b + "W\t2", a + "B\t1"};
  std::string sorted;
  std::vector<std::string> ordered = lines;
  std::sort(ordered.begin(), ordered.end());
  for (const std::string& l : ordered) sorted += l + "\n";
  WriteText("collide.pos", sorted);
  ASSERT_TRUE(RunZelmot({"dbcreate", "collide.pos", "c"}, dir).status == 0);
  const std::string built = ReadText("c_white.db");
  ASSERT_EQ(built.size(), size_t(DbRecordSize));
  DbRecord expected;
  DecodeDbRecord(reinterpret_cast<const uint8_t*>(built.data()), expected);
  std::vector<int> order = {0, 1, 2, 3, 4};
  do {
    DbRecord folded{};
    for (size_t i = 0; i < order.size(); ++i) {
      DbRecord rec{};
      const std::string& l = lines[size_t(order[i])];
      ASSERT_EQ(ParsePositionLine(l.c_str(), l.size(), rec), LineParsed);
      if (i == 0) folded = rec;
      else FoldRecord(folded, rec);
    }
    uint8_t x[DbRecordSize], y[DbRecordSize];
    EncodeDbRecord(folded, x);
    EncodeDbRecord(expected, y);
    EXPECT_EQ(std::memcmp(x, y, DbRecordSize), 0);
  } while (std::next_permutation(order.begin(), order.end()));
}

struct FailureCase {
  std::vector<std::string> args;   // "@" stands for the scratch folder, "%" for the bad PGN
  const char* message;
};

// Bad input: a clear message, status 1, and the folder as it was.
TEST_F(Pgn2Db, FailuresLeaveTheFolderAsItWas) {
  WriteText("bad.pgn", "[Result \"1-0\"]\n\n1. e4 e5 1-0\n\n[Result \"1-0\"]\n\n1. e4 e5 2. Ke3 Nc6 1-0\n");
  const FailureCase cases[] = {
      {{"pgn2db", "%", "@"}, "pgn2db: game 2: ERROR: MOVE NOT LEGAL"},
      {{"pgn2db", "missing.pgn", "@"}, "Cannot open PGN input file: 'missing.pgn'"},
      {{"pgn2db", "-", "%", "-", "@"}, "standard input ('-') can be read only once"},
      {{"pgn2db", "%", "@/nowhere"}, "no such folder"},
      {{"pgn2db", "--memory", "lots", "%", "@"}, "--memory needs a size"},
      {{"pgn2db", "--jobs", "0", "%", "@"}, "--jobs needs a number"},
      {{"pgn2db", "--memory", "100K", "%", "@"}, "memory budget is too small"},
      {{"pgn2db", "--fast", "%", "@"}, "unknown option --fast"},
      {{"pgn2runs", "--share", "5", "%", "@", "x"}, "--share needs START:END"},
      {{"runmerge", "@", "300", "@"}, "usage"},
  };
  ASSERT_EQ(mkdir("out", 0755), 0);
  WriteText("out/white.db", "old");
  for (const FailureCase& c : cases) {
    std::vector<std::string> args;
    for (const std::string& a : c.args)
      args.push_back(a == "%" ? dir + "/bad.pgn" : a[0] == '@' ? dir + "/out" + a.substr(1) : a);
    CommandResult r = RunZelmot(args, dir);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(Listing(dir + "/out"), "white.db\n") << c.message;
    EXPECT_EQ(ReadText("out/white.db"), "old");
  }
}

// The two databases change together: when white.db cannot be replaced (a
// folder of that name), black.db stays the one of before, as it does when
// there was none.
TEST_F(Pgn2Db, TheDatabasesChangeTogetherOrNotAtAll) {
  WriteText("games.pgn", "[Result \"1-0\"]\n\n1. e4 e5 1-0\n");
  for (const bool hadBlack : {true, false}) {
    const std::string out = hadBlack ? "with" : "without";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    if (hadBlack) WriteText(out + "/black.db", "old");
    ASSERT_EQ(mkdir((out + "/white.db").c_str(), 0755), 0);
    WriteText(out + "/white.db/keep", "");
    CommandResult r = RunZelmot({"pgn2db", "games.pgn", out}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Cannot replace file: " + out + "/white.db"), std::string::npos) << r.err;
    EXPECT_EQ(Listing(out), hadBlack ? "black.db\nwhite.db\n" : "white.db\n") << out;
    if (hadBlack) {
      EXPECT_EQ(ReadText(out + "/black.db"), "old");
    }
  }
}

// --old merges the databases of an earlier build into each partition: the
// build of the first half, then the second half's runs merged with it at
// their places, is the build of the whole.
TEST_F(Pgn2Db, PlacedPartitionsAddToAnOlderBuild) {
  const std::string first = RandomCollection(61, 150), second = RandomCollection(62, 150);
  WriteText("first.pgn", first);
  WriteText("second.pgn", second);
  WriteText("whole.pgn", first + second);
  BuildByText({dir + "/whole.pgn"}, dir + "/text");
  ASSERT_EQ(mkdir("old", 0755), 0);
  ASSERT_EQ(mkdir("runs", 0755), 0);
  ASSERT_EQ(mkdir("added", 0755), 0);
  ASSERT_EQ(RunZelmot({"pgn2db", "--jobs", "2", "first.pgn", "old"}, dir).status, 0);
  ASSERT_EQ(RunZelmot({"pgn2runs", "--memory", "1M", "--partition-bits", "2", "second.pgn", "runs", "b"}, dir)
                .status,
            0);
  PlaceEveryPartition(dir + "/runs", 4, {"--old", dir + "/old"}, dir + "/added");
  ExpectSameBuild(dir + "/text", dir + "/added", "added at their places");
}

TEST_F(Pgn2Db, RunMergeRefusesDamagedOrMixedRuns) {
  WriteText("games.pgn", RandomCollection(5, 20));
  ASSERT_EQ(mkdir("runs", 0755), 0);
  ASSERT_EQ(RunZelmot({"pgn2runs", "--partition-bits", "2", "games.pgn", "runs", "a"}, dir).status, 0);
  ASSERT_EQ(RunZelmot({"pgn2runs", "--partition-bits", "3", "games.pgn", "runs", "b"}, dir).status, 0);
  CommandResult r = RunZelmot({"runmerge", "runs", "0", "."}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Runs of different partitions"), std::string::npos) << r.err;
  ASSERT_EQ(Shell("rm runs/b-*.run && for f in runs/a-*.run; do truncate -s -10 $f; done"), 0);
  r = RunZelmot({"runmerge", "runs", "0", "."}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Wrong file format"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists("white-000.db"));
  EXPECT_FALSE(Exists("black-000.db"));
}

}   // namespace
