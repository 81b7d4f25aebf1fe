// A file written in pieces by several threads: the bytes of the pieces in
// order, however the threads meet them, with holds that fill and wait; a
// failed write or an abort ends every waiting piece.
#include "book/piecefile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../support/files.h"

namespace {

// Piece i: its own bytes, of a size that varies with i.
std::string PieceBytes(size_t i, size_t largest) {
  const size_t size = (i * 7919 + 13) % (largest + 1);
  std::string bytes(size, '\0');
  for (size_t k = 0; k < size; ++k) bytes[k] = char((i * 31 + k * 7) & 0xFF);
  return bytes;
}

// Writes the pieces on `threads` threads, each piece in writes of `unit`
// bytes; returns whether every piece finished.
bool WritePieces(PieceFile& file, size_t pieces, size_t largest, int threads, size_t unit) {
  std::atomic<size_t> next{0};
  std::atomic<bool> ok{true};
  auto work = [&] {
    for (size_t i; (i = next++) < pieces;) {
      const std::string bytes = PieceBytes(i, largest);
      PieceFile::Piece piece(file, i);
      for (size_t at = 0; at < bytes.size(); at += unit)
        piece.Write(bytes.data() + at, std::min(unit, bytes.size() - at));
      if (!piece.Finish()) ok = false;
    }
  };
  std::vector<std::thread> helpers;
  for (int t = 1; t < threads; ++t) helpers.emplace_back(work);
  work();
  for (std::thread& t : helpers) t.join();
  return ok;
}

TEST(PieceFile, PiecesLandInOrderWhateverTheThreads) {
  struct Case {
    size_t pieces, largest;
    int threads;
    size_t unit, hold;
  } cases[] = {
      {1, 1000, 1, 54, 0},                 // one piece, one thread
      {40, 5000, 3, 54, 0},                // small pieces, some empty
      {9, 3 << 20, 3, 6, 1 << 20},         // pieces past the hold: their threads wait
      {12, 5 << 19, 4, 4096, 64 << 20},    // pieces held whole
      {7, 3 << 20, 7, 1 << 20, 1 << 20},   // a thread per piece, writes of a whole chunk
  };
  for (const Case& c : cases) {
    ScratchFolder folder;
    const std::string name = folder.Path() + "/pieces";
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    PieceFile file(fd, c.pieces, c.hold);
    EXPECT_TRUE(WritePieces(file, c.pieces, c.largest, c.threads, c.unit));
    close(fd);
    std::string expected;
    for (size_t i = 0; i < c.pieces; ++i) expected += PieceBytes(i, c.largest);
    EXPECT_FALSE(file.Failed());
    EXPECT_EQ(file.Size(), expected.size());
    EXPECT_TRUE(ReadText(name) == expected) << c.pieces << " pieces on " << c.threads << " threads";
  }
}

TEST(PieceFile, AFailedWriteEndsEveryPiece) {
  ScratchFolder folder;
  const std::string name = folder.Path() + "/pieces";
  WriteText(name, "");
  const int fd = open(name.c_str(), O_RDONLY);   // every write fails
  ASSERT_GE(fd, 0);
  PieceFile file(fd, 8, 1 << 20);
  EXPECT_FALSE(WritePieces(file, 8, 3 << 20, 3, 4096));
  close(fd);
  EXPECT_TRUE(file.Failed());
  EXPECT_EQ(file.Error(), EBADF);
}

TEST(PieceFile, AnAbortReleasesTheWaitingPieces) {
  ScratchFolder folder;
  const std::string name = folder.Path() + "/pieces";
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  PieceFile file(fd, 3, 0);
  std::thread later([&] {
    PieceFile::Piece piece(file, 2);
    piece.Write("x", 1);
    EXPECT_FALSE(piece.Finish());   // waits for pieces 0 and 1, which never come
  });
  usleep(20000);
  file.Abort();
  later.join();
  close(fd);
  EXPECT_TRUE(file.Failed());
  EXPECT_EQ(file.Error(), 0);
}

}   // namespace
