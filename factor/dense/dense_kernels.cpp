// The trailing dense block of the factor: the last columns whose rows are
// every later row. Their Cholesky factorisation (with the pivot rule) and
// their part of the inverse run as blocked dense operations through BLAS and
// LAPACK; the results are those of the column algorithms up to rounding.
#include "factor/dense/dense_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "factor/parallel/threads.h"
#include "factor/tuning.h"
#include "matrix/blas_lapack.h"

namespace mv {

bool pivot_accepted(double ajj, double d, double pivot_tol) {
  // The single-precision 1e-8 of the absolute test, widened; a starting
  // diagonal that is not a number fails it.
  constexpr double tiny_diagonal = static_cast<double>(1e-8f);
  if (!(ajj >= tiny_diagonal)) return false;
  return !(d < ajj * pivot_tol);
}

std::int32_t dense_tail_start(std::int32_t n, view1<const std::int64_t> col_start) {
  std::int32_t f = n;
  while (f > 1 && col_start[f] - col_start[f - 1] == n - (f - 1)) --f;
  return n - f + 1 >= tuning::dense_tail_min ? f : n + 1;
}

namespace {

// Columns c0..c1-1 of the panel, rows c0..rows-1, column by column with the
// pivot rule: each column takes the updates of the earlier columns of the
// range, then is tested and scaled (a zeroed pivot zeroes its column).
// zeroed[c - c0] tells which pivots were zeroed. Returns the accepted ones.
std::int32_t columns_with_pivot_rule(int c0, int c1, std::int64_t rows, double* b, std::int64_t ld,
                                     const double* ajj, double pivot_tol, char* zeroed) {
  auto at = [&](std::int64_t i, std::int64_t j) -> double& { return b[i + j * ld]; };
  std::int32_t rank = 0;
  for (int c = c0; c < c1; ++c) {
    double* col = &at(0, c);
    for (int k = c0; k < c; ++k) {
      const double t = at(c, k);
      if (t == 0.0) continue;
      const double* src = &at(0, k);
      for (std::int64_t i = c; i < rows; ++i) col[i] -= src[i] * t;
    }
    const double d = col[c];
    zeroed[c - c0] = !pivot_accepted(ajj[c], d, pivot_tol);
    if (!zeroed[c - c0]) {
      ++rank;
      col[c] = std::sqrt(d);
      const double w = 1.0 / col[c];
      for (std::int64_t i = c + 1; i < rows; ++i) col[i] *= w;
    } else {
      for (std::int64_t i = c; i < rows; ++i) col[i] = 0.0;
    }
  }
  return rank;
}

}  // namespace

std::int32_t dense_panel_cholesky(std::int32_t m, std::int32_t s, double* b, std::int64_t ld,
                                  const double* ajj, double pivot_tol) {
  blas_threads_for(static_cast<double>(s) * s * (static_cast<double>(m) - s / 3.0));
  // Narrow panels: column by column over the whole height.
  constexpr int narrow = tuning::panel_narrow;
  constexpr int block = tuning::panel_block;
  std::vector<char> zeroed(static_cast<std::size_t>(std::min(s, block)) + 1);
  if (s <= narrow) return columns_with_pivot_rule(0, s, m, b, ld, ajj, pivot_tol, zeroed.data());
  // Blocked, right-looking: a block of columns is factorised on its diagonal
  // part with the pivot rule, the rows below solve against it, and the rest
  // of the panel takes the block's update. Each pivot meets the same sum of
  // updates as in the column algorithm, up to rounding.
  const int ldi = static_cast<int>(ld);
  std::int32_t rank = 0;
  auto at = [&](std::int64_t i, std::int64_t j) -> double& { return b[i + j * ld]; };
  const double one = 1.0, minus_one = -1.0;
  for (int c0 = 0; c0 < s; c0 += block) {
    const int nb = std::min(block, s - c0), c1 = c0 + nb;
    rank += columns_with_pivot_rule(c0, c1, c1, b, ld, ajj, pivot_tol, zeroed.data());
    const int below = m - c1;
    if (below <= 0) continue;
    // B(c1:, c0:c1) := B(c1:, c0:c1) L11^-T. A zeroed pivot's column of L11
    // is 0: a unit diagonal for the solve keeps the others right, and its
    // column of the result is zeroed after.
    for (int c = c0; c < c1; ++c)
      if (zeroed[c - c0]) at(c, c) = 1.0;
    dtrsm_("R", "L", "T", "N", &below, &nb, &one, &at(c0, c0), &ldi, &at(c1, c0), &ldi, 1, 1, 1,
           1);
    for (int c = c0; c < c1; ++c)
      if (zeroed[c - c0]) {
        at(c, c) = 0.0;
        std::fill(&at(c1, c), &at(m, c), 0.0);
      }
    // The rest of the panel: B(c1:, c1:s) -= B(c1:, c0:c1) B(c1:s, c0:c1)';
    // the diagonal part's lower triangle, then the rows below it.
    const int rest = s - c1;
    if (rest <= 0) continue;
    dsyrk_("L", "N", &rest, &nb, &minus_one, &at(c1, c0), &ldi, &one, &at(c1, c1), &ldi, 1, 1);
    const int lower = m - s;
    if (lower > 0)
      dgemm_("N", "T", &lower, &rest, &nb, &minus_one, &at(s, c0), &ldi, &at(c1, c0), &ldi, &one,
             &at(s, c1), &ldi, 1, 1);
  }
  return rank;
}

std::int32_t dense_tail_cholesky(std::int32_t s, double* b, const double* ajj, double pivot_tol) {
  return dense_panel_cholesky(s, s, b, s, ajj, pivot_tol);
}

void dense_tail_inverse(std::int32_t s, double* b, const double* stored_diag) {
  // b holds the stored form below its diagonal (-m); L1 = I + m is unit
  // lower triangular and Z = L1^-T D+ L1^-1 with D+ = stored_diag.
  const int ld = s;
  auto at = [&](std::int64_t i, std::int64_t j) -> double& { return b[i + j * std::int64_t{ld}]; };
  blas_threads_for(2.0 / 3.0 * s * static_cast<double>(s) * s);
  // The passes over the block (its lower half) by column blocks.
  const double bytes = 4.0 * s * static_cast<double>(s);
  run_on_column_blocks(s, bytes, [&](std::int64_t j0, std::int64_t j1) {
    for (std::int64_t j = j0; j < j1; ++j)
      for (std::int64_t i = j + 1; i < s; ++i) at(i, j) = -at(i, j);
  });
  int info = 0;
  if (s > 0) dtrtri_("L", "U", &s, b, &ld, &info, 1, 1);
  // Y = D+^(1/2) L1^-1, then Z = Y'Y.
  std::vector<double> root(static_cast<std::size_t>(s));
  for (int j = 0; j < s; ++j) root[j] = std::sqrt(stored_diag[j]);
  run_on_column_blocks(s, bytes, [&](std::int64_t j0, std::int64_t j1) {
    for (std::int64_t j = j0; j < j1; ++j) {
      at(j, j) = root[j];
      for (std::int64_t i = j + 1; i < s; ++i) at(i, j) *= root[i];
    }
  });
  if (s > 0) dlauum_("L", &s, b, &ld, &info, 1);
  // A zeroed pivot's row and column of Z are exactly zero; the products
  // above may leave them as -0 with some BLAS.
  for (int j = 0; j < s; ++j) {
    if (stored_diag[j] != 0.0) continue;
    for (int i = j; i < s; ++i) at(i, j) = 0.0;
    for (int k = 0; k < j; ++k) at(j, k) = 0.0;
  }
}

}  // namespace mv
