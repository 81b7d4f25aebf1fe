// The command loop fed arbitrary bytes as standard input: protocol words of
// both front ends (an input starting with "uci" runs the UCI loop), moves,
// "setboard" and "position" lines and tool commands with odd arguments. Files stay in
// a scratch folder that holds a few small files for the tools and a book
// each run, and the kernel (Landlock) keeps the engine from writing anywhere
// else.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "book/book.h"
#include "driver/driver.h"
#include "fuzz_support.h"
#include "notation/notation.h"

namespace {

constexpr size_t MaxInput = 4096;
// Each set-up clears the 72 MB hash table and each book build writes 1 MB:
// inputs with many of them are skipped to keep runs short.
constexpr int MaxSetUps = 24;
constexpr int MaxBookBuilds = 2;
// Perft does not stop for input; deeper counts would only measure time.
constexpr char MaxPerftDepth = '2';
// A UCI search with a limit is searched in full whatever input waits, and a
// large table or many search threads would only grow the process: their
// numbers are cut to these.
struct NumberCap {
  const char* after;
  long long cap;
};
constexpr NumberCap NumberCaps[] = {{"depth", 4},   {"nodes", 20000}, {"movetime", 200}, {"wtime", 300},
                                    {"btime", 300}, {"winc", 20},     {"binc", 20},      {"value", 16},
                                    {"memory", 16}, {"sd", 4},        {"st", 1},         {"cores", 3}};

int stdinFile = -1;
std::vector<std::pair<std::string, std::string>> templateFiles;

// The book (1 MB of index) is written again only when a run changed it.
struct KeptFile {
  const char* name;
  std::string bytes;
  struct stat written;
};
KeptFile bookFiles[] = {
    {"bookbtm.zbx", {}, {}}, {"bookbtm.zbk", {}, {}}, {"bookwtm.zbx", {}, {}}, {"bookwtm.zbk", {}, {}}};

bool IsBookFile(const char* name) {
  for (const KeptFile& f : bookFiles)
    if (!std::strcmp(f.name, name)) return true;
  return false;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

void RestoreBookFiles() {
  for (KeptFile& f : bookFiles) {
    struct stat now;
    if (stat(f.name, &now) == 0 && SameFile(now, f.written)) continue;
    unlink(f.name);   // a fresh inode: no link elsewhere can share it
    WriteFileBytes(f.name, f.bytes.data(), f.bytes.size());
    if (stat(f.name, &f.written) != 0) FuzzFail("cannot restore a book file");
  }
}

constexpr const char* TemplatePgn =
    "[Event \"a\"]\n[Result \"1-0\"]\n\n1. e4 e5 2. Qh5 Nc6 3. Bc4 Nf6 4. Qxf7# 1-0\n\n"
    "[Result \"1/2-1/2\"]\n1. d4 {comment} d5 (1... Nf6 2. c4) 2. c4 e6 3. Nc3 Nf6 4. Bg5 Be7 "
    "5. e3 O-O 6. Nf3 h6 7. Bh4 b6 8. cxd5 Nxd5 1/2-1/2\n\n"
    "[Result \"0-1\"]\n1. f3 e5 2. g4 Qh4# 0-1\n\n"
    "[Result \"1-0\"]\n1. e4 d5 2. exd5 c6 3. dxc6 Nf6 4. cxb7 Bd7 5. bxa8=Q Nc6 6. Qxa7 1-0\n";

bool IsBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool StartsWith(const std::string& word, const char* prefix) {
  return word.compare(0, std::strlen(prefix), prefix) == 0;
}

// The cap on the number after this word, -1 when it has none.
long long CapAfter(const std::string& word) {
  if (word == "perft") return MaxPerftDepth - '0';
  for (const NumberCap& c : NumberCaps)
    if (word == c.after) return c.cap;
  return -1;
}

// Clamps every perft depth and the numbers above and counts the costly
// commands. Works on every blank-separated word, whether or not the loop
// will read it as a command.
bool PrepareInput(std::string& text) {
  int setUps = 0, books = 0;
  long long cap = -1;
  for (size_t i = 0; i < text.size();) {
    while (i < text.size() && IsBlank(uint8_t(text[i]))) ++i;
    size_t begin = i;
    while (i < text.size() && !IsBlank(uint8_t(text[i]))) ++i;
    if (begin == i) break;
    std::string word = text.substr(begin, i - begin);
    if (cap >= 0) {
      long long value = std::strtoll(std::string(word, 0, 255).c_str(), nullptr, 10);
      // The cap has one digit more than fits only for values of one word's length.
      std::string capped = std::to_string(cap);
      if (value > cap && capped.size() <= i - begin)
        text.replace(begin, i - begin, capped + std::string(i - begin - capped.size(), ' '));
      else if (value > cap) return false;
    }
    cap = CapAfter(word);
    if (StartsWith(word, "new") || StartsWith(word, "result") || StartsWith(word, "setboard") ||
        word == "test" || word == "position" || word == "ucinewgame")
      ++setUps;
    if (word == "bookcreate") ++books;
  }
  return setUps <= MaxSetUps && books <= MaxBookBuilds;
}

// Gives the engine `text` as its standard input, from the start.
void FeedStdin(const std::string& text) {
  if (ftruncate(stdinFile, 0) != 0 ||
      pwrite(stdinFile, text.data(), text.size(), 0) != ssize_t(text.size()) ||
      lseek(stdinFile, 0, SEEK_SET) != 0)
    FuzzFail("cannot fill standard input");
  ResetInput();
}

// Small files for the tool commands, made once by the engine's own tools.
void MakeTemplateFiles() {
  WriteFileBytes("a.pgn", TemplatePgn, std::strlen(TemplatePgn));
  const char list[] = "a.pgn\nmissing.pgn\na.pgn\n";
  WriteFileBytes("list.txt", list, sizeof list - 1);
  CmdPgn2Game("a.pgn", "g.bin");
  CmdGame2Pos("g.bin", "p.pos");
  // Sorted by the hash field, as dbcreate needs.
  std::string lines = ReadFileBytes("p.pos");
  std::vector<std::string> sorted;
  for (size_t at = 0; at < lines.size();) {
    size_t nl = lines.find('\n', at);
    if (nl == std::string::npos) nl = lines.size();
    sorted.push_back(lines.substr(at, nl - at + 1));
    at = nl + 1;
  }
  std::sort(sorted.begin(), sorted.end());
  std::string joined;
  for (const std::string& s : sorted) joined += s;
  WriteFileBytes("s.pos", joined.data(), joined.size());
  CmdDbCreate("s.pos", "t");
  std::rename("t_white.db", "white.db");
  std::rename("t_black.db", "black.db");
  CmdBookCreate();
  for (KeptFile& f : bookFiles) {
    f.bytes = ReadFileBytes(f.name);
    if (f.bytes.empty() && f.name[9] == 'x') {
      std::fprintf(stderr, "template book %s was not made\n", f.name);
      std::exit(1);
    }
    unlink(f.name);
  }
  for (const char* name : {"a.pgn", "list.txt", "g.bin", "p.pos", "s.pos", "white.db", "black.db"}) {
    std::string bytes = ReadFileBytes(name);
    if (bytes.empty()) {
      std::fprintf(stderr, "template file %s was not made\n", name);
      std::exit(1);
    }
    templateFiles.emplace_back(name, bytes);
  }
}

void ResetEngine() {
  CleanScratchDir(IsBookFile);
  RestoreBookFiles();
  for (const auto& f : templateFiles) WriteFileBytes(f.first.c_str(), f.second.data(), f.second.size());
  CloseBook();
  ClearGameIndex();
  ReadFen(StartFen);   // every run starts from the same board
  SetTableSize(DefaultTableMegabytes);
  positionReady = false;
  movesPerControl = 0;
  movesToGo = 0;
  incrementMs = 0;
  ownClockCs = 0;
  clockGiven = false;
  fixedMoveMs = 0;
  xboardDepthLimit = 0;
  xboardNps = 0;
  moveBudgetMs = 0;
  ponderMove = 0;
  gamePly = 0;
  searchThreads = 1;
  stopRequested = false;
  currentRecord = plyRecords;
}

}   // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  QuietOutput();
  InitEngineOnce();
  EnterScratchDir(argc, argv);
  MakeTemplateFiles();
  if (!ConfineFiles(*argc, *argv)) {
    std::fprintf(stderr,
                 "fuzz_commands: the kernel offers no Landlock; without it the engine's file\n"
                 "commands could write outside the scratch folder, so this target does not run.\n");
    std::exit(77);   // skipped
  }
  stdinFile = memfd_create("zelmot-stdin", MFD_CLOEXEC);
  if (stdinFile < 0 || dup2(stdinFile, STDIN_FILENO) < 0) {
    std::perror("standard input");
    std::exit(1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > MaxInput) return -1;
  std::string text(reinterpret_cast<const char*>(data), size);
  if (!PrepareInput(text)) return -1;
  ResetEngine();
  FeedStdin(text);
  try {
    RunEngine();
  } catch (const ProgramError& e) {
    std::fprintf(stderr, "program error: %s\n", e.what);
    FuzzFail("the command loop raised a program error");
  }
  if (positionReady) CheckPositionConsistent();
  return 0;
}
