// Command input: a word reader over standard input with its own buffer, and
// the non-blocking test of whether a command waits. The test sees exactly
// what the reader has not consumed yet.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "system/files.h"
#include "system/system.h"

namespace {

char buffer[1 << 16];
size_t head = 0, tail = 0;
bool endOfInput = false;

// Reads more input into the buffer; false at end of input or on error.
bool Fill() {
  if (endOfInput) return false;
  if (head == tail) head = tail = 0;
  if (tail == sizeof buffer) {
    std::memmove(buffer, buffer + head, tail - head);
    tail -= head;
    head = 0;
  }
  for (;;) {
    ssize_t n = read(STDIN_FILENO, buffer + tail, sizeof buffer - tail);
    if (n > 0) {
      tail += size_t(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    endOfInput = true;
    return false;
  }
}

int Peek() {
  if (head == tail && !Fill()) return -1;
  return (unsigned char)buffer[head];
}

}   // namespace

bool ReadWord(char* word, int capacity) {
  int c;
  while ((c = Peek()) >= 0 && IsSpaceChar(c)) ++head;
  if (c < 0) return false;
  int n = 0;
  // A word too long for the buffer keeps its first characters; the rest is dropped.
  while ((c = Peek()) >= 0 && !IsSpaceChar(c)) {
    if (n < capacity - 1) word[n++] = char(c);
    ++head;
  }
  word[n] = 0;
  return true;
}

bool PeekWord(char* word, int capacity) {
  int c;
  while ((c = Peek()) >= 0 && IsSpaceChar(c)) ++head;
  if (c < 0) return false;
  // Make sure the whole word (up to its end or the buffer's) is buffered.
  size_t at = head;
  for (;;) {
    while (at < tail && !IsSpaceChar((unsigned char)buffer[at])) ++at;
    if (at < tail || at - head >= size_t(capacity - 1)) break;
    size_t offset = at - head;
    if (!Fill()) break;
    at = head + offset;
  }
  int n = 0;
  for (size_t i = head; i < at && n < capacity - 1; ++i) word[n++] = buffer[i];
  word[n] = 0;
  return true;
}

int ReadRestOfLine(char* line, int maxChars) {
  int n = 0, c;
  while (n < maxChars && (c = Peek()) >= 0) {
    line[n++] = char(c);
    ++head;
    if (c == '\n') break;
  }
  line[n] = 0;
  // An overlong line is cut: its remainder must not be taken for commands.
  if (n == maxChars && line[n - 1] != '\n')
    while ((c = Peek()) >= 0) {
      ++head;
      if (c == '\n') break;
    }
  return n;
}

bool ReadLongLine(std::string& line) {
  line.clear();
  bool fits = true;
  while (Peek() >= 0) {
    const char* start = buffer + head;
    const void* end = std::memchr(start, '\n', tail - head);
    const size_t n = end ? size_t(static_cast<const char*>(end) - start) : tail - head;
    if (fits && line.size() + n > MaxCommandLineBytes) fits = false;
    if (fits) line.append(start, n);
    head += n;
    if (end) {
      ++head;
      break;
    }
  }
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return fits;
}

void ResetInput() {
  head = tail = 0;
  endOfInput = false;
}

int InputAvailable() {
  for (;;) {
    while (head < tail && IsSpaceChar((unsigned char)buffer[head])) ++head;
    if (head < tail) return int(tail - head);
    if (endOfInput) return 1;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int r = poll(&p, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return 1;
    if (r == 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) return 0;
    // Something is there: read it so that a lone line end does not count.
    if (!Fill()) return 1;
  }
}
