// Notation and game files: FEN, move text, SAN, PGN, game and position
// files and the conversion commands.
#pragma once

#include "board/board.h"

constexpr const char* StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -";

// FEN / EPD (fen.cpp)
bool ReadFen(const char* text);
char* WriteFen(char* buffer);   // 82 bytes always suffice

// Coordinate move text (movetext.cpp)
char* MoveToText(char* buffer, Move move);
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
