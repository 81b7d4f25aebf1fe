// Process services shared by every subsystem: the monotonic clock, the
// command input (word reader and non-blocking poll) and the log file.
#pragma once

#include <cstdint>
#include <fstream>

// Monotonic wall clock in milliseconds.
int64_t NowMs();

// Non-blocking: non-zero when a command (or end of input) waits on stdin.
int InputAvailable();

// Next whitespace-delimited word, cut to capacity - 1 characters; false at
// end of input.
bool ReadWord(char* word, int capacity);

// The next word without consuming it; false at end of input.
bool PeekWord(char* word, int capacity);

// The rest of the current line, at most maxChars characters including its
// line end; a longer line is cut and its remainder skipped. Returns the length.
int ReadRestOfLine(char* line, int maxChars);

// Forgets buffered input and a seen end of input, for a caller that gives
// the engine a fresh standard input (the fuzz harness).
void ResetInput();

// Log file "Zelmot.log"; every line is flushed as it ends. The engine opens
// it (a run replaces the previous log); until then lines go nowhere.
extern std::ofstream engineLog;
void OpenEngineLog();

// A zeroed block for a large hot table, backed by huge pages where the
// system offers them (the table's probes then miss the TLB far less);
// null when memory is short. Freed with FreeLargeBlock and the same size.
void* AllocateLargeBlock(uint64_t bytes);
void FreeLargeBlock(void* block, uint64_t bytes);
// Asks for huge pages under a static table aligned to LargeBlockAlignment;
// returns whether the system took the advice.
constexpr uint64_t LargeBlockAlignment = uint64_t(2) << 20;
bool AdviseLargeBlock(void* block, uint64_t bytes);
