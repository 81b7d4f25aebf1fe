// The xboard front end: one word at a time, echoed to the log, dispatched in
// a fixed order (protocol commands, a bare move, the tool commands), and the
// commands it takes while a search runs.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "book/book.h"
#include "book/polyglot.h"
#include "driver/driver.h"
#include "notation/notation.h"

namespace {

constexpr int WordSize = 256;
constexpr const char* TestFen = "6k1/2p1P1p1/2p4p/7q/2PPQ3/5R2/4K3/r7 b - -";

bool Prefix(const char* word, const char* command) {
  return std::strncmp(word, command, std::strlen(command)) == 0;
}
bool Exact(const char* word, const char* command) { return std::strcmp(word, command) == 0; }

// Reads an argument word; an empty word at end of input.
const char* ReadArgument(char* buffer) {
  if (!ReadWord(buffer, WordSize)) buffer[0] = 0;
  return buffer;
}

// Reads an integer argument; a word that is not a number counts as 0.
long long ReadNumber() {
  char buffer[WordSize];
  ReadArgument(buffer);
  errno = 0;
  long long value = std::strtoll(buffer, nullptr, 10);
  if (errno == ERANGE) value = 0;
  return value;
}

bool NeedPosition(const char* word) {
  if (positionReady) return true;
  std::printf("Error (no position): %s\n", word);
  return false;
}

// A "setboard" was refused: the GUI shows a board the engine does not have,
// so moves and searches wait for the next "new" or "setboard".
bool boardRefused = false;

bool NeedUsableBoard(const char* word) {
  if (!NeedPosition(word)) return false;
  if (!boardRefused) return true;
  std::printf("Error (illegal position): %s\n", word);
  return false;
}

void SkipLine() {
  char rest[WordSize];
  ReadRestOfLine(rest, WordSize - 2);
}

// The number on the rest of the command's line (0 when there is none); the
// line is consumed, so a missing argument never takes the next command.
double LineNumber() {
  char line[WordSize];
  ReadRestOfLine(line, WordSize - 2);
  errno = 0;
  const double value = std::strtod(line, nullptr);
  return errno == ERANGE || !std::isfinite(value) ? 0 : value;
}

// Forgets "exclude" and "include": the position changed.
void ForgetRootChoice();

void SetPosition(const char* fen) {
  ForgetRootChoice();
  SetupGame(fen);
  boardRefused = false;
  engineMode = Playing;
}

// About 300 years: a larger clock (or a negative one) would overflow the
// budget arithmetic.
constexpr long long MaxClockCs = 1000000000000LL;

// "time N": the engine's clock alone ("otim" is a command of its own).
void TimeCommand() {
  ownClockCs = std::llround(std::clamp(LineNumber(), 0.0, double(MaxClockCs)));
  clockGiven = true;
}

void LevelCommand() {
  long long moves = ReadNumber();
  char base[WordSize];
  ReadArgument(base);
  // Seconds, fractions too ("level 0 0:10 0.1").
  const double increment = LineNumber();
  // A negative or absurd move count would make the time division meaningless.
  movesPerControl = moves > 0 && moves < 100000 ? int(moves) : 0;
  incrementMs = increment > 0 && increment < 1000000 ? std::llround(increment * 1000) : 0;
  fixedMoveMs = 0;
}

// ---------------------------------------------------------------- newer commands

bool analysing = false;
std::string pendingPongs;

void Pong(const char* number) { std::printf("pong %s\n", number); }

// Words taken silently: the first with whatever follows them on their line,
// the others alone. Neither ends a search.
// "white" and "black" (sent only to engines without "feature colors=0")
// change nothing: a side handed over by hand would lose the game record.
constexpr const char* SilentWithArguments[] = {"name", "rating", "otim", "accepted", "rejected", "protover"};
constexpr const char* SilentAlone[] = {"computer", "random", "draw",   "hint",  "bk",
                                       ".",        "post",   "nopost", "white", "black"};

template <size_t N> bool IsOneOf(const char* word, const char* const (&words)[N]) {
  return std::any_of(std::begin(words), std::end(words), [&](const char* w) { return Exact(word, w); });
}

void MemoryCommand() {
  const long long mb = ReadNumber();
  const uint64_t bytes = SetTableSize(int(std::clamp(mb, 1LL, 65536LL)));
  engineLog << "-Z: table of " << bytes << " bytes" << std::endl;
}

void TakeBackCommand(int plies) {
  ForgetRootChoice();
  if (!NeedPosition(plies == 1 ? "undo" : "remove")) return;
  if (!TakeBackPlies(plies))
    std::printf("Error (no moves to take back): %s\n", plies == 1 ? "undo" : "remove");
}

// "option NAME=VALUE" from the GUI's engine settings.
void OptionCommand() {
  char line[WordSize];
  ReadRestOfLine(line, WordSize - 2);
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  text.erase(0, text.find_first_not_of(" \t"));
  engineLog << "option " << text << std::endl;
  const size_t equals = text.find('=');
  const std::string name = text.substr(0, equals);
  const long long value = equals == std::string::npos ? 0 : std::atoll(text.c_str() + equals + 1);
  if (name == "MultiPV") {
    multiPvOption = multiPvCount = int(std::clamp(value, 1LL, (long long)MaxMultiPv));
    return;
  }
  if (name == "Clear Hash") {
    ClearTT();
    ClearHistoryAndKillers();
    return;
  }
  if (name == "LimitStrength") {
    strengthLimited = value != 0;
    return;
  }
  if (name == "Elo") {
    strengthElo = int(std::clamp(value, (long long)MinElo, (long long)MaxElo));
    return;
  }
  if (name != "BookFile") return;
  std::string message;
  const bool ok = UsePolyglotBook(equals == std::string::npos ? "" : text.c_str() + equals + 1, message);
  engineLog << "-Z: BookFile: " << message << std::endl;
  if (!ok) std::printf("tellusererror %s\n", message.c_str());
}

// ---------------------------------------------------------------- exclude / include

// The root moves "exclude" and "include" left for the position they were
// given in; a new position (a move, a take-back, a set-up) forgets them.
struct RootChoice {
  bool active = false;
  HashKey key = 0;
  int ply = 0;
  std::vector<Move> allowed;
};
RootChoice rootChoice;

void ForgetRootChoice() { rootChoice.active = false; }

bool RootChoiceHere() {
  if (rootChoice.active && (rootChoice.key != pos.key || rootChoice.ply != gamePly))
    rootChoice.active = false;
  return rootChoice.active;
}

void ExcludeCommand(bool include) {
  char text[WordSize];
  ReadArgument(text);
  engineLog << (include ? "include " : "exclude ") << text << std::endl;
  if (!NeedUsableBoard(include ? "include" : "exclude")) return;
  if (!RootChoiceHere()) {
    Move moves[MaxMoves];
    rootChoice =
        RootChoice{true, pos.key, gamePly, std::vector<Move>(moves, moves + GenerateLegalMoves(moves))};
  }
  std::vector<Move>& allowed = rootChoice.allowed;
  if (Exact(text, "all")) {
    if (include) rootChoice.active = false;
    else allowed.clear();
    return;
  }
  const Move move = GameTextToMove(text);
  if (!move || !IsLegalMove(move)) {
    std::printf("Error (illegal move): %s\n", text);
    return;
  }
  allowed.erase(std::remove(allowed.begin(), allowed.end(), move), allowed.end());
  if (include) allowed.push_back(move);
}

// The moves left by "exclude" for the coming search; false when none are
// left (every move excluded).
bool ApplyRootChoice() {
  RestrictRoot(nullptr, 0);
  if (!RootChoiceHere()) return true;
  RestrictRoot(rootChoice.allowed.data(), int(rootChoice.allowed.size()));
  return allowedRootCount > 0;
}

// ---------------------------------------------------------------- status

Move currentRootMove = 0;
int currentRootNumber = 0;

void NoteRootMove(Move move, int number) {
  currentRootMove = move;
  currentRootNumber = number;
}

// "." while analysing: elapsed centiseconds, nodes, depth, root moves left
// and in all, and the move being searched.
void StatusLine() {
  if (!analysing) return;
  char text[8] = "";
  if (currentRootMove) MoveToText(text, currentRootMove);
  const long long centiseconds = (NowMs() - searchStartMs) / 10;
  const int left = std::max(0, rootMovesTotal - currentRootNumber);
  std::printf("stat01: %lld %" PRIu64 " %d %d %d %s\n", centiseconds, SearchedNodes(), iterationDepth, left,
              rootMovesTotal, text);
}

// The newer protocol commands; false when the word is none of them.
bool NewerCommand(const char* word) {
  if (IsOneOf(word, SilentWithArguments)) {
    SkipLine();
    return true;
  }
  char number[WordSize];
  if (Exact(word, "ping")) {
    Pong(ReadArgument(number));
  } else if (Exact(word, "undo")) {
    TakeBackCommand(1);
  } else if (Exact(word, "remove")) {
    TakeBackCommand(2);
  } else if (Exact(word, "?")) {
    // Nothing is being thought about: nothing to hurry.
  } else if (Exact(word, "sd")) {
    // The first iteration searches two plies: "sd 1" gets those.
    xboardDepthLimit = int(std::clamp(LineNumber(), 2.0, 127.0));
  } else if (Exact(word, "st")) {
    // Seconds, fractions too ("st 0.5"); 0 gives the move back to the clock.
    fixedMoveMs = std::llround(std::clamp(LineNumber(), 0.0, 86400.0) * 1000);
  } else if (Exact(word, "nps")) {
    xboardNps = std::llround(std::clamp(LineNumber(), 0.0, 1e9));
  } else if (Exact(word, "post")) {
    postThinking = true;
  } else if (Exact(word, "nopost")) {
    postThinking = false;
  } else if (Exact(word, "memory")) {
    MemoryCommand();
  } else if (Exact(word, "cores")) {
    searchThreads = int(std::clamp(ReadNumber(), 1LL, (long long)MaxSearchThreads));
  } else if (Exact(word, "analyze")) {
    TakeBackPonderMove();
    engineMode = Force;
    analysing = true;
  } else if (Exact(word, "exit")) {
    analysing = false;
  } else if (Exact(word, "option")) {
    OptionCommand();
  } else if (Exact(word, "exclude") || Exact(word, "include")) {
    ExcludeCommand(Exact(word, "include"));
  } else if (Exact(word, ".")) {
    StatusLine();
  } else if (!IsOneOf(word, SilentAlone)) {
    return false;
  }
  return true;
}

// Searches the game position without a clock until a command arrives;
// thinking lines only, never a move.
void Analyse() {
  currentRootMove = 0;
  currentRootNumber = 0;
  // Every move excluded: nothing to analyse until one is included again.
  if (!ApplyRootChoice()) return RestrictRoot(nullptr, 0);
  SearchLimits limits;
  limits.infinite = true;
  limits.book = false;
  limits.depth = xboardDepthLimit;
  StartSearch(limits);
  RestrictRoot(nullptr, 0);
  infiniteSearch = false;
  engineMode = Force;
}

// While a search runs: true when the waiting command must stop it; the
// commands that need no stop are taken here.
bool SearchInput() {
  char word[WordSize];
  const bool onTheClock = engineMode == Thinking && !infiniteSearch;
  while (InputAvailable()) {
    if (!PeekWord(word, WordSize)) return true;
    if (Exact(word, "?")) {
      ReadWord(word, WordSize);
      if (onTheClock) return true;   // move now
      continue;
    }
    if (Exact(word, "ping")) {
      ReadWord(word, WordSize);
      char number[WordSize];
      ReadArgument(number);
      engineLog << "::cmd:: ping " << number << std::endl;
      if (onTheClock) pendingPongs += std::string("pong ") + number + "\n";
      else Pong(number);
      continue;
    }
    if (!IsOneOf(word, SilentWithArguments) && !IsOneOf(word, SilentAlone)) return true;
    ReadWord(word, WordSize);
    engineLog << "::cmd:: " << word << std::endl;
    NewerCommand(word);
  }
  return false;
}

void SetboardCommand() {
  char line[WordSize];
  ReadRestOfLine(line, 254);
  engineLog << "setboard " << line << std::endl;
  ForgetRootChoice();
  boardRefused = !SetupGame(line);
  if (!boardRefused) return;
  std::printf("tellusererror Illegal position\n");
  engineLog << "-Z: tellusererror Illegal position" << std::endl;
}

void TestCommand() {
  TakeBackPonderMove();
  movesPerControl = 1;
  incrementMs = 0;
  fixedMoveMs = 0;
  SetPosition(TestFen);
  ponderEnabled = false;
  // The clock arithmetic on 999999999 centiseconds with one move to go:
  // about 104 days.
  ownClockCs = 999999999;
  clockGiven = true;
}

// A move from the interface, by mode; false when the word is not taken as one.
bool MoveCommand(const char* word, Move move) {
  if (engineMode != Pondering && engineMode != Playing && engineMode != Force) return false;
  if (!NeedUsableBoard(word)) return true;
  if (engineMode == Pondering && ponderMove && move == ponderMove) {
    AcceptPonderedMove(ponderMove, ponderRecord.undo);
    ponderMove = 0;
    engineLog << "-GOOD PONDER" << std::endl;
    Think();
    return true;
  }
  if (engineMode == Pondering) {
    engineLog << "-BAD PONDER" << std::endl;
    TakeBackPonderMove();
  }
  if (!IsLegalMove(move)) {
    std::printf("Illegal move: %s\n", word);
    engineLog << "Illegal move: " << word << std::endl;
    return true;
  }
  ApplyGameMove(move);
  ForgetRootChoice();
  if (engineMode != Force) {
    engineMode = Playing;
    Think();
  }
  return true;
}

void GoCommand(const char* word) {
  if (!NeedUsableBoard(word)) return;
  TakeBackPonderMove();
  // With every move excluded the engine still has to move: it may play any.
  if (!ApplyRootChoice()) RestrictRoot(nullptr, 0);
  Think();
}

constexpr const char* ToolWords[] = {"pgn2pos",   "pgn2game", "pgnlist2game", "game2pgn",   "game2pos",
                                     "bookshow",  "dbshow",   "dbshowlin",    "bookcreate", "dbcreate",
                                     "benchmark", "perft",    "test",         "bookexport", "dbmerge"};

bool ToolCommand(const char* word) {
  if (std::none_of(std::begin(ToolWords), std::end(ToolWords), [&](const char* t) { return Exact(word, t); }))
    return false;
  // Tools work on the game position, and the converters set up a position of
  // their own: a pondered move must come off the board first, or taking it
  // back later would unmake it from another position.
  TakeBackPonderMove();
  char a[WordSize], b[WordSize];
  if (Exact(word, "pgn2pos")) {
    CmdPgn2Pos(ReadArgument(a));
  } else if (Exact(word, "pgn2game")) {
    ReadArgument(a);
    CmdPgn2Game(a, ReadArgument(b));
  } else if (Exact(word, "pgnlist2game")) {
    ReadArgument(a);
    CmdPgnList2Game(a, ReadArgument(b));
  } else if (Exact(word, "game2pgn")) {
    ReadArgument(a);
    CmdGame2Pgn(a, ReadArgument(b));
  } else if (Exact(word, "game2pos")) {
    ReadArgument(a);
    CmdGame2Pos(a, ReadArgument(b));
  } else if (Exact(word, "bookshow")) {
    CmdBookShow();
  } else if (Exact(word, "dbshow") || Exact(word, "dbshowlin")) {
    CmdDbShow(Exact(word, "dbshowlin"));
  } else if (Exact(word, "bookcreate")) {
    CmdBookCreate();
  } else if (Exact(word, "dbcreate")) {
    ReadArgument(a);
    CmdDbCreate(a, ReadArgument(b));
  } else if (Exact(word, "bookexport")) {
    CmdBookExport(ReadArgument(a));
  } else if (Exact(word, "dbmerge")) {
    char c[WordSize];
    ReadArgument(a);
    ReadArgument(b);
    CmdDbMerge(a, b, ReadArgument(c));
  } else if (Exact(word, "benchmark")) {
    ReadArgument(a);
    std::printf("Define __STAT\n");
  } else if (Exact(word, "perft")) {
    long long depth = ReadNumber();
    if (NeedPosition(word)) RunPerft(depth < 0 ? 0 : depth > 127 ? 127 : int(depth));
  } else if (Exact(word, "test")) {
    TestCommand();
  } else {
    return false;
  }
  return true;
}

void Dispatch(const char* word) {
  if (Prefix(word, "time")) return TimeCommand();
  if (NewerCommand(word)) return;
  if (Move move = GameTextToMove(word))
    if (MoveCommand(word, move)) return;
  if (Prefix(word, "go")) return GoCommand(word);
  if (Prefix(word, "new")) {
    PrepareTT();
    // Limits of the last game end with it; the clock comes again with "time".
    xboardDepthLimit = 0;
    fixedMoveMs = 0;
    xboardNps = 0;
    clockGiven = false;
    return SetPosition(StartFen);
  }
  if (Prefix(word, "result")) {
    // The score and the comment are never commands or moves.
    SkipLine();
    return SetPosition(StartFen);
  }
  if (Prefix(word, "level")) return LevelCommand();
  if (Prefix(word, "force")) {
    TakeBackPonderMove();
    return StopEngine();
  }
  if (Prefix(word, "setboard")) return SetboardCommand();
  if (Exact(word, "easy")) {
    ponderEnabled = false;
    return;
  }
  if (Exact(word, "hard")) {
    ponderEnabled = true;
    return;
  }
  if (Prefix(word, "quit")) {
    TakeBackPonderMove();
    engineMode = Quit;
    return;
  }
  ToolCommand(word);
}

}   // namespace

void AnswerPendingPings() {
  std::fputs(pendingPongs.c_str(), stdout);
  pendingPongs.clear();
}

namespace {

int ShownScore(int mate, int score) { return mate > 0 ? 100000 + mate : mate < 0 ? -100000 + mate : score; }

// The lines of an iteration when more than one is asked for, best first.
void ThinkingLines(int depth, long long centiseconds) {
  const int shown = std::min(rootLineCount, multiPvOption);
  for (int k = 0; k < shown; ++k) {
    const RootLine& line = rootLines[k];
    std::string moves;
    char text[8];
    for (int i = 0; i < line.length; ++i) {
      MoveToText(text, line.moves[i]);
      moves += (i ? " " : "") + std::string(text);
    }
    const int score = ShownScore(MateDistance(line.score, line.length, line.mated), line.score);
    std::printf("%d %d %lld %" PRIu64 " %s\n", depth, score, centiseconds, SearchedNodes(), moves.c_str());
  }
}

}   // namespace

void XboardThinkingLine(int depth, int score, const char* pv) {
  if (!postThinking || engineMode == Pondering) return;
  const long long centiseconds = (NowMs() - searchStartMs) / 10;
  // A restricted root leaves the table's root entry alone: its line is the walked one.
  const bool ownLines = multiPvOption > 1 || allowedRootCount > 0;
  if (ownLines && rootLineCount > 0 && rootLines[0].length > 0 && rootLines[0].moves[0] == bestMove)
    return ThinkingLines(depth, centiseconds);
  const int shown = ShownScore(MateDistance(score), score);
  std::printf("%d %d %lld %" PRIu64 " %s\n", depth, shown, centiseconds, SearchedNodes(), pv);
}

void CommandLoop() {
  ponderEnabled = true;
  engineMode = Force;
  if (!EngineStartup()) return;
  searchInputHandler = SearchInput;
  iterationReporter = XboardThinkingLine;
  rootMoveReporter = NoteRootMove;
  boundReporter = nullptr;
  pollReporter = nullptr;
  multiPvOption = multiPvCount = 1;
  strengthLimited = false;
  strengthElo = DefaultElo;
  RestrictRoot(nullptr, 0);
  char word[WordSize];
  while (engineMode != Quit) {
    if (analysing && positionReady && !boardRefused) Analyse();
    // End of input ends the engine as "quit" would.
    if (!ReadWord(word, WordSize)) {
      TakeBackPonderMove();
      break;
    }
    engineLog << "::cmd:: " << word << std::endl;
    Dispatch(word);
  }
}
