// Games for the binary build: the reader's side cuts an input into batches
// of whole games, the workers' side parses a batch's games one at a time.
// The two sides meet only in the text of a batch, so any number of workers
// parse while one thread reads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "notation/gamereader.h"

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
  bool LastOfFile() const { return last_; }   // the batch given last ends the file
  int64_t BytesRead() const;                  // of the source as stored
  int64_t BytesTotal() const;                 // -1 when unknown (a pipe)

 private:
  void Scan();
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
  bool started_ = true, eof_ = false, last_ = false;
  size_t scan_ = 0;        // next byte to scan
  size_t endScan_ = 0;     // bytes searched for the share's end
  size_t lastCut_ = 0;     // where the last game found starts (0: none)
  size_t skipStart_ = 0;   // a byte-order mark at the start, passed over
  int64_t cuts_ = 0;       // games starting after buf_[0] up to lastCut_
  int64_t gamesInLast_ = 0, linesInLast_ = 0;
  // The scanner's state: comment and variation depth, tag line, movetext.
  int brace_ = 0, paren_ = 0;
  bool lineComment_ = false, tag_ = false, movetext_ = false;
  char before_ = '\n';   // the byte before buf_[0]
};
