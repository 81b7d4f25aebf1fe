// Helpers of the book tests: a scratch folder made current for one test,
// database records and files, and stdout capture.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../support/files.h"
#include "../support/play.h"
#include "book/book.h"
#include "notation/notation.h"

// Each test runs in a fresh folder of its own: the book and database files
// have fixed names in the current folder.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::make_unique<ScratchFolder>(true);
    dir = folder->Path();
  }
  void TearDown() override {
    CloseBook();
    folder.reset();
  }
  std::unique_ptr<ScratchFolder> folder;
  std::string dir;
};

inline DbRecord MakeRecord(HashKey key, uint32_t w, uint32_t b, uint32_t d, int ply, bool whiteToMove) {
  DbRecord r{};
  r.key = key;
  for (auto& p : r.packed) p = 0xFF;
  r.flags = whiteToMove ? FlagWhiteToMove : 0;
  r.plyByte = uint8_t(ply);
  r.whiteWins = w;
  r.blackWins = b;
  r.draws = d;
  return r;
}

inline void WriteDb(const std::string& name, const std::vector<DbRecord>& records) {
  std::ofstream out(name, std::ios::binary);
  for (const DbRecord& r : records) {
    uint8_t bytes[DbRecordSize];
    EncodeDbRecord(r, bytes);
    out.write(reinterpret_cast<const char*>(bytes), DbRecordSize);
  }
}

// Runs f with stdout captured and returns what it printed.
template <class F> std::string Captured(F f) {
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  f();
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

// Runs f in a child process with its output silenced and kills it after
// delayMs (it may have finished by then).
template <class F> void KilledPartWay(F f, int delayMs) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    if (!std::freopen("/dev/null", "w", stdout)) _exit(1);
    f();
    _exit(0);
  }
  usleep(useconds_t(delayMs) * 1000);
  kill(pid, SIGKILL);
  int status;
  waitpid(pid, &status, 0);
}

// A sorted position file of about n lines of both sides, with real FEN fields.
inline std::string SyntheticPositions(int n) {
  std::string text;
  char line[160];
  for (int i = 0; i < n; ++i) {
    std::snprintf(line, sizeof line, "%016llX\t%s\t%c\t%d\n",
                  (unsigned long long)(uint64_t(i) * 0x0000100000000007ull),
                  i % 2 ? "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -"
                        : "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq -",
                  "WBD"[i % 3], 1 + i % 60);
    text += line;
  }
  return text;
}

// Sets up the start position and plays the coordinate moves (separated by
// blanks) on it.
inline void PlayFromStart(const std::string& moves) {
  ASSERT_TRUE(ReadFen(StartFen));
  PlayMoves(moves);
}
