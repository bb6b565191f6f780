// A large work array of the package that outlives its calls: the dense
// panel of the factor's trailing block, used by the numeric factorisation
// and again by the inverse. Kept from call to call, its pages are not
// faulted in afresh every round. Ordinary pages: the kernels touch only the
// lower triangle of the panel, and the pages of its upper triangle are never
// given memory (huge pages would hold both and double the resident size).
// Grow-only, not initialised.
#pragma once
#include <cstddef>
#include <cstdint>

namespace mv {

class dense_area {
 public:
  dense_area() = default;
  dense_area(const dense_area&) = delete;
  dense_area& operator=(const dense_area&) = delete;
  ~dense_area() { release(); }

  // At least `count` doubles; the contents are not kept when it grows.
  // Throws std::bad_alloc when the system refuses.
  double* get(std::int64_t count);
  void release();

 private:
  void* p_ = nullptr;
  std::size_t bytes_ = 0;
};

}  // namespace mv
