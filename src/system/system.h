// Process services shared by every subsystem: the monotonic clock, the
// command input (word reader and non-blocking poll) and the log file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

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

// The longest command line the interfaces read whole: a megabyte, a
// "position" of some 190,000 plies.
constexpr size_t MaxCommandLineBytes = size_t(1) << 20;

// The rest of the current line without its line end, of any length up to
// MaxCommandLineBytes; a longer one is skipped to its end and false returned
// (`line` then holds its start).
bool ReadLongLine(std::string& line);

// Forgets buffered input and a seen end of input, for a caller that gives
// the engine a fresh standard input (the fuzz harness).
void ResetInput();

// Log file "Zelmot.log"; every line is flushed as it ends. The engine opens
// it (a run replaces the previous log); until then lines go nowhere.
extern std::ofstream engineLog;
void OpenEngineLog();

// Where the tool commands write their errors and warnings: null for standard
// output (the prompt), stderr when a command runs from the command line.
extern FILE* toolErrors;
// Set by ToolError; the command line clears it before a command and turns it
// into the exit status.
extern bool toolFailed;
// printf-style; a failure of the running tool command.
void ToolError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// printf-style; something skipped that does not make the command fail.
void ToolWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A zeroed block for a large hot table, backed by huge pages where the
// system offers them (the table's probes then miss the TLB far less);
// null when memory is short. Freed with FreeLargeBlock and the same size.
void* AllocateLargeBlock(uint64_t bytes);
void FreeLargeBlock(void* block, uint64_t bytes);
// Asks for huge pages under a static table aligned to LargeBlockAlignment;
// returns whether the system took the advice.
constexpr uint64_t LargeBlockAlignment = uint64_t(2) << 20;
bool AdviseLargeBlock(void* block, uint64_t bytes);
