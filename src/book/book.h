// Opening book and position databases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "board/board.h"
#include "system/files.h"
#include "system/system.h"

// Opens "bookbtm" then "bookwtm"; false with the reason in BookMessage().
bool OpenBook();
const char* BookMessage();
bool BookContains(int side, HashKey key);
Move ChooseBookMove();

// Commands of the prompt; each prints its own output.
void CmdBookShow();
void CmdDbShow(bool linear);
void CmdBookCreate();
void CmdDbCreate(const char* posFile, const char* baseName);

// ---------------------------------------------------------------- messages

// Room for the longest message with a full 254-character line or file name.
constexpr int MessageSize = 640;

// ---------------------------------------------------------------- position databases (posdb.cpp)

constexpr int DbRecordSize = 54;
constexpr int PackedBoardSize = 32;
constexpr int MaxPly = 127;   // the ply field has 7 bits

// Flags byte of a record.
constexpr uint8_t FlagWhiteToMove = 0x80;
constexpr uint8_t FlagWhiteKingSide = 0x40, FlagWhiteQueenSide = 0x20;
constexpr uint8_t FlagBlackKingSide = 0x10, FlagBlackQueenSide = 0x08;
constexpr uint8_t EpPresent = 0x80;   // bit 7 of the ply byte

struct DbRecord {
  HashKey key;
  uint8_t packed[PackedBoardSize];
  uint8_t flags;     // side to move, castling rights, en-passant file
  uint8_t plyByte;   // bit 7: en-passant square present; bits 0-6: smallest ply
  uint32_t whiteWins;
  uint32_t blackWins;
  uint32_t draws;
};

void EncodeDbRecord(const DbRecord& rec, uint8_t out[DbRecordSize]);
// Folds a line of the same position into the pending record: the smaller
// ply, counts added (they stop at 2^32 - 1 rather than wrap).
void MergeRecord(DbRecord& pending, const DbRecord& rec);
void DecodeDbRecord(const uint8_t in[DbRecordSize], DbRecord& rec);
// Same board, side, castling rights and en-passant square.
bool SamePosition(const DbRecord& a, const DbRecord& b);

// The packed board: 64 nibbles, a8 first as FEN reads the board; 0..3 a run
// of one to four empty squares, 4..15 the piece of that letter here, 15
// after the last square.
constexpr char PackedPieceLetters[] = "BKNPQRbknpqr";
// Packs a FEN placement into 64 nibbles; unknown characters give false.
bool PackBoard(const char* field, size_t length, uint8_t out[PackedBoardSize]);
// The 64 squares (piece codes, Empty for none, a8 first) of a packed board.
void UnpackBoard(const uint8_t packed[PackedBoardSize], uint8_t board[64]);
// The FEN (placement, side, castling, en passant) of a record's position;
// out needs room for 100 characters.
void RecordFen(const DbRecord& rec, char* out);

enum LineStatus { LineSkipped, LineParsed, LineError };
// Reads one position line (without its line end) into a record whose counts
// hold the game result. Lines under 16 characters are skipped; anything that
// does not follow the position-line format is an error.
LineStatus ParsePositionLine(const char* line, size_t length, DbRecord& rec);

struct PositionDb {
  InputFile in;       // closed (fd -1) for a database file that does not exist (no records)
  DbRecord current;   // the record read last
  HashKey firstKey;
  HashKey lastKey;
  uint64_t cursor;   // number of the record after the one read last
  uint64_t count;
};

struct PositionDbPair {
  char message[MessageSize];
  PositionDb db[2];   // by colour: 0 "black.db", 1 "white.db"
};

bool OpenDbPair(PositionDbPair& pair, const char* whiteName, const char* blackName);
void CloseDbPair(PositionDbPair& pair);
const DbRecord* FindRecordBinary(PositionDbPair& pair, int side, HashKey key);
const DbRecord* FindRecordLinear(PositionDbPair& pair, int side, HashKey key);
void RewindDb(PositionDb& db);
// Sets up a record's position with the record's own key: a FEN holds the
// castling rights but not how they went, and the key reached by moves keeps
// each lost right's entry except the one a castling used. False when the
// board does not read or no rights could explain the key (a damaged record).
bool SetUpRecordPosition(const DbRecord& rec);
// Why an open database of the side's positions is not one this engine
// wrote (size, first and last records, their order), or nullptr. Changes
// the global position.
const char* PositionDbProblem(PositionDb& db, int side);
bool ReadNextDbRecord(PositionDb& db);   // into db.current; false at the end

// Builds one database into a temporary file; the caller commits it with
// CommitFile. sideLetter is 'W' or 'B'.
bool CreatePositionDb(const char* posFile, const char* tempName, const char* shownName, char sideLetter,
                      char* message);
// "dbcreate": both databases, replacing "<base>_black.db" and
// "<base>_white.db" only when both were built.
bool CreatePositionDbPair(const char* posFile, const char* baseName, char* message);

// "dbmerge": "<out>_white.db" from "<a>_white.db" and "<b>_white.db", the
// same for black, in one pass over each; replaces both outputs only when
// both were built. Same rules as "dbcreate": counts of one position added,
// the smaller ply kept, and of two positions sharing a key the one whose
// position line sorts later.
bool MergePositionDbPair(const char* a, const char* b, const char* out, char* message);
void CmdDbMerge(const char* a, const char* b, const char* out);

// ---------------------------------------------------------------- files (fileutil.cpp)

// "<name>.tmp"; false (with a message) when the name does not fit.
bool TempNameFor(const char* name, char* out, size_t size, char* message);
// Renames the finished temporary file over its final name.
bool CommitFile(const char* tempName, const char* finalName, char* message);
// Closes a written file; false with a message when any write failed.
bool FinishWrittenFile(OutputFile& file, const char* shownName, char* message);

// ---------------------------------------------------------------- book files (bookfile.cpp)

constexpr int BookBuckets = 1 << 17;
constexpr int BookIndexBytes = BookBuckets * 4;   // 524288
constexpr int BookRecordSize = 6;
constexpr int BookMaxPly = 60;

inline uint32_t BucketOf(HashKey key) { return uint32_t(key >> 47); }
// The 47 bits a record stores: the low half and the high half & 0x7FFF.
inline uint64_t StoredBits(HashKey key) { return key & 0x7FFFFFFFFFFFull; }
// A book record: the key's stored bits, low half first.
void PutBookRecord(uint8_t* r, HashKey key);

struct BookSide {
  uint32_t index[BookBuckets];
  InputFile data;   // data file, fd -1 when closed
  bool haveCurrent;
  HashKey currentKey;   // full key of the record read last
  uint64_t count;
};

struct Book {
  char message[MessageSize];
  BookSide side[2];   // by colour: 0 "bookbtm", 1 "bookwtm"
};

extern Book openingBook;

bool OpenBookSide(int side, const char* baseName);
void CloseBook();

// Kind 0 keeps positions with Black to move, kind 1 with White to move.
bool GenerateBookSide(const char* baseName, PositionDb& db, int kind, char* message);
// Whether a database record enters the book of that kind.
bool KeepInBook(const DbRecord& rec, int kind);
// "bookcreate" on an opened pair; prints its progress and every failure;
// true only when both books were replaced.
bool CreateBooks(PositionDbPair& pair, char* message);
// The fewest games that must have reached a position for it to enter the
// book (bookcreate --min-games; 1, every position, at the prompt).
extern int bookMinGames;
// Threads that build a book; 0: one per core this process may use.
extern int bookJobs;
// The cores this process may run on (taskset limits them).
int UsableCores();
