// Helpers of the book tests: a scratch folder made current for one test,
// small file writers and stdout capture.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "book/book.h"

// Each test runs in a fresh folder of its own: the book and database files
// have fixed names in the current folder.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zelmot-book-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldDir = cwd;
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  void TearDown() override {
    CloseBook();
    ASSERT_EQ(chdir(oldDir.c_str()), 0);
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string dir, oldDir;
};

inline void WriteText(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary) << text;
}

inline std::string ReadText(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool Exists(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0;
}

inline long long FileSize(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

inline DbRecord MakeRecord(HashKey key, uint32_t w, uint32_t b, uint32_t d, int ply,
                           bool whiteToMove) {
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
template <class F>
std::string Captured(F f) {
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  f();
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}
