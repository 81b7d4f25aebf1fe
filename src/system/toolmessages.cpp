// The tool commands' errors and warnings: on standard output at the prompt,
// where the interface shows them with the rest, and on standard error when a
// command runs from the command line.
#include <cstdarg>
#include <cstring>

#include "system/system.h"

FILE* toolErrors = nullptr;
bool toolFailed = false;

namespace {

void WriteToolMessage(const char* format, va_list args) {
  FILE* out = toolErrors ? toolErrors : stdout;
  if (out != stdout) std::fflush(stdout);   // keeps the two streams in order on a terminal
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  std::fputs(text, out);
  // A prompt message may leave its line open; on its own stream it ends it.
  const size_t length = std::strlen(text);
  if (out != stdout && length && text[length - 1] != '\n') std::fputc('\n', out);
  std::fflush(out);
}

}   // namespace

void ToolError(const char* format, ...) {
  toolFailed = true;
  va_list args;
  va_start(args, format);
  WriteToolMessage(format, args);
  va_end(args);
}

void ToolWarning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteToolMessage(format, args);
  va_end(args);
}
