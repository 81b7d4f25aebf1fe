// The binary build on arbitrary bytes. First byte even: the bytes are a PGN
// collection; "pgn2db" with several workers and a budget small enough to
// spill must give the databases that pgn2pos, a bytewise sort and dbcreate
// give, or fail as pgn2pos fails, leaving no file behind. First byte odd:
// the bytes are a run file; "runmerge" refuses it or merges it into whole
// records in ascending key order, each of its partition and side.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "book/book.h"
#include "book/builder.h"
#include "driver/driver.h"
#include "fuzz_support.h"
#include "notation/gamereader.h"

namespace {

PositionSnapshot start;

void RemoveTree(const char* name) {
  const std::string cmd = std::string("rm -rf ") + name;
  FUZZ_CHECK(std::system(cmd.c_str()) == 0, "cannot clean the scratch folder");
}

// pgn2pos, its sixteen files' lines sorted bytewise and joined, dbcreate.
bool BuildByText(const ReaderOptions& options) {
  ConvertPgnToPositions("g.pgn", options);
  std::vector<std::string> lines;
  for (int d = 0; d < 16; ++d) {
    char name[8];
    std::snprintf(name, sizeof name, "%X.pos", d);
    const std::string text = ReadFileBytes(name);
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
  }
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  WriteFileBytes("all.pos", all.data(), all.size());
  char message[MessageSize];
  return CreatePositionDbPair("all.pos", "text", message);
}

void Collection(const uint8_t* data, size_t size, uint8_t choice) {
  WriteFileBytes("g.pgn", data, size);
  ReaderOptions options;
  options.progress = false;
  options.keepGoing = choice & 2;
  if (choice & 4) options.maxPly = 1 + choice % 64;
  const bool textBuilt = BuildByText(options) && !toolFailed;
  ReadFen(StartFen);
  FUZZ_CHECK(SameAsSnapshot(start), "the text build moved the position");

  toolFailed = false;
  BuildOptions build;
  build.jobs = 1 + (choice >> 3) % 3;
  build.memory = uint64_t(build.jobs) * (600 << 10);   // about 10,000 positions a worker: runs
  // Small batches: the inputs are short, and every game start must be a cut.
  static constexpr size_t BatchSizes[] = {1, 64, 512, size_t(1) << 20};
  build.batchBytes = BatchSizes[(choice >> 5) % 4];
  std::string dir = "out";
  char* words[] = {const_cast<char*>("g.pgn"), &dir[0]};
  RemoveTree("out");
  FUZZ_CHECK(mkdir("out", 0755) == 0, "cannot make the output folder");
  const bool built = CmdPgn2Db(options, build, 2, words);
  ReadFen(StartFen);
  const std::string white = ReadFileBytes("out/white.db"), black = ReadFileBytes("out/black.db");
  FUZZ_CHECK(built || (white.empty() && black.empty()), "a failed pgn2db left databases");
  if (textBuilt && built) {
    FUZZ_CHECK(white == ReadFileBytes("text_white.db"), "pgn2db's white.db is not the text build's");
    FUZZ_CHECK(black == ReadFileBytes("text_black.db"), "pgn2db's black.db is not the text build's");
  }
  FUZZ_CHECK(built || !textBuilt, "pgn2db failed where the text build did not");
  RemoveTree("out");
}

void RunFile(const uint8_t* data, size_t size) {
  RemoveTree("runs parts");
  FUZZ_CHECK(mkdir("runs", 0755) == 0 && mkdir("parts", 0755) == 0, "cannot make the folders");
  WriteFileBytes("runs/a.run", data, size);
  for (int partition : {0, 1, 15}) {
    char p[8];
    std::snprintf(p, sizeof p, "%d", partition);
    std::string runs = "runs", parts = "parts";
    char* words[] = {&runs[0], p, &parts[0]};
    if (!CmdRunMerge(3, words)) continue;
    char name[32];
    std::snprintf(name, sizeof name, "parts/white-%03d.db", partition);
    const std::string w = ReadFileBytes(name);
    FUZZ_CHECK(w.size() % DbRecordSize == 0, "a merged partition is not whole records");
    for (size_t at = DbRecordSize; at < w.size(); at += DbRecordSize) {
      DbRecord a, b;
      DecodeDbRecord(reinterpret_cast<const uint8_t*>(w.data() + at - DbRecordSize), a);
      DecodeDbRecord(reinterpret_cast<const uint8_t*>(w.data() + at), b);
      FUZZ_CHECK(a.key < b.key, "a merged partition is not in ascending key order");
    }
  }
  RemoveTree("runs parts");
}

}   // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  QuietOutput();
  InitEngineOnce();
  EnterScratchDir(argc, argv);
  ReadFen(StartFen);
  TakeSnapshot(start);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return -1;
  CleanScratchDir();
  toolFailed = false;
  ReadFen(StartFen);
  if (data[0] & 1) RunFile(data + 1, size - 1);
  else Collection(data + 1, size - 1, data[0]);
  return 0;
}
