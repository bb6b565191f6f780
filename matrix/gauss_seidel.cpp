#include "matrix/gauss_seidel.h"

#include <algorithm>

#include "matrix/hashm.h"
#include "runtime/format.h"

namespace mv {

void set_solver_defaults(std::optional<float> criterion, std::optional<std::int32_t> rounds,
                         std::optional<float> relax, std::optional<std::int32_t> zero) {
  matrix_settings& s = settings();
  if (criterion) s.conv_criterion = *criterion;
  if (rounds) s.max_rounds = *rounds;
  if (relax) s.relax_factor = *relax;
  if (zero) s.zero_start = *zero;
}

namespace {

// Relaxed Gauss-Seidel rounds on A sol = rhs. row(i, f) calls f(j, a_ij) for
// the elements of row i that the form holds; d is the diagonal (rows with
// d_i = 0 are skipped). With carry (sparse upper-stored forms) the working
// right-hand side r takes, row by row, the new solution times the stored row,
// which brings in the lower triangle that is not stored.
template <class Row>
void gauss_seidel(std::int32_t n, Row row, const vec1<double>& d, bool carry,
                  bool round_lines, const vec1<double>& rhs, vec1<double>& sol) {
  const matrix_settings& set = settings();
  const bool print = set.solver_print_level >= 2;
  const auto zero = [n](const vec1<double>& v) {
    return std::all_of(v.data(), v.data() + n, [](double x) { return x == 0.0; });
  };
  if (zero(rhs) && zero(sol)) {
    // A zero start with a zero right-hand side is already the solution: every
    // round would leave it as it is and give the ratio 0/0.
    if (print) {
      write_free("solutions computed in ", std::int32_t{0}, " rounds of iteration");
      write_free("reached convergence criterion ", 0.0);
    }
    return;
  }
  const double relax = set.relax_factor;
  const double criterion = set.conv_criterion;
  vec1<double> r(carry ? n : 0);
  std::int32_t round = 0;
  double ratio = 0.0;
  for (;;) {
    double change = 0.0, total = 0.0;
    ++round;
    if (carry) std::copy(rhs.data(), rhs.data() + n, r.data());
    for (std::int32_t i = 1; i <= n; ++i) {
      if (d(i) == 0.0) continue;
      double s = 0.0;  // row i times the current solution
      row(i, [&](std::int32_t j, double a) { s += a * sol(j); });
      const double b = carry ? r(i) : rhs(i);
      const double old = sol(i);
      const double now = old + relax * (b - s) / d(i);
      sol(i) = now;
      change += (old - now) * (old - now);
      total += now * now;
      if (carry) row(i, [&](std::int32_t j, double a) { r(j) -= now * a; });
    }
    ratio = change / total;
    if (ratio < criterion || round >= set.max_rounds) break;
    if (round_lines) write_fmt("(a,i6,a,g12.4)", " round ", round, "  convergence=", ratio);
  }
  if (!print) return;
  write_free("solutions computed in ", round, " rounds of iteration");
  if (ratio < criterion)
    write_free("reached convergence criterion ", ratio);
  else
    write_free("round limit reached without convergence, last criterion ", ratio);
}

void zero_start_of(vec1<double>& sol, std::int32_t n) {
  if (settings().zero_start != 0) std::fill(sol.data(), sol.data() + n, 0.0);
}

}  // namespace

void gauss_seidel_densem(const densem& a, const vec1<double>& rhs, vec1<double>& sol) {
  const std::int32_t n = a.n;
  vec1<double> d(n);
  for (std::int32_t i = 1; i <= n; ++i) d(i) = a.x(i, i);
  auto row = [&](std::int32_t i, auto f) {
    for (std::int32_t j = 1; j <= n; ++j) f(j, a.x(i, j));
  };
  gauss_seidel(n, row, d, false, false, rhs, sol);
}

void gauss_seidel_densem_packed(const densem_packed& a, const vec1<double>& rhs,
                                vec1<double>& sol) {
  const std::int32_t n = a.n;
  vec1<double> d(n);
  for (std::int32_t i = 1; i <= n; ++i) d(i) = a.x(index_densem_packed(i, i, a));
  auto row = [&](std::int32_t i, auto f) {
    for (std::int32_t j = 1; j <= n; ++j) f(j, a.x(index_densem_packed(i, j, a)));
  };
  gauss_seidel(n, row, d, false, false, rhs, sol);
}

void gauss_seidel_hashm(const sparse_hashm& a, const vec1<double>& rhs, vec1<double>& sol) {
  const std::int32_t n = a.n;
  // Row starts of the table sorted by row: a row without slots starts where
  // the next one does.
  vec1<std::int64_t> start(static_cast<std::int64_t>(n) + 1, a.filled + 1);
  for (std::int64_t k = a.filled; k >= 1; --k) start(static_cast<std::int64_t>(a.x(1, k))) = k;
  for (std::int32_t i = n; i >= 1; --i) start(i) = std::min(start(i), start(i + 1));
  vec1<double> d(n, 0.0);
  for (std::int64_t k = 1; k <= a.filled; ++k)
    if (a.x(1, k) == a.x(2, k)) d(static_cast<std::int64_t>(a.x(1, k))) = a.x(3, k);
  auto row = [&](std::int32_t i, auto f) {
    for (std::int64_t k = start(i); k < start(i + 1); ++k)
      f(static_cast<std::int32_t>(a.x(2, k)), a.x(3, k));
  };
  gauss_seidel(n, row, d, true, true, rhs, sol);
}

void gauss_seidel_ija(const sparse_ija& a, const vec1<double>& rhs, vec1<double>& sol) {
  const std::int32_t n = a.n;
  vec1<double> d(n, 0.0);
  for (std::int32_t i = 1; i <= n; ++i)
    for (std::int64_t k = a.ia(i); k < a.ia(i + 1); ++k)
      if (a.ja(k) == i) {
        d(i) = a.a(k);
        break;
      }
  auto row = [&](std::int32_t i, auto f) {
    for (std::int64_t k = a.ia(i); k < a.ia(i + 1); ++k) f(a.ja(k), a.a(k));
  };
  gauss_seidel(n, row, d, true, false, rhs, sol);
}

void solve_densem(const densem& a, const vec1<double>& rhs, vec1<double>& sol) {
  zero_start_of(sol, a.n);
  gauss_seidel_densem(a, rhs, sol);
}

void solve_densem_packed(const densem_packed& a, const vec1<double>& rhs, vec1<double>& sol) {
  zero_start_of(sol, a.n);
  gauss_seidel_densem_packed(a, rhs, sol);
}

void solve_hashm(sparse_hashm& a, const vec1<double>& rhs, vec1<double>& sol) {
  // A table never set up has nothing to solve.
  if (a.status != 1 && a.status != 2) fail("Unknown status of hash matrix");
  zero_start_of(sol, a.n);
  if (a.status == 1) {
    // Row order for the sweeps: pack the slots, sort by row and column.
    pack_table(a.x, a.hsize, 3, a.filled);
    sort_table_columns(a.x, a.hsize, 3, a.filled, 3, hash_sort_keys, 2);
    a.status = 2;
  }
  gauss_seidel_hashm(a, rhs, sol);
}

void solve_ija(const sparse_ija& a, const vec1<double>& rhs, vec1<double>& sol) {
  zero_start_of(sol, a.n);
  gauss_seidel_ija(a, rhs, sol);
}

}  // namespace mv
