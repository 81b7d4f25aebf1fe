// Output files of the book tools are written under a temporary name and
// renamed at the end, so a failed or killed build never leaves a half file
// under the real name.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "book/book.h"

bool TempNameFor(const char* name, char* out, size_t size, char* message) {
  int n = std::snprintf(out, size, "%s.tmp", name);
  if (n < 0 || size_t(n) >= size) {
    std::snprintf(message, MessageSize, "File name too long: %s\n", name);
    return false;
  }
  return true;
}

bool CommitFile(const char* tempName, const char* finalName, char* message) {
  if (std::rename(tempName, finalName) == 0) return true;
  std::snprintf(message, MessageSize, "Cannot replace file: %s (%s)\n", finalName,
                std::strerror(errno));
  std::remove(tempName);
  return false;
}

bool FinishWrittenFile(std::FILE* file, const char* shownName, char* message) {
  bool ok = std::fflush(file) == 0 && !std::ferror(file);
  ok = (std::fclose(file) == 0) && ok;
  if (!ok)
    std::snprintf(message, MessageSize, "Cannot write file: %s (%s)\n", shownName,
                  std::strerror(errno));
  return ok;
}
