// A file written in numbered pieces by several threads at once: piece i
// lands right after pieces 0..i-1, whatever order they are made in. The
// lowest unfinished piece is written straight to its place; a later piece
// is held in memory until the pieces before it are done, and its thread
// waits when the hold is full. The result is the bytes one thread writing
// the pieces in order gives.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

class PieceFile {
 public:
  // Writes into fd (open for writing, owned by the caller) from byte start
  // on; holdBytes is what one piece may hold before its place is known.
  PieceFile(int fd, size_t pieces, size_t holdBytes, uint64_t start = 0);

  // One piece as its thread writes it.
  class Piece {
   public:
    Piece(PieceFile& file, size_t index);
    void Write(const void* bytes, size_t count);
    // Waits for the place, writes what is held and records the size; false
    // when this or another piece failed.
    bool Finish();
    bool Failed() const { return file_.Failed(); }

   private:
    void Flush();
    bool TakePlace(bool wait);
    PieceFile& file_;
    size_t index_;
    bool placed_ = false;
    uint64_t at_ = 0;     // file offset of the next byte written, once placed
    uint64_t size_ = 0;   // bytes of the piece so far
    std::vector<uint8_t> buffer_;
  };

  // Stops the waiting pieces: the file will not be whole.
  void Abort();
  bool Failed() const { return failed_.load(std::memory_order_relaxed); }
  int Error() const { return error_; }   // errno of the failed write, 0 if none
  // Where the pieces done so far end (the whole once every piece finished).
  uint64_t Size() const;

 private:
  bool WriteAt(const uint8_t* bytes, size_t count, uint64_t offset);
  void Done(size_t index, uint64_t size);
  int fd_;
  size_t holdBytes_;
  mutable std::mutex mutex_;
  std::condition_variable placed_;
  std::vector<uint64_t> sizes_;
  std::vector<bool> done_;
  size_t doneBefore_ = 0;   // pieces 0..doneBefore_-1 are done
  uint64_t end_ = 0;        // their bytes
  std::atomic<bool> failed_{false};
  int error_ = 0;
};
