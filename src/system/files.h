// The one file layer of the tools: buffered input over a descriptor or a
// block of memory (characters, lines, records, and reads at an offset), and
// buffered output in whole units, written under a temporary name when the
// file is made whole.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- input

// Buffered byte input over a file or a block of memory; the one character
// before the read position can always be put back.
constexpr int InputBufferSize = 1 << 16;
// What NextLine keeps of an over-long line.
constexpr size_t LongLineKeep = 254;
struct InputFile {
  int fd = -1;   // -1: memory block or closed
  const unsigned char* cur = nullptr;
  const unsigned char* end = nullptr;
  int64_t endOffset = 0;    // file offset of `end`
  bool atEnd = false;       // a read met the end of the input
  bool failed = false;      // a line was too long or a read failed
  bool readError = false;   // the operating system refused a read
  int64_t size = 0;         // of the file when opened
  // A pull source read in place of the descriptor (a decompressing reader):
  // returns the bytes it put in `out`, 0 at the end, -1 on a failed read.
  int (*pull)(void* state, unsigned char* out, int room) = nullptr;
  void* pullState = nullptr;
  // Line numbers, kept only when countLines is set: lines ended before
  // lineMark in the buffer.
  bool countLines = false;
  int64_t linesBefore = 0;
  const unsigned char* lineMark = nullptr;
  unsigned char buffer[InputBufferSize + 1];
  char longLine[LongLineKeep];
};

bool OpenInput(InputFile& in, const char* path);   // regular files only
void OpenInputMemory(InputFile& in, const char* text, int64_t length);
// Reads through `pull` (see InputFile); line numbers are counted.
void OpenInputPull(InputFile& in, int (*pull)(void*, unsigned char*, int), void* state);
// The number (from 1) of the line that holds the read position; needs
// countLines (set by OpenInputPull and OpenInputMemoryCounted).
int64_t InputLine(InputFile& in);
void OpenInputMemoryCounted(InputFile& in, const char* text, int64_t length);
void CloseInput(InputFile& in);
int RefillInput(InputFile& in, bool consume);   // slow path of Get/Peek
int64_t InputTell(const InputFile& in);
void InputSeek(InputFile& in, int64_t offset);

inline bool InputGood(const InputFile& in) { return !in.atEnd && !in.failed; }
inline int GetChar(InputFile& in) { return in.cur < in.end ? *in.cur++ : RefillInput(in, true); }
inline int PeekChar(InputFile& in) { return in.cur < in.end ? *in.cur : RefillInput(in, false); }
inline void UngetChar(InputFile& in) {
  --in.cur;
  in.atEnd = false;
}
// The one whitespace test of the readers: blank, tab, line ends, \v, \f.
constexpr bool IsSpaceChar(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
void SkipSpace(InputFile& in);
// Reads the rest of a line (the line feed consumed, not stored) into `out`
// with room for `limit` characters and the NUL. A longer line puts the input
// into the failed state and returns -1; otherwise returns the length.
int ReadLine(InputFile& in, char* out, int limit);
// Reads up to `count` bytes; returns how many arrived.
int ReadBytes(InputFile& in, void* out, int count);
// Next line without its line end (a carriage return before the line feed is
// dropped too); consumed counts the bytes taken, line end included. A line
// longer than LongLineKeep comes back with its true length and only its
// first LongLineKeep characters. False at the end of the input.
bool NextLine(InputFile& in, const char*& line, size_t& length, uint64_t& consumed);
// Reads count bytes at offset, past the buffer; false unless all arrived.
// Inline: a book probe makes one such read per record it looks at.
bool ReadAtSlowly(InputFile& in, void* out, size_t count, int64_t offset);
inline bool ReadAt(InputFile& in, void* out, size_t count, int64_t offset) {
  if (in.fd >= 0 && pread(in.fd, out, count, off_t(offset)) == ssize_t(count)) return true;
  return ReadAtSlowly(in, out, count, offset);
}

// ---------------------------------------------------------------- output

// Buffered output that reaches the file in whole units (lines, records): a
// unit is never split between two writes, so a killed run leaves only whole
// units, and a failed write is cut back to the last whole unit.
constexpr int OutputBufferSize = 1 << 16;
struct OutputFile {
  int fd = -1;
  int used = 0;
  int64_t committed = 0;      // bytes of the file known to be whole
  int64_t unitsWritten = 0;   // whole units on disk
  int64_t unitsPending = 0;   // units in the buffer
  bool writeError = false;
  int error = 0;   // errno of the failed write
  char buffer[OutputBufferSize];
};

// Append opens at the end (created if absent); otherwise the file is emptied.
bool OpenOutput(OutputFile& out, const char* path, bool append);
// Makes room for a unit of `bytes` (at most OutputBufferSize) and returns
// where to write it; EndUnit then takes it.
char* BeginUnit(OutputFile& out, int bytes);
inline void EndUnit(OutputFile& out, char* unitEnd) {
  out.used = int(unitEnd - out.buffer);
  ++out.unitsPending;
}
bool FlushOutput(OutputFile& out);
bool CloseOutput(OutputFile& out);   // false if any write failed
// Drops the buffer and cuts the file back to `size` bytes.
void CutOutputBack(OutputFile& out, int64_t size);
// Writes count bytes (at most OutputBufferSize) as one unit.
void WriteUnit(OutputFile& out, const void* bytes, int count);

// Whole-file outputs: written as "<name>.tmp" and renamed over the name only
// when complete, so a failed or killed run never leaves half a file under it.
// False when the name does not fit in size.
bool TempFileName(const char* name, char* out, size_t size);
// Whether a file can be written under the name (created empty if absent;
// an existing file keeps its content).
bool Creatable(const char* name);
// Renames a finished temporary file over its name; on failure the temporary
// file goes and errno tells why.
bool RenameOver(const char* tempName, const char* finalName);
