// Batches of whole games for the binary build: one thread cuts an input
// where games start (as notation/pgnscan.h says), and each worker reads a
// batch's text with a game reader of its own, so any number of workers
// parse while one thread reads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "notation/gamereader.h"
#include "notation/pgnscan.h"

// Text with no game start for this long is handed on at a line end (a game
// has at most 1023 plies); the most a batch asks for.
constexpr size_t MaxBatchBytes = size_t(64) << 20;

// Reads a PGN collection (or the games that start within [start, end) of
// a plain file) and hands it out in batches that end between games, with
// the number of the batch's first game and of its first line.
class BatchCutter {
 public:
  BatchCutter();
  ~BatchCutter();
  // A file, "-" or a pipe, plain or compressed; a share needs a plain file.
  bool Open(const std::string& path, int64_t start, int64_t end, std::string& problem);
  // The next batch of at least `bytes` (unless the input ends); false at
  // the end, with `problem` set when reading failed.
  bool Next(std::string& text, size_t bytes, std::string& problem);
  int64_t GamesInLast() const { return gamesInLast_; }
  int64_t LinesInLast() const { return linesInLast_; }
  int64_t BytesRead() const;    // of the source as stored
  int64_t BytesTotal() const;   // -1 when unknown (a pipe)

 private:
  void Scan(size_t want);
  bool ReadMore(std::string& problem);
  bool FindShareStart();
  void FindShareEnd();

  std::unique_ptr<GameReader> source_;   // decompresses; -1 fd in a share
  int fd_ = -1;                          // a share's plain file
  int64_t fdRead_ = 0, fdSize_ = -1;
  std::string path_;
  std::string buf_;
  int64_t base_ = 0;   // file offset of buf_[0]
  int64_t shareStart_ = -1, shareEnd_ = -1;
  bool started_ = true, eof_ = false;
  size_t scan_ = 0;      // next byte to scan
  size_t endScan_ = 0;   // bytes searched for the share's end
  size_t lastCut_ = 0;   // where the last game found starts (0: none)
  int64_t cuts_ = 0;     // games starting after buf_[0] up to lastCut_
  int64_t gamesInLast_ = 0, linesInLast_ = 0;
  PgnScanner scanner_;     // where games start, as the game reader sees it
  bool sawGame_ = false;   // the first game's start is no place to cut
};
