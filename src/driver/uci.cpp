// The UCI front end: options, position set-up, "go" with its limits, the
// commands taken while a search runs, info lines and the best move.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "book/book.h"
#include "book/polyglot.h"
#include "driver/driver.h"
#include "notation/notation.h"

namespace {

constexpr int WordSize = 256;
// A whole "position" line: a FEN and thousands of moves.
constexpr int LineSize = 1 << 16;
constexpr int MaxTableMegabytes = 4096;

int64_t moveOverheadMs = 30;
bool quitRequested = false;
// Set by "ponderhit" or "stop" while a search that must not end by itself runs.
bool searchReleased = false;
// The budget a "go ponder" would have had, started at "ponderhit".
int64_t ponderBudgetMs = 0;

bool Is(const char* word, const char* name) { return std::strcmp(word, name) == 0; }

// ---------------------------------------------------------------- words of a line

// Splits a command line into words.
std::vector<std::string> Words(const char* line) {
  std::vector<std::string> words;
  const char* p = line;
  while (*p) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    const char* start = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
    if (p > start) words.emplace_back(start, p);
  }
  return words;
}

// A non-negative number, or the fallback when the word is none.
int64_t Number(const std::string& word, int64_t fallback) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(word.c_str(), &end, 10);
  if (errno || end == word.c_str() || *end) return fallback;
  return v < 0 ? 0 : v;
}

std::string Joined(const std::vector<std::string>& words, size_t from, size_t to) {
  std::string text;
  for (size_t i = from; i < to && i < words.size(); ++i) text += (text.empty() ? "" : " ") + words[i];
  return text;
}

void InfoString(const std::string& text) { std::printf("info string %s\n", text.c_str()); }

// ---------------------------------------------------------------- options

void PrintOptions() {
  std::printf("option name Hash type spin default %d min 1 max %d\n", DefaultTableMegabytes, MaxTableMegabytes);
  std::printf("option name Threads type spin default 1 min 1 max %d\n", MaxSearchThreads);
  std::printf("option name Ponder type check default false\n");
  std::printf("option name OwnBook type check default true\n");
  std::printf("option name Move Overhead type spin default 30 min 0 max 5000\n");
  std::printf("option name BookFile type string default <empty>\n");
}

bool Checked(const std::string& value) { return value == "true"; }

// "setoption name NAME [value VALUE]"; names are matched without case.
void SetOption(const std::vector<std::string>& w) {
  const auto nameAt = std::find(w.begin(), w.end(), "name");
  const auto valueAt = std::find(w.begin(), w.end(), "value");
  if (nameAt == w.end()) return InfoString("setoption without a name");
  const size_t n = size_t(nameAt - w.begin()) + 1, v = size_t(valueAt - w.begin());
  std::string name = Joined(w, n, v);
  const std::string value = valueAt == w.end() ? "" : Joined(w, v + 1, w.size());
  for (char& c : name) c = char(std::tolower((unsigned char)c));
  if (name == "hash") {
    const int64_t mb = std::clamp<int64_t>(Number(value, DefaultTableMegabytes), 1, MaxTableMegabytes);
    SetTableSize(int(mb));
  } else if (name == "threads") {
    searchThreads = int(std::clamp<int64_t>(Number(value, 1), 1, MaxSearchThreads));
  } else if (name == "ponder") {
    ponderEnabled = Checked(value);
  } else if (name == "ownbook") {
    bookEnabled = Checked(value);
  } else if (name == "move overhead") {
    moveOverheadMs = std::clamp<int64_t>(Number(value, 30), 0, 5000);
  } else if (name == "bookfile") {
    std::string message;
    UsePolyglotBook(value == "<empty>" ? "" : value.c_str(), message);
    InfoString(message);
  } else {
    InfoString("unknown option " + name);
  }
}

// ---------------------------------------------------------------- position

// "position startpos|fen FEN [moves M...]".
void PositionCommand(const std::vector<std::string>& w) {
  size_t i = 1;
  std::string fen;
  if (i < w.size() && w[i] == "startpos") {
    fen = StartFen;
    ++i;
  } else if (i < w.size() && w[i] == "fen") {
    const size_t start = ++i;
    while (i < w.size() && w[i] != "moves") ++i;
    fen = Joined(w, start, i);
  } else {
    return InfoString("position needs startpos or fen");
  }
  std::vector<std::string> moveTexts;
  if (i < w.size() && w[i] == "moves") moveTexts.assign(w.begin() + long(i) + 1, w.end());

  // The game so far (the interface repeats it every move): only the moves
  // after it are played, and the table keeps what it learnt.
  std::vector<const char*> texts;
  for (const std::string& t : moveTexts) texts.push_back(t.c_str());
  int first = MovesInCommon(fen.c_str(), texts.data(), int(texts.size()));
  if (first >= 0) {
    TakeBackPlies(GameMovesPlayed() - first);
  } else if (!SetupGame(fen.c_str())) {
    return InfoString("illegal position: " + fen);
  } else {
    first = 0;
  }
  for (size_t k = size_t(first); k < moveTexts.size(); ++k) {
    const Move m = GameTextToMove(texts[k]);
    if (!m || !IsLegalMove(m)) return InfoString("illegal move " + moveTexts[k] + ": the moves after it are ignored");
    ApplyGameMove(m);
  }
}

// ---------------------------------------------------------------- go

struct GoLimits {
  int64_t time[2] = {-1, -1};   // by colour
  int64_t increment[2] = {0, 0};
  int64_t movesToGo = 0;
  int64_t moveTime = 0;
  int depth = 0;
  uint64_t nodes = 0;
  bool infinite = false;
  bool ponder = false;
};

GoLimits ReadGo(const std::vector<std::string>& w) {
  GoLimits g;
  for (size_t i = 1; i < w.size(); ++i) {
    const std::string& k = w[i];
    const std::string next = i + 1 < w.size() ? w[i + 1] : "";
    if (k == "infinite") g.infinite = true;
    else if (k == "ponder") g.ponder = true;
    else if (k == "wtime") g.time[White] = Number(next, 0), ++i;
    else if (k == "btime") g.time[Black] = Number(next, 0), ++i;
    else if (k == "winc") g.increment[White] = Number(next, 0), ++i;
    else if (k == "binc") g.increment[Black] = Number(next, 0), ++i;
    else if (k == "movestogo") g.movesToGo = Number(next, 0), ++i;
    else if (k == "movetime") g.moveTime = Number(next, 0), ++i;
    else if (k == "depth") g.depth = int(std::min<int64_t>(Number(next, 0), 127)), ++i;
    else if (k == "nodes") g.nodes = uint64_t(Number(next, 0)), ++i;
  }
  return g;
}

// Moves a control is shared among when the interface gives no count.
constexpr int64_t DefaultMovesToGo = 30;
// No clock at all: a budget no search reaches.
constexpr int64_t Unlimited = int64_t(1) << 50;

// Fills the search's control block from the limits: budget, its ceiling,
// depth and node limits, infinite and pondering.
void FillSearchLimits(const GoLimits& g) {
  const int side = sideToMove;
  // The first iteration searches two plies: "depth 1" gets those.
  maxSearchDepth = g.depth > 0 ? std::max(g.depth, 2) : 127;
  maxSearchNodes = g.nodes;
  infiniteSearch = g.infinite;
  movesToGo = 1;
  moveBudgetMs = Unlimited;
  budgetCeilingMs = Unlimited;
  if (g.moveTime > 0) {
    moveBudgetMs = budgetCeilingMs = std::max<int64_t>(1, g.moveTime - moveOverheadMs);
  } else if (g.time[side] >= 0) {
    const int64_t usable = std::max<int64_t>(1, g.time[side] - moveOverheadMs);
    const int64_t share = g.movesToGo > 0 ? std::min<int64_t>(g.movesToGo, 50) : DefaultMovesToGo;
    movesToGo = int(share);
    const int64_t budget = usable / share + g.increment[side] * 3 / 4;
    moveBudgetMs = std::max<int64_t>(1, std::min(budget, usable * 3 / 4));
    // A fail low may stretch the budget, but never past a fifth of the clock
    // (half of it on the last move of a control).
    budgetCeilingMs = std::max(moveBudgetMs, share == 1 ? usable * 3 / 4 : usable / 5);
  } else if (!g.depth && !g.nodes) {
    infiniteSearch = true;
  }
  ponderBudgetMs = moveBudgetMs;
  engineMode = g.ponder ? Pondering : Thinking;
  searchStartMs = NowMs();
  stopRequested = false;
  searchReleased = false;
}

// ---------------------------------------------------------------- output

std::string LineText(const Move* line, int count) {
  std::string text;
  char move[8];
  for (int i = 0; i < count; ++i) {
    MoveToText(move, line[i]);
    text += (i ? " " : "") + std::string(move);
  }
  return text;
}

void InfoLine(int depth, int score, const char*) {
  Move line[MaxLineMoves];
  bool mated = false;
  const int length = PrincipalVariation(line, MaxLineMoves, mated);
  const int64_t elapsed = std::max<int64_t>(1, NowMs() - searchStartMs);
  const int mate = MateDistance(score, length, mated);
  char scoreText[32];
  if (bestMove == MateCode) std::snprintf(scoreText, sizeof scoreText, "mate 0");
  else if (mate) std::snprintf(scoreText, sizeof scoreText, "mate %d", mate);
  else std::snprintf(scoreText, sizeof scoreText, "cp %d", score);
  const uint64_t nodes = nodeCount + HelperNodeCount();   // every thread's
  std::printf("info depth %d seldepth %d score %s nodes %" PRIu64 " nps %" PRIu64 " time %" PRId64
              " hashfull %d pv %s\n",
              depth, std::max(depth, selectiveDepth), scoreText, nodes, nodes * 1000 / uint64_t(elapsed), elapsed,
              TableFullness(), LineText(line, length).c_str());
}

void BestMove(Move move) {
  if (!move) {
    std::printf("bestmove 0000\n");
    return;
  }
  char text[8], reply[8];
  MoveToText(text, move);
  // The expected reply: the table's move after ours, when it is legal there.
  UndoInfo undo;
  FillUndo(undo);
  MakeMove(move, undo);
  const Move ponder = PonderCandidate();
  if (ponder) MoveToText(reply, ponder);
  UnmakeMove(move, undo);
  if (ponder) std::printf("bestmove %s ponder %s\n", text, reply);
  else std::printf("bestmove %s\n", text);
  engineLog << "move " << text << "\tscore: " << bestScore << std::endl;
}

// ---------------------------------------------------------------- while searching

void Ponderhit() {
  if (engineMode != Pondering) return;
  engineMode = Thinking;
  searchStartMs = NowMs();
  moveBudgetMs = ponderBudgetMs;
  searchReleased = true;
}

// A command waiting while the search runs: "isready" and "ponderhit" keep it
// going, "stop" and "quit" end it. Anything else waits for a search with a
// limit to end, as a depth or node limit is searched in full; a search
// without one (infinite, pondering) ends for it as for "stop", since the
// interface has gone on without saying so.
bool SearchInput() {
  char word[WordSize];
  while (InputAvailable()) {
    if (!PeekWord(word, WordSize)) {
      quitRequested = true;
      return true;
    }
    if (Is(word, "isready")) {
      ReadWord(word, WordSize);
      std::printf("readyok\n");
      continue;
    }
    if (Is(word, "ponderhit")) {
      ReadWord(word, WordSize);
      engineLog << "::cmd:: ponderhit" << std::endl;
      Ponderhit();
      continue;
    }
    if (Is(word, "stop") || Is(word, "quit")) {
      ReadWord(word, WordSize);
      engineLog << "::cmd:: " << word << std::endl;
      if (Is(word, "quit")) quitRequested = true;
      searchReleased = true;
      return true;
    }
    return infiniteSearch || engineMode == Pondering;
  }
  return false;
}

// A search that ended by itself while pondering or without limit waits for
// "stop" or "ponderhit" before its move is given.
void WaitForRelease() {
  char word[WordSize];
  while (!searchReleased && !quitRequested && (infiniteSearch || engineMode == Pondering)) {
    if (!PeekWord(word, WordSize)) {
      quitRequested = true;
      return;
    }
    if (!Is(word, "isready") && !Is(word, "stop") && !Is(word, "ponderhit") && !Is(word, "quit")) return;
    SearchInput();
  }
}

void GoCommand(const std::vector<std::string>& w) {
  if (!positionReady) SetupGame(StartFen);
  const GoLimits limits = ReadGo(w);
  const Move book = limits.infinite || limits.ponder ? 0 : GameBookMove();
  if (book) {
    char text[8];
    MoveToText(text, book);
    InfoString(std::string("book move ") + text);
    engineLog << "move (book) " << text << std::endl;
    bestScore = 0;
    return BestMove(book);
  }
  FillSearchLimits(limits);
  engineLog << "-Z: entered StartEngine, goodPonder: 0" << std::endl;
  IterativeDeepening();
  engineLog << "-Z: exited StartEngine" << std::endl;
  WaitForRelease();
  infiniteSearch = false;
  engineMode = Force;
  const bool noMove = bestMove == MateCode || bestMove == StalemateCode;
  const Move move = noMove ? 0 : IsLegalMove(bestMove) ? bestMove : FirstLegalMove();
  BestMove(move);
}

void NewGame() {
  ClearTT();
  ClearHistoryAndKillers();
  SetupGame(StartFen);
}

// One command line; false after "quit".
bool Command(const char* line) {
  const std::vector<std::string> w = Words(line);
  if (w.empty()) return true;
  const std::string& c = w[0];
  if (c == "quit") return false;
  if (c == "uci") {
    std::printf("id name Zelmot\nid author the Zelmot developers\n");
    PrintOptions();
    std::printf("uciok\n");
  } else if (c == "isready") {
    PrepareTT();
    std::printf("readyok\n");
  } else if (c == "setoption") {
    SetOption(w);
  } else if (c == "ucinewgame") {
    NewGame();
  } else if (c == "position") {
    PositionCommand(w);
  } else if (c == "go") {
    GoCommand(w);
  } else if (c == "stop" || c == "ponderhit") {
    // No search runs: nothing to stop.
  } else {
    InfoString("unknown command " + c);
  }
  return !quitRequested;
}

}  // namespace

void UciLoop() {
  engineMode = Force;
  ponderEnabled = false;
  bookEnabled = true;
  quitRequested = false;
  moveOverheadMs = 30;
  searchInputHandler = SearchInput;
  iterationReporter = InfoLine;
  if (!Command("uci")) return;
  if (!OpenBook()) {
    std::string message = BookMessage();
    while (!message.empty() && message.back() == '\n') message.pop_back();
    InfoString("no book: " + message);
  }
  else InfoString("book files opened");
  char word[WordSize];
  static char rest[LineSize];
  while (ReadWord(word, WordSize)) {
    ReadRestOfLine(rest, LineSize - 2);
    std::string line = std::string(word) + rest;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    engineLog << "::cmd:: " << line << std::endl;
    if (!Command(line.c_str())) break;
  }
  engineMode = Quit;
}
