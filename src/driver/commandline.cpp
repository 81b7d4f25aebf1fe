// The command table of "zelmot COMMAND ARGS...": each tool command of the
// prompt run once, its output on stdout, its errors on stderr, its outcome
// as the exit status.
#include "driver/commandline.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "book/book.h"
#include "book/builder.h"
#include "book/polyglot.h"
#include "driver/bench.h"
#include "driver/driver.h"
#include "explore/server.h"
#include "notation/gamereader.h"
#include "notation/notation.h"
#include "system/options.h"

namespace {

// The tools' messages have room for file names up to this length (the
// prompt's words are about as long): longer ones are refused, not cut.
constexpr size_t MaxWordLength = 254;
constexpr long MaxPerftDepth = 127;   // as at the prompt

struct Arguments {
  char** words;   // the words after the command, without "--fen FEN" and the options
  int count;
  const char* fen;        // null: the start position
  ReaderOptions reader;   // of the commands that read PGN
  int minGames = 1;       // bookcreate --min-games
  BuildOptions build;     // pgn2db and pgn2runs
};

// Options beyond the words: the reader's, or the book builder's.
enum class Options { None, Reader, Book, Build, Runs };
constexpr OptionSpec BookSpecs[] = {
    {"--min-games", OptionSpec::Number, "N", 1, 1000000, "a number from 1 to 1000000",
     "a position enters the book only when N games or more reached it (default 1)"}};

using Runner = int (*)(const Arguments&);

struct CommandLineCommand {
  const char* name;
  const char* arguments;    // as shown in the usage line
  const char* summary;      // one line for "zelmot help"
  int minWords, maxWords;   // maxWords -1: any number, checked by the command
  bool takesFen;            // the command works on a position ("--fen FEN")
  bool tool;                // a tool command: tables, a position and stderr errors set up first
  Runner run;
  Options options = Options::None;
};

// The command's outcome; output that could not be written (a full disk, a
// closed pipe) is a failure too.
int Status() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "zelmot: cannot write the output\n");
    return 1;
  }
  return toolFailed ? 1 : 0;
}

int Perft(const Arguments& a) {
  char* end = nullptr;
  const long depth = std::strtol(a.words[0], &end, 10);
  if (end == a.words[0] || *end || depth < 0 || depth > MaxPerftDepth) {
    std::fprintf(stderr, "zelmot perft: the depth must be a number from 0 to %ld\n", MaxPerftDepth);
    return 1;
  }
  RunPerft(int(depth));
  return Status();
}

int Pgn2Pos(const Arguments& a) {
  ConvertPgnToPositions(a.words[0], a.reader);
  return Status();
}
int Pgn2Game(const Arguments& a) {
  ConvertPgnToGames(a.words[0], a.words[1], a.reader);
  return Status();
}
int PgnList2Game(const Arguments& a) {
  ConvertPgnListToGames(a.words[0], a.words[1], a.reader);
  return Status();
}
// One line per file: its compression, or "plain"; the reader's options
// are checked on the way (make-book asks before it plans a build). Not a
// tool command: it leaves the folder's log alone.
int PgnFormat(const Arguments& a) {
  for (int i = 0; i < a.count; ++i) {
    char error[256];
    const char* format = FileCompression(a.words[i], error);
    if (!format) {
      std::fprintf(stderr, "zelmot pgnformat: %s\n", error);
      return 1;
    }
    std::printf("%s\n", format);
  }
  return Status();
}
int Game2Pgn(const Arguments& a) {
  CmdGame2Pgn(a.words[0], a.words[1]);
  return Status();
}
int Game2Pos(const Arguments& a) {
  CmdGame2Pos(a.words[0], a.words[1]);
  return Status();
}
int DbCreate(const Arguments& a) {
  CmdDbCreate(a.words[0], a.words[1]);
  return Status();
}
int Pgn2Db(const Arguments& a) {
  CmdPgn2Db(a.reader, a.build, a.count, a.words);
  return Status();
}
int Pgn2Runs(const Arguments& a) {
  CmdPgn2Runs(a.reader, a.build, a.count, a.words);
  return Status();
}
int RunMerge(const Arguments& a) {
  CmdRunMerge(a.count, a.words);
  return Status();
}
int DbMerge(const Arguments& a) {
  CmdDbMerge(a.words[0], a.words[1], a.words[2]);
  return Status();
}
int BookCreate(const Arguments& a) {
  bookMinGames = a.minGames;
  CmdBookCreate();
  return Status();
}
int BookExport(const Arguments& a) {
  CmdBookExport(a.words[0]);
  return Status();
}
int DbShow(const Arguments&) {
  CmdDbShow(false);
  return Status();
}
int BookShow(const Arguments&) {
  // The prompt's engine opened its book at start-up; here it is opened now.
  if (!OpenBook()) {
    ToolError("BOOK ERROR: %s", BookMessage());
    return 1;
  }
  CmdBookShow();
  return Status();
}
int Bench(const Arguments& a) {
  OpenEngineLog();
  return RunBench(a.count, a.words);
}
int Explore(const Arguments& a) { return RunExplorer(a.count, a.words); }
int Help(const Arguments& a);

constexpr CommandLineCommand Commands[] = {
    {"perft", "DEPTH [--fen FEN]", "counts the legal move sequences to each depth up to DEPTH", 1, 1, true,
     true, Perft},
    {"pgn2pos", "PGN", "converts a PGN file into the position files 0.pos to F.pos", 1, 1, false, true,
     Pgn2Pos, Options::Reader},
    {"pgn2game", "PGN GAME", "appends the games of a PGN file to a game file", 2, 2, false, true, Pgn2Game,
     Options::Reader},
    {"pgnlist2game", "LIST GAME", "appends the games of the PGN files LIST names (one a line) to a game file",
     2, 2, false, true, PgnList2Game, Options::Reader},
    {"pgnformat", "[PGN...]",
     "prints each PGN file's compression (plain, gzip, bzip2, xz, lzma, zstd or zip)", 0, -1, false, false,
     PgnFormat, Options::Reader},
    {"game2pgn", "GAME PGN", "writes the games of a game file as PGN", 2, 2, false, true, Game2Pgn},
    {"game2pos", "GAME POS", "writes the positions of the games of a game file as a position file", 2, 2,
     false, true, Game2Pos},
    {"dbcreate", "POS BASE", "builds BASE_white.db and BASE_black.db from a position file sorted by key", 2,
     2, false, true, DbCreate},
    {"pgn2db", "[--jobs N] [--memory SIZE] PGN... DIR",
     "builds DIR/white.db and DIR/black.db from PGN files on every core, in binary", 2, -1, false, true,
     Pgn2Db, Options::Build},
    {"pgn2runs", "[--jobs N] [--memory SIZE] [--partition-bits B] [--share START:END] PGN... RUNDIR NAME",
     "converts games into sorted runs RUNDIR/NAME-*.run, cut into partitions by key", 3, -1, false, true,
     Pgn2Runs, Options::Runs},
    {"runmerge", "[--count | --at BLACK:WHITE:BTM:WTM] [--old DIR] [--min-games N] RUNDIR PARTITION [OUTDIR]",
     "merges one partition of the runs in RUNDIR into OUTDIR/white-PPP.db and black-PPP.db; --count counts "
     "its records, --at writes them and their book records at those record offsets in DIR's databases and "
     "books",
     3, -1, false, true, RunMerge},
    {"dbmerge", "A B OUT", "merges the database pairs A_*.db and B_*.db into OUT_*.db", 3, 3, false, true,
     DbMerge},
    {"bookcreate", "", "builds the book (bookwtm, bookbtm) from white.db and black.db", 0, 0, false, true,
     BookCreate, Options::Book},
    {"bookexport", "FILE", "writes the book's choices as a polyglot book FILE", 1, 1, false, true,
     BookExport},
    {"dbshow", "[--fen FEN]", "shows the position's record in white.db or black.db", 0, 0, true, true,
     DbShow},
    {"bookshow", "[--fen FEN]", "says whether the book holds the position (YES or NO)", 0, 0, true, true,
     BookShow},
    {"bench", "[EXTRA DEPTH]", "searches the bench positions; the last line is the node signature", 0, -1,
     false, false, Bench},
    {"explore", "[OPTIONS]", "serves the book explorer on the loopback interface ('explore --help')", 0, -1,
     false, false, Explore},
    {"help", "[COMMAND]", "lists the commands, or shows how to run one", 0, 1, false, false, Help},
};

const CommandLineCommand* FindCommand(const char* name) {
  for (const CommandLineCommand& c : Commands)
    if (std::strcmp(c.name, name) == 0) return &c;
  return nullptr;
}

// The options a command takes besides its words.
void PrintOptionsHelp(FILE* out, Options o) {
  if (o == Options::Build || o == Options::Runs) PrintBuildOptionsHelp(out, o == Options::Runs);
  if (o == Options::Reader || o == Options::Build || o == Options::Runs) PrintReaderOptionsHelp(out);
  if (o == Options::Book) {
    std::fputs("options:\n", out);
    PrintOptions(out, BookSpecs, int(std::size(BookSpecs)));
  }
}

// The usage line, then the options the command takes besides its words.
void PrintUsage(FILE* out, const CommandLineCommand& c) {
  std::fprintf(out, "usage: zelmot %s%s%s\n", c.name, *c.arguments ? " " : "", c.arguments);
  PrintOptionsHelp(out, c.options);
}

int Help(const Arguments& a) {
  if (a.count == 1) {
    const CommandLineCommand* c = FindCommand(a.words[0]);
    if (!c) {
      std::fprintf(stderr, "zelmot: no command '%s'; 'zelmot help' lists them\n", a.words[0]);
      return 1;
    }
    std::printf("usage: zelmot %s%s%s\n%s\n", c->name, *c->arguments ? " " : "", c->arguments, c->summary);
    PrintOptionsHelp(stdout, c->options);
    return 0;
  }
  std::printf(
      "usage: zelmot [COMMAND ARGS...]\n"
      "Without a command zelmot is a chess engine that an xboard or UCI interface\n"
      "drives on standard input and output. With one it runs the command, prints\n"
      "its output, writes errors to standard error and exits with 0 on success\n"
      "and 1 on failure.\n\ncommands:\n");
  for (const CommandLineCommand& c : Commands) std::printf("  %-13s %s\n", c.name, c.summary);
  std::printf(
      "\npgn2pos, pgn2game, pgnlist2game, pgn2db and pgn2runs read plain or compressed PGN\n"
      "(or '-' for standard input) and take the reader's options (--keep-going, --min-elo,\n"
      "--speed, --player, --color, --max-ply, --dedupe); pgn2db and pgn2runs also take --jobs\n"
      "and --memory; bookcreate takes --min-games N. 'zelmot help COMMAND' shows them.\n");
  return 0;
}

// bookcreate's "--min-games N".
bool SetBookOption(void* target, const OptionSpec&, int64_t n, const char*) {
  static_cast<Arguments*>(target)->minGames = int(n);
  return true;
}

// The command's options out of the words, then "--fen FEN"; false on a usage error.
bool ParseArguments(const CommandLineCommand& c, int count, char** words, Arguments& a) {
  a.words = words;
  a.count = 0;
  a.fen = nullptr;
  char error[256];
  const bool build = c.options == Options::Build || c.options == Options::Runs;
  if (build && !TakeBuildOptions(count, words, c.options == Options::Runs, a.build, error)) {
    std::fprintf(stderr, "zelmot %s: %s\n", c.name, error);
    return false;
  }
  if ((c.options == Options::Reader || build) && !ParseReaderOptions(count, words, a.reader, error)) {
    std::fprintf(stderr, "zelmot %s: %s\n", c.name, error);
    return false;
  }
  if (c.options == Options::Book &&
      !TakeOptions(BookSpecs, int(std::size(BookSpecs)), count, words, &a, SetBookOption, false, error)) {
    std::fprintf(stderr, "zelmot %s: %s\n", c.name, error);
    return false;
  }
  for (int i = 0; i < count; ++i) {
    if (c.takesFen && std::strcmp(words[i], "--fen") == 0) {
      if (a.fen || i + 1 == count) return false;
      a.fen = words[++i];
      continue;
    }
    if (c.tool && std::strlen(words[i]) > MaxWordLength) {
      std::fprintf(stderr, "zelmot %s: an argument is longer than %zu characters\n", c.name, MaxWordLength);
      return false;
    }
    words[a.count++] = words[i];
  }
  return a.count >= c.minWords && (c.maxWords < 0 || a.count <= c.maxWords);
}

// What the prompt has before a tool command: the tables, a position, and
// errors kept apart from the output.
bool PrepareTool(const Arguments& a) {
  toolErrors = stderr;
  toolFailed = false;
  // On a terminal the progress shows as it goes; into a file or pipe the
  // output is buffered, and every error flushes it first.
  if (isatty(STDOUT_FILENO)) std::setvbuf(stdout, nullptr, _IONBF, 0);
  currentRecord = plyRecords;
  InitTables();
  const char* fen = a.fen ? a.fen : StartFen;
  if (!ReadFen(fen)) {
    const char* why = CastlingRefusal();
    std::fprintf(stderr, "zelmot: illegal position: %s%s%s%s\n", fen, why ? " (" : "", why ? why : "",
                 why ? ")" : "");
    return false;
  }
  return true;
}

}   // namespace

int RunCommandLine(int count, char** words) {
  const CommandLineCommand* c = FindCommand(words[0]);
  if (!c && (std::strcmp(words[0], "--help") == 0 || std::strcmp(words[0], "-h") == 0))
    c = FindCommand("help");
  if (!c) {
    std::fprintf(stderr, "zelmot: no command '%s'; 'zelmot help' lists them\n", words[0]);
    return 1;
  }
  Arguments a;
  if (!ParseArguments(*c, count - 1, words + 1, a)) {
    PrintUsage(stderr, *c);
    return 1;
  }
  // The tools trace their work like the engine; explore and help leave the
  // folder's log as it is.
  if (c->tool) OpenEngineLog();
  if (c->tool && !PrepareTool(a)) return 1;
  return c->run(a);
}
