// The package's large arrays: their pages, and the dense panel that
// outlives the calls.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "runtime/allocation.h"
#include "runtime/array1.h"

namespace mv {

// Faults in the pages of [p, p + bytes) on the threads granted, when there
// are several and the range is large: the first touch of a large array is
// then not one thread's page faults (the system zeroes each new page). The
// range's contents are not kept: only for storage about to be written whole.
void touch_pages(void* p, std::size_t bytes);

// v := `count` elements copied from first (or zeros when first is null),
// reusing v's storage when it is large enough; new storage is asked for on
// huge pages. For large arrays that are written whole.
template <class T>
void assign_whole(vec1<T>& v, std::int64_t count, const T* first, std::string_view what) {
  const std::int64_t n = std::max<std::int64_t>(count, 0);
  auto& x = v.vec();
  const auto held = static_cast<std::int64_t>(x.capacity());
  allocate_sized(what, n, 1, sizeof(T), held, [&] {
    if (reserve_on_huge_pages(x, static_cast<std::size_t>(n)))
      touch_pages(x.data(), static_cast<std::size_t>(n) * sizeof(T));
    v.allocate(0, T(), what);  // marks v allocated, keeps the storage
    if (first) x.assign(first, first + n);
    else x.resize(static_cast<std::size_t>(n));
  });
}

// A large work array of the package that outlives its calls: the dense
// panel of the factor's trailing block, used by the numeric factorisation
// and again by the inverse. Kept from call to call, its pages are not
// faulted in afresh every round. The kernels touch only the lower triangle
// of the panel: on ordinary pages those of its upper triangle are never
// given memory, but the scattered updates and the dense kernels then miss
// the address translation cache at every column. Huge pages go to the first
// `huge_fraction` of its columns, where the lower triangle fills most of each
// page: about 84% of the lower triangle's elements, for 36% of its size more
// memory (huge pages throughout would hold the whole square, twice the
// resident size). Grow-only, not initialised.
class dense_area {
 public:
  dense_area() = default;
  dense_area(const dense_area&) = delete;
  dense_area& operator=(const dense_area&) = delete;
  ~dense_area() { release(); }

  // At least `count` doubles; the contents are not kept when it grows.
  // Throws std::bad_alloc when the system refuses.
  double* get(std::int64_t count);
  // Leading dimension for a panel of rows x cols in the area: the last one
  // given while the panel fits under it, so that panels of other matrices
  // touch the pages of the lower triangle that are already in memory.
  std::int64_t leading_dimension(std::int64_t rows, std::int64_t cols);
  void release();
  void swap(dense_area& other) noexcept {
    std::swap(p_, other.p_);
    std::swap(bytes_, other.bytes_);
    std::swap(ld_, other.ld_);
  }
  // Bytes held in memory, about: the lower triangle, and the upper one
  // under the huge pages.
  std::size_t resident_bytes() const {
    return static_cast<std::size_t>(bytes_ * (1.0 + huge_fraction * huge_fraction) / 2);
  }
  static constexpr double huge_fraction = 0.6;

 private:
  void* p_ = nullptr;
  std::size_t bytes_ = 0;
  std::int64_t ld_ = 0;
};

}  // namespace mv
