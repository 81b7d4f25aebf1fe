// Buffered input and output for the tools: plain POSIX descriptors with one
// fixed buffer each, so that reading millions of moves or lines costs no
// stream machinery and writes reach the disk only in whole lines or records.
#include "system/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Moves the unread bytes to the front of the buffer and reads more behind
// them; false when nothing more came.
bool ReadMore(InputFile& in) {
  // Without a descriptor there is nothing more to read, so the input is marked at its end.
  if (in.fd < 0) {
    in.atEnd = true;
    return false;
  }
  // Unread bytes go to buffer + 1, keeping slot 0 for a put-back character. The read below asks
  // for InputBufferSize - keep bytes, so 1 + keep + that fills the InputBufferSize + 1 bytes
  // exactly.
  const size_t keep = size_t(in.end - in.cur);
  std::memmove(in.buffer + 1, in.cur, keep);
  in.cur = in.buffer + 1;
  in.end = in.cur + keep;
  ssize_t got;
  do {
    got = read(in.fd, in.buffer + 1 + keep, InputBufferSize - keep);
  } while (got < 0 && errno == EINTR);
  // Zero is the end of the file and a negative count a failed read; either way the kept bytes stay
  // readable.
  if (got <= 0) {
    in.atEnd = true;
    if (got < 0) in.failed = in.readError = true;
    return false;
  }
  in.end += got;
  // Moving bytes inside the buffer does not change file offsets, so only new bytes advance
  // endOffset and InputTell stays right.
  in.endOffset += got;
  return true;
}

// Skips the rest of an over-long line, its line end included; returns the
// bytes skipped and whether a line end was met.
uint64_t SkipRestOfLine(InputFile& in, bool& ended) {
  uint64_t skipped = 0;
  for (;;) {
    const void* nl = std::memchr(in.cur, '\n', size_t(in.end - in.cur));
    if (nl) {
      // The count includes the line feed itself.
      size_t n = size_t(static_cast<const unsigned char*>(nl) - in.cur) + 1;
      in.cur += n;
      ended = true;
      return skipped + n;
    }
    // These bytes are counted before ReadMore refills, since cur == end leaves it nothing to keep.
    skipped += uint64_t(in.end - in.cur);
    in.cur = in.end;
    if (!ReadMore(in)) {
      ended = false;
      return skipped;
    }
  }
}

}   // namespace

bool OpenInput(InputFile& in, const char* path) {
  // Closing first releases a descriptor left by an earlier open of the same InputFile.
  CloseInput(in);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // A directory opens fine but cannot be read: refuse it here.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return false;
  }
  in.fd = fd;
  in.size = st.st_size;
  // cur == end sends the first GetChar to RefillInput, and starting at buffer + 1 leaves slot 0
  // for UngetChar.
  in.cur = in.end = in.buffer + 1;
  in.endOffset = 0;
  in.atEnd = in.failed = in.readError = false;
  return true;
}

void OpenInputMemory(InputFile& in, const char* text, int64_t length) {
  CloseInput(in);
  // The block is read in place, with no copy, so the text must outlive the reading.
  in.cur = reinterpret_cast<const unsigned char*>(text);
  in.end = in.cur + length;
  // With endOffset equal to the length, InputTell gives the offset from the block's start.
  in.endOffset = in.size = length;
  in.atEnd = in.failed = in.readError = false;
}

void OpenInputMemoryCounted(InputFile& in, const char* text, int64_t length) {
  OpenInputMemory(in, text, length);
  in.countLines = true;
  in.linesBefore = 0;
  in.lineMark = in.cur;
}

void OpenInputPull(InputFile& in, int (*pull)(void*, unsigned char*, int), void* state) {
  CloseInput(in);
  in.pull = pull;
  in.pullState = state;
  // A pull source's length is not known.
  in.size = 0;
  in.cur = in.end = in.buffer + 1;
  in.endOffset = 0;
  in.atEnd = in.failed = in.readError = false;
  in.countLines = true;
  in.linesBefore = 0;
  in.lineMark = in.cur;
}

void CloseInput(InputFile& in) {
  if (in.fd >= 0) close(in.fd);
  in.fd = -1;
  in.pull = nullptr;
  in.pullState = nullptr;
  in.countLines = false;
  // cur == end == nullptr sends the next GetChar to RefillInput, which returns -1 because no
  // descriptor or pull source is left.
  in.cur = in.end = nullptr;
}

namespace {

int64_t CountLineEnds(const unsigned char* from, const unsigned char* to) {
  int64_t lines = 0;
  while (from < to) {
    const void* at = std::memchr(from, '\n', size_t(to - from));
    if (!at) break;
    ++lines;
    from = static_cast<const unsigned char*>(at) + 1;
  }
  return lines;
}

ssize_t ReadSome(InputFile& in) {
  // A pull source fills the same region a descriptor read does, after slot 0.
  if (in.pull) return in.pull(in.pullState, in.buffer + 1, InputBufferSize);
  ssize_t got;
  do {
    got = read(in.fd, in.buffer + 1, InputBufferSize);
  } while (got < 0 && errno == EINTR);
  return got;
}

}   // namespace

int64_t InputLine(InputFile& in) {
  // Counting is lazy: only the bytes between lineMark and cur are scanned, then the mark moves up.
  // With linesBefore 3 and two line feeds passed, the result is 6.
  if (in.lineMark && in.cur > in.lineMark) {
    in.linesBefore += CountLineEnds(in.lineMark, in.cur);
    in.lineMark = in.cur;
  }
  return in.linesBefore + 1;
}

int RefillInput(InputFile& in, bool consume) {
  // Once failed, by a too-long ReadLine or a read error, every later refill ends the input.
  if ((in.fd < 0 && !in.pull) || in.failed) {
    in.atEnd = true;
    return -1;
  }
  // Line ends in the buffer about to be overwritten are counted first.
  if (in.countLines) InputLine(in);
  // Keep the last character so that it can still be put back.
  if (in.cur > in.buffer) in.buffer[0] = in.cur[-1];
  ssize_t got = ReadSome(in);
  // The buffer is overwritten from slot 1, so the character saved in slot 0 sits just before cur
  // and UngetChar can step back onto it.
  in.cur = in.buffer + 1;
  if (in.countLines) in.lineMark = in.cur;
  if (got <= 0) {
    in.end = in.cur;
    in.atEnd = true;
    if (got < 0) in.failed = in.readError = true;
    return -1;
  }
  in.end = in.cur + got;
  in.endOffset += got;
  // consume tells GetChar (take the byte) from PeekChar (leave it).
  return consume ? *in.cur++ : *in.cur;
}

// Offset of cur: endOffset less the unread bytes. With endOffset 65536 and 100 bytes unread, the
// result is 65436.
int64_t InputTell(const InputFile& in) { return in.endOffset - (in.end - in.cur); }

void InputSeek(InputFile& in, int64_t offset) {
  in.atEnd = in.failed = in.readError = false;
  // Without a descriptor, cur moves within the bytes in memory; for a memory block end - endOffset
  // is its start.
  if (in.fd < 0) {
    in.cur = in.end - (in.endOffset - offset);
    return;
  }
  // A failed seek marks the input failed, so later reads end. The buffer is emptied so the next
  // read starts at the new offset.
  if (lseek(in.fd, offset, SEEK_SET) < 0) in.failed = in.readError = true;
  in.cur = in.end = in.buffer + 1;
  in.endOffset = offset;
}

void SkipSpace(InputFile& in) {
  for (;;) {
    while (in.cur < in.end && IsSpaceChar(*in.cur)) ++in.cur;
    // Ends at the first non-space byte or at the end of the input, refilling as needed.
    if (in.cur < in.end || PeekChar(in) < 0) return;
  }
}

// Needs room for limit + 1 chars. A carriage return is kept. With limit 3, "abc\n" returns 3;
// "abcd\n" stores "abc", puts back 'd' and returns -1.
int ReadLine(InputFile& in, char* out, int limit) {
  int length = 0;
  for (;;) {
    int c = GetChar(in);
    if (c < 0 || c == '\n') break;
    if (length == limit) {
      UngetChar(in);
      in.failed = true;
      out[length] = 0;
      return -1;
    }
    out[length++] = char(c);
  }
  out[length] = 0;
  return length;
}

int ReadBytes(InputFile& in, void* out, int count) {
  auto* dst = static_cast<unsigned char*>(out);
  int done = 0;
  while (done < count) {
    if (in.cur == in.end) {
      // PeekChar refills without consuming; a negative result means the input has ended, so fewer
      // bytes than count are returned.
      if (PeekChar(in) < 0) break;
    }
    int chunk = int(in.end - in.cur);
    if (chunk > count - done) chunk = count - done;
    std::memcpy(dst + done, in.cur, chunk);
    in.cur += chunk;
    done += chunk;
  }
  return done;
}

bool NextLine(InputFile& in, const char*& line, size_t& length, uint64_t& consumed) {
  // ReadMore keeps the unread bytes in order at cur, so the scan resumes where it stopped.
  size_t scanned = 0;   // bytes after cur known to hold no line feed
  for (;;) {
    const unsigned char* from = in.cur + scanned;
    const void* nl = std::memchr(from, '\n', size_t(in.end - from));
    if (nl) {
      // The line points into the buffer and holds no NUL; it stays valid only until the next read.
      line = reinterpret_cast<const char*>(in.cur);
      length = size_t(static_cast<const unsigned char*>(nl) - in.cur);
      consumed = length + 1;
      in.cur += consumed;
      // Only length drops the carriage return; consumed still counts it.
      if (length > 0 && line[length - 1] == '\r') --length;
      return true;
    }
    // The line has no line feed within more than LongLineKeep + 1 buffered bytes: its head goes to
    // longLine and the rest is skipped. length stays the true length, without the line feed.
    if (size_t(in.end - in.cur) > LongLineKeep + 1) {
      std::memcpy(in.longLine, in.cur, LongLineKeep);
      line = in.longLine;
      bool ended = false;
      consumed = SkipRestOfLine(in, ended);
      length = size_t(consumed) - (ended ? 1 : 0);
      return true;
    }
    scanned = size_t(in.end - in.cur);
    if (!ReadMore(in)) {
      // A last line without a line feed comes back with consumed equal to its length.
      if (in.cur == in.end) return false;
      line = reinterpret_cast<const char*>(in.cur);
      length = consumed = size_t(in.end - in.cur);
      in.cur = in.end;
      return true;
    }
  }
}

bool ReadAtSlowly(InputFile& in, void* out, size_t count, int64_t offset) {
  auto* dst = static_cast<unsigned char*>(out);
  if (in.fd < 0) {   // a memory block: its bytes end at `end`
    if (offset < 0 || uint64_t(offset) + count > uint64_t(in.size)) return false;
    // A memory block's bytes end at end and start size bytes before it.
    std::memcpy(dst, in.end - in.size + offset, count);
    return true;
  }
  size_t done = 0;
  while (done < count) {
    // Short reads are resumed at the advanced offset. A zero count means the file ended before
    // count bytes, which is not a read error.
    ssize_t got = pread(in.fd, dst + done, count - done, off_t(offset + int64_t(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) in.readError = true;
      return false;
    }
    done += size_t(got);
  }
  return true;
}

bool OpenOutput(OutputFile& out, const char* path, bool append) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? 0 : O_TRUNC);
  int fd = open(path, flags, 0644);
  if (fd < 0) return false;
  // Seeking to the end places appended writes after the existing content. committed starts at that
  // size, so a failed first flush cuts back only the new bytes.
  off_t size = lseek(fd, 0, SEEK_END);
  if (size < 0) size = 0;   // a device such as /dev/null
  out.fd = fd;
  out.used = 0;
  out.committed = size;
  out.unitsWritten = out.unitsPending = 0;
  out.writeError = false;
  out.error = 0;
  return true;
}

bool FlushOutput(OutputFile& out) {
  if (out.fd < 0 || out.used == 0) {
    // Pending units count as written only if no write has failed.
    if (!out.writeError) out.unitsWritten += out.unitsPending;
    out.used = 0;
    out.unitsPending = 0;
    return !out.writeError;
  }
  int done = 0;
  // After one failure, this and every later flush writes nothing.
  while (done < out.used && !out.writeError) {
    ssize_t put = write(out.fd, out.buffer + done, out.used - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      out.writeError = true;
      // A write that takes no bytes is reported as ENOSPC.
      out.error = put < 0 ? errno : ENOSPC;
    } else {
      done += int(put);
    }
  }
  if (out.writeError) {
    // Cut a partly written buffer back to the last whole unit.
    if (done > 0 && ftruncate(out.fd, out.committed) == 0) lseek(out.fd, out.committed, SEEK_SET);
  } else {
    out.committed += out.used;
    out.unitsWritten += out.unitsPending;
  }
  out.used = 0;
  out.unitsPending = 0;
  return !out.writeError;
}

char* BeginUnit(OutputFile& out, int bytes) {
  // Flushing before a unit that would not fit keeps each unit whole within one write.
  if (out.used + bytes > OutputBufferSize) FlushOutput(out);
  return out.buffer + out.used;
}

bool CloseOutput(OutputFile& out) {
  if (out.fd < 0) return true;
  bool ok = FlushOutput(out);
  if (close(out.fd) != 0) {
    // errno from close is kept only if no write error was recorded first.
    if (!out.error) out.error = errno;
    ok = false;
  }
  out.fd = -1;
  return ok && !out.writeError;
}

void CutOutputBack(OutputFile& out, int64_t size) {
  out.used = 0;
  out.unitsPending = 0;
  if (out.fd < 0) return;
  // If the cut fails, committed stays and the position returns there.
  if (ftruncate(out.fd, size) == 0) out.committed = size;
  lseek(out.fd, out.committed, SEEK_SET);
}

void WriteUnit(OutputFile& out, const void* bytes, int count) {
  char* at = BeginUnit(out, count);
  std::memcpy(at, bytes, size_t(count));
  EndUnit(out, at + count);
}

bool TempFileName(const char* name, char* out, size_t size) {
  int n = std::snprintf(out, size, "%s.tmp", name);
  // snprintf returns the length it needed. "book" with size 8 needs 9 bytes for "book.tmp" and its
  // NUL, so the result is false.
  return n >= 0 && size_t(n) < size;
}

bool Creatable(const char* name) {
  // Without O_TRUNC an existing file keeps its content.
  int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool RenameOver(const char* tempName, const char* finalName) {
  if (std::rename(tempName, finalName) == 0) return true;
  // errno is saved around remove so the caller sees why the rename failed.
  int error = errno;
  std::remove(tempName);
  errno = error;
  return false;
}
