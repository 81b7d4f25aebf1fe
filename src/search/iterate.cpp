// Iterative deepening with aspiration windows, time control between
// iterations, thinking output, the search log and the principal variation.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "search/search.h"
#include "system/system.h"

namespace {

constexpr int Window = 30;
constexpr int MaxPvMoves = 12;
constexpr int MateIterationsToStop = 4;

char* Append(char* out, const char* text) {
  const size_t n = std::strlen(text);
  std::memcpy(out, text, n + 1);
  return out + n;
}

const char* GameEndText(Move code) {
  switch (code) {
    case StalemateCode: return "1/2 - 1/2 (stalemate)";
    case MateCode: return "# ";
    case RepetitionCode: return "1/2 - 1/2 (repetition)";
    case NullMoveCode: return "NULL";
    default: return nullptr;
  }
}

void LogLine(const char* text) { engineLog << text << std::endl; }

// Window and first depth from the table's entry for the root.
void StartFromTable(int& alpha, int& beta) {
  const TTEntry* e = ProbeTT();
  if (!e) {
    LogLine("---------- brak hm na poczatku!!!");
    return;
  }
  bestMove = EntryMove(e);
  bestScore = EntryScore(e);
  const int score = bestScore;
  if (EntryDepth(e) >= 2) {
    switch (EntryBound(e)) {
      case BoundExact:
        alpha = score - Window;
        beta = score + Window;
        iterationDepth = EntryDepth(e);
        break;
      case BoundLower:
        if (score > -MateScore) alpha = score;
        break;
      default:
        if (score < MateScore) beta = score;
        break;
    }
  }
  if (RepetitionAfter(bestMove) > 0) {
    iterationDepth = 2;
    LogLine("---------- repetition after hash!!!");
  }
  if (alpha > MateThreshold) {
    beta = MateScore;
    iterationDepth = 2;
    engineLog << "---------- mate score from hash!!! m:" << unsigned(bestMove) << std::endl;
    if (alpha >= beta) engineLog << "------------------------- WARNING: " << alpha << std::endl;
  }
}

// Shows the line being searched again after a fail high or low.
void ReportBound(int s, int bound) {
  if (!boundReporter) return;
  RootLine line;
  WalkRootLine(MoveStack[rootLineIndex].move, s, bound, line);
  boundReporter(iterationDepth, rootLineIndex, line);
}

// Re-searches after the score fell outside the window; extra is the time
// added for a fail low while many moves remain.
int Research(int s, int alpha, int beta, int64_t& extra) {
  if (s >= beta && s > alpha) {
    ReportBound(s, BoundLower);
    aspirationState = 1;
    const int again = RootSearch(s - 1, MateScore - 1);
    if ((again <= s - 1 || again >= MateScore - 1) && !stopRequested)
      s = RootSearch(-MateScore, MateScore - 1);
    else s = again;
  } else if (s <= alpha) {
    ReportBound(s, BoundUpper);
    aspirationState = -1;
    if (movesToGo > 4) {
      const int64_t extended = std::max(moveBudgetMs, std::min(3 * moveBudgetMs, budgetCeilingMs));
      extra = extended - moveBudgetMs;
      moveBudgetMs = extended;
    }
    const int again = RootSearch(-MateScore, s + 1);
    if ((again <= -MateScore || again >= s + 1) && !stopRequested) s = RootSearch(-MateScore, MateScore - 1);
    else s = again;
  }
  aspirationState = 0;
  return s;
}

void GiveBackTime(int64_t& extra) {
  if (extra > 0) moveBudgetMs -= extra;
  extra = 0;
}

void ReportIteration(int s) {
  char pv[128];
  if (engineMode == Pondering) LogLine("-PONDER:");
  PvText(pv, iterationDepth < MaxPvMoves ? iterationDepth : MaxPvMoves);
  engineLog << "-E: " << iterationDepth << ":\t" << s << "\t" << pv << std::endl;
  if (iterationReporter) iterationReporter(iterationDepth, s, pv);
}

bool IsMateScore(int s) { return s <= iterationDepth - MateScore || s >= MateScore - iterationDepth; }

// When no iteration finished, the table's move (or none) is all there is:
// make sure the caller gets a legal move, or the game-end code.
void EnsurePlayableBestMove() {
  if (bestMove == MateCode || bestMove == StalemateCode) return;
  if (IsLegalMove(bestMove) && RootMoveAllowed(bestMove)) return;
  MoveEntry list[MaxMoves];
  CheckInfo info;
  ComputeCheckInfo(info);
  MoveEntry* end = GenerateMoves(list, info);
  for (MoveEntry* p = list; p < end; ++p)
    if (IsLegalMove(p->move) && RootMoveAllowed(p->move)) {
      bestMove = p->move;
      return;
    }
  bestMove = info.checkers ? MateCode : StalemateCode;
  bestScore = info.checkers ? -MateScore : 0;
}

// Lines 2 .. lines of an iteration whose first line is done, each searched
// without the moves in front of it, in a window around its last score.
// Returns the lines that finished: fewer when the search was stopped.
int SearchMoreLines(int lines, int previousLines) {
  for (int k = 1; k < lines; ++k) {
    rootLineIndex = k;
    int alpha = -MateScore, beta = MateScore;
    if (k < previousLines) {
      alpha = std::max(rootLines[k].score - Window, -MateScore);
      beta = std::min(rootLines[k].score + Window, int(MateScore));
    }
    int64_t extra = 0;
    int s = RootSearch(alpha, beta);
    if (!stopRequested) s = Research(s, alpha, beta, extra);
    GiveBackTime(extra);
    if (stopRequested) return k;
    WalkRootLine(MoveStack[k].move, s, BoundExact, rootLines[k]);
  }
  return lines;
}

// A mate the search was asked for is proven.
bool MateLimitReached(int s) {
  if (mateLimit <= 0) return false;
  const int mate = MateDistance(s);
  return mate > 0 && mate <= mateLimit;
}

}   // namespace

bool ClockExpired() { return searchStartMs + moveBudgetMs - NowMs() <= 0; }

namespace {

// Neither the clock nor the node limit cuts the first iteration: a search
// always ends with a move it chose and a score to show.
bool LimitReached() {
  if (iterationDepth <= 2) return false;
  const bool onTheClock = engineMode != Pondering && !infiniteSearch;
  // The node limit counts every thread's moves, as the node count shown does.
  // A helper's last depth ends the search only when its one line is the
  // answer: the main thread alone searches several lines.
  const bool oneLine = std::min(multiPvCount, rootMovesTotal) <= 1;
  return (onTheClock && ClockExpired()) || (maxSearchNodes && SearchedNodes() >= maxSearchNodes) ||
         (oneLine && HelperReachedLastDepth());
}

// A node limit is polled for more often, so that the search ends near it.
uint32_t MainPollInterval() {
  if (!maxSearchNodes) return PollInterval;
  return uint32_t(std::clamp<uint64_t>(maxSearchNodes / 64, 64, PollInterval));
}

// The table's moves along the chosen line, so that the move expected in
// reply is the line's.
void PinLine(const RootLine& line) {
  SetEntryMove(line.moves[0]);
  if (line.length < 2) return;
  UndoInfo undo;
  FillUndo(undo);
  MakeMove(line.moves[0], undo);
  SetEntryMove(line.moves[1]);
  UnmakeMove(line.moves[0], undo);
}

// A helper that finished a deeper iteration than the main thread, or
// scored higher at the same depth, gives the answer: move, score and line.
// Returns whether it did.
bool TakeBestThread() {
  RootLine line;
  int depth = 0;
  if (!BestHelperLine(completedDepth, completedDepth ? bestScore : NoScore, depth, line)) return false;
  const Move m = line.moves[0];
  if (!IsLegalMove(m) || !RootMoveAllowed(m)) return false;
  bestMove = m;
  bestScore = int16_t(line.score);
  completedDepth = depth;
  rootLines[0] = line;
  rootLineCount = 1;
  PinLine(line);
  // Shown as the iteration it is, so that the last line shown is the one played.
  LogLine("-T: a helper's line");
  const int running = iterationDepth;
  iterationDepth = depth;
  ReportIteration(line.score);
  iterationDepth = running;
  return true;
}

bool InputStopsSearch() { return InputAvailable() && (!searchInputHandler || searchInputHandler()); }

}   // namespace

bool StopNow(bool pollInput) {
  if (IsHelperThread()) return HelperStops();
  if (maxSearchNodes) PublishMainNodes();
  if (!stopRequested) stopRequested = LimitReached() || (pollInput && InputStopsSearch());
  if (pollInput && !stopRequested) nextPoll += MainPollInterval();
  if (pollInput && pollReporter) pollReporter();
  return stopRequested;
}

char* PvText(char* buffer, int n) {
  *buffer = 0;
  if (n <= 0) return buffer;
  const TTEntry* e = ProbeTT();
  if (!e) return Append(buffer, "NOE ");
  const Move m = EntryMove(e);
  if (m != 0 && TypeOf(m) != NullType) {
    // A key collision could name a move that is not playable here.
    if (!IsLegalMove(m)) return buffer + std::sprintf(buffer, "ERROR: %x", unsigned(m));
    char text[16] = {};
    MoveToText(text, m);
    char* out = Append(buffer, text);
    out = Append(out, " ");
    UndoInfo undo;
    FillUndo(undo);
    MakeMove(m, undo);
    out = PvText(out, n - 1);
    UnmakeMove(m, undo);
    return out;
  }
  if (const char* text = GameEndText(m)) return Append(buffer, text);
  return buffer + std::sprintf(buffer, "ERROR: %x", unsigned(m));
}

int PrincipalVariation(Move* line, int capacity, bool& mated) {
  return LineFrom(bestMove, line, capacity, mated);
}

int LineFrom(Move first, Move* line, int capacity, bool& mated) {
  UndoInfo undo[MaxLineMoves];
  int n = 0;
  for (; n < capacity && n < MaxLineMoves; ++n) {
    // The root's move is the one the search chose: the table's entry for the
    // root may already hold the next iteration's first try.
    const TTEntry* e = n ? ProbeTT() : nullptr;
    const Move m = n ? (e ? EntryMove(e) : 0) : first;
    if (!m || TypeOf(m) == NullType || !IsLegalMove(m)) break;
    line[n] = m;
    FillUndo(undo[n]);
    MakeMove(m, undo[n]);
    // A line into a repetition or a rule draw goes no further.
    if (DrawTest(1)) {
      ++n;
      break;
    }
  }
  mated = SideToMoveMated();
  for (int i = n; i-- > 0;) UnmakeMove(line[i], undo[i]);
  return n;
}

int MateDistance(int score) {
  if (score > -MateThreshold && score < MateThreshold) return 0;
  // The score, not the line: a line walked out of the table may be grafted
  // from another search and end in a mate the defence need not walk into.
  if (score > 0) return std::max(1, (MateScore - score + 1) / 2);
  return -((MateScore + score) / 2);
}

void ResetSearchState(uint32_t pollInterval) {
  nodeCount = 0;
  movesMade = 0;
  selectiveDepth = 0;
  inCheckCount[Black] = inCheckCount[White] = 0;
  MoveStack[0].move = 0;
  nextPoll = pollInterval;
  plyRecords[0].listEnd = nullptr;
  aspirationState = 0;
}

void IterativeDeepening() {
  // A drawn root is searched too: the caller decides whether to claim.
  bestMove = 0;
  bestScore = -9999;
  ResetSearchState(MainPollInterval());

  int alpha = -MateScore, beta = MateScore;
  iterationDepth = 2;
  // The table's root entry speaks for the whole root with one line only.
  if (allowedRootCount == 0 && multiPvCount <= 1) StartFromTable(alpha, beta);
  const int lastDepth = maxSearchDepth < 127 ? maxSearchDepth : 127;
  // A deeper stored result still gets an iteration at the depth asked for,
  // which the table then answers at once.
  if (iterationDepth > lastDepth) iterationDepth = std::max(2, lastDepth);
  rootMovesTotal = AllowedLegalRootMoves();
  const int lines = std::clamp(std::min(multiPvCount, rootMovesTotal), 1, MaxMultiPv);
  rootLineCount = 0;
  rootLineIndex = 0;
  completedDepth = 0;
  char fen[128] = {};
  WriteFen(fen);
  engineLog << "-FEN:\t" << fen << std::endl;
  ComputeCheckInfo(plyRecords[0].info);

  const SearchHelpers helpers;   // from here to the end: the main thread alone decides
  bool completed = false;
  int mateIterations = 0;
  while (iterationDepth <= lastDepth) {
    int64_t extra = 0;
    rootLineIndex = 0;
    int s = RootSearch(alpha, beta);
    if (!stopRequested) s = Research(s, alpha, beta, extra);
    if (stopRequested) {
      GiveBackTime(extra);
      break;
    }
    // A finished iteration counts even when it used up the budget.
    bool outOfTime = LimitReached();
    bestMove = MoveStack[0].move;
    bestScore = MoveStack[0].score;
    completed = true;
    completedDepth = iterationDepth;
    GiveBackTime(extra);
    if (bestMove == StalemateCode) {
      LogLine("-----STALEMATED---");
      // Shown depth by depth as a mate is: an analysis goes on to the last.
      rootLineCount = 0;
      ReportIteration(s);
      if (!infiniteSearch) break;
      ++iterationDepth;
      continue;
    }
    const int previousLines = rootLineCount;
    WalkRootLine(bestMove, s, BoundExact, rootLines[0]);
    rootLineCount = 1;
    if (lines > 1) {
      // A line cut short leaves the finished ones to be shown.
      rootLineCount = outOfTime ? 1 : SearchMoreLines(lines, previousLines);
      rootLineIndex = 0;
      outOfTime = outOfTime || stopRequested || LimitReached();
      SortRootLines(rootLineCount);
      s = rootLines[0].score;
      if (rootLines[0].moves[0] != bestMove) {
        bestMove = rootLines[0].moves[0];
        if (allowedRootCount == 0) StoreTT(s, bestMove, BoundExact, iterationDepth);
      }
      bestScore = int16_t(s);
    }
    ReportIteration(s);
    if (MateLimitReached(s)) break;
    if (IsMateScore(s)) {
      engineLog << "--- MATE: " << s << std::endl;
      // Analysis goes on deepening: only a command ends it.
      if (++mateIterations >= MateIterationsToStop && !infiniteSearch) break;
    }
    if (outOfTime) {
      stopRequested = true;
      break;
    }
    alpha = s - Window;
    beta = s + Window;
    ++iterationDepth;
  }
  StopHelpers();   // before the vote: a helper's line then stays as it was published
  if (lines == 1 && TakeBestThread()) completed = true;
  if (!completed) EnsurePlayableBestMove();
  if (!ProbeTT())
    LogLine(
        "**************************************************** WARNING "
        "*****************************************************************");
}
