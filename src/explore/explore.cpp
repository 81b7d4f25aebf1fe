// Explorer queries: a position from a FEN and a move list, and for every
// legal move the database counts of the position it leads to and the book's
// verdict on it.
#include "explore/explore.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "book/book.h"
#include "book/polyglot.h"
#include "notation/notation.h"

namespace {

PositionDbPair explorePair;
ExploreSources sources;
// Set as soon as OpenDbPair succeeds, so that a failure later in OpenExploreSources still closes
// the pair through CloseExploreSources.
bool pairOpen = false;

// Summed in 64 bits, because three 32-bit counts together can exceed what one uint32_t holds.
uint64_t Games(const GameCounts& c) { return uint64_t(c.white) + c.draws + c.black; }

// The database record of the current position, as "dbshow" finds it.
bool LookUp(GameCounts& counts) {
  // Keyed by the side to move and the position key. A null record means the position is absent,
  // which callers report as null counts rather than as zero games.
  const DbRecord* rec = FindRecordBinary(explorePair, sideToMove, pos.key);
  if (!rec) return false;
  counts.white = rec->whiteWins;
  counts.draws = rec->draws;
  counts.black = rec->blackWins;
  return true;
}

// The FEN fields after the en-passant square: an optional half-move clock
// and move number, nothing else.
bool ReadFenCounters(const char* rest, int& halfMoves) {
  const char* p = rest;
  if (*p == '-') ++p;   // the reader stops on an en-passant dash
  // These defaults hold when the fields are absent, so "- " alone gives a clock of 0. Each number
  // stops growing past 100000, so a long run of digits is consumed without overflow. Example: "- 3
  // 20" gives halfMoves 3 and true; "- 3 20 x" gives false.
  long numbers[2] = {0, 1};
  for (long& n : numbers) {
    while (*p == ' ') ++p;
    if (!std::isdigit(uint8_t(*p))) break;
    n = 0;
    for (; std::isdigit(uint8_t(*p)); ++p)
      if (n < 100000) n = n * 10 + (*p - '0');
  }
  while (*p == ' ') ++p;
  halfMoves = int(numbers[0]);
  // True only when nothing but spaces follows the two numbers. The move number is consumed here so
  // that this check can pass.
  return *p == 0;
}

bool SetUpStart(const std::string& fen, FenTail& tail, int& halfMoves, std::string& error) {
  // The length cap is checked first, so an oversized FEN never reaches the parser.
  if (fen.size() > MaxQueryFenLength) {
    error = "FEN longer than " + std::to_string(MaxQueryFenLength) + " characters";
    return false;
  }
  // An embedded NUL would make c_str() cut the text short and hide whatever follows it. An empty
  // FEN means the start position.
  if (fen.find('\0') != std::string::npos || !SetupFen(fen.empty() ? StartFen : fen.c_str(), &tail, true)) {
    error = "not a FEN of a legal position: " + fen;
    return false;
  }
  // Text after the counters is refused rather than silently ignored.
  if (!ReadFenCounters(tail.rest, halfMoves)) {
    error = "unexpected text after the FEN fields: " + fen;
    return false;
  }
  return true;
}

// The legal move whose coordinate text is `text`, or 0.
Move FindLegalMove(const std::string& text) {
  // An exact match on the coordinate text, so callers lowercase the text first. A return of 0
  // means no legal move matched.
  Move legal[MaxMoves];
  int n = GenerateLegalMoves(legal);
  for (int i = 0; i < n; ++i) {
    char buffer[8];
    MoveToText(buffer, legal[i]);
    if (text == buffer) return legal[i];
  }
  return 0;
}

void AppendToLine(std::string& line, int ply, int firstMove, bool blackStarts, const char* san) {
  // Half-moves are counted from a White move, so with Black to start ply 0 is index 1. Example:
  // with firstMove 10 and Black to start, ply 0 gives "10... e5" and ply 1 gives index 2 and "11.
  // Nf3". With White to start, ply 0 gives "10. e4".
  const int index = ply + (blackStarts ? 1 : 0);
  const int number = firstMove + index / 2;
  if (!line.empty()) line += ' ';
  if (index % 2 == 0) line += std::to_string(number) + ". ";
  else if (ply == 0) line += std::to_string(number) + "... ";
  line += san;
}

std::vector<std::string> SplitMoves(const std::string& moves) {
  std::vector<std::string> texts;
  // An empty list means no moves. Otherwise every comma splits, so "e2e4,,e7e5" or a trailing
  // comma yields an empty text, which PlayMoves rejects as not legal.
  if (moves.empty()) return texts;
  for (size_t start = 0;;) {
    size_t comma = moves.find(',', start);
    texts.push_back(moves.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) return texts;
    start = comma + 1;
  }
}

// Plays the comma-separated moves; false with a message at the first bad one.
bool PlayMoves(const std::string& moves, int firstMove, std::string& line, int& plies, std::string& error) {
  plies = 0;
  // Both limits are checked before any move is generated, which bounds the work one request can
  // cause.
  if (moves.size() > MaxQueryMovesLength) {
    error = "move list longer than " + std::to_string(MaxQueryMovesLength) + " characters";
    return false;
  }
  std::vector<std::string> texts = SplitMoves(moves);
  if (texts.size() > size_t(MaxQueryMoves)) {
    error = "more than " + std::to_string(MaxQueryMoves) + " moves";
    return false;
  }
  const bool blackStarts = sideToMove == Black;
  for (std::string& text : texts) {
    // Lowercased so that "E2E4" or "e7e8Q" matches the generator's text. Anything over five
    // characters cannot be a move, so generation is skipped for it.
    for (char& c : text) c = char(std::tolower(uint8_t(c)));
    Move move = text.size() <= 5 ? FindLegalMove(text) : 0;
    if (!move) {
      error =
          "move " + std::to_string(plies + 1) + " is not a legal move in coordinate notation: '" + text + "'";
      return false;
    }
    char san[16];
    // The SAN must be written before MakeMove, while the mover's position is still current. The
    // undo data is dropped, which leaves the global position after the last move; ExplorePosition
    // relies on this.
    MoveToSan(san, move);
    AppendToLine(line, plies, firstMove, blackStarts, san);
    UndoInfo undo;
    FillUndo(undo);
    MakeMove(move, undo);
    ++plies;
  }
  return true;
}

std::string FullFen(int halfMoves, int moveNumber) {
  char fen[96];
  // The counters computed by the caller are appended to what WriteFen writes.
  WriteFen(fen);
  return std::string(fen) + ' ' + std::to_string(halfMoves) + ' ' + std::to_string(moveNumber);
}

// The Polyglot weights of the current position's moves, by move.
struct Weights {
  // Parallel arrays: weights[i] belongs to moves[i].
  Move moves[MaxMoves];
  uint16_t weights[MaxMoves];
  int count = 0;
};

void FillWeights(Weights& w) {
  // Without a Polyglot book the list is empty, so no row gets a weight.
  w.count = sources.polyglot ? PolyglotBookMoves(w.moves, w.weights, MaxMoves) : 0;
}

MoveRow RowOf(Move move, bool bookAllowed, const Weights& weights) {
  MoveRow row;
  // If the book lists a move twice, the last weight wins.
  for (int i = 0; i < weights.count; ++i)
    if (weights.moves[i] == move) {
      row.hasWeight = true;
      row.weight = weights.weights[i];
    }
  row.move = move;
  char text[8], san[16];
  MoveToText(text, move);
  MoveToSan(san, move);
  row.uci = text;
  row.san = san;
  UndoInfo undo;
  FillUndo(undo);
  // The row describes the position after the move: its database record, and whether the engine's
  // book holds it with the opponent to move. The move is then unmade, so the next row starts from
  // the same position.
  MakeMove(move, undo);
  row.found = sources.database && LookUp(row.counts);
  row.book = bookAllowed && BookContains(sideToMove, pos.key);
  UnmakeMove(move, undo);
  return row;
}

bool MoreGames(const MoveRow& a, const MoveRow& b) {
  uint64_t ga = Games(a.counts), gb = Games(b.counts);
  // Most games come first. Equal counts fall back to the SAN text in byte order, so the order does
  // not depend on move generation.
  if (ga != gb) return ga > gb;
  return a.san < b.san;
}

using Json = nlohmann::ordered_json;   // fields in the order of the documented answer

// Null rather than 0 when the position after the move has no record, so clients can tell unknown
// apart from zero games.
Json CountOrNull(bool found, uint32_t n) { return found ? Json(n) : Json(nullptr); }

Json CountsJson(const GameCounts& c) { return {{"white", c.white}, {"draws", c.draws}, {"black", c.black}}; }

Json ScoreJson(bool found, const GameCounts& c, bool white) {
  // The score is for the side to move in the explored position. Example: 6 White wins, 2 draws and
  // 2 Black wins with White to move give (6 + 1) / 10 = 0.7. No games give -1, which becomes null.
  double score = found ? MoverScore(c, white) : -1;
  return score < 0 ? Json(nullptr) : Json(score);
}

}   // namespace

bool OpenExploreSources(const std::string& polyglotPath, std::string& report, std::string& message) {
  // Closing first lets a repeated call start from nothing.
  CloseExploreSources();
  // Indexed by the Black and White constants, as the loop and the OpenDbPair call below use them,
  // so the order must follow their values.
  static constexpr const char* DbNames[2] = {"black.db", "white.db"};
  for (const char* name : DbNames) {
    struct stat st;
    // A missing file fails stat and is accepted as no data. Only something present but not a
    // regular file, such as a directory, is an error.
    if (stat(name, &st) == 0 && !S_ISREG(st.st_mode)) {
      message = std::string(name) + ": not a regular file";
      return false;
    }
  }
  if (!OpenDbPair(explorePair, DbNames[White], DbNames[Black])) {
    message = explorePair.message;
    // The trailing newline of the pair's message is dropped, so callers can word the line
    // themselves.
    if (!message.empty() && message.back() == '\n') message.pop_back();
    return false;
  }
  pairOpen = true;
  for (int side = Black; side <= White; ++side)
    if (const char* problem = PositionDbProblem(explorePair.db[side], side)) {
      message = std::string(DbNames[side]) + ": not a position database of this engine: " + problem;
      CloseExploreSources();
      return false;
    }
  const uint64_t white = explorePair.db[White].count, black = explorePair.db[Black].count;
  // The database counts as present when either file holds at least one record.
  sources.database = white + black > 0;
  report = "database: " + std::to_string(white) + " positions in white.db, " + std::to_string(black) +
           " in black.db\n";
  // The engine plays without a book it cannot open; the explorer says why.
  sources.book = OpenBook();
  report += sources.book ? "book: bookwtm and bookbtm\n" : std::string("book: none (") + BookMessage();
  // A trailing newline of BookMessage is removed, so the closing parenthesis stays on the same
  // line.
  if (!sources.book && report.back() == '\n') report.pop_back();
  if (!sources.book) report += ")\n";
  // Without a path, the Polyglot source stays off and the call succeeds.
  if (polyglotPath.empty()) return true;
  std::string said;
  sources.polyglot = UsePolyglotBook(polyglotPath.c_str(), said);
  // The reader words its report for the engine's BookFile option.
  if (said.rfind("BookFile: ", 0) == 0) said.erase(0, 10);
  const std::string playing = "; playing without a book";
  // The trailing clause of the reader's report is dropped, because here a Polyglot book that fails
  // is an error, not a fallback.
  if (said.size() > playing.size() &&
      said.compare(said.size() - playing.size(), playing.size(), playing) == 0)
    said.resize(said.size() - playing.size());
  // This failure returns false while the database and the engine book stay open, and report still
  // holds their lines.
  if (!sources.polyglot) {
    message = "cannot use the Polyglot book: " + said;
    return false;
  }
  report += "polyglot: " + said + "\n";
  return true;
}

void CloseExploreSources() {
  if (pairOpen) CloseDbPair(explorePair);
  pairOpen = false;
  CloseBook();
  // A null path makes the reader drop its Polyglot book. This is done only when one was in use.
  if (sources.polyglot) {
    std::string said;
    UsePolyglotBook(nullptr, said);
  }
  sources = ExploreSources{};
}

const ExploreSources& ExploreSourcesOpen() { return sources; }

double MoverScore(const GameCounts& counts, bool white) {
  const uint64_t games = Games(counts);
  // -1 marks no games, since 0 is a real score. Each draw counts half.
  if (games == 0) return -1;
  return (double(white ? counts.white : counts.black) + counts.draws * 0.5) / double(games);
}

bool ExplorePosition(const std::string& fen, const std::string& moves, PositionReport& report,
                     std::string& error) {
  // The report is reset first, so a failed call never leaves a stale one behind.
  report = PositionReport{};
  FenTail tail;
  int halfMoves = 0, plies = 0;
  if (!SetUpStart(fen, tail, halfMoves, error)) return false;
  // Read before PlayMoves, which changes the side to move.
  const bool blackStarts = sideToMove == Black;
  if (!PlayMoves(moves, tail.fullMove, report.line, plies, error)) return false;

  // The clock counts on from the FEN's until a capture or pawn move resets it.
  const int clock = historyTop->fifty == plies ? halfMoves + plies : historyTop->fifty;
  // If the counter equals the number of plies played, nothing has reset it, so the FEN's clock
  // carries on: 5 plus 3 quiet plies gives 8. After a capture or pawn move, the counter alone is
  // used. The move number grows once per pair: move 10 with Black to start and 1 ply played gives
  // 11.
  report.fen = FullFen(clock, tail.fullMove + (plies + (blackStarts ? 1 : 0)) / 2);
  report.whiteToMove = sideToMove == White;
  // Looked up after the moves, so total belongs to the final position.
  report.found = sources.database && LookUp(report.total);

  Move legal[MaxMoves];
  const int n = GenerateLegalMoves(legal);
  // The plies are counted from the FEN's position, the way the engine limits its book. The book
  // test in RowOf then applies to the position after each move.
  const bool bookAllowed = sources.book && plies < BookPlyLimit;
  Weights weights;
  FillWeights(weights);
  for (int i = 0; i < n; ++i) report.moves.push_back(RowOf(legal[i], bookAllowed, weights));
  std::stable_sort(report.moves.begin(), report.moves.end(), MoreGames);
  return true;
}

std::string ReportJson(const PositionReport& report) {
  Json moves = Json::array();
  for (const MoveRow& row : report.moves) {
    moves.push_back({{"uci", row.uci},
                     {"san", row.san},
                     {"white", CountOrNull(row.found, row.counts.white)},
                     {"draws", CountOrNull(row.found, row.counts.draws)},
                     {"black", CountOrNull(row.found, row.counts.black)},
                     {"score", ScoreJson(row.found, row.counts, report.whiteToMove)},
                     {"book", row.book},
                     {"weight", row.hasWeight ? Json(row.weight) : Json(nullptr)}});
  }
  Json answer = {
      {"fen", report.fen},
      {"total", report.found ? CountsJson(report.total) : Json(nullptr)},
      {"moves", std::move(moves)},
      {"line", report.line},
      {"sources", {{"database", sources.database}, {"book", sources.book}, {"polyglot", sources.polyglot}}}};
  return answer.dump();
}

// The replace handler turns invalid UTF-8 bytes into U+FFFD. Without it, dump() would throw on
// such a message.
std::string ErrorJson(const std::string& message) {
  // Messages quote the request, which need not be UTF-8.
  return Json{{"error", message}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

int AnswerPositionQuery(const QueryParams& params, std::string& body) {
  // A repeated parameter is refused rather than letting the multimap pick one of its values.
  for (const char* name : {"fen", "moves"})
    if (params.count(name) > 1) {
      body = ErrorJson(std::string("parameter given twice: ") + name);
      return 400;
    }
  auto fen = params.find("fen"), moves = params.find("moves");
  PositionReport report;
  std::string error;
  // A missing fen or moves parameter is passed as empty, which means the start position and no
  // moves.
  if (!ExplorePosition(fen == params.end() ? "" : fen->second, moves == params.end() ? "" : moves->second,
                       report, error)) {
    body = ErrorJson(error);
    return 400;
  }
  body = ReportJson(report);
  return 200;
}

std::string AnalysisJson(const std::string& fen, const AnalysisLine& line) {
  Json uci = Json::array(), san = Json::array();
  FenTail tail;
  // If the FEN does not set up, pv and san stay empty, but depth and score are still sent.
  if (SetupFen(fen.c_str(), &tail)) {
    // One UndoInfo per move is sized up front. The global position is left after the last legal
    // move of the line.
    std::vector<UndoInfo> undo(line.pv.size());
    for (size_t i = 0; i < line.pv.size(); ++i) {
      const Move move = line.pv[i].size() <= 5 ? FindLegalMove(line.pv[i]) : 0;
      if (!move) break;   // a line past a draw or a stale table entry: shown up to there
      char text[16];
      MoveToSan(text, move);
      uci.push_back(line.pv[i]);
      san.push_back(text);
      FillUndo(undo[i]);
      MakeMove(move, undo[i]);
    }
  }
  // The key names the kind of score, as in {"cp": 35} or {"mate": -2}.
  Json score = {{line.mate ? "mate" : "cp", line.score}};
  return Json{{"depth", line.depth}, {"multipv", line.multipv}, {"score", score}, {"pv", uci}, {"san", san}}
      .dump();
}

bool ReadAnalysisQuery(const QueryParams& params, std::string& fen, int& lines, std::string& body) {
  for (const char* name : {"fen", "moves", "multipv"})
    if (params.count(name) > 1) {
      body = ErrorJson(std::string("parameter given twice: ") + name);
      return false;
    }
  // The number of lines used when multipv is absent.
  lines = 3;
  if (auto mp = params.find("multipv"); mp != params.end()) {
    const std::string& text = mp->second;
    // At most two digits, so stoi can neither overflow nor throw. Any other text becomes 0 and is
    // refused. Example: "3" passes, "07" gives 7 and is refused, and "+3" and "" are refused.
    const bool digits =
        !text.empty() && text.size() <= 2 && text.find_first_not_of("0123456789") == std::string::npos;
    lines = digits ? std::stoi(text) : 0;
    if (lines < 1 || lines > MaxAnalysisLines) {
      body = ErrorJson("multipv must be a number from 1 to " + std::to_string(MaxAnalysisLines) + ": '" +
                       text + "'");
      return false;
    }
  }
  auto f = params.find("fen"), moves = params.find("moves");
  PositionReport report;
  std::string error;
  // The position query's checks are reused to validate fen and moves and to get the full FEN of
  // the final position. The rest of the report is discarded.
  if (!ExplorePosition(f == params.end() ? "" : f->second, moves == params.end() ? "" : moves->second, report,
                       error)) {
    body = ErrorJson(error);
    return false;
  }
  fen = report.fen;
  return true;
}
