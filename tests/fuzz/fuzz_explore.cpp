// The explorer's query parser: arbitrary "fen" and "moves" parameters (and
// any others) against a small database and book. Every answer is JSON with
// status 200 or 400; an accepted one lists exactly the legal moves of the FEN
// it reports, each once; the same query answers the same twice; the position
// stays consistent.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "book/book.h"
#include "explore/explore.h"
#include "fuzz_support.h"
#include "notation/notation.h"

namespace {

// Lines whose positions go into the database, and so into the book.
const char* const Lines[] = {"e2e4,e7e5,g1f3,b8c6,f1b5,a7a6", "e2e4,c7c5,g1f3,d7d6,d2d4,c5d4",
                             "d2d4,d7d5,c2c4,e7e6,b1c3,g8f6", "g1f3,d7d5,g2g3,c7c5,f1g2,b8c6"};

// Replays one comma-separated line from the start position, matching each move's text against the
// text of every legal move and making the one that matches. After each move it builds a record
// from the key, the FEN, "W" and the ply number, and parses it the way a position file line is
// parsed.
void AddLine(const std::string& line, int n, std::vector<DbRecord> records[2]) {
  ReadFen(StartFen);
  std::string error;
  size_t start = 0;
  for (int ply = 1; start < line.size(); ++ply) {
    size_t comma = line.find(',', start);
    // When no comma is left, npos as the length takes the rest of the string. For "e2e4,e7e5" this
    // gives "e2e4" with start at 5, then "e7e5" with start at the size, which ends the loop.
    std::string text = line.substr(start, comma == std::string::npos ? comma : comma - start);
    start = comma == std::string::npos ? line.size() : comma + 1;
    Move legal[256];
    int count = GenerateLegalMoves(legal);
    for (int i = 0; i < count; ++i) {
      char buffer[8];
      MoveToText(buffer, legal[i]);
      if (text != buffer) continue;
      UndoInfo undo;
      FillUndo(undo);
      MakeMove(legal[i], undo);
      // The record as a position file line gives it: key, board and flags.
      char fen[128], record[256];
      WriteFen(fen);
      std::snprintf(record, sizeof record, "%016llx\t%s\tW\t%d", (unsigned long long)pos.key, fen, ply);
      DbRecord r{};
      FUZZ_CHECK(ParsePositionLine(record, std::strlen(record), r) == LineParsed, "fixture record parsed");
      // The result counts depend only on the line's index. n=0 gives 1/0/0, n=1 gives 2/1/1 and
      // n=3 gives 1/1/3, so the lines' records differ.
      r.whiteWins = uint32_t(n % 3 + 1);
      r.draws = uint32_t(n % 2);
      r.blackWins = uint32_t(n % 4);
      // The record is filed under the side to move after the move. The position after 1. e4
      // therefore goes into Black's list.
      records[sideToMove].push_back(r);
    }
  }
}

// Sorts by key and writes only the first of any run of equal keys. A position reached by several
// lines, such as the one after 1. e4, is stored once. std::sort does not keep order among equal
// keys, so which line's counts survive is not fixed.
void WriteDatabase(const char* name, std::vector<DbRecord>& records) {
  std::sort(records.begin(), records.end(),
            [](const DbRecord& a, const DbRecord& b) { return a.key < b.key; });
  std::string bytes;
  for (size_t i = 0; i < records.size(); ++i) {
    if (i && records[i].key == records[i - 1].key) continue;
    uint8_t r[DbRecordSize];
    EncodeDbRecord(records[i], r);
    bytes.append(reinterpret_cast<const char*>(r), DbRecordSize);
  }
  WriteFileBytes(name, bytes.data(), bytes.size());
}

// The order matters: both databases are written, opened as a pair, turned into books and closed.
// Only then are the explore sources opened over the files built here.
void BuildBook() {
  std::vector<DbRecord> records[2];
  int n = 0;
  for (const char* line : Lines) AddLine(line, n++, records);
  WriteDatabase("white.db", records[White]);
  WriteDatabase("black.db", records[Black]);
  PositionDbPair pair;
  char message[MessageSize];
  FUZZ_CHECK(OpenDbPair(pair, "white.db", "black.db"), "fixture databases open");
  FUZZ_CHECK(CreateBooks(pair, message), "fixture book built");
  CloseDbPair(pair);
  std::string report, error;
  FUZZ_CHECK(OpenExploreSources("", report, error), "fixture sources open");
}

// "a=b&c=d" into parameters, without decoding: the values hold any bytes.
QueryParams SplitQuery(const std::string& query) {
  QueryParams params;
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    if (amp == std::string::npos) amp = query.size();
    std::string pair = query.substr(start, amp - start);
    size_t eq = pair.find('=');
    params.emplace(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
    start = amp + 1;
  }
  return params;
}

// Loads the reported FEN into the engine and generates its legal moves. The listed "uci" texts
// must then match those moves exactly as a set, with none listed twice.
void CheckAccepted(const nlohmann::json& answer) {
  FUZZ_CHECK(answer.contains("fen") && answer["fen"].is_string(), "an answer has its FEN");
  const std::string fen = answer["fen"];
  FUZZ_CHECK(SetupFen(fen.c_str(), nullptr), "the reported FEN reads back");
  Move legal[256];
  const int n = GenerateLegalMoves(legal);
  std::set<std::string> expected;
  for (int i = 0; i < n; ++i) {
    char text[8];
    MoveToText(text, legal[i]);
    expected.insert(text);
  }
  std::set<std::string> listed;
  for (const auto& m : answer["moves"]) {
    FUZZ_CHECK(listed.insert(m["uci"].get<std::string>()).second, "a move listed twice");
    // Each move carries its white, draws and black counts either all at once or not at all.
    const bool counted = !m["white"].is_null();
    FUZZ_CHECK(counted == !m["draws"].is_null() && counted == !m["black"].is_null(), "counts all or none");
  }
  FUZZ_CHECK(listed == expected, "the listed moves are the legal moves of the FEN");
}

}   // namespace

// The scratch directory is entered before BuildBook, which writes its fixture files into the
// current directory.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  QuietOutput();
  InitEngineOnce();
  EnterScratchDir(argc, argv);
  BuildBook();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Returning -1 tells libFuzzer to keep an input longer than 3000 bytes out of the corpus.
  if (size > 3000) return -1;
  const QueryParams params = SplitQuery(std::string(reinterpret_cast<const char*>(data), size));
  std::string body, again;
  const int status = AnswerPositionQuery(params, body);
  FUZZ_CHECK(status == 200 || status == 400, "status 200 or 400");
  CheckPositionConsistent();
  FUZZ_CHECK(nlohmann::json::accept(body), "the body is JSON");
  const nlohmann::json answer = nlohmann::json::parse(body);
  if (status == 400) FUZZ_CHECK(answer["error"].is_string(), "a refusal says why");
  else CheckAccepted(answer);
  // The second answer must match the first byte for byte. This holds even though CheckAccepted has
  // since set up another position in the engine.
  FUZZ_CHECK(AnswerPositionQuery(params, again) == status && again == body,
             "the same query, the same answer");
  return 0;
}
