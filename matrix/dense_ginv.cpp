#include "matrix/dense_ginv.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace mv {

std::int32_t dense_ginv(double* a, std::int32_t n, std::int32_t lda, double tol) {
  if (n < 1) return n;
  const std::ptrdiff_t ld = lda;
  // Element (i,j), 1-based, of the column-major block.
  const auto at = [a, ld](std::int32_t i, std::int32_t j) -> double& {
    return a[(i - 1) + (j - 1) * ld];
  };
  std::int32_t rank = n;

  // Lower triangle := L with A = L L', left-looking by columns; a pivot below
  // tol, or not positive, zeroes its column.
  for (std::int32_t j = 1; j <= n; ++j) {
    for (std::int32_t k = 1; k < j; ++k) {
      const double ljk = at(j, k);
      for (std::int32_t i = j; i <= n; ++i) at(i, j) -= ljk * at(i, k);
    }
    const double p = at(j, j);
    if (p >= tol && p > 0.0) {
      at(j, j) = std::sqrt(p);
      for (std::int32_t i = j + 1; i <= n; ++i) at(i, j) /= at(j, j);
    } else {
      for (std::int32_t i = j; i <= n; ++i) at(i, j) = 0.0;
      --rank;
    }
  }

  // Lower triangle := X = L^-1 (zero rows and columns at dropped pivots),
  // column j by forward substitution with the scratch s.
  thread_local std::vector<double> scratch;
  if (scratch.size() < static_cast<std::size_t>(lda)) scratch.resize(static_cast<std::size_t>(lda));
  const auto s = [&](std::int32_t i) -> double& { return scratch[static_cast<std::size_t>(i - 1)]; };
  for (std::int32_t j = 1; j <= n; ++j) {
    if (at(j, j) == 0.0) continue;
    at(j, j) = 1.0 / at(j, j);
    for (std::int32_t i = j + 1; i <= n; ++i) s(i) = 0.0;
    for (std::int32_t k = j; k < n; ++k) {
      const double xkj = at(k, j);
      for (std::int32_t i = k + 1; i <= n; ++i) s(i) -= at(i, k) * xkj;
      at(k + 1, j) = at(k + 1, k + 1) != 0.0 ? s(k + 1) / at(k + 1, k + 1) : 0.0;
    }
  }

  // Lower triangle := X' X, each element after its last use.
  for (std::int32_t j = 1; j <= n; ++j)
    for (std::int32_t i = j; i <= n; ++i) {
      double t = 0.0;
      for (std::int32_t k = i; k <= n; ++k) t += at(k, j) * at(k, i);
      at(i, j) = t;
    }

  // Upper triangle := lower triangle.
  for (std::int32_t j = 1; j <= n; ++j)
    for (std::int32_t i = j + 1; i <= n; ++i) at(j, i) = at(i, j);
  return rank;
}

std::int32_t dense_ginv(mat1<double>& a, std::int32_t n, double tol) {
  return dense_ginv(a.data(), n, static_cast<std::int32_t>(a.rows()), tol);
}

}  // namespace mv
