// The factor kept across "inverse".
#include "factor/kelmu90/kept_factor.h"

#include <unistd.h>

#include <cstring>

#include "factor/dense/dense_area.h"
#include "runtime/allocation.h"

namespace mv {

namespace {

// Physical memory that the system can still hand out, in bytes.
std::int64_t available_memory() {
  // Uses read_memory_now when it reports a figure; a negative value means it has none, and the
  // count falls back to the free physical pages times the page size.
  const memory_now m = read_memory_now();
  if (m.available >= 0) return static_cast<std::int64_t>(m.available);
  return static_cast<std::int64_t>(sysconf(_SC_AVPHYS_PAGES)) * sysconf(_SC_PAGESIZE);
}

template <class T>
bool same_bits(const T* x, const T* y, std::int64_t count) {
  // A count of zero or less compares equal without reading either pointer, so empty arrays match
  // even when their data pointers are null.
  return count <= 0 || std::memcmp(x, y, static_cast<std::size_t>(count) * sizeof(T)) == 0;
}

template <class T>
bool same_array(const vec1<T>& x, const vec1<T>& y) {
  return x.size() == y.size() && same_bits(x.data(), y.data(), x.size());
}

}  // namespace

// A copy of `bytes` more may be made: it takes at most half the free memory.
bool fits_in_half_free(std::int64_t bytes) { return bytes <= 0 || 2 * bytes <= available_memory(); }


// Copies only the used part: n+1 row starts and nze = ia(n+1)-1 entries of ja and a. For example,
// n=3 and ia=(1,3,4,6) give nze=5. A negative nze, or a ja or a shorter than nze, leaves n = -1,
// which keep and matches then refuse.
void matrix_copy::assign(const sparse_ija& m) {
  n = m.n;
  const std::int64_t nze = m.n >= 0 && m.ia.size() > m.n ? m.ia(m.n + 1) - 1 : 0;
  if (nze < 0 || m.ja.size() < nze || m.a.size() < nze) {  // nothing the package could use
    n = -1;
    return;
  }
  ia.vec().assign(m.ia.begin(), m.ia.begin() + (m.n + 1));
  ja.vec().assign(m.ja.begin(), m.ja.begin() + nze);
  a.vec().assign(m.a.begin(), m.a.begin() + nze);
}

// Compares bits, not values, so 0.0 and -0.0 differ. The given matrix may carry longer arrays;
// only the prefix held in the copy is compared.
bool matrix_copy::matches(const sparse_ija& m) const {
  if (n < 0 || m.n != n || m.ia.size() < n + 1) return false;
  if (!same_bits(m.ia.data(), ia.data(), n + 1)) return false;
  const std::int64_t nze = ja.size();
  return m.ja.size() >= nze && m.a.size() >= nze && same_bits(m.ja.data(), ja.data(), nze) &&
         same_bits(m.a.data(), a.data(), nze);
}

// held is cleared first, so a refused copy never leaves an older factor on offer. Each double
// counts as two 4-byte words against the limit left above the store. The memory check covers only
// the growth beyond the arrays already allocated: 1e6 values with 4e5 held need 4.8e6 bytes.
void kept_factor::keep(const kelmu_work& w, const kelmu_package& pkg, std::int64_t factor_rank,
                       std::int64_t store_words, std::int64_t limit) {
  held = false;
  if (latest.n < 0) return;
  const std::int64_t values = w.diagonal.size() + w.factor_values.size();
  const std::int64_t bytes = 8 * values;
  const std::int64_t have = 8 * (diagonal.size() + factor_values.size());
  if (2 * values > limit - store_words) return;
  if (!fits_in_half_free(bytes - have)) return;
  assign_whole(diagonal, w.diagonal.size(), w.diagonal.data(), "the kept factor");
  assign_whole(factor_values, w.factor_values.size(), w.factor_values.data(), "the kept factor");
  perm.vec().assign(w.perm.begin(), w.perm.end());
  col_start.vec().assign(w.col_start.begin(), w.col_start.end());
  // The swap moves the recorded matrix into matrix, and latest takes the old arrays as storage for
  // the next record.
  matrix.swap(latest);
  rank = factor_rank;
  pivot_tol = pkg.pivot_tol;
  held = true;
}

// The elimination order and column starts must match because the factor's values are laid out by
// them. Each swap gives the package the kept values and keeps its used arrays for the next keep.
bool kept_factor::take_back(const sparse_ija& m, kelmu_work& w, const kelmu_package& pkg) {
  if (!held || pkg.pivot_tol != pivot_tol || !matrix.matches(m)) return false;
  if (!same_array(w.perm, perm) || !same_array(w.col_start, col_start)) return false;
  w.diagonal.vec().swap(diagonal.vec());
  w.factor_values.vec().swap(factor_values.vec());
  latest.swap(matrix);  // the package's factor is again that of m
  held = false;
  ++reuses;
  return true;
}

// latest always goes, since the package's factor is gone. The kept copy stays only while its whole
// size still fits in half the free memory.
void kept_factor::park() {
  latest.release();
  if (held && !fits_in_half_free(8 * (diagonal.size() + factor_values.size()))) release();
}

void kept_factor::release() {
  held = false;
  latest.release();
  matrix.release();
  perm.release();
  col_start.release();
  diagonal.release();
  factor_values.release();
}

}  // namespace mv
