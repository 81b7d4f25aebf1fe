// Large zeroed blocks on huge pages: anonymous mappings are zeroed lazily,
// and a 2 MB-aligned range advised for huge pages gets them page by page.
#include <cstdlib>

#include "system/system.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

constexpr uint64_t HugePage = LargeBlockAlignment;

}   // namespace

#if defined(__linux__)

void* AllocateLargeBlock(uint64_t bytes) {
  // Room to slide the start up to a huge-page boundary; the slack is unmapped.
  const uint64_t span = bytes + HugePage;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = uintptr_t(raw), aligned = (start + HugePage - 1) & ~(HugePage - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = aligned + bytes, rawEnd = start + span;
  if (rawEnd > end) munmap(reinterpret_cast<void*>(end), rawEnd - end);
#if defined(MADV_HUGEPAGE)
  madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

void FreeLargeBlock(void* block, uint64_t bytes) {
  if (block) munmap(block, bytes);
}

bool AdviseLargeBlock(void* block, uint64_t bytes) {
#if defined(MADV_HUGEPAGE)
  return madvise(block, bytes, MADV_HUGEPAGE) == 0;
#else
  (void)block;
  (void)bytes;
  return false;
#endif
}

#else

void* AllocateLargeBlock(uint64_t bytes) { return std::calloc(1, bytes); }
void FreeLargeBlock(void* block, uint64_t) { std::free(block); }
bool AdviseLargeBlock(void*, uint64_t) { return false; }

#endif
