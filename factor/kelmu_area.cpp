/*
 * Grows and maps the package's dense work area straight from the system and picks a leading
 * dimension that later calls can reuse. For large areas it faults in the pages ahead of use on the
 * granted threads by writing one byte per page. touch_lower writes only each column's
 * lower-triangle rows, so upper-triangle pages stay unbacked. Memory meant for huge pages gets
 * advise_huge_pages instead.
 */
#include "factor/kelmu_area.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

#include "factor/kelmu_dense.h"

namespace mv {

// A count of 0 still maps one double. A mapping that is already large enough is returned with its
// contents; a larger request unmaps it first and resets the leading dimension.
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

// Keeps the earlier ld while it covers the rows and ld*cols fits the mapping. For example, ld 1000
// and room 2e6 keep 1000 for an 800x1500 request, since 1.5e6 fits; otherwise rows becomes the new
// ld.
std::int64_t dense_area::leading_dimension(std::int64_t rows, std::int64_t cols) {
  const auto room = static_cast<std::int64_t>(bytes_ / sizeof(double));
  if (rows <= ld_ && ld_ * cols <= room) return ld_;
  return ld_ = rows;
}

namespace {

constexpr std::size_t page = 4096;
// Below this, one thread faults the pages in about as fast.
constexpr std::size_t touch_min_bytes = std::size_t{64} << 20;

// Writes a zero into every page of the byte ranges [begin(k), end(k)) for
// k < count, the ranges divided among the granted threads.
template <class Range>
void touch_ranges(std::int64_t count, Range range) {
  // Threads take chunks of 64 ranges from a shared counter, so uneven ranges balance across
  // threads.
  std::atomic<std::int64_t> next{0};
  constexpr std::int64_t chunk = 64;
  run_on_threads(blas_threads_granted(), [&] {
    for (std::int64_t k0 = next.fetch_add(chunk); k0 < count; k0 = next.fetch_add(chunk))
      for (std::int64_t k = k0; k < std::min(count, k0 + chunk); ++k) {
        const auto [b, e] = range(k);
        // Rounds b up to a page boundary; an unaligned b is written itself so that its partial
        // page is faulted in too.
        auto at = (reinterpret_cast<std::uintptr_t>(b) + page - 1) / page * page;
        if (at > reinterpret_cast<std::uintptr_t>(b)) *static_cast<volatile char*>(b) = 0;
        for (; at < reinterpret_cast<std::uintptr_t>(e); at += page)
          *reinterpret_cast<volatile char*>(at) = 0;
      }
  });
}

}  // namespace

void touch_pages(void* p, std::size_t bytes) {
  if (bytes < touch_min_bytes || blas_threads_granted() < 2) return;
  char* const base = static_cast<char*>(p);
  constexpr std::size_t piece = std::size_t{2} << 20;
  const auto pieces = static_cast<std::int64_t>((bytes + piece - 1) / piece);
  touch_ranges(pieces, [&](std::int64_t k) {
    const std::size_t b = static_cast<std::size_t>(k) * piece;
    return std::pair<char*, char*>{base + b, base + std::min(bytes, b + piece)};
  });
}

void dense_area::touch_lower(std::int64_t ld, std::int64_t rows, std::int64_t cols) {
  const auto bytes = static_cast<std::size_t>(ld * cols) * sizeof(double);
  if (bytes < touch_min_bytes || blas_threads_granted() < 2 || !p_) return;
  double* const base = static_cast<double*>(p_);
  // Column c is touched from its diagonal row c to row rows, which skips the pages holding only
  // upper-triangle entries.
  touch_ranges(cols, [&](std::int64_t c) {
    return std::pair<char*, char*>{reinterpret_cast<char*>(base + c * ld + c),
                                   reinterpret_cast<char*>(base + c * ld + rows)};
  });
}

void advise_huge_pages(void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
  // Only whole aligned 2 MB spans inside the range are advised; a range that covers none gets no
  // advice.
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
