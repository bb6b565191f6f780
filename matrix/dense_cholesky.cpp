#include "matrix/dense_cholesky.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "matrix/dense_util.h"
#include "runtime/format.h"

namespace mv {
namespace {

// A pivot of magnitude below this is dropped; one at or below its negative
// stops the run.
constexpr double pivot_tol = 1e-10;

// Scratch reused between calls, so the small per-record matrices cost no
// allocation once the largest order has been seen.
// Slot 0 holds the caller's matrix (a copy or the unpacked form), slot 1 the
// 8-byte copy factorised for a determinant.
template <class T, int Slot>
mat1<T>& scratch_matrix(std::int64_t n) {
  thread_local mat1<T> m;
  m.allocate(n, n);
  return m;
}

template <class T>
view1<T> scratch_vector(std::int64_t n) {
  thread_local std::vector<T> v;
  v.assign(static_cast<std::size_t>(n), T(0));
  return view1<T>(v.data());
}

// A = L L' in place, L in the lower triangle, zeros above; dropped pivots
// zero their row and column.
template <class T>
void factor(mat1<T>& a, std::int32_t* rank) {
  const auto n = static_cast<std::int32_t>(a.rows());
  std::int32_t kept = 0;
  for (std::int32_t i = 1; i <= n; ++i) {
    // d = a(i,i) - sum of squares of row i of L so far
    double s = 0.0;
    for (std::int32_t k = 1; k < i; ++k) s += static_cast<double>(a(i, k)) * a(i, k);
    const double d = static_cast<double>(a(i, i)) - s;
    if (!(std::fabs(d) >= pivot_tol)) {
      for (std::int32_t k = 1; k <= n; ++k) a(i, k) = a(k, i) = T(0);
      continue;
    }
    const T dr = static_cast<T>(d);
    if (dr < T(0)) fail(" Matrix not semipositive-definite, row ", i);
    ++kept;
    a(i, i) = std::sqrt(dr);
    // L(j,i) = (a(j,i) - sum over k < i of L(j,k) L(i,k)) / L(i,i)
    for (std::int32_t j = i + 1; j <= n; ++j) {
      double t = 0.0;
      for (std::int32_t k = 1; k < i; ++k) t += static_cast<double>(a(j, k)) * a(i, k);
      a(j, i) = static_cast<T>((static_cast<double>(a(j, i)) - t) / a(i, i));
      a(i, j) = a(j, i);
    }
  }
  for (std::int32_t j = 2; j <= n; ++j)
    for (std::int32_t i = 1; i < j; ++i) a(i, j) = T(0);
  if (rank != nullptr) *rank = kept;
}

// A x = b: A becomes its factor, b the solution (0 at dropped pivots).
template <class T>
void solve(mat1<T>& a, view1<T> b, std::int32_t* rank) {
  factor(a, rank);
  const auto n = static_cast<std::int32_t>(a.rows());
  view1<T> z = scratch_vector<T>(n);
  // L z = b on the kept rows
  for (std::int32_t i = 1; i <= n; ++i) {
    if (!(a(i, i) > T(0))) continue;
    double s = 0.0;
    for (std::int32_t k = 1; k < i; ++k) s += static_cast<double>(a(i, k)) * z[k];
    z[i] = static_cast<T>((b[i] - s) / a(i, i));
  }
  // L' x = z on the kept rows
  for (std::int32_t i = 1; i <= n; ++i) b[i] = T(0);
  for (std::int32_t i = n; i >= 1; --i) {
    if (!(a(i, i) > T(0))) continue;
    double s = 0.0;
    for (std::int32_t k = i + 1; k <= n; ++k) s += static_cast<double>(a(k, i)) * b[k];
    b[i] = static_cast<T>((z[i] - s) / a(i, i));
  }
}

// A replaced by the inverse of its kept submatrix, zeros elsewhere.
template <class T>
void ginverse(mat1<T>& a, std::int32_t* rank) {
  factor(a, rank);
  const auto n = static_cast<std::int32_t>(a.rows());
  view1<T> w = scratch_vector<T>(n);
  const auto kept = [&](std::int32_t r) { return std::fabs(a(r, r)) > pivot_tol; };
  for (std::int32_t c = 1; c <= n; ++c) {
    // column c of (L L')^-1: w = L'^-1 L^-1 e_c, rows c..n
    for (std::int32_t r = c; r <= n; ++r) w[r] = T(0);
    if (kept(c)) w[c] = static_cast<T>(1.0 / a(c, c));
    for (std::int32_t r = c + 1; r <= n; ++r) {
      if (!kept(r)) continue;
      double s = 0.0;
      for (std::int32_t k = c; k < r; ++k) s += static_cast<double>(a(r, k)) * w[k];
      w[r] = static_cast<T>(-s / a(r, r));
    }
    for (std::int32_t r = n; r >= c; --r) {
      if (!kept(r)) continue;
      double s = 0.0;
      for (std::int32_t k = r + 1; k <= n; ++k) s += static_cast<double>(a(k, r)) * w[k];
      w[r] = static_cast<T>((w[r] - s) / a(r, r));
    }
    for (std::int32_t r = c; r <= n; ++r) a(r, c) = a(c, r) = w[r];
  }
}

// Product of the kept pivots of the 8-byte factor of a copy of A.
template <class T>
double determinant(const mat1<T>& a) {
  const std::int64_t n = a.rows();
  mat1<double>& f = scratch_matrix<double, 1>(n);
  for (std::int64_t j = 1; j <= n; ++j)
    for (std::int64_t i = 1; i <= n; ++i) f(i, j) = a(i, j);
  factor(f, nullptr);
  double p = 1.0;
  for (std::int64_t i = 1; i <= n; ++i)
    if (f(i, i) != 0.0) p *= f(i, i);
  return p * p;
}

// The full matrix of a packed argument, in scratch storage.
template <class T>
mat1<T>& unpacked(const vec1<T>& p) {
  mat1<T>& a = scratch_matrix<T, 0>(packed_order(p.size()));
  unpack_symmetric(p, a);
  return a;
}

template <class T>
void factor_packed(vec1<T>& p, std::int32_t* rank) {
  mat1<T>& a = unpacked(p);
  factor(a, rank);
  pack_symmetric(a, p);
}

template <class T>
void ginverse_packed(vec1<T>& p, std::int32_t* rank) {
  mat1<T>& a = unpacked(p);
  ginverse(a, rank);
  pack_symmetric(a, p);
}

// x = b over the length of x.
template <class T>
void copy_rhs(const vec1<T>& b, vec1<T>& x) {
  const std::int64_t m = std::min(x.size(), b.size());
  std::copy(b.data(), b.data() + m, x.data());
}

template <class T>
void solve_copy(const mat1<T>& a, const vec1<T>& b, vec1<T>& x, std::int32_t* rank) {
  mat1<T>& c = scratch_matrix<T, 0>(a.rows());
  std::copy(a.data(), a.data() + c.size(), c.data());
  copy_rhs(b, x);
  solve(c, x.view(), rank);
}

template <class T>
void solve_packed(const vec1<T>& p, const vec1<T>& b, vec1<T>& x, std::int32_t* rank) {
  copy_rhs(b, x);
  solve(unpacked(p), x.view(), rank);
}

// The value-returning members work on a copy of their argument.
template <class M, class F>
M on_copy(const M& a, F f) {
  M r = a;
  f(r, nullptr);
  return r;
}

}  // namespace

void cholesky_factor(mat1<double>& a, std::int32_t* rank) { factor(a, rank); }
void cholesky_factor(mat1<float>& a, std::int32_t* rank) { factor(a, rank); }
void cholesky_factor(vec1<double>& a, std::int32_t* rank) { factor_packed(a, rank); }
void cholesky_factor(vec1<float>& a, std::int32_t* rank) { factor_packed(a, rank); }

mat1<double> cholesky_factor_of(const mat1<double>& a) { return on_copy(a, factor<double>); }
mat1<float> cholesky_factor_of(const mat1<float>& a) { return on_copy(a, factor<float>); }
vec1<double> cholesky_factor_of(const vec1<double>& a) { return on_copy(a, factor_packed<double>); }
vec1<float> cholesky_factor_of(const vec1<float>& a) { return on_copy(a, factor_packed<float>); }

void generalized_inverse(mat1<double>& a, std::int32_t* rank) { ginverse(a, rank); }
void generalized_inverse(mat1<float>& a, std::int32_t* rank) { ginverse(a, rank); }
void generalized_inverse(vec1<double>& a, std::int32_t* rank) { ginverse_packed(a, rank); }
void generalized_inverse(vec1<float>& a, std::int32_t* rank) { ginverse_packed(a, rank); }

mat1<double> generalized_inverse_of(const mat1<double>& a) { return on_copy(a, ginverse<double>); }
mat1<float> generalized_inverse_of(const mat1<float>& a) { return on_copy(a, ginverse<float>); }
vec1<double> generalized_inverse_of(const vec1<double>& a) { return on_copy(a, ginverse_packed<double>); }
vec1<float> generalized_inverse_of(const vec1<float>& a) { return on_copy(a, ginverse_packed<float>); }

void cholesky_solve(mat1<double>& a, vec1<double>& b, std::int32_t* rank) {
  solve(a, b.view(), rank);
}
void cholesky_solve(mat1<float>& a, vec1<float>& b, std::int32_t* rank) {
  solve(a, b.view(), rank);
}
void cholesky_solve(const vec1<double>& a, const vec1<double>& b, vec1<double>& x,
                    std::int32_t* rank) {
  solve_packed(a, b, x, rank);
}
void cholesky_solve(const vec1<float>& a, const vec1<float>& b, vec1<float>& x,
                    std::int32_t* rank) {
  solve_packed(a, b, x, rank);
}

void cholesky_solve_copy(const mat1<double>& a, const vec1<double>& b, vec1<double>& x,
                         std::int32_t* rank) {
  solve_copy(a, b, x, rank);
}
void cholesky_solve_copy(const mat1<float>& a, const vec1<float>& b, vec1<float>& x,
                         std::int32_t* rank) {
  solve_copy(a, b, x, rank);
}

vec1<double> cholesky_solve_of(const mat1<double>& a, const vec1<double>& b) {
  vec1<double> x(a.rows(), 0.0);
  solve_copy(a, b, x, nullptr);
  return x;
}
vec1<float> cholesky_solve_of(const mat1<float>& a, const vec1<float>& b) {
  vec1<float> x(a.rows(), 0.0f);
  solve_copy(a, b, x, nullptr);
  return x;
}
vec1<double> cholesky_solve_of(const vec1<double>& a, const vec1<double>& b) {
  vec1<double> x(b.size(), 0.0);
  solve_packed(a, b, x, nullptr);
  return x;
}
vec1<float> cholesky_solve_of(const vec1<float>& a, const vec1<float>& b) {
  vec1<float> x(b.size(), 0.0f);
  solve_packed(a, b, x, nullptr);
  return x;
}

double cholesky_determinant(const mat1<double>& a) { return determinant(a); }
float cholesky_determinant(const mat1<float>& a) { return static_cast<float>(determinant(a)); }
double cholesky_determinant(const vec1<double>& a) { return determinant(unpacked(a)); }
float cholesky_determinant(const vec1<float>& a) {
  return static_cast<float>(determinant(unpacked(a)));
}

}  // namespace mv
