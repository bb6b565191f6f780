// Test fixtures for the sparse package: symmetric matrices given densely,
// their row-compressed upper triangle, and textbook dense results to compare
// with (Gauss-Jordan inverse, determinant, solve).
#pragma once
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "matrix/matrix_types.h"

namespace mv::test {

using dense = std::vector<std::vector<double>>;  // 0-based, both triangles

// Upper triangle by rows: the diagonal first (also when 0), then the nonzero
// elements of the row in increasing column.
inline sparse_ija upper_ija(const dense& m) {
  const auto n = static_cast<std::int32_t>(m.size());
  sparse_ija s;
  s.n = n;
  std::vector<std::int32_t> ja;
  std::vector<double> a;
  s.ia.allocate(n + 1);
  for (std::int32_t i = 0; i < n; ++i) {
    s.ia(i + 1) = static_cast<std::int64_t>(ja.size()) + 1;
    ja.push_back(i + 1);
    a.push_back(m[i][i]);
    for (std::int32_t j = i + 1; j < n; ++j)
      if (m[i][j] != 0.0) {
        ja.push_back(j + 1);
        a.push_back(m[i][j]);
      }
  }
  s.ia(n + 1) = static_cast<std::int64_t>(ja.size()) + 1;
  s.nel = static_cast<std::int64_t>(ja.size());
  s.ja.allocate(s.nel);
  s.a.allocate(s.nel);
  for (std::int64_t k = 0; k < s.nel; ++k) {
    s.ja(k + 1) = ja[k];
    s.a(k + 1) = a[k];
  }
  return s;
}

// Element (i, j), 1-based, of a row-compressed upper triangle; 0 when absent.
inline double ija_element(const sparse_ija& s, std::int32_t i, std::int32_t j) {
  if (i > j) std::swap(i, j);
  for (std::int64_t k = s.ia(i); k < s.ia(i + 1); ++k)
    if (s.ja(k) == j) return s.a(k);
  return 0.0;
}

// Inverse by Gauss-Jordan elimination with partial pivoting.
inline dense dense_inverse(dense m) {
  const std::size_t n = m.size();
  dense inv(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) inv[i][i] = 1.0;
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::fabs(m[r][c]) > std::fabs(m[p][c])) p = r;
    std::swap(m[p], m[c]);
    std::swap(inv[p], inv[c]);
    const double d = m[c][c];
    for (std::size_t j = 0; j < n; ++j) {
      m[c][j] /= d;
      inv[c][j] /= d;
    }
    for (std::size_t r = 0; r < n; ++r)
      if (r != c) {
        const double f = m[r][c];
        for (std::size_t j = 0; j < n; ++j) {
          m[r][j] -= f * m[c][j];
          inv[r][j] -= f * inv[c][j];
        }
      }
  }
  return inv;
}

// Gaussian elimination with partial pivoting: pivot(value, swapped) is called
// for each column's pivot, swapped telling whether rows were exchanged.
template <class Pivot>
void eliminate(dense m, Pivot&& pivot) {
  const std::size_t n = m.size();
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::fabs(m[r][c]) > std::fabs(m[p][c])) p = r;
    if (p != c) std::swap(m[p], m[c]);
    pivot(m[c][c], p != c);
    for (std::size_t r = c + 1; r < n; ++r) {
      const double f = m[r][c] / m[c][c];
      for (std::size_t j = c; j < n; ++j) m[r][j] -= f * m[c][j];
    }
  }
}

// Determinant by elimination with partial pivoting.
inline double dense_det(dense m) {
  double det = 1.0;
  eliminate(std::move(m), [&](double d, bool swapped) {
    if (swapped) det = -det;
    det *= d;
  });
  return det;
}

inline std::vector<double> dense_mult(const dense& m, const std::vector<double>& x) {
  std::vector<double> y(m.size(), 0.0);
  for (std::size_t i = 0; i < m.size(); ++i)
    for (std::size_t j = 0; j < m.size(); ++j) y[i] += m[i][j] * x[j];
  return y;
}

// Sets each diagonal element to 1 + the magnitudes of its row's other
// elements + extra() (row by row): a symmetric matrix becomes positive
// definite.
template <class F>
void make_dominant(dense& m, F&& extra) {
  const int n = static_cast<int>(m.size());
  for (int i = 0; i < n; ++i) {
    double s = 1.0;
    for (int j = 0; j < n; ++j)
      if (j != i) s += std::fabs(m[i][j]);
    m[i][i] = s + extra();
  }
}

// A random sparse symmetric positive-definite matrix: a few off-diagonal
// couplings per row, a dominant diagonal.
inline dense random_spd(int n, unsigned seed, double density = 0.3) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0), coin(0.0, 1.0);
  dense m(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (coin(gen) < density) m[i][j] = m[j][i] = u(gen);
  make_dominant(m, [&] { return coin(gen); });
  return m;
}

inline dense diagonal(const std::vector<double>& d) {
  dense m(d.size(), std::vector<double>(d.size(), 0.0));
  for (std::size_t i = 0; i < d.size(); ++i) m[i][i] = d[i];
  return m;
}

}  // namespace mv::test
