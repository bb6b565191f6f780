// Test helpers for the dense operations: reproducible random matrices and
// independent textbook products.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <random>

#include "runtime/array1.h"

namespace mv::test {

// Matrix from rows written as in the text: {{r1...}, {r2...}}.
template <class T = double>
mat1<T> rows_of(std::initializer_list<std::initializer_list<double>> rows) {
  const auto m = static_cast<std::int64_t>(rows.size());
  const auto n = m > 0 ? static_cast<std::int64_t>(rows.begin()->size()) : 0;
  mat1<T> a(m, n);
  std::int64_t i = 1;
  for (const auto& r : rows) {
    std::int64_t j = 1;
    for (double v : r) a(i, j++) = static_cast<T>(v);
    ++i;
  }
  return a;
}

template <class T = double>
vec1<T> vec_of(std::initializer_list<double> v) {
  vec1<T> r(static_cast<std::int64_t>(v.size()));
  std::int64_t i = 1;
  for (double x : v) r(i++) = static_cast<T>(x);
  return r;
}

// m x n matrix of uniform numbers in (-1, 1).
inline mat1<double> random_matrix(std::int64_t m, std::int64_t n, std::mt19937& gen) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  mat1<double> a(m, n);
  for (double& x : a.vec()) x = u(gen);
  return a;
}

// Plain triple loop: A B, or A B' when transposed.
inline mat1<double> product(const mat1<double>& a, const mat1<double>& b, bool transposed = false) {
  const std::int64_t n = transposed ? b.rows() : b.cols();
  mat1<double> c(a.rows(), n, 0.0);
  for (std::int64_t i = 1; i <= a.rows(); ++i)
    for (std::int64_t j = 1; j <= n; ++j)
      for (std::int64_t k = 1; k <= a.cols(); ++k)
        c(i, j) += a(i, k) * (transposed ? b(j, k) : b(k, j));
  return c;
}

// X X' of an n x r random X: positive semidefinite of rank r.
inline mat1<double> random_psd(std::int64_t n, std::int64_t r, std::mt19937& gen) {
  const mat1<double> x = random_matrix(n, r, gen);
  return product(x, x, true);
}

// X X' + n I: well conditioned positive definite.
inline mat1<double> random_spd(std::int64_t n, std::mt19937& gen) {
  mat1<double> a = random_psd(n, n, gen);
  for (std::int64_t i = 1; i <= n; ++i) a(i, i) += static_cast<double>(n);
  return a;
}

template <class T>
double max_abs_diff(const mat1<T>& a, const mat1<T>& b) {
  double d = 0.0;
  for (std::int64_t k = 0; k < a.size(); ++k)
    d = std::max(d, std::fabs(static_cast<double>(a.data()[k]) - b.data()[k]));
  return d;
}

template <class T>
double max_abs_diff(const vec1<T>& a, const vec1<T>& b) {
  double d = 0.0;
  for (std::int64_t k = 1; k <= a.size(); ++k)
    d = std::max(d, std::fabs(static_cast<double>(a(k)) - b(k)));
  return d;
}

// The two conditions of a generalized inverse G of A, scaled by the size of
// G: max |A G A - A| / (1 + max|G|) and max |G A G - G| / (1 + max|G|)^2.
struct ginv_residuals {
  double aga, gag;
};
inline ginv_residuals generalized_inverse_residuals(const mat1<double>& a, const mat1<double>& g) {
  double gmax = 0.0;
  for (double x : g.vec()) gmax = std::max(gmax, std::fabs(x));
  const double scale = 1.0 + gmax;
  return {max_abs_diff(product(product(a, g), a), a) / scale,
          max_abs_diff(product(product(g, a), g), g) / (scale * scale)};
}

inline mat1<double> identity(std::int64_t n) {
  mat1<double> a(n, n, 0.0);
  for (std::int64_t i = 1; i <= n; ++i) a(i, i) = 1.0;
  return a;
}

}  // namespace mv::test
