// The xboard front end: one word at a time, echoed to the log, dispatched in
// a fixed order (protocol commands, a bare move, the tool commands), and the
// commands it takes while a search runs.
#include <algorithm>
#include <cctype>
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

bool Exact(const char* word, const char* command) { return std::strcmp(word, command) == 0; }

// The rest of a command's line, word by word: a command takes its
// arguments from its own line only, so a missing one never takes the next
// command's words.
class Arguments {
 public:
  Arguments() { ReadRestOfLine(line_, LineChars); }
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;

  // The next word (cut to WordSize - 1 characters); empty when none is left.
  const char* Word(char* buffer) {
    while (*cursor_ && std::isspace(static_cast<unsigned char>(*cursor_))) ++cursor_;
    int n = 0;
    for (; *cursor_ && !std::isspace(static_cast<unsigned char>(*cursor_)); ++cursor_)
      if (n < WordSize - 1) buffer[n++] = *cursor_;
    buffer[n] = 0;
    return buffer;
  }

  // The next word as an integer; a word that is not a number counts as 0.
  long long Number() {
    char buffer[WordSize];
    Word(buffer);
    errno = 0;
    long long value = std::strtoll(buffer, nullptr, 10);
    if (errno == ERANGE) value = 0;
    return value;
  }

 private:
  static constexpr int LineChars = 4 * WordSize;
  char line_[LineChars + 1];
  const char* cursor_ = line_;
};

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
  Arguments args;
  const long long moves = args.Number();
  char word[WordSize];
  args.Word(word);   // the base: the clock itself comes with "time"
  // Seconds, fractions too ("level 0 0:10 0.1").
  errno = 0;
  double increment = std::strtod(args.Word(word), nullptr);
  if (errno == ERANGE || !std::isfinite(increment)) increment = 0;
  // A negative or absurd move count would make the time division meaningless.
  movesPerControl = moves > 0 && moves < 100000 ? int(moves) : 0;
  incrementMs = increment > 0 && increment < 1000000 ? std::llround(increment * 1000) : 0;
  fixedMoveMs = 0;
}

// ---------------------------------------------------------------- newer commands

bool analysing = false;
// Nodes of the earlier passes of the running analysis (see KeepAnalysing).
uint64_t earlierPassNodes = 0;
std::string pendingPongs;

void Pong(const char* number) { std::printf(*number ? "pong %s\n" : "pong\n", number); }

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
  const long long mb = Arguments().Number();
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
  Arguments().Word(text);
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
  std::printf("stat01: %lld %" PRIu64 " %d %d %d %s\n", centiseconds, earlierPassNodes + SearchedNodes(),
              iterationDepth, left, rootMovesTotal, text);
}

// "hint": the move the engine expects of the side to move.
void HintCommand() {
  // While the engine thinks on its own move there is nothing to suggest.
  if (!positionReady || boardRefused || engineMode == Thinking) return;
  const Move hint = engineMode == Pondering ? ponderMove : PonderCandidate(0);
  if (!hint) return;
  char text[8];
  MoveToText(text, hint);
  std::printf("Hint: %s\n", text);
}

// The newer protocol commands; false when the word is none of them.
bool NewerCommand(const char* word) {
  if (IsOneOf(word, SilentWithArguments)) {
    SkipLine();
    return true;
  }
  char number[WordSize];
  if (Exact(word, "ping")) {
    Pong(Arguments().Word(number));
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
    const std::string shortfall = ChangeSearchThreads(Arguments().Number());
    if (!shortfall.empty()) {
      std::printf("telluser %s\n", shortfall.c_str());
      engineLog << "-Z: telluser " << shortfall << std::endl;
    }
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
  } else if (Exact(word, "hint")) {
    HintCommand();
  } else if (!IsOneOf(word, SilentAlone)) {
    return false;
  }
  return true;
}

bool SearchInput();

// A finished analysis shows its line again this often.
constexpr int64_t RepeatLineMs = 100;

// An analysis lasts until a command ends it. One that ran out of depths
// first (a position without moves, a dead draw) searches the position again
// and again, each pass's nodes (its root at least) added to the count, and
// shows its line again every RepeatLineMs: an interface that waits for a
// node count sees it reached. Commands are taken as during a search. Only
// the first pass is logged.
void KeepAnalysing(const SearchLimits& limits) {
  const int64_t started = searchStartMs;
  const auto report = iterationReporter;
  iterationReporter = nullptr;
  engineLog.setstate(std::ios::badbit);
  int64_t shownMs = NowMs();
  while (analysing && !(InputAvailable() && SearchInput())) {
    earlierPassNodes += std::max<uint64_t>(1, SearchedNodes());
    StartSearch(limits);
    searchStartMs = started;
    if (NowMs() - shownMs < RepeatLineMs) continue;
    shownMs = NowMs();
    XboardThinkingLine(completedDepth, bestScore, nullptr);
    std::fflush(stdout);
  }
  engineLog.clear();
  iterationReporter = report;
  earlierPassNodes = 0;
}

// Searches the game position without a clock until a command arrives;
// thinking lines only, never a move.
void Analyse() {
  currentRootMove = 0;
  currentRootNumber = 0;
  // Every move excluded: nothing to analyse until one is included again.
  if (!ApplyRootChoice()) return RestrictRoot(nullptr, 0);
  // Analysis has no limits: "sd", "st" and "level" are for games.
  SearchLimits limits;
  limits.infinite = true;
  limits.book = false;
  StartSearch(limits);
  KeepAnalysing(limits);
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
      Arguments().Word(number);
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
  if (const char* why = CastlingRefusal()) engineLog << "-Z: " << why << std::endl;
}

// Chess960 games read KQkq as X-FEN and write castling as O-O and O-O-O.
void SetChess960(bool on) {
  chess960Game = on;
  castlingText = on ? CastlingText::Letters : CastlingText::KingStep;
}

// "variant fischerandom" or "variant normal", the two the engine announces.
void VariantCommand() {
  char name[WordSize];
  Arguments().Word(name);
  if (Exact(name, "fischerandom") || Exact(name, "normal")) return SetChess960(Exact(name, "fischerandom"));
  std::printf("Error (unsupported variant): %s\n", name);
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
  Arguments args;
  char a[WordSize], b[WordSize];
  if (Exact(word, "pgn2pos")) {
    CmdPgn2Pos(args.Word(a));
  } else if (Exact(word, "pgn2game")) {
    args.Word(a);
    CmdPgn2Game(a, args.Word(b));
  } else if (Exact(word, "pgnlist2game")) {
    args.Word(a);
    CmdPgnList2Game(a, args.Word(b));
  } else if (Exact(word, "game2pgn")) {
    args.Word(a);
    CmdGame2Pgn(a, args.Word(b));
  } else if (Exact(word, "game2pos")) {
    args.Word(a);
    CmdGame2Pos(a, args.Word(b));
  } else if (Exact(word, "bookshow")) {
    CmdBookShow();
  } else if (Exact(word, "dbshow") || Exact(word, "dbshowlin")) {
    CmdDbShow(Exact(word, "dbshowlin"));
  } else if (Exact(word, "bookcreate")) {
    CmdBookCreate();
  } else if (Exact(word, "dbcreate")) {
    args.Word(a);
    CmdDbCreate(a, args.Word(b));
  } else if (Exact(word, "bookexport")) {
    CmdBookExport(args.Word(a));
  } else if (Exact(word, "dbmerge")) {
    char c[WordSize];
    args.Word(a);
    args.Word(b);
    CmdDbMerge(a, b, args.Word(c));
  } else if (Exact(word, "benchmark")) {
    args.Word(a);
    std::printf("Define __STAT\n");
  } else if (Exact(word, "perft")) {
    long long depth = args.Number();
    if (NeedPosition(word)) RunPerft(depth < 0 ? 0 : depth > 127 ? 127 : int(depth));
  } else if (Exact(word, "test")) {
    TestCommand();
  } else {
    return false;
  }
  return true;
}

// Commands are whole words: "gox" is no "go".
void Dispatch(const char* word) {
  if (Exact(word, "time")) return TimeCommand();
  if (NewerCommand(word)) return;
  if (Move move = GameTextToMove(word))
    if (MoveCommand(word, move)) return;
  if (Exact(word, "go")) return GoCommand(word);
  if (Exact(word, "variant")) return VariantCommand();
  if (Exact(word, "new")) {
    SetChess960(false);   // a new game is normal chess until "variant" says otherwise
    PrepareTT();
    // Limits of the last game end with it; the clock comes again with "time".
    xboardDepthLimit = 0;
    fixedMoveMs = 0;
    xboardNps = 0;
    clockGiven = false;
    return SetPosition(StartFen);
  }
  if (Exact(word, "result")) {
    // The score and the comment are never commands or moves. The game and
    // any pondering end; the board stays, as the interface keeps its own
    // (only "new" starts again).
    SkipLine();
    TakeBackPonderMove();
    return StopEngine();
  }
  if (Exact(word, "level")) return LevelCommand();
  if (Exact(word, "force")) {
    TakeBackPonderMove();
    return StopEngine();
  }
  if (Exact(word, "setboard")) return SetboardCommand();
  if (Exact(word, "easy")) {
    ponderEnabled = false;
    return;
  }
  if (Exact(word, "hard")) {
    ponderEnabled = true;
    return;
  }
  if (Exact(word, "quit")) {
    TakeBackPonderMove();
    engineMode = Quit;
    return;
  }
  if (!ToolCommand(word)) std::printf("Error (unknown command): %s\n", word);
}

}   // namespace

void AnswerPendingPings() {
  std::fputs(pendingPongs.c_str(), stdout);
  pendingPongs.clear();
}

namespace {

// Mates in the protocol's form: 100000 + moves to mate, -100000 - moves
// when mated (-100000 itself: mated on the board).
int ShownScore(const RootLine& line) {
  const int mate = MateDistance(line.score);
  if (mate > 0) return 100000 + mate;
  if (mate < 0) return -100000 + mate;
  return line.score <= -MateThreshold ? -100000 : line.score;
}

// One thinking line: depth, score, centiseconds, nodes and the moves, each
// after one blank; the line ends with the last move.
void PrintThinkingLine(int depth, long long centiseconds, const RootLine& line) {
  std::string text = std::to_string(depth) + " " + std::to_string(ShownScore(line)) + " " +
                     std::to_string(centiseconds) + " " + std::to_string(earlierPassNodes + SearchedNodes());
  char move[8];
  for (int i = 0; i < line.length; ++i) {
    MoveToText(move, line.moves[i]);
    text += " ";
    text += move;
  }
  std::printf("%s\n", text.c_str());
}

}   // namespace

void XboardThinkingLine(int depth, int score, const char*) {
  if (!postThinking || engineMode == Pondering) return;
  const long long centiseconds = (NowMs() - searchStartMs) / 10;
  if (rootLineCount > 0 && rootLines[0].length > 0 && rootLines[0].moves[0] == bestMove) {
    // Several lines: the move played comes last, as the line a GUI keeps
    // for the move.
    for (int k = std::min(rootLineCount, multiPvOption); k-- > 0;)
      PrintThinkingLine(depth, centiseconds, rootLines[k]);
    return;
  }
  RootLine line;
  WalkRootLine(bestMove, bestMove == MateCode ? -MateScore : score, BoundExact, line);
  PrintThinkingLine(depth, centiseconds, line);
}

void CommandLoop() {
  ponderEnabled = true;
  SetChess960(false);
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
