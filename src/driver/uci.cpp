// The UCI front end: options, position set-up, "go" with its limits, the
// commands taken while a search runs, info lines and the best move.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "book/book.h"
#include "book/polyglot.h"
#include "driver/driver.h"
#include "notation/notation.h"

namespace {

constexpr int WordSize = 256;
constexpr int MaxTableMegabytes = 4096;

int64_t moveOverheadMs = 30;
bool quitRequested = false;
// Set by "ponderhit" or "stop" while a search that must not end by itself runs.
bool searchReleased = false;
// The start of the running "go": its info lines count time from here, as
// its budget does (also after "ponderhit").
int64_t goStartMs = 0;
// Info lines the running "go" has shown.
int infoLinesShown = 0;
// A command line as read: a line too long to read whole keeps its start.
struct UciLine {
  std::string text;
  bool overlong = false;
};
// Lines read while a search ran, other than the four taken then: they run
// after it, in order.
std::deque<UciLine> waitingLines;
// The last "position" was refused: "go" has no position to search.
bool positionRefused = false;
// "UCI_AnalyseMode": the interface analyses, the book stays shut.
bool analyseMode = false;
// The move of the last result shown; 0 after a bound, current move or
// progress line.
Move resultShown = 0;
// When the running search last showed its progress (hashfull).
int64_t lastProgressMs = 0;
// Current moves, bounds and progress are shown after this long.
constexpr int64_t QuietMs = 1000;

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

// The number options: what "uci" announces and the values "setoption" takes.
struct SpinOption {
  const char* name;   // as announced; "setoption" matches it without case
  int64_t defaultValue, min, max;
};
constexpr SpinOption SpinOptions[] = {
    {"Hash", DefaultTableMegabytes, 1, MaxTableMegabytes},
    {"Threads", 1, 1, MaxSearchThreads},
    {"Move Overhead", 30, 0, 5000},
    {"MultiPV", 1, 1, MaxMultiPv},
    {"UCI_Elo", DefaultElo, MinElo, MaxElo},
};

// The spin option of a lower-case name, or null.
const SpinOption* FindSpin(const std::string& name) {
  for (const SpinOption& o : SpinOptions) {
    std::string lower = o.name;
    for (char& c : lower) c = char(std::tolower((unsigned char)c));
    if (lower == name) return &o;
  }
  return nullptr;
}

void PrintSpin(const char* name) {
  std::string lower = name;
  for (char& c : lower) c = char(std::tolower((unsigned char)c));
  const SpinOption& o = *FindSpin(lower);
  std::printf("option name %s type spin default %" PRId64 " min %" PRId64 " max %" PRId64 "\n", o.name,
              o.defaultValue, o.min, o.max);
}

void PrintOptions() {
  PrintSpin("Hash");
  PrintSpin("Threads");
  std::printf("option name Ponder type check default false\n");
  std::printf("option name OwnBook type check default true\n");
  PrintSpin("Move Overhead");
  std::printf("option name BookFile type string default <empty>\n");
  PrintSpin("MultiPV");
  std::printf("option name Clear Hash type button\n");
  std::printf("option name UCI_AnalyseMode type check default false\n");
  std::printf("option name UCI_LimitStrength type check default false\n");
  PrintSpin("UCI_Elo");
  std::printf("option name UCI_Chess960 type check default false\n");
}

// A spin option's value: a whole number within its range (a sign allowed).
bool SpinValue(const SpinOption& o, const std::string& word, int64_t& value) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(word.c_str(), &end, 10);
  if (errno || end == word.c_str() || *end || v < o.min || v > o.max) return false;
  value = v;
  return true;
}

// Chess960 games read KQkq as X-FEN and write castling as the king taking
// its own rook, from the standard start too.
void SetChess960(bool on) {
  chess960Game = on;
  castlingText = on ? CastlingText::KingTakesRook : CastlingText::KingStep;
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
  const SpinOption* spin = FindSpin(name);
  const bool check = name == "ponder" || name == "ownbook" || name == "uci_analysemode" ||
                     name == "uci_limitstrength" || name == "uci_chess960";
  // A value out of range or no number leaves the option as it was.
  int64_t number = 0;
  if ((spin && !SpinValue(*spin, value, number)) || (check && value != "true" && value != "false"))
    return InfoString("bad value for " + name + ": " + value);
  if (name == "hash") {
    SetTableSize(int(number));
  } else if (name == "threads") {
    const std::string shortfall = ChangeSearchThreads(number);
    if (!shortfall.empty()) InfoString(shortfall);
  } else if (name == "ponder") {
    ponderEnabled = Checked(value);
  } else if (name == "ownbook") {
    bookEnabled = Checked(value);
  } else if (name == "move overhead") {
    moveOverheadMs = number;
  } else if (name == "multipv") {
    multiPvOption = int(number);
  } else if (name == "clear hash") {
    ClearTT();
    ClearHistoryAndKillers();
  } else if (name == "uci_analysemode") {
    analyseMode = Checked(value);
  } else if (name == "uci_limitstrength") {
    strengthLimited = Checked(value);
  } else if (name == "uci_chess960") {
    SetChess960(Checked(value));
  } else if (name == "uci_elo") {
    strengthElo = int(number);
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
  // Some interfaces write the promotion piece in upper case ("e7e8Q").
  for (std::string& t : moveTexts)
    for (char& c : t) c = char(std::tolower((unsigned char)c));

  // The game so far (the interface repeats it every move): only the moves
  // after it are played, and the table keeps what it learnt.
  std::vector<const char*> texts;
  for (const std::string& t : moveTexts) texts.push_back(t.c_str());
  int first = MovesInCommon(fen.c_str(), texts.data(), int(texts.size()));
  positionRefused = false;
  if (first >= 0) {
    TakeBackPlies(GameMovesPlayed() - first);
  } else if (!SetupGame(fen.c_str())) {
    positionRefused = true;
    const char* why = CastlingRefusal();
    return InfoString("illegal position: " + fen + (why ? std::string(" (") + why + ")" : ""));
  } else {
    first = 0;
  }
  for (size_t k = size_t(first); k < moveTexts.size(); ++k) {
    const Move m = GameTextToMove(texts[k]);
    if (!m || !IsLegalMove(m))
      return InfoString("illegal move " + moveTexts[k] + ": the moves after it are ignored");
    ApplyGameMove(m);
  }
}

// ---------------------------------------------------------------- go

// The moves after "searchmoves" up to the next word that is not a legal
// move: they become the allowed root moves. Returns the index after them.
size_t ReadSearchMoves(const std::vector<std::string>& w, size_t i) {
  std::vector<Move> moves;
  for (; i < w.size(); ++i) {
    std::string text = w[i];
    for (char& c : text) c = char(std::tolower((unsigned char)c));
    const Move m = GameTextToMove(text.c_str());
    if (!m || !IsLegalMove(m)) break;
    moves.push_back(m);
  }
  if (moves.empty()) InfoString("searchmoves without a legal move: every move is searched");
  RestrictRoot(moves.data(), int(moves.size()));
  return i;
}

SearchLimits ReadGo(const std::vector<std::string>& w) {
  SearchLimits g;
  for (size_t i = 1; i < w.size(); ++i) {
    const std::string& k = w[i];
    const std::string next = i + 1 < w.size() ? w[i + 1] : "";
    if (k == "infinite") g.infinite = true;
    else if (k == "ponder") g.ponder = true;
    else if (k == "wtime") g.clockMs[White] = Number(next, 0), ++i;
    else if (k == "btime") g.clockMs[Black] = Number(next, 0), ++i;
    else if (k == "winc") g.incrementMs[White] = Number(next, 0), ++i;
    else if (k == "binc") g.incrementMs[Black] = Number(next, 0), ++i;
    else if (k == "movestogo") g.movesToGo = int(std::min<int64_t>(Number(next, 0), 1000)), ++i;
    else if (k == "movetime") g.moveTimeMs = Number(next, 0), ++i;
    else if (k == "depth") g.depth = int(std::min<int64_t>(Number(next, 0), 127)), ++i;
    else if (k == "nodes") g.nodes = uint64_t(Number(next, 0)), ++i;
    else if (k == "mate") g.mate = int(std::min<int64_t>(Number(next, 0), 63)), ++i;
    else if (k == "searchmoves") i = ReadSearchMoves(w, i + 1) - 1;
  }
  g.overheadMs = moveOverheadMs;
  // The book answers moves of a game, not searches to a depth, node count or mate.
  g.book = !g.infinite && !g.ponder && !g.depth && !g.nodes && !g.mate && !analyseMode;
  return g;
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

int64_t GoElapsedMs() { return std::max<int64_t>(1, NowMs() - goStartMs); }

// One line's info: "multipv k" when more than one line is asked for, the
// bound word while a fail high or low is searched again.
void PrintLineInfo(int depth, int k, const RootLine& line) {
  const int64_t elapsed = GoElapsedMs();
  const int mate = MateDistance(line.score);
  char scoreText[48];
  if (line.length == 0 && line.score <= -MateThreshold) std::snprintf(scoreText, sizeof scoreText, "mate 0");
  else if (mate) std::snprintf(scoreText, sizeof scoreText, "mate %d", mate);
  else std::snprintf(scoreText, sizeof scoreText, "cp %d", line.score);
  const char* bound = line.bound == BoundLower   ? " lowerbound"
                      : line.bound == BoundUpper ? " upperbound"
                                                 : "";
  char multi[24] = "";
  if (multiPvOption > 1) std::snprintf(multi, sizeof multi, " multipv %d", k + 1);
  ++infoLinesShown;
  const uint64_t nodes = SearchedNodes();
  std::printf("info depth %d seldepth %d%s score %s%s nodes %" PRIu64 " nps %" PRIu64 " time %" PRId64
              " hashfull %d pv %s\n",
              depth, std::max(depth, selectiveDepth), multi, scoreText, bound, nodes,
              nodes * 1000 / uint64_t(elapsed), elapsed, TableFullness(),
              LineText(line.moves, line.length).c_str());
}

// An iteration's lines, best first; the move given when the search found
// no line of its own (a book move, a search stopped at once).
void InfoLine(int depth, int score, const char*) {
  resultShown = bestMove;
  lastProgressMs = NowMs();
  if (rootLineCount > 0 && rootLines[0].length > 0 && rootLines[0].moves[0] == bestMove) {
    // A limited strength searches more lines than it shows.
    const int shown = std::min(rootLineCount, multiPvOption);
    for (int k = 0; k < shown; ++k) PrintLineInfo(depth, k, rootLines[k]);
    return;
  }
  RootLine line;
  WalkRootLine(bestMove, bestMove == MateCode ? -MateScore : score, BoundExact, line);
  PrintLineInfo(depth, 0, line);
}

bool Talking() { return engineMode != Pondering && NowMs() - goStartMs >= QuietMs; }

void CurrentMoveInfo(Move move, int number) {
  if (!Talking()) return;
  char text[8];
  MoveToText(text, move);
  std::printf("info depth %d currmove %s currmovenumber %d\n", iterationDepth, text, number);
  resultShown = 0;
}

void BoundInfo(int depth, int k, const RootLine& line) {
  if (!Talking()) return;
  PrintLineInfo(depth, k, line);
  resultShown = 0;
}

// About once a second: nodes, speed and how full the table is.
void ProgressInfo() {
  if (!Talking() || NowMs() - lastProgressMs < QuietMs) return;
  lastProgressMs = NowMs();
  const int64_t elapsed = GoElapsedMs();
  const uint64_t nodes = SearchedNodes();
  std::printf("info depth %d nodes %" PRIu64 " nps %" PRIu64 " time %" PRId64 " hashfull %d\n",
              iterationDepth, nodes, nodes * 1000 / uint64_t(elapsed), elapsed, TableFullness());
  std::fflush(stdout);
  resultShown = 0;
}

void BestMove(Move move) {
  if (!move) {
    std::printf("bestmove 0000\n");
    return;
  }
  char text[8], reply[8];
  MoveToText(text, move);
  // The expected reply: the shown line's, else the table's move after ours.
  UndoInfo undo;
  FillUndo(undo);
  MakeMove(move, undo);
  const Move ponder = PonderCandidate(move);
  if (ponder) MoveToText(reply, ponder);
  UnmakeMove(move, undo);
  if (ponder) std::printf("bestmove %s ponder %s\n", text, reply);
  else std::printf("bestmove %s\n", text);
  engineLog << "move " << text << "\tscore: " << bestScore << std::endl;
}

// ---------------------------------------------------------------- while searching

// One whole command line without its line end; false at end of input.
bool ReadLine(UciLine& line) {
  char word[WordSize];
  if (!ReadWord(word, WordSize)) return false;
  std::string rest;
  line.overlong = !ReadLongLine(rest);
  line.text = word + rest;
  return true;
}

std::string FirstWord(const std::string& line) { return line.substr(0, line.find_first_of(" \t")); }

// The four commands a search takes while it runs: "isready" and
// "ponderhit" keep it going, "stop" and "quit" end it (returns true).
// Any other line waits until the search is over; false also for those.
bool TakeSearchCommand(const UciLine& input, bool& ends) {
  const std::string& line = input.text;
  const std::string c = FirstWord(line);
  ends = false;
  if (input.overlong) return false;
  if (c != "isready" && c != "ponderhit" && c != "stop" && c != "quit") return false;
  engineLog << "::cmd:: " << line << std::endl;
  if (c == "isready") {
    std::printf("readyok\n");
  } else if (c == "ponderhit") {
    // The budget counts from the "go": the time pondered on the expected
    // move is time already spent on this one.
    if (engineMode == Pondering) {
      engineMode = Thinking;
      searchReleased = true;
    }
  } else {
    if (c == "quit") quitRequested = true;
    searchReleased = true;
    ends = true;
  }
  return true;
}

// Reads every waiting line while the search runs: true when one ends it.
bool SearchInput() {
  UciLine line;
  while (InputAvailable()) {
    if (!ReadLine(line)) {
      quitRequested = true;
      return true;
    }
    bool ends = false;
    if (!TakeSearchCommand(line, ends)) waitingLines.push_back(line);
    else if (ends) return true;
  }
  return false;
}

// A search that ended by itself while pondering or without limit waits for
// "stop" or "ponderhit" before its move is given.
void WaitForRelease() {
  UciLine line;
  while (!searchReleased && !quitRequested && (infiniteSearch || engineMode == Pondering)) {
    if (!ReadLine(line)) {
      quitRequested = true;
      return;
    }
    bool ends = false;
    if (!TakeSearchCommand(line, ends)) waitingLines.push_back(line);
  }
}

// The info line of a search that showed none (stopped in its first
// iteration, or a book move): the move it gives with the score it has.
void ShowMoveInfo(Move move) {
  if (!move || TypeOf(move) == NullType) return;
  // The last line shown was a bound, a current move or progress, or the
  // search was cut inside an iteration: the result played is shown once
  // more with the final counts.
  const bool cut = stopRequested && iterationDepth > completedDepth;
  if (infoLinesShown && (resultShown != move || cut) && completedDepth > 0 && bestMove == move)
    return InfoLine(completedDepth, bestScore, nullptr);
  if (infoLinesShown) return;
  bestMove = move;
  rootLineCount = 0;
  InfoLine(1, bestScore > -MateScore ? bestScore : 0, nullptr);
}

// Mated or stalemated: nothing to search, one line with the score (an
// analysis waits for "stop" or "ponderhit" all the same), and no move.
void NoMoveToSearch(const SearchLimits& limits) {
  std::printf("info depth 0 score %s\n", SideToMoveMated() ? "mate 0" : "cp 0");
  engineMode = limits.ponder ? Pondering : Thinking;
  infiniteSearch = limits.infinite;
  WaitForRelease();
  infiniteSearch = false;
  engineMode = Force;
  BestMove(0);
}

void GoCommand(const std::vector<std::string>& w) {
  if (!positionReady) SetupGame(StartFen);
  if (w.size() >= 2 && w[1] == "perft") {
    if (positionRefused) return InfoString("no position to count: the last one was refused");
    return PerftDivide(int(std::clamp<int64_t>(Number(w.size() > 2 ? w[2] : "", 1), 1, 127)));
  }
  if (positionRefused) {
    InfoString("no position to search: the last one was refused");
    return BestMove(0);
  }
  RestrictRoot(nullptr, 0);
  const SearchLimits limits = ReadGo(w);
  goStartMs = NowMs();
  lastProgressMs = goStartMs;
  infoLinesShown = 0;
  resultShown = 0;
  searchReleased = false;
  multiPvCount = multiPvOption;
  if (!FirstLegalMove()) return NoMoveToSearch(limits);
  const SearchAnswer answer = StartSearch(limits);
  RestrictRoot(nullptr, 0);
  if (answer.fromBook) {
    char text[8];
    MoveToText(text, answer.move);
    InfoString(std::string("book move ") + text);
    engineLog << "move (book) " << text << std::endl;
    ShowMoveInfo(answer.move);
    return BestMove(answer.move);
  }
  WaitForRelease();
  infiniteSearch = false;
  engineMode = Force;
  const bool noMove = answer.move == MateCode || answer.move == StalemateCode;
  ShowMoveInfo(answer.move);
  BestMove(noMove ? 0 : answer.move);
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
  } else if (c == "debug") {
    // The engine has no debugging output to switch.
  } else {
    InfoString("unknown command " + c);
  }
  return !quitRequested;
}

// A line too long to read whole is refused: a position cut short would be
// another position, searched for a move the interface's board may not have.
void RefuseLongLine(const std::string& start) {
  const std::string c = FirstWord(start);
  engineLog << "::cmd:: " << c << " (a line too long, refused)" << std::endl;
  InfoString(c + ": line longer than " + std::to_string(MaxCommandLineBytes) + " bytes refused");
  if (c == "position") positionRefused = true;
  if (c == "go") BestMove(0);
}

}   // namespace

void UciLoop() {
  engineMode = Force;
  ponderEnabled = false;
  bookEnabled = true;
  quitRequested = false;
  moveOverheadMs = 30;
  searchInputHandler = SearchInput;
  iterationReporter = InfoLine;
  rootMoveReporter = CurrentMoveInfo;
  boundReporter = BoundInfo;
  pollReporter = ProgressInfo;
  multiPvOption = 1;
  analyseMode = false;
  strengthLimited = false;
  strengthElo = DefaultElo;
  SetChess960(false);
  if (!Command("uci")) return;
  if (!OpenBook()) {
    std::string message = BookMessage();
    while (!message.empty() && message.back() == '\n') message.pop_back();
    InfoString("no book: " + message);
  } else InfoString("book files opened");
  waitingLines.clear();
  positionRefused = false;
  UciLine line;
  for (;;) {
    if (!waitingLines.empty()) {
      line = waitingLines.front();
      waitingLines.pop_front();
    } else if (!ReadLine(line)) {
      break;
    }
    if (line.overlong) {
      RefuseLongLine(line.text);
      continue;
    }
    engineLog << "::cmd:: " << line.text << std::endl;
    if (!Command(line.text.c_str())) break;
  }
  engineMode = Quit;
}
