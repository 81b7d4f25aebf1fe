// Pieces of one file written side by side at offsets known only when the
// pieces before them are done (see piecefile.h).
#include "book/piecefile.h"

#include <unistd.h>

#include <cerrno>

namespace {

constexpr size_t WriteChunk = 1 << 20;   // bytes gathered per write once placed

}   // namespace

PieceFile::PieceFile(int fd, size_t pieces, size_t holdBytes, uint64_t start)
    : fd_(fd),
      holdBytes_(holdBytes < WriteChunk ? WriteChunk : holdBytes),
      sizes_(pieces, 0),
      done_(pieces, false),
      end_(start) {}

PieceFile::Piece::Piece(PieceFile& file, size_t index) : file_(file), index_(index) {
  buffer_.reserve(WriteChunk);
}

void PieceFile::Piece::Write(const void* bytes, size_t count) {
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  const size_t before = buffer_.size();
  buffer_.insert(buffer_.end(), b, b + count);
  size_ += count;
  // Each further chunk held asks whether the place is known by now; a full
  // hold waits for it.
  if (placed_ ? buffer_.size() >= WriteChunk
              : before / WriteChunk != buffer_.size() / WriteChunk &&
                    TakePlace(buffer_.size() >= file_.holdBytes_))
    Flush();
}

bool PieceFile::Piece::TakePlace(bool wait) {
  std::unique_lock<std::mutex> lock(file_.mutex_);
  if (wait) file_.placed_.wait(lock, [&] { return file_.doneBefore_ >= index_ || file_.failed_; });
  if (file_.doneBefore_ < index_ || file_.failed_) return false;
  placed_ = true;
  at_ = file_.end_;
  return true;
}

void PieceFile::Piece::Flush() {
  if (!buffer_.empty() && file_.WriteAt(buffer_.data(), buffer_.size(), at_)) at_ += buffer_.size();
  if (buffer_.capacity() > 2 * WriteChunk) {
    std::vector<uint8_t>().swap(buffer_);   // a hold given back
    buffer_.reserve(WriteChunk);
  }
  buffer_.clear();
}

bool PieceFile::Piece::Finish() {
  if (!placed_ && !TakePlace(true)) return false;
  Flush();
  file_.Done(index_, size_);
  return !file_.Failed();
}

bool PieceFile::WriteAt(const uint8_t* bytes, size_t count, uint64_t offset) {
  if (Failed()) return false;   // the file will be thrown away
  while (count) {
    const ssize_t n = pwrite(fd_, bytes, count, off_t(offset));
    if (n <= 0) {
      const int e = n < 0 ? errno : EIO;
      if (n < 0 && e == EINTR) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = e;
      failed_ = true;
      placed_.notify_all();
      return false;
    }
    bytes += n;
    count -= size_t(n);
    offset += uint64_t(n);
  }
  return true;
}

void PieceFile::Done(size_t index, uint64_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  sizes_[index] = size;
  done_[index] = true;
  while (doneBefore_ < done_.size() && done_[doneBefore_]) end_ += sizes_[doneBefore_++];
  placed_.notify_all();
}

void PieceFile::Abort() {
  std::lock_guard<std::mutex> lock(mutex_);
  failed_ = true;
  placed_.notify_all();
}

uint64_t PieceFile::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return end_;
}
