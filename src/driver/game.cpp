// The game both protocols play on: set-up, moves, take-backs and the record
// that lets a take-back replay the game up to the ply it returns to.
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "notation/notation.h"

namespace {

// The position the record starts from (as the engine wrote it), the game
// counters there, and the moves played since with what unmakes them.
std::string baseFen;
int baseGamePly = 1;
int baseOffset = 0;
int baseFifty = 0;   // the FEN's half-move clock, which the engine's FEN leaves out
std::vector<Move> gameMoves;
std::vector<UndoInfo> gameUndo;
// The text the interface last set the game up from.
std::string setupText;
// Where the record leaves the board, to notice a board set up by others
// (the converters start from the start position).
HashKey recordKey = 0;
int recordPly = -1;
int recordSide = -1;

void NoteRecordEnd() {
  recordKey = pos.key;
  recordPly = gamePly;
  recordSide = sideToMove;
}

void StartRecord() {
  char fen[128];
  WriteFen(fen);
  baseFen = fen;
  baseGamePly = gamePly;
  baseOffset = setupPlyOffset;
  baseFifty = historyTop->fifty;
  gameMoves.clear();
  gameUndo.clear();
  NoteRecordEnd();
}

// A board set up by something other than the game layer starts a new record.
void KeepRecordInStep() {
  if (pos.key == recordKey && gamePly == recordPly && sideToMove == recordSide) return;
  StartRecord();
  setupText.clear();
}

void CopyGameState() {
  for (int s = 0; s < 64; ++s) pos.gameBoard[s] = pos.board[s];
  pos.gameEpSquare = pos.epSquare;
  pos.gameCastling = pos.castling;
}

// The board side of a game move, without the log line.
void MakeGameMove(Move move) {
  CompactHistory();
  gameUndo.emplace_back();
  FillUndo(gameUndo.back());
  MakeMove(move, gameUndo.back());
  ++gamePly;
  CopyGameState();
  gameMoves.push_back(move);
  NoteRecordEnd();
}

// Unmakes the last plies, whose history entries are all still on the stack.
void UnmakeGameMoves(int plies) {
  for (int i = 0; i < plies; ++i) {
    UnmakeMove(gameMoves.back(), gameUndo.back());
    gameMoves.pop_back();
    gameUndo.pop_back();
    --gamePly;
  }
  CopyGameState();
  NoteRecordEnd();
}

// Sets the record's base position up again and plays the first moves: for
// take-backs past what the history stack still holds.
void ReplayGame(int moves) {
  std::vector<Move> kept(gameMoves.begin(), gameMoves.begin() + moves);
  ReadFen(baseFen.c_str());   // the engine's own FEN always reads
  historyTop->fifty = uint16_t(baseFifty);
  gamePly = baseGamePly;
  setupPlyOffset = baseOffset;
  gameMoves.clear();
  gameUndo.clear();
  for (Move m : kept) MakeGameMove(m);
  NoteRecordEnd();
}

}   // namespace

bool SetupGame(const char* fen) {
  TakeBackPonderMove();
  const bool ok = ReadFen(fen);
  // A refused text leaves the game as it was; an EPD line whose move
  // operand fails still sets its position up.
  if (ok || (positionReady && gamePly == 1)) {
    StartRecord();
    setupText = fen;
  }
  return ok;
}

int MovesInCommon(const char* fen, const char* const* moveTexts, int count) {
  KeepRecordInStep();
  if (!positionReady || setupText != fen) return -1;
  const int played = int(gameMoves.size());
  char text[8];
  int common = 0;
  for (; common < played && common < count; ++common) {
    MoveToText(text, gameMoves[common]);
    if (std::strcmp(text, moveTexts[common]) != 0) break;
  }
  return common;
}

bool ApplyGameMove(Move move) {
  if (!move) return false;
  KeepRecordInStep();
  MakeGameMove(move);
  ClearHistoryTable();
  engineLog << std::hex << uint32_t(pos.key >> 32) << ' ' << uint32_t(pos.key) << std::dec << std::endl;
  return true;
}

void AcceptPonderedMove(Move move, const UndoInfo& undo) {
  // Pondering starts right after a game move and ends before anything else
  // sets the board up: the record is in step below the pondered move.
  gameMoves.push_back(move);
  gameUndo.push_back(undo);
  ++gamePly;
  CopyGameState();
  NoteRecordEnd();
}

int GameMovesPlayed() {
  KeepRecordInStep();
  return int(gameMoves.size());
}

bool TakeBackPlies(int plies) {
  TakeBackPonderMove();
  KeepRecordInStep();
  const int played = int(gameMoves.size());
  if (plies < 0 || plies > played) return false;
  // Unmaking keeps the table; a compacted history stack needs the replay.
  if (plies <= HistoryDepth()) UnmakeGameMoves(plies);
  else ReplayGame(played - plies);
  ClearHistoryTable();
  engineLog << "-Z: took back " << plies << " plies" << std::endl;
  return true;
}
