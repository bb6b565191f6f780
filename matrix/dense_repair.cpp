#include "matrix/dense_repair.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "matrix/dense_lu_eigen.h"
#include "matrix/dense_product.h"
#include "runtime/format.h"

namespace mv {
namespace {

// 1e-5 held as a 4-byte real.
constexpr double default_floor = static_cast<double>(1e-5f);

// The repair of a matrix without zero rows: A = V diag(e) V' with every
// eigenvalue below f times the largest raised to it.
void repair_active(mat1<double>& a, const std::optional<std::string_view>& message,
                   const std::optional<double>& tol, std::int32_t* repaired) {
  const std::int64_t n = a.rows();
  // Work storage reused between calls (one call per data record).
  thread_local vec1<double> e;
  thread_local mat1<double> v, vd;
  e.allocate(n);
  v.allocate(n, n);
  if (symmetric_eigen(a, e, v) != 0) return;

  // Smallest and largest eigenvalue, NaNs passed over unless all are NaN.
  double emin = std::numeric_limits<double>::max();
  double emax = -std::numeric_limits<double>::max();
  bool all_nan = n > 0;
  for (std::int64_t j = 1; j <= n; ++j) {
    if (std::isnan(e(j))) continue;
    all_nan = false;
    emin = std::min(emin, e(j));
    emax = std::max(emax, e(j));
  }
  if (all_nan) emin = emax = std::numeric_limits<double>::quiet_NaN();

  const double limit = tol.value_or(default_floor);
  if (emin >= limit) return;

  if (repaired != nullptr) *repaired = 1;
  const double f = tol.value_or(default_floor);
  for (std::int64_t j = 1; j <= n; ++j)
    if (!(e(j) / emax >= f)) e(j) = emax * f;
  if (message) write_free(std::string(*message));

  // vd = V diag(e), then A = vd V'
  vd.allocate(n, n);
  for (std::int64_t j = 1; j <= n; ++j)
    for (std::int64_t i = 1; i <= n; ++i) vd(i, j) = v(i, j) * e(j);
  matmul_transposed(vd, v, a);
}

}  // namespace

void force_positive_definite(mat1<double>& a, std::optional<std::string_view> message,
                             std::optional<double> tol, std::int32_t* repaired) {
  if (repaired != nullptr) *repaired = 0;
  const auto n = static_cast<std::int32_t>(a.rows());

  // Active rows: those with a nonzero sum of squares over row and column (a
  // sum that is not a number counts as zero). The submatrix of the active rows
  // is examined again, as the repair of a submatrix would, until it has no
  // inactive row: only a row with a not-a-number element can leave an active
  // row whose other elements are all zero.
  thread_local std::vector<std::int32_t> active, kept;
  active.resize(static_cast<std::size_t>(n));
  for (std::int32_t i = 1; i <= n; ++i) active[static_cast<std::size_t>(i - 1)] = i;
  for (;;) {
    kept.clear();
    for (const std::int32_t i : active) {
      double r = 0.0;
      for (const std::int32_t j : active) r += a(i, j) * a(i, j);
      for (const std::int32_t j : active) r += a(j, i) * a(j, i);
      if (r != 0.0 && !std::isnan(r)) kept.push_back(i);
    }
    if (kept.size() == active.size()) break;
    active.swap(kept);
  }
  const auto k = static_cast<std::int32_t>(active.size());
  if (k == n) {
    repair_active(a, message, tol, repaired);
    return;
  }

  // Repair the submatrix of the active rows; the zero rows stay zero.
  thread_local mat1<double> s;
  s.allocate(k, k);
  for (std::int32_t q = 1; q <= k; ++q)
    for (std::int32_t p = 1; p <= k; ++p) s(p, q) = a(active[p - 1], active[q - 1]);
  repair_active(s, message, tol, repaired);
  for (std::int32_t q = 1; q <= k; ++q)
    for (std::int32_t p = 1; p <= k; ++p) a(active[p - 1], active[q - 1]) = s(p, q);
}

}  // namespace mv
