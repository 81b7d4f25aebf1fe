// Batches of whole games. A batch ends where the game reader's scanner says
// the next game starts, so each worker reads exactly the games a reader of
// the whole file would, with their numbers and lines.
#include "book/games.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "system/system.h"

namespace {

constexpr size_t ReadChunk = 1 << 20;

bool IsBlank(char c) { return IsSpaceChar(uint8_t(c)); }

}   // namespace

// ---------------------------------------------------------------- cutting

BatchCutter::BatchCutter() = default;

BatchCutter::~BatchCutter() {
  if (fd_ >= 0) close(fd_);
}

int64_t BatchCutter::BytesRead() const { return source_ ? source_->Counts().bytesIn : fdRead_; }
int64_t BatchCutter::BytesTotal() const { return source_ ? source_->Counts().bytesTotal : fdSize_; }

bool BatchCutter::Open(const std::string& path, int64_t start, int64_t end, std::string& problem) {
  path_ = path;
  shareStart_ = start;
  shareEnd_ = end;
  if (start < 0) {
    ReaderOptions quiet;
    quiet.progress = false;
    source_ = std::make_unique<GameReader>(quiet);
    char error[256];
    if (!source_->Open(path.c_str(), error)) {
      problem = "Cannot open PGN input file: '" + path + "' (" + error + ")\n";
      return false;
    }
    return true;
  }
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  unsigned char head[CompressionHeadBytes];
  if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    problem = "Cannot open PGN input file: '" + path + "' (a share needs a regular file)\n";
    return false;
  }
  fdSize_ = st.st_size;
  const ssize_t got = pread(fd_, head, sizeof head, 0);
  if (got > 0 && CompressionOf(head, size_t(got))) {
    problem = "'" + path + "' is compressed: a share needs plain PGN (give the whole file instead)\n";
    return false;
  }
  // A share starts at the first game at or after its start: a tag after a
  // blank line, as the caller cut the file. The three bytes before it tell.
  if (start > 0) {
    base_ = start >= 3 ? start - 3 : 0;
    if (lseek(fd_, off_t(base_), SEEK_SET) < 0) {
      problem = "Cannot read PGN input file: '" + path + "'\n";
      return false;
    }
    started_ = false;
  }
  return true;
}

bool BatchCutter::ReadMore(std::string& problem) {
  const size_t had = buf_.size();
  buf_.resize(had + ReadChunk);
  ssize_t got;
  if (source_) {
    got = source_->ReadRaw(&buf_[had], int(ReadChunk));
    if (got == 0 && source_->RawFailed()) got = -1;
  } else {
    do got = read(fd_, &buf_[had], ReadChunk);
    while (got < 0 && errno == EINTR);
    if (got > 0) fdRead_ += got;
  }
  buf_.resize(had + size_t(got > 0 ? got : 0));
  if (got < 0) problem = "Cannot read PGN input file: '" + path_ + "'\n";
  if (got <= 0) eof_ = true;
  return got > 0;
}

// Whether a game of a shared file starts at buf_[i]: a tag after a blank
// line, which starts a game wherever it stands (see pgnscan.h).
static bool ShareBoundary(const std::string& b, size_t i) {
  return b[i] == '[' && i >= 2 &&
         BlankLineBefore(uint8_t(b[i - 1]), uint8_t(b[i - 2]), i >= 3 ? uint8_t(b[i - 3]) : 0);
}

bool BatchCutter::FindShareStart() {
  size_t from = size_t(std::max<int64_t>(shareStart_ - base_, 0));
  for (size_t i = from; i < buf_.size(); ++i)
    if (ShareBoundary(buf_, i)) {
      buf_.erase(0, i);
      base_ += int64_t(i);
      // A game that starts at or after the end is the next share's: no game
      // starts in this one.
      if (shareEnd_ >= 0 && base_ >= shareEnd_) {
        buf_.clear();
        eof_ = true;
      }
      return started_ = true;
    }
  // Keep the last bytes: a boundary may straddle two reads.
  size_t drop = buf_.size() > 3 ? buf_.size() - 3 : 0;
  buf_.erase(0, drop);
  base_ += int64_t(drop);
  return false;
}

// Game starts after the first are the places a batch may end; the scan
// stops at the first such place `want` bytes or more into the buffer.
void BatchCutter::Scan(size_t want) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(buf_.data());
  const size_t n = buf_.size();
  size_t i = scan_;
  while (i < n) {
    i = scanner_.Scan(b, i, n);
    if (scanner_.mode != PgnScanner::GameStart) break;
    if (sawGame_ && i > 0) {
      lastCut_ = i;
      ++cuts_;
      if (i >= want) break;   // the game's first byte is taken by the next scan
    }
    sawGame_ = true;
    if (i == n) break;
    i = scanner_.Scan(b, i, i + 1);   // takes the game's first byte
  }
  scan_ = i;
}

// A share ends where the next share starts: at the first game after its
// end, whatever the bytes before it hold.
void BatchCutter::FindShareEnd() {
  if (shareEnd_ < 0 || eof_) return;
  const int64_t from = std::max<int64_t>(shareEnd_, base_ + int64_t(endScan_));
  for (size_t i = size_t(std::max<int64_t>(from - base_, 0)); i < buf_.size(); ++i)
    if (ShareBoundary(buf_, i)) {
      buf_.resize(i);
      eof_ = true;
      return;
    }
  endScan_ = buf_.size();
}

bool BatchCutter::Next(std::string& text, size_t bytes, std::string& problem) {
  for (;;) {
    if (!started_) {
      if (!FindShareStart()) {
        if (eof_ || !ReadMore(problem)) return false;
        continue;
      }
    }
    FindShareEnd();
    Scan(bytes);
    // Text with no game start for this long is no collection of games
    // (a game has at most 1023 plies): it is handed on at a line end rather
    // than held whole in memory.
    if (lastCut_ == 0 && buf_.size() >= MaxBatchBytes) {
      const size_t nl = buf_.rfind('\n', scan_ ? scan_ - 1 : 0);
      lastCut_ = nl != std::string::npos && nl > 0 ? nl + 1 : scan_;
      cuts_ = 1;
      scanner_ = PgnScanner();   // the next batch's reader starts afresh there too
      sawGame_ = true;
    }
    if (lastCut_ > 0 && lastCut_ >= bytes) {
      text.assign(buf_, 0, lastCut_);
      linesInLast_ = std::count(text.begin(), text.end(), '\n');
      buf_.erase(0, lastCut_);
      base_ += int64_t(lastCut_);
      scan_ -= lastCut_;
      endScan_ = endScan_ > lastCut_ ? endScan_ - lastCut_ : 0;
      gamesInLast_ = cuts_;
      lastCut_ = 0;
      cuts_ = 0;
      return true;
    }
    if (eof_ || !ReadMore(problem)) {
      if (!problem.empty()) return false;
      size_t i = 0;
      while (i < buf_.size() && IsBlank(buf_[i])) ++i;
      if (i == buf_.size()) return false;
      text.swap(buf_);
      buf_.clear();
      linesInLast_ = std::count(text.begin(), text.end(), '\n');
      gamesInLast_ = cuts_ + (sawGame_ ? 1 : 0);
      cuts_ = 0;
      lastCut_ = scan_ = endScan_ = 0;
      return true;
    }
  }
}
