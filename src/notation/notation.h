// Notation and game files: FEN, move text, SAN, PGN, game and position
// files and the conversion commands.
#pragma once

#include "board/board.h"
#include "system/files.h"

constexpr const char* StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -";

// FEN / EPD (fen.cpp)
bool ReadFen(const char* text);
// Material a game can reach, of the global position's pieces: at most 8
// pawns a side, and no more extra pieces than pawns gone missing.
bool MaterialPossible();
// What follows the en-passant field of a FEN read by SetupFen.
struct FenTail {
  const char* rest;   // the text after the en-passant field
  int fullMove;       // the move number field, 1 when absent
};
// The board part of ReadFen: sets the position from the four FEN fields and
// leaves the search tables, the game counters and any EPD operation alone.
// A refused text keeps the previous position. With outerRooks, K and Q beside
// a king off the e-file name the outermost rook on that wing (X-FEN) even
// outside a Chess960 game, as for a caller that shows any position.
bool SetupFen(const char* text, FenTail* tail, bool outerRooks = false);
// Why the last text this thread set up was refused when its castling field
// was at fault (a letter naming no rook, two rooks for a wing, a bad
// character); null otherwise.
const char* CastlingRefusal();

// Coordinate move text (movetext.cpp); the writer is the board's.
Move GameTextToMove(const char* text);
Move BoardTextToMove(const char* text);

// SAN (san.cpp)
Move ParseSan(const char* token);

// Conversion commands (convert.cpp); each prints its own messages.
void CmdPgn2Pos(const char* pgnFile);
void CmdPgn2Game(const char* pgnFile, const char* gameFile);
void CmdPgnList2Game(const char* listFile, const char* gameFile);
void CmdGame2Pgn(const char* gameFile, const char* pgnFile);
void CmdGame2Pos(const char* gameFile, const char* posFile);

// ---------------------------------------------------------------- SAN

// Move types of a promotion letter (Q/q, N/n, R/r, B/b); 0 for any other.
int PromotionType(char c);
int CapturePromotionType(char c);
// Finds the piece of the side to move that reaches `to`: token[0] is the
// piece letter or the pawn's file; `restriction` limits the origin squares.
Move FindSanOrigin(const char* token, Square to, Bitboard restriction);
// True if the move generator of the position (evasions when in check) has
// the move; the king may still be left in check.
bool IsGeneratedMove(Move move);
// Standard algebraic text of a legal move of the side to move, with "+" or
// "#"; writes at most 8 characters and the NUL, returns a pointer to the NUL.
char* MoveToSan(char* buffer, Move move);

// ---------------------------------------------------------------- PGN

constexpr int MaxGamePlies = 1023;
constexpr uint16_t ResultWhiteWins = 0x8000, ResultBlackWins = 0x4000, ResultDraw = 0xC000,
                   ResultMask = 0xC000, PlyMask = 0x3FFF;

// Raised by the PGN and game-file readers; the converters report it.
struct ConversionError {
  const char* message;
};

struct GameResult {
  char text[8];   // "1-0", "0-1", "1/2-1/2", "*" or empty
  char letter;    // W, B, D, * or ? (nothing read yet)
};
void SetGameResult(GameResult& result, char letter);
char ResultLetter(uint16_t header);   // W, B, D, or 0 for result bits 00

struct GameRecord {
  char token[11];
  GameResult result;
  uint16_t header;   // result bits 15-14, plies 13-0
  Move moves[MaxGamePlies];
};
inline int PlyCount(const GameRecord& record) { return record.header & PlyMask; }

bool ReadPgnTags(GameRecord& record, InputFile& in);
Move ReadMoveToken(GameRecord& record, InputFile& in);
uint16_t ReadPgnGame(GameRecord& record, InputFile& in);
void WritePgnGame(const GameRecord& record, OutputFile& out);

// ---------------------------------------------------------------- game file

void AppendGameRecord(const GameRecord& record, OutputFile& file);
bool ReadGameRecord(GameRecord& record, InputFile& file);
// Checks the whole file: the number of games, or minus the number of the
// first bad one (1 for a failed read). The read position is kept.
int CountGameRecords(InputFile& file);
// Opens a game file for reading and appending (created if absent). The whole
// file is checked first: a cut-off or damaged record (or a stray byte at the
// end) gives Corrupted with the number of the bad game. The file's records
// go into an in-memory index, kept while the file stays as this run left it.
enum class GameFileState { Ready, CannotOpen, Corrupted };
GameFileState OpenGameFileForAppend(OutputFile& file, const char* path, int& badGame);
bool CloseGameFile(OutputFile& file);   // false if a write failed
// True if an equal record (header word and moves) is in the opened file.
bool GameRecordExists(const GameRecord& record, OutputFile& file);
void ClearGameIndex();   // frees the index

// ---------------------------------------------------------------- position file

void FormatHashKey(char* out, HashKey key);   // 16 upper-case hex digits
void WriteGamePositions(const GameRecord& record, OutputFile& out, int limit);
// `sides`: the positions of white to move (1), of black to move (2), or both.
void WriteGamePositionsSplit(const GameRecord& record, OutputFile* outs, int limit, int sides = 3);
// Plays the first `count` moves of a record, each checked against the legal
// moves; takes them back and raises ConversionError on an illegal one.
void CheckGameMoves(const GameRecord& record, int count);
