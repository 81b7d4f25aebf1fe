// Explorer: the statistics of a position and of every legal move from it,
// taken from the position databases and the books of the current folder.
// Plain functions over the one global position; the server (server.cpp)
// serializes the calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "board/board.h"
#include "explore/analyst.h"

// Limits of one query: no FEN is longer, and a game of 400 plies is long.
constexpr size_t MaxQueryFenLength = 128;
constexpr int MaxQueryMoves = 400;
constexpr size_t MaxQueryMovesLength = MaxQueryMoves * 6;

// The engine asks its book while fewer plies than this were played since the set-up.
constexpr int BookPlyLimit = 63;

struct GameCounts {
  uint32_t white = 0, draws = 0, black = 0;
};

struct MoveRow {
  Move move = 0;
  std::string uci, san;
  bool found = false;   // the position after the move is in the database
  GameCounts counts;
  bool book = false;        // the engine's own book would play it
  bool hasWeight = false;   // the Polyglot book lists the move
  uint16_t weight = 0;
};

struct PositionReport {
  std::string fen;
  std::string line;   // the moves played, "1. e4 e5 2. Nf3"
  bool whiteToMove = true;
  bool found = false;   // the position itself is in the database
  GameCounts total;
  std::vector<MoveRow> moves;   // every legal move, most games first
};

// What the explorer found in the folder.
struct ExploreSources {
  bool database = false;   // white.db or black.db holds records
  bool book = false;       // the engine's book opened
  bool polyglot = false;   // a Polyglot book was given and opened
};

// Opens white.db, black.db and the engine's book in the current folder, and
// the Polyglot book when polyglotPath is not empty. Missing files mean no
// data; a file that exists but cannot be used is an error (false, message).
// `report` gets one line per source saying what was found.
bool OpenExploreSources(const std::string& polyglotPath, std::string& report, std::string& message);
void CloseExploreSources();
const ExploreSources& ExploreSourcesOpen();

// The position given by a FEN (empty: the start position) and the
// comma-separated coordinate moves played from it, with its statistics.
// False with a message for a FEN or a move list that does not parse, or one
// over the limits. Changes the global position.
bool ExplorePosition(const std::string& fen, const std::string& moves, PositionReport& report,
                     std::string& error);

std::string ReportJson(const PositionReport& report);
std::string ErrorJson(const std::string& message);

// "/api/position": the query's fen and moves parameters (each at most once)
// to the HTTP status (200 or 400) and the JSON body.
using QueryParams = std::multimap<std::string, std::string>;
int AnswerPositionQuery(const QueryParams& params, std::string& body);

// One line of an analysis of the position `fen` (a full FEN) as the
// stream's JSON: depth, multipv, score ({"cp"} or {"mate"}, the mover's
// view), pv in coordinates and san. Changes the global position.
std::string AnalysisJson(const std::string& fen, const AnalysisLine& line);

// "/api/analysis": checks fen, moves and multipv (1 to MaxAnalysisLines,
// default 3) as the position query does; false with the 400 body, else the
// full FEN of the position and the number of lines.
bool ReadAnalysisQuery(const QueryParams& params, std::string& fen, int& lines, std::string& body);

// Mover's score of a set of games (White's when `white`), or -1 without games.
double MoverScore(const GameCounts& counts, bool white);
