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
// Announced after the slow initialisation, before the last feature line.
constexpr Feature LateFeatures[] = {{"ping", "1"},
                                    {"myname", "\"Zelmot\""},
                                    {"sigint", "0"},
                                    {"analyze", "1"},
                                    {"memory", "1"},
                                    {"smp", "1"},
                                    {"option", "\"BookFile -file \""},
                                    {"colors", "0"},
                                    {"variants", "\"normal,fischerandom\""},
                                    {"nps", "1"},
                                    {"exclude", "1"},
                                    {"option", "\"MultiPV -spin 1 1 256\""},
                                    {"option", "\"Clear Hash -button\""},
                                    {"option", "\"LimitStrength -check 0\""},
                                    {"option", "\"Elo -spin 1800 1000 2400\""}};

// Reads the interface's two-word answer to a feature line ("protover 2",
// "accepted done", ...) when it is already there: a client that answers
// only after "feature done=1" must not be waited for, and a GUI that
// restarts the engine may send its game commands first. Whatever is left
// goes to the command loop, which takes the answers silently.
void DiscardAnswer() {
  char word[256];
  if (!InputAvailable() || !PeekWord(word, sizeof word)) return;
  if (std::strcmp(word, "protover") && std::strcmp(word, "accepted") && std::strcmp(word, "rejected")) return;
  ReadWord(word, sizeof word);
  ReadWord(word, sizeof word);
}

void InitEngine() {
  currentRecord = plyRecords;
  InitTables();
  ClearTT();
}

// The book could not be opened because its files are not there.
bool BookFilesMissing() { return std::strncmp(BookMessage(), "Cannot load file", 16) == 0; }

}   // namespace

void RunEngine() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::fflush(nullptr);
  char word[256] = "";
  if (PeekWord(word, sizeof word) && std::strcmp(word, "uci") == 0) {
    ReadWord(word, sizeof word);
    engineLog << "::cmd:: uci" << std::endl;
    InitEngine();
    UciLoop();
    return;
  }
  CommandLoop();
}

bool EngineStartup() {
  engineMode = Playing;
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::fflush(nullptr);

  char word[256] = "";
  ReadWord(word, sizeof word);
  const bool isXboard = std::strncmp(word, "xboard", 6) == 0;
  if (!isXboard) std::printf("Engine works only with xboard protocol ver. 2\n\n");
  for (const Feature& f : Features) {
    std::printf("feature %s=%s\n", f.name, f.value);
    if (isXboard) DiscardAnswer();
  }

  engineMode = Playing;
  InitEngine();
  const bool bookOpen = OpenBook();

  // Their answers are not waited for either.
  for (const Feature& f : LateFeatures) std::printf("feature %s=%s\n", f.name, f.value);
  std::printf("feature done=1\n");
  if (isXboard) DiscardAnswer();
  if (!bookOpen) {
    engineLog << "BOOK ERROR: " << BookMessage();
    // A folder without book files is the usual case, for the log alone; a
    // book that is there but unreadable is worth the interface's notice.
    if (!BookFilesMissing())
      std::printf("BOOK ERROR: %.*s\n", int(std::strcspn(BookMessage(), "\n")), BookMessage());
  }
  return true;
}
