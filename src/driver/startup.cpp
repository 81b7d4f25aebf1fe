// Start-up: unbuffered streams, the protocol handshake, the slow
// initialisation between the first and the last feature line.
#include <cstdio>
#include <cstring>

#include "book/book.h"
#include "driver/driver.h"

namespace {

struct Feature {
  const char* name;
  const char* value;
};
constexpr Feature Features[] = {{"done", "0"}, {"setboard", "1"}};

// Reads the interface's two-word answer to a feature line ("protover 2",
// "accepted done", ...). A GUI that restarts the engine may send its game
// commands without waiting for the features: those are left for the loop.
void DiscardAnswer() {
  char word[256];
  if (!PeekWord(word, sizeof word)) return;
  if (std::strcmp(word, "protover") && std::strcmp(word, "accepted") && std::strcmp(word, "rejected")) return;
  ReadWord(word, sizeof word);
  ReadWord(word, sizeof word);
}

}  // namespace

bool EngineStartup() {
  engineMode = Playing;
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::fflush(nullptr);

  char word[256] = "";
  ReadWord(word, sizeof word);
  const bool isXboard = std::strncmp(word, "xboard", 6) == 0;
  if (!isXboard) std::printf("Engine works only with xboard protocol ver. 2\n");
  std::printf("\n");
  for (const Feature& f : Features) {
    std::printf("feature %s=%s\n", f.name, f.value);
    if (isXboard) DiscardAnswer();
  }

  engineMode = Playing;
  currentRecord = plyRecords;
  InitTables();
  ClearTT();
  const bool bookOpen = OpenBook();

  std::printf("feature done=1\n");
  if (isXboard) DiscardAnswer();
  if (!bookOpen) {
    std::printf("BOOK ERROR: %s\n", BookMessage());
    engineLog << "BOOK ERROR: " << BookMessage();
  }
  return true;
}
