#include "matrix/dense_product.h"

#include <cstdint>

#include "runtime/format.h"

namespace mv {
namespace {

// Operands that do not conform end the run with their shapes.
void check_conform(bool ok, const char* what, std::int64_t r1, std::int64_t c1, std::int64_t r2,
                   std::int64_t c2) {
  if (!ok) fail(what, r1, c1, r2, c2);
}

// c (m x n) = A B with b_lj(l, j) giving the (l, j) element of B:
// c(:,j) = sum over l of a(:,l) b(l,j).
template <class Element>
void multiply_into(const mat1<double>& a, std::int64_t n, Element b_lj, mat1<double>& c) {
  const std::int64_t m = a.rows(), k = a.cols();
  c.allocate(m, n);
  for (std::int64_t j = 1; j <= n; ++j)
    for (std::int64_t l = 1; l <= k; ++l) {
      const double blj = b_lj(l, j);
      for (std::int64_t i = 1; i <= m; ++i) c(i, j) += a(i, l) * blj;
    }
}

}  // namespace

void matmul(const mat1<double>& a, const mat1<double>& b, mat1<double>& c) {
  check_conform(a.cols() == b.rows(), "matmul: shapes do not conform", a.rows(), a.cols(),
                b.rows(), b.cols());
  multiply_into(a, b.cols(), [&b](std::int64_t l, std::int64_t j) { return b(l, j); }, c);
}

void matmul(const mat1<double>& a, const vec1<double>& v, vec1<double>& c) {
  check_conform(a.cols() == v.size(), "matmul: shapes do not conform", a.rows(), a.cols(),
                v.size(), 1);
  const std::int64_t m = a.rows(), k = a.cols();
  c.allocate(m);
  // c = sum over l of a(:,l) v(l)
  for (std::int64_t l = 1; l <= k; ++l) {
    const double vl = v(l);
    for (std::int64_t i = 1; i <= m; ++i) c(i) += a(i, l) * vl;
  }
}

void matmul_transposed(const mat1<double>& a, const mat1<double>& b, mat1<double>& c) {
  check_conform(a.cols() == b.cols(), "matmul: shapes do not conform", a.rows(), a.cols(),
                b.cols(), b.rows());
  // B' (l, j) is B (j, l)
  multiply_into(a, b.rows(), [&b](std::int64_t l, std::int64_t j) { return b(j, l); }, c);
}

mat1<double> matmul(const mat1<double>& a, const mat1<double>& b) {
  mat1<double> c;
  matmul(a, b, c);
  return c;
}

vec1<double> matmul(const mat1<double>& a, const vec1<double>& v) {
  vec1<double> c;
  matmul(a, v, c);
  return c;
}

mat1<double> matmul_transposed(const mat1<double>& a, const mat1<double>& b) {
  mat1<double> c;
  matmul_transposed(a, b, c);
  return c;
}

}  // namespace mv
