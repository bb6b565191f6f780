/*
 * Owns the dense panel as an anonymous mapping that only grows, with its first part on huge pages
 * and the rest marked not to use them; leading_dimension keeps reusing one leading dimension while
 * panels fit, and touch_pages faults a range's pages in from several threads. Growing or releasing
 * unmaps the old pages, so contents never survive a growth.
 */
#include "factor/dense/dense_area.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "factor/parallel/threads.h"
#include "factor/tuning.h"

namespace mv {

double* dense_area::get(std::int64_t count) {
  const std::size_t want = static_cast<std::size_t>(std::max<std::int64_t>(count, 1)) * sizeof(double);
  if (want <= bytes_) return static_cast<double*>(p_);
  release();
  void* p = mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  // Huge pages on the first columns only, ordinary ones on the rest,
  // whatever the system's default (see the header).
  constexpr std::size_t page = 4096;
  // head is the huge-page share rounded down to whole 4 KB pages: 100000 bytes give 60000, hence
  // 57344.
  const std::size_t head = static_cast<std::size_t>(want * huge_fraction) / page * page;
  advise_huge_pages(p, head);
#ifdef MADV_NOHUGEPAGE
  if (want > head) madvise(static_cast<char*>(p) + head, want - head, MADV_NOHUGEPAGE);
#endif
  p_ = p;
  bytes_ = want;
  return static_cast<double*>(p_);
}

std::int64_t dense_area::leading_dimension(std::int64_t rows, std::int64_t cols) {
  const auto room = static_cast<std::int64_t>(bytes_ / sizeof(double));
  // With ld_ = 1000 and room for 2,000,000 doubles, an 800 x 1500 panel keeps 1000; a panel of
  // 1200 rows sets ld_ to 1200.
  if (rows <= ld_ && ld_ * cols <= room) return ld_;
  return ld_ = rows;
}

void touch_pages(void* p, std::size_t bytes) {
  const std::int32_t threads = threads_for_bytes(static_cast<double>(bytes));
  if (threads < 2) return;
  // A write into every 4 KB page, the pages by pieces of 2 MB.
  constexpr std::int64_t page = 4096, piece = tuning::page_piece;
  const auto base = reinterpret_cast<std::uintptr_t>(p);
  const std::int64_t first = static_cast<std::int64_t>((base + page - 1) / page);
  const std::int64_t pages = static_cast<std::int64_t>((base + bytes) / page) - first;
  run_in_pieces(pages, piece, threads, [&](std::int64_t k0, std::int64_t k1) {
    for (std::int64_t k = k0; k < k1; ++k)
      *reinterpret_cast<volatile char*>((first + k) * page) = 0;
  });
}

void dense_area::release() {
  if (p_) munmap(p_, bytes_);
  p_ = nullptr;
  bytes_ = 0;
  ld_ = 0;
}

}  // namespace mv
