// Modes 50, 54, 55, 90 and 100: dense-vector operations with the stored
// factor L1 D L1' of P A P' (diagonal 1/d_j, values -m_ij; a zeroed pivot
// is an unknown fixed at 0).
#include <cmath>

#include "factor/core/factor_view.h"
#include "factor/solve/solve.h"

namespace mv {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

// y(p(i)) = x(i).
void permute_reals(i32 n, view1<const double> x, view1<double> y, view1<const i32> p) {
  for (i32 i = 1; i <= n; ++i) y[p[i]] = x[i];
}

// The vectors below are indexed from 1 (w[0] unused).

// w := (L1 D L1')^-1 w in the new numbering.
void ldlt_solve(const factor_reader& f, double* w) {
  for (i32 j = 1; j <= f.n; ++j) {  // forward: L1 y = b
    const double t = w[j];
    const auto rows = f.rows_of(j);
    for (i64 p = f.col_start[j]; p < f.col_start[j + 1]; ++p) w[rows[p]] += t * f.values[p];
  }
  for (i32 j = 1; j <= f.n; ++j) w[j] *= f.diag[j];  // D^-1, 0 at zeroed pivots
  for (i32 j = f.n; j >= 1; --j) {  // backward: L1' x = z
    const auto rows = f.rows_of(j);
    double s = 0.0;
    for (i64 p = f.col_start[j]; p < f.col_start[j + 1]; ++p) s += f.values[p] * w[rows[p]];
    w[j] += s;
  }
}

// w := L'^-1 w, with 1/L_jj = sqrt(diagonal(j)).
void solve_transposed_factor(const factor_reader& f, double* w) {
  for (i32 j = f.n; j >= 1; --j) {
    const auto rows = f.rows_of(j);
    double s = 0.0;
    for (i64 p = f.col_start[j]; p < f.col_start[j + 1]; ++p) s += f.values[p] * w[rows[p]];
    w[j] = std::sqrt(f.diag[j]) * w[j] + s;
  }
}

// w_out := L w_in. Columns of zeroed pivots contribute nothing.
void mult_by_factor(const factor_reader& f, const double* w_in, double* w_out) {
  for (i32 j = 1; j <= f.n; ++j) w_out[j] = 0.0;
  for (i32 j = 1; j <= f.n; ++j) {
    if (!(f.diag[j] > 0.0)) continue;
    const double t = w_in[j];
    const double root = std::sqrt(f.diag[j]);
    const auto rows = f.rows_of(j);
    for (i64 p = f.col_start[j]; p < f.col_start[j + 1]; ++p)
      w_out[rows[p]] += t * (-f.values[p] / root);
  }
  for (i32 j = 1; j <= f.n; ++j)
    if (f.diag[j] > 0.0) w_out[j] += w_in[j] * (1.0 / std::sqrt(f.diag[j]));
}

// Product of the accepted pivots d_j (stored as 1/d_j).
double pivot_det(i32 n, view1<const double> diag) {
  double result = 1.0;
  for (i32 j = 1; j <= n; ++j)
    if (diag[j] != 0.0) result /= diag[j];
  return result;
}

// Sum of ln d_j over the accepted pivots.
double pivot_logdet(i32 n, view1<const double> diag) {
  double result = 0.0;
  for (i32 j = 1; j <= n; ++j)
    if (diag[j] != 0.0) result -= std::log(diag[j]);
  return result;
}

}  // namespace

void kelmu_vector_step(kelmu_call& c) {
  const i32 n = c.n;
  package_stats& s = c.pkg.stats;
  const kelmu_work& wk = c.work;
  const factor_reader f = view_of_factor(n, wk);
  const i64 E0 = factor_layout(n, s).E0;
  const view1<double> vec(c.vec.data());
  if (c.mode == 54 || c.mode == 55) {
    if (c.vec.empty()) return;
    vec[1] = c.mode == 54 ? pivot_det(n, f.diag) : pivot_logdet(n, f.diag);
    s.det_calls += 1;
    return;
  }
  c.needed_words = E0 + (c.mode == 100 ? 4 : 2) * i64{n};
  // The interface hands over vectors of n elements.
  if (static_cast<i64>(c.vec.size()) < n) return;
  const double t0 = package_clock();
  std::vector<double> w(static_cast<std::size_t>(n) + 1);
  permute_reals(n, vec, view1<double>(w.data() + 1), wk.inv_perm.view());
  if (c.mode == 100) {
    std::vector<double> out(static_cast<std::size_t>(n) + 1);
    mult_by_factor(f, w.data(), out.data());
    w.swap(out);
  } else if (c.mode == 90) {
    solve_transposed_factor(f, w.data());
  } else {
    ldlt_solve(f, w.data());
  }
  permute_reals(n, view1<const double>(w.data() + 1), vec, wk.perm.view());
  if (c.mode == 50) {
    s.solve_calls += 1;
    s.solve_time += package_clock() - t0;
  }
}

}  // namespace mv
