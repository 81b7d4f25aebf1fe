// The xboard front end: one word at a time, echoed to the log, dispatched in
// a fixed order (protocol commands, a bare move, the tool commands), and the
// commands it takes while a search runs.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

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

void SetPosition(const char* fen) {
  SetupGame(fen);
  engineMode = Playing;
}

// About 300 years: a larger clock (or a negative one) would overflow the
// budget arithmetic.
constexpr long long MaxClockCs = 1000000000000LL;

void TimeCommand() {
  ownClockCs = std::clamp(ReadNumber(), 0LL, MaxClockCs);
  clockPending = true;
  char skipped[WordSize];
  ReadArgument(skipped);
  ReadNumber();
}

void LevelCommand() {
  long long moves = ReadNumber();
  char base[WordSize];
  ReadArgument(base);
  long long increment = ReadNumber();
  // A negative or absurd move count would make the time division meaningless.
  movesPerControl = moves > 0 && moves < 100000 ? int(moves) : 0;
  incrementMs = increment >= 1 && increment < 1000000 ? increment * 1000 : 0;
  secondsPerMove = 0;
}

// ---------------------------------------------------------------- newer commands

bool analysing = false;
std::string pendingPongs;

void Pong(const char* number) { std::printf("pong %s\n", number); }

// Words taken silently: the first with whatever follows them on their line,
// the others alone. Neither ends a search.
constexpr const char* SilentWithArguments[] = {"name", "rating", "otim", "accepted", "rejected"};
constexpr const char* SilentAlone[] = {"computer", "random", "draw", "hint", "bk", ".", "post", "nopost"};

template <size_t N>
bool IsOneOf(const char* word, const char* const (&words)[N]) {
  return std::any_of(std::begin(words), std::end(words), [&](const char* w) { return Exact(word, w); });
}

void SkipLine() {
  char rest[WordSize];
  ReadRestOfLine(rest, WordSize - 2);
}

void MemoryCommand() {
  const long long mb = ReadNumber();
  const uint64_t bytes = SetTableSize(int(std::clamp(mb, 1LL, 65536LL)));
  engineLog << "-Z: table of " << bytes << " bytes" << std::endl;
}

void TakeBackCommand(int plies) {
  if (!NeedPosition(plies == 1 ? "undo" : "remove")) return;
  if (!TakeBackPlies(plies)) std::printf("Error (no moves to take back): %s\n", plies == 1 ? "undo" : "remove");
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
  if (text.substr(0, equals) != "BookFile") return;
  std::string message;
  const bool ok = UsePolyglotBook(equals == std::string::npos ? "" : text.c_str() + equals + 1, message);
  engineLog << "-Z: BookFile: " << message << std::endl;
  if (!ok) std::printf("tellusererror %s\n", message.c_str());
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
    xboardDepthLimit = int(std::clamp(ReadNumber(), 2LL, 128LL));
  } else if (Exact(word, "st")) {
    secondsPerMove = int(std::clamp(ReadNumber(), 0LL, 86400LL));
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
  } else if (!IsOneOf(word, SilentAlone)) {
    return false;
  }
  return true;
}

// Searches the game position without a clock until a command arrives;
// thinking lines only, never a move.
void Analyse() {
  engineMode = Thinking;
  infiniteSearch = true;
  StartEngine(false, xboardDepthLimit);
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
  if (!SetupGame(line)) engineLog << "-Z: tellusererror Illegal position" << std::endl;
}

// Hands the move to a side. An en-passant target belongs to the other side
// and goes; a side whose opponent would stand in check is refused, since a
// king could then be captured.
void SetSide(int side) {
  TakeBackPonderMove();
  if (side == sideToMove || !positionReady) {
    sideToMove = side;
    return;
  }
  if (SideInCheck(side ^ 1)) {
    engineLog << "-Z: side not changed: the side not to move would stand in check" << std::endl;
    return;
  }
  if (pos.epSquare) {
    pos.key ^= ZobristTable[0][pos.epSquare];
    pos.pawnKey ^= PawnKey(ZobristTable[0][pos.epSquare]);
    pos.epSquare = pos.gameEpSquare = 0;
    historyTop->key = pos.key;
  }
  sideToMove = side;
  RebaseGame();
}

void TestCommand() {
  TakeBackPonderMove();
  movesPerControl = 1;
  incrementMs = 0;
  secondsPerMove = 0;
  SetupGame(TestFen);
  engineMode = Playing;
  ponderEnabled = false;
  movesToGo = 1;
  clockPending = false;
  // The clock arithmetic on 999999999 centiseconds with one move to go:
  // about 104 days, in 64 bits.
  moveBudgetMs = (999999999LL - 100) * 9;
}

// A move from the interface, by mode; false when the word is not taken as one.
bool MoveCommand(const char* word, Move move) {
  if (engineMode != Pondering && engineMode != Playing && engineMode != Force) return false;
  if (!NeedPosition(word)) return true;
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
  if (engineMode != Force) {
    engineMode = Playing;
    Think();
  }
  return true;
}

void GoCommand(const char* word) {
  if (!NeedPosition(word)) return;
  TakeBackPonderMove();
  Think();
}

constexpr const char* ToolWords[] = {"pgn2pos",   "pgn2game", "pgnlist2game", "game2pgn", "game2pos",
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
    return SetPosition(StartFen);
  }
  if (Prefix(word, "result")) return SetPosition(StartFen);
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
  if (Prefix(word, "white")) return SetSide(White);
  if (Prefix(word, "black")) return SetSide(Black);
  ToolCommand(word);
}

}  // namespace

void AnswerPendingPings() {
  std::fputs(pendingPongs.c_str(), stdout);
  pendingPongs.clear();
}

void XboardThinkingLine(int depth, int score, const char* pv) {
  if (!postThinking || engineMode == Pondering) return;
  const int mate = MateDistance(score);
  const int shown = mate > 0 ? 100000 + mate : mate < 0 ? -100000 + mate : score;
  const long long centiseconds = (NowMs() - searchStartMs) / 10;
  const unsigned long long nodes = nodeCount + HelperNodeCount();   // every thread's
  std::printf("%d %d %lld %llu %s\n", depth, shown, centiseconds, nodes, pv);
}

void CommandLoop() {
  ponderEnabled = true;
  engineMode = Force;
  if (!EngineStartup()) return;
  searchInputHandler = SearchInput;
  iterationReporter = XboardThinkingLine;
  char word[WordSize];
  while (engineMode != Quit) {
    if (analysing && positionReady) Analyse();
    // End of input ends the engine as "quit" would.
    if (!ReadWord(word, WordSize)) {
      TakeBackPonderMove();
      break;
    }
    engineLog << "::cmd:: " << word << std::endl;
    Dispatch(word);
  }
}
