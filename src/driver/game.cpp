// The game both protocols play on: set-up, moves, take-backs and the record
// that lets a take-back replay the game up to the ply it returns to.
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "notation/notation.h"

namespace {

// The position the record starts from (as the engine wrote it), the game
// counters there, and the moves played since.
std::string baseFen;
int baseGamePly = 1;
int baseOffset = 0;
std::vector<Move> gameMoves;
// The text the interface last set the game up from.
std::string setupText;

void StartRecord() {
  char fen[128];
  WriteFen(fen);
  baseFen = fen;
  baseGamePly = gamePly;
  baseOffset = setupPlyOffset;
  gameMoves.clear();
}

// The board side of a game move, without the log line.
void MakeGameMove(Move move) {
  CompactHistory();
  FillUndo(currentRecord->undo);
  MakeMove(move, currentRecord->undo);
  ++gamePly;
  for (int s = 0; s < 64; ++s) pos.gameBoard[s] = pos.board[s];
  pos.gameEpSquare = pos.epSquare;
  pos.gameCastling = pos.castling;
  gameMoves.push_back(move);
}

}  // namespace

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

bool ContinueGame(const char* fen, const char* const* moveTexts, int count) {
  const int played = int(gameMoves.size());
  if (!positionReady || setupText != fen || count < played) return false;
  char text[8];
  for (int i = 0; i < played; ++i) {
    MoveToText(text, gameMoves[i]);
    if (std::strcmp(text, moveTexts[i]) != 0) return false;
  }
  return true;
}

void RebaseGame() {
  StartRecord();
  setupText.clear();
}

bool ApplyGameMove(Move move) {
  if (!move) return false;
  MakeGameMove(move);
  ClearHistoryTable();
  engineLog << std::hex << uint32_t(pos.key >> 32) << ' ' << uint32_t(pos.key) << std::dec << std::endl;
  return true;
}

int GameMovesPlayed() { return int(gameMoves.size()); }

bool TakeBackPlies(int plies) {
  TakeBackPonderMove();
  if (plies < 0 || plies > int(gameMoves.size())) return false;
  std::vector<Move> kept(gameMoves.begin(), gameMoves.end() - plies);
  const std::string text = setupText;
  if (!ReadFen(baseFen.c_str())) return false;   // the engine's own FEN always reads
  gamePly = baseGamePly;
  setupPlyOffset = baseOffset;
  gameMoves.clear();
  for (Move m : kept) MakeGameMove(m);
  setupText = text;
  engineLog << "-Z: took back " << plies << " plies" << std::endl;
  return true;
}
