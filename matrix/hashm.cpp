#include "matrix/hashm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "runtime/format.h"

namespace mv {

namespace {

// A real converted to a 64-bit integer by truncation, saturating at the range.
std::int64_t to_int64_saturated(double d) {
  constexpr double top = 9223372036854775807.0;  // 2^63
  if (d >= top) return std::numeric_limits<std::int64_t>::max();
  if (d <= -top) return std::numeric_limits<std::int64_t>::min();
  if (d != d) return 0;
  return static_cast<std::int64_t>(d);
}

struct probe_result {
  std::int64_t slot;  // -1 when the probe limit was reached
  bool empty;         // the slot found is empty (the key is absent)
};

// Start slot of a key: |address mod hsize| + 1, the address accumulated as
// address = trunc(address + multiplier x key) in reals, saturating.
std::int64_t start_slot(const double* key, std::int32_t nkey, std::int64_t hsize) {
  std::int64_t address = 0;
  for (std::int32_t k = 0; k < nkey; ++k)
    address = to_int64_saturated(static_cast<double>(address) +
                                 static_cast<double>(hash_multipliers[k + 1]) * key[k]);
  return std::abs(address % hsize) + 1;
}

// The same for a matrix key (i, j): with 4-byte integers every step of the
// real-valued sum is exact, so the address is 433 i + 1039 j.
std::int64_t matrix_start_slot(std::int32_t i, std::int32_t j, std::int64_t hsize) {
  const std::int64_t address =
      std::int64_t{hash_multipliers[1]} * i + std::int64_t{hash_multipliers[2]} * j;
  return std::abs(address % hsize) + 1;
}

// Open-addressing search from slot p: step 17, at most hash_probe_limit
// slots examined. NKEY > 0 fixes the number of keys (the matrix tables), 0
// takes nkey.
template <std::int32_t NKEY>
probe_result probe_from(std::int64_t p, const double* base, std::int64_t nrows, const double* key,
                        std::int32_t nkey, std::int64_t hsize) {
  if constexpr (NKEY > 0) nkey = NKEY;
  const std::int64_t step = hash_multipliers[0];
  for (std::int64_t examined = 1;; ++examined) {
    const double* slot = base + (p - 1) * nrows;
    bool empty = true, match = true;
    for (std::int32_t k = 0; k < nkey; ++k) {
      if (slot[k] != 0.0) empty = false;
      if (std::trunc(slot[k]) != key[k]) match = false;
    }
    if (empty) return {p, true};
    if (match) return {p, false};
    if (examined >= hash_probe_limit) return {-1, false};
    // p = (p - 1 + step) mod hsize + 1
    p += step;
    if (p > hsize) p = (p - 1) % hsize + 1;
  }
}

// Slot of element (i, j) in a matrix table.
probe_result probe_matrix(const sparse_hashm& a, std::int32_t i, std::int32_t j) {
  const double key[2] = {static_cast<double>(i), static_cast<double>(j)};
  return probe_from<2>(matrix_start_slot(i, j, a.hsize), a.x.data(), 3, key, 2, a.hsize);
}

// hash_search(mode 1) of element (i, j) in a matrix table.
std::int64_t insert_matrix(sparse_hashm& a, std::int32_t i, std::int32_t j) {
  const probe_result r = probe_matrix(a, i, j);
  if (r.slot >= 1 && r.empty) {
    a.x(1, r.slot) = i;
    a.x(2, r.slot) = j;
    ++a.filled;
  }
  return r.slot;
}

// Replaces a's table by one hash_growth_factor times larger (at least one
// slot more), re-inserting the occupied slots in slot order.
void grow_hashm(sparse_hashm& a) {
  const float grown = static_cast<float>(a.hsize) * settings().hash_growth_factor;
  const std::int64_t size = std::max(static_cast<std::int64_t>(grown), a.hsize + 1);
  sparse_hashm t;
  init_hashm(t, a.n, size);
  // The elements land at scattered slots: those some slots on are fetched ahead.
  constexpr std::int64_t ahead = 16;
  for (std::int64_t k = 1; k <= a.hsize; ++k) {
    if (k + ahead <= a.hsize && a.x(1, k + ahead) != 0.0)
      prefetch_element_hashm(static_cast<std::int32_t>(a.x(1, k + ahead)),
                             static_cast<std::int32_t>(a.x(2, k + ahead)), t);
    if (a.x(1, k) != 0.0)
      add_element_hashm(a.x(3, k), static_cast<std::int32_t>(a.x(1, k)),
                        static_cast<std::int32_t>(a.x(2, k)), t);
  }
  write_free("hash matrix increased from ", a.hsize, " to ", size);
  reset_hashm(a);
  a = std::move(t);
}

}  // namespace

std::int64_t hash_search(const double* key, std::int32_t nkey, mat1<double>& table,
                         std::int64_t hsize, std::int32_t /*rows*/, std::int32_t mode,
                         std::int64_t& filled) {
  const probe_result r = probe_from<0>(start_slot(key, nkey, hsize), table.data(), table.rows(),
                                       key, nkey, hsize);
  if (r.slot < 1) return r.slot;
  if (r.empty && mode == 1) {
    for (std::int32_t k = 0; k < nkey; ++k) table(k + 1, r.slot) = key[k];
    ++filled;
  }
  if (r.empty && mode == 0) return 0;
  return r.slot;
}

void add_element_hashm(double value, std::int32_t i, std::int32_t j, sparse_hashm& a) {
  if (a.status != 1) fail_plain("Structure sparse_hashm not ready; probably destroyed by solving");
  const matrix_settings& s = settings();
  if (s.upper_only != 0 && j < i) return;
  std::int64_t p = insert_matrix(a, i, j);
  if (p == -1 || static_cast<double>(a.filled) / static_cast<double>(a.hsize) >
                     static_cast<double>(s.hash_fill_limit)) {
    grow_hashm(a);
    p = insert_matrix(a, i, j);
  }
  if (p >= 1)
    a.x(3, p) += value;
  else
    add_element_hashm(value, i, j, a);
}

void add_element_hashm(double value, std::int32_t i, std::int32_t j, sparse_hashm& a,
                       std::string_view option) {
  if (!option.empty() && option.front() == 'f') settings().upper_only = 0;
  add_element_hashm(value, i, j, a);
}

void prefetch_element_hashm(std::int32_t i, std::int32_t j, const sparse_hashm& a) {
  if (a.status != 1 || a.hsize < 1 || (settings().upper_only != 0 && j < i)) return;
  __builtin_prefetch(a.x.data() + (matrix_start_slot(i, j, a.hsize) - 1) * 3, 1);
}

void set_element_hashm(double value, std::int32_t i, std::int32_t j, sparse_hashm& a) {
  if (a.status != 1) fail_plain("Structure sparse_hashm not ready; probably sorted");
  if (j < i) return;
  const std::int64_t p = insert_matrix(a, i, j);
  if (p == -1) fail_plain("hash matrix too small");
  a.x(3, p) = value;
}

double get_element_hashm(std::int32_t i, std::int32_t j, const sparse_hashm& a) {
  if (a.status != 1) fail_plain("Structure sparse_hashm not ready; probably sorted");
  if (j < i) return 0.0;
  const probe_result r = probe_matrix(a, i, j);
  return (r.slot >= 1 && !r.empty) ? a.x(3, r.slot) : 0.0;
}

void pack_table(mat1<double>& table, std::int64_t ncols, std::int32_t nrows,
                std::int64_t filled) {
  // e: next empty column, o: next occupied column; move o to e when it lies
  // behind it.
  std::int64_t e = 1, o = 1;
  for (std::int64_t n = 0; n < filled; ++n) {
    while (e <= ncols && table(1, e) != 0.0) ++e;
    while (o <= ncols && table(1, o) == 0.0) ++o;
    if (e < o && o <= ncols) {
      for (std::int32_t r = 1; r <= nrows; ++r) {
        table(r, e) = table(r, o);
        table(r, o) = 0.0;
      }
    } else {
      ++o;
    }
  }
}

void sort_table_columns(mat1<double>& table, std::int64_t /*ncols*/, std::int32_t /*nrows*/,
                        std::int64_t filled, std::int32_t nswap, const std::int32_t* keys,
                        std::int32_t nkeys) {
  std::int64_t pivot[20];
  auto key_of = [&](std::int64_t col, std::int32_t k) {
    return static_cast<std::int64_t>(table(keys[k], col));
  };
  // Column col before the pivot, by the first key that differs.
  auto below_pivot = [&](std::int64_t col) {
    for (std::int32_t k = 0; k < nkeys; ++k) {
      const std::int64_t v = key_of(col, k);
      if (v != pivot[k]) return v < pivot[k];
    }
    return false;
  };
  auto pivot_below = [&](std::int64_t col) {
    for (std::int32_t k = 0; k < nkeys; ++k) {
      const std::int64_t v = key_of(col, k);
      if (v != pivot[k]) return pivot[k] < v;
    }
    return false;
  };
  // Quicksort without recursion; the larger part waits on the stack and the
  // smaller is sorted at once, so at most log2(filled) ranges wait.
  std::pair<std::int64_t, std::int64_t> stack[64];
  int top = 0;
  stack[top++] = {1, filled};
  while (top > 0) {
    auto [lo, hi] = stack[--top];
    while (lo < hi) {
      const std::int64_t mid = (lo + hi) / 2;
      for (std::int32_t k = 0; k < nkeys; ++k) pivot[k] = key_of(mid, k);
      std::int64_t i = lo, j = hi;
      do {
        while (below_pivot(i)) ++i;
        while (pivot_below(j)) --j;
        if (i <= j) {
          for (std::int32_t r = 1; r <= nswap; ++r) std::swap(table(r, i), table(r, j));
          ++i;
          --j;
        }
      } while (i <= j);
      if (j - lo < hi - i) {
        if (i < hi) stack[top++] = {i, hi};
        hi = j;
      } else {
        if (lo < j) stack[top++] = {lo, j};
        lo = i;
      }
    }
  }
}

}  // namespace mv
