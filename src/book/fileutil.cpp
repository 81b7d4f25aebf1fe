// Output files of the book tools are written under a temporary name and
// renamed at the end, so a failed or killed build never leaves a half file
// under the real name; the messages of the file layer's failures.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "book/book.h"

bool TempNameFor(const char* name, char* out, size_t size, char* message) {
  if (TempFileName(name, out, size)) return true;
  std::snprintf(message, MessageSize, "File name too long: %s\n", name);
  return false;
}

bool CommitFile(const char* tempName, const char* finalName, char* message) {
  if (RenameOver(tempName, finalName)) return true;
  std::snprintf(message, MessageSize, "Cannot replace file: %s (%s)\n", finalName, std::strerror(errno));
  return false;
}

bool FinishWrittenFile(OutputFile& file, const char* shownName, char* message) {
  if (CloseOutput(file)) return true;
  std::snprintf(message, MessageSize, "Cannot write file: %s (%s)\n", shownName,
                std::strerror(file.error ? file.error : EIO));
  return false;
}
