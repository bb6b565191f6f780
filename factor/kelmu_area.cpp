#include "factor/kelmu_area.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

namespace mv {

double* dense_area::get(std::int64_t count) {
  const std::size_t want = static_cast<std::size_t>(std::max<std::int64_t>(count, 1)) * sizeof(double);
  if (want <= bytes_) return static_cast<double*>(p_);
  release();
  void* p = mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  // Never huge pages, whatever the system's default (see the header).
#ifdef MADV_NOHUGEPAGE
  madvise(p, want, MADV_NOHUGEPAGE);
#endif
  p_ = p;
  bytes_ = want;
  return static_cast<double*>(p_);
}

std::int64_t dense_area::leading_dimension(std::int64_t rows, std::int64_t cols) {
  const auto room = static_cast<std::int64_t>(bytes_ / sizeof(double));
  if (rows <= ld_ && ld_ * cols <= room) return ld_;
  return ld_ = rows;
}

void advise_huge_pages(void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(p) + huge - 1) / huge * huge;
  const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) / huge * huge;
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

void dense_area::release() {
  if (p_) munmap(p_, bytes_);
  p_ = nullptr;
  bytes_ = 0;
  ld_ = 0;
}

}  // namespace mv
