// Pieces shared by the fuzz targets: a scratch folder that only the engine's
// files live in, quiet output, and checks of the board's invariants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "board/board.h"

// Stops the run with a message; libFuzzer records the input as a crash.
[[noreturn]] void FuzzFail(const char* what);
#define FUZZ_CHECK(cond, what)   \
  do {                           \
    if (!(cond)) FuzzFail(what); \
  } while (0)

// Standard output and the engine log go to /dev/null.
void QuietOutput();

// Creates a private folder under /tmp, moves into it and removes it at exit.
// Given libFuzzer's arguments, first makes its folder arguments absolute and
// sends crash files to the starting folder, since the working folder changes.
const char* EnterScratchDir(int* argc = nullptr, char*** argv = nullptr);
// Removes every file of the scratch folder but those `keep` names.
void CleanScratchDir(bool (*keep)(const char* name) = nullptr);
void WriteFileBytes(const char* name, const void* data, size_t size);
std::string ReadFileBytes(const char* name);   // empty when missing

// Lets this process write only in the scratch folder and in the folders
// libFuzzer was given (and its working folder), and read only those and
// the system's library folders. False when the kernel cannot do it.
bool ConfineFiles(int argc, char** argv);

// The engine's position, its side to move and its history, as a value.
struct PositionSnapshot {
  Position position;
  int side;
  int depth;
};
void TakeSnapshot(PositionSnapshot& s);
bool SameAsSnapshot(const PositionSnapshot& s);

// Bitboards, king squares, occupancies and counters agree with the mailbox.
void CheckPositionConsistent();

// The FEN text of the current position, for messages.
std::string CurrentFen();

// Sets a position up the way the engine's commands do, the tables filled once.
void InitEngineOnce();
