// Polyglot opening books (.bin): keys, move codes, entries, the book named
// by the BookFile option, and "bookexport".
//
// A Polyglot book is a flat file of 16-byte big-endian entries (key, move,
// weight, learn) sorted by key. Its key is its own hash of the position, made
// from the fixed 781-number table below, not the engine's HashKey.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "board/board.h"

constexpr int PolyglotRandomCount = 781;
extern const uint64_t PolyglotRandom[PolyglotRandomCount];

constexpr int PolyglotEntrySize = 16;

struct PolyglotEntry {
  uint64_t key;
  uint16_t move;
  uint16_t weight;
  uint32_t learn;
};

void EncodePolyglotEntry(const PolyglotEntry& entry, uint8_t out[PolyglotEntrySize]);
void DecodePolyglotEntry(const uint8_t in[PolyglotEntrySize], PolyglotEntry& entry);

// The Polyglot key of the current position (globals pos and sideToMove).
uint64_t PolyglotKey();

// The Polyglot code of an engine move: castling as the king taking its own
// rook, the promotion piece in bits 12-14.
uint16_t PolyglotMoveOf(Move move);

// ---------------------------------------------------------------- the BookFile option

// Null or an empty path: back to the engine's own book, true. Otherwise loads
// and checks the file; true with a one-line report ("... entries") when it
// is a Polyglot book, else false with a one-line reason. After a failure the
// engine plays without any book (neither Polyglot nor its own) until the
// option is set again.
bool UsePolyglotBook(const char* path, std::string& message);

// Whether a Polyglot book is in use (the BookFile option names a good file).
bool PolyglotBookInUse();

// Whether book moves come from nowhere: the last BookFile setting failed.
bool BookDisabled();

// The legal moves the Polyglot book in use gives for the current position,
// in the book's order, with their weights (a move listed twice counts once,
// its weights added up to 65535). Returns how many; 0 without a book.
int PolyglotBookMoves(Move* moves, uint16_t* weights, int capacity);

// A move of the Polyglot book in use for the current position, chosen at
// random in proportion to the weights (weight 0 is never chosen); 0 when
// there is none.
Move ChoosePolyglotMove();

// The pick behind ChoosePolyglotMove: r is a random number; the move whose
// share of the weight total holds r modulo that total, 0 when the total is 0.
Move PickWeighted(const Move* moves, const uint16_t* weights, int count, uint64_t r);

// Checks a whole book image: a size that is a multiple of 16 and keys in
// ascending order. False with the reason (no file name) in message.
bool CheckPolyglotImage(const uint8_t* data, size_t size, std::string& message);

// ---------------------------------------------------------------- bookexport

// "bookexport FILE": the moves ChooseBookMove could pick in every position of
// white.db and black.db at ply 60 or below, as a Polyglot book; prints its
// own result line. The positions are shared out to `jobs` threads (0: one
// per core the process may use); the file is the same for any number.
void CmdBookExport(const char* fileName, int jobs = 0);
