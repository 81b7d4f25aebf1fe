// The game file: a plain sequence of records (little-endian header word, then
// the moves). Appending checks the file first and keeps an in-memory index of
// its records, so the duplicate test costs one look-up per game instead of a
// scan of the whole file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "notation/notation.h"

namespace {

constexpr int MaxRecordBytes = 2 + 2 * MaxGamePlies;

int EncodeRecord(const GameRecord& record, uint8_t* out) {
  int plies = PlyCount(record);
  out[0] = uint8_t(record.header);
  out[1] = uint8_t(record.header >> 8);
  for (int i = 0; i < plies; ++i) {
    out[2 + 2 * i] = uint8_t(record.moves[i]);
    out[3 + 2 * i] = uint8_t(record.moves[i] >> 8);
  }
  return 2 + 2 * plies;
}

uint64_t Mix(uint64_t x) {
  x ^= x >> 31;
  x *= 0x7FB5D329728EA185ULL;
  x ^= x >> 27;
  x *= 0x81DADEF4BC2DD44DULL;
  return x ^ (x >> 33);
}

// Fingerprint of a record's bytes; never 0, which marks a free slot.
uint64_t Fingerprint(const uint8_t* bytes, int size) {
  uint64_t h = Mix(uint64_t(size) + 0x9E3779B97F4A7C15ULL);
  int i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t chunk;
    std::memcpy(&chunk, bytes + i, 8);
    h = Mix(h ^ chunk);
  }
  uint64_t last = 0;
  std::memcpy(&last, bytes + i, size - i);
  h = Mix(h ^ last ^ 0xA5);
  return h ? h : 1;
}

struct IndexSlot {
  uint64_t fingerprint;   // 0: free
  int64_t offset;         // where the record starts in the file
};

// Open addressing, at most half full.
std::vector<IndexSlot> indexSlots;
size_t indexUsed = 0;
// The file the index describes, and its size when last closed.
dev_t indexDevice = 0;
ino_t indexInode = 0;
int64_t indexFileSize = -1;

void InsertSlot(uint64_t fingerprint, int64_t offset) {
  size_t mask = indexSlots.size() - 1;
  size_t i = fingerprint & mask;
  while (indexSlots[i].fingerprint) i = (i + 1) & mask;
  indexSlots[i] = {fingerprint, offset};
  ++indexUsed;
}

void GrowIndex() {
  std::vector<IndexSlot> old;
  old.swap(indexSlots);
  indexSlots.assign(old.empty() ? 4096 : old.size() * 2, IndexSlot{0, 0});
  indexUsed = 0;
  for (const IndexSlot& s : old)
    if (s.fingerprint) InsertSlot(s.fingerprint, s.offset);
}

void AddFingerprint(uint64_t fingerprint, int64_t offset) {
  if (2 * (indexUsed + 1) > indexSlots.size()) GrowIndex();
  InsertSlot(fingerprint, offset);
}

// Walks the records from the read position. Returns the number of whole
// records, or minus the number of the first bad one (-1 for a failed read).
// `tail` receives the bytes of an incomplete header at the end.
int ScanRecords(InputFile& file, bool index, int& tail) {
  uint8_t bytes[MaxRecordBytes];
  int count = 0;
  tail = 0;
  for (;;) {
    int64_t offset = InputTell(file);
    int got = ReadBytes(file, bytes, 2);
    if (file.readError) return -1;
    if (got < 2) {
      tail = got;
      return count;
    }
    ++count;
    uint16_t header = uint16_t(bytes[0] | bytes[1] << 8);
    int plies = header & PlyMask;
    if (ResultLetter(header) == 0 || plies > MaxGamePlies) return -count;
    got = ReadBytes(file, bytes + 2, 2 * plies);
    if (file.readError) return -1;
    if (got < 2 * plies) return -count;
    if (index) AddFingerprint(Fingerprint(bytes, 2 + 2 * plies), offset);
  }
}

bool SameRecordAt(int fd, int64_t offset, const uint8_t* bytes, int size) {
  uint8_t stored[MaxRecordBytes];
  return pread(fd, stored, size, offset) == size && !std::memcmp(stored, bytes, size);
}

InputFile scanInput;

}   // namespace

void AppendGameRecord(const GameRecord& record, OutputFile& file) {
  char* p = BeginUnit(file, MaxRecordBytes);
  int64_t offset = file.committed + file.used;
  int size = EncodeRecord(record, reinterpret_cast<uint8_t*>(p));
  EndUnit(file, p + size);
  if (!indexSlots.empty()) AddFingerprint(Fingerprint(reinterpret_cast<uint8_t*>(p), size), offset);
}

bool ReadGameRecord(GameRecord& record, InputFile& file) {
  uint8_t bytes[MaxRecordBytes];
  if (ReadBytes(file, bytes, 2) < 2) return false;
  uint16_t header = uint16_t(bytes[0] | bytes[1] << 8);
  char letter = ResultLetter(header);
  if (!letter) throw ConversionError{"WRONG RESULT"};
  int plies = header & PlyMask;
  // Never read past the move array, even in a file nobody has checked.
  if (plies > MaxGamePlies) throw ConversionError{"WRONG PLY COUNT"};
  SetGameResult(record.result, letter);
  int got = ReadBytes(file, bytes + 2, 2 * plies);
  for (int i = 0; i < plies; ++i) record.moves[i] = Move(bytes[2 + 2 * i] | bytes[3 + 2 * i] << 8);
  record.header = header;
  return got == 2 * plies;
}

int CountGameRecords(InputFile& file) {
  int64_t start = InputTell(file);
  int tail;
  int result = ScanRecords(file, false, tail);
  InputSeek(file, start);
  return result;
}

GameFileState OpenGameFileForAppend(OutputFile& out, const char* path, int& badGame) {
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return GameFileState::CannotOpen;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return GameFileState::CannotOpen;
  }
  bool known = !indexSlots.empty() && st.st_dev == indexDevice && st.st_ino == indexInode &&
               st.st_size == indexFileSize;
  if (!known) {
    ClearGameIndex();
    GrowIndex();
    scanInput.fd = dup(fd);
    scanInput.cur = scanInput.end = scanInput.buffer + 1;
    scanInput.endOffset = 0;
    scanInput.atEnd = scanInput.failed = scanInput.readError = false;
    int tail;
    int count = scanInput.fd < 0 ? -1 : ScanRecords(scanInput, true, tail);
    CloseInput(scanInput);
    // A stray byte after the last record would shift every appended record.
    if (count >= 0 && tail) count = -(count + 1);
    if (count < 0) {
      badGame = -count;
      ClearGameIndex();
      close(fd);
      return GameFileState::Corrupted;
    }
    indexDevice = st.st_dev;
    indexInode = st.st_ino;
  }
  off_t size = lseek(fd, 0, SEEK_END);
  out.fd = fd;
  out.used = 0;
  out.committed = size < 0 ? 0 : size;
  out.writeError = false;
  out.unitsWritten = out.unitsPending = 0;
  return GameFileState::Ready;
}

bool CloseGameFile(OutputFile& out) {
  bool ok = CloseOutput(out);
  indexFileSize = ok ? out.committed : -1;
  return ok;
}

bool GameRecordExists(const GameRecord& record, OutputFile& file) {
  if (indexSlots.empty()) return false;
  uint8_t bytes[MaxRecordBytes];
  int size = EncodeRecord(record, bytes);
  uint64_t fingerprint = Fingerprint(bytes, size);
  size_t mask = indexSlots.size() - 1;
  for (size_t i = fingerprint & mask; indexSlots[i].fingerprint; i = (i + 1) & mask) {
    if (indexSlots[i].fingerprint != fingerprint) continue;
    int64_t offset = indexSlots[i].offset;
    if (offset >= file.committed) {
      const char* buffered = file.buffer + (offset - file.committed);
      if (offset + size <= file.committed + file.used && !std::memcmp(buffered, bytes, size)) return true;
    } else if (SameRecordAt(file.fd, offset, bytes, size)) {
      return true;
    }
  }
  return false;
}

void ClearGameIndex() {
  std::vector<IndexSlot>().swap(indexSlots);
  indexUsed = 0;
  indexFileSize = -1;
}
