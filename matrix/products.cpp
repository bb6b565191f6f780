/*
 * Multiplies the storage forms by vectors and scales them. The sparse products visit each stored
 * element once and pass it to upper_rule, which applies the symmetric matrix from its upper
 * triangle. Because A is taken as symmetric, x'A equals Ax, so the vector-first sparse forms
 * simply delegate.
 */
#include "matrix/products.h"

#include "matrix/dense_product.h"

namespace mv {

namespace {
// y += the contribution of a stored (i, j, v) of an upper-stored symmetric A.
inline void upper_rule(std::int32_t i, std::int32_t j, double v, const vec1<double>& x,
                       vec1<double>& y) {
  if (i == j) {
    y(i) += v * x(j);
  } else if (i < j) {
    // An off-diagonal (i,j,v) stands for both A(i,j) and A(j,i). For example, (1,3,2) with x =
    // (1,0,5) adds 10 to y(1) and 2 to y(3); an element with i > j adds nothing.
    y(i) += v * x(j);
    y(j) += v * x(i);
  }
}
}  // namespace

vec1<double> mult_hashm_vector(const sparse_hashm& a, const vec1<double>& x) {
  vec1<double> y(a.n, 0.0);
  // Cost follows hsize, not filled, because every slot is examined.
  for (std::int64_t k = 1; k <= a.hsize; ++k)
    if (a.x(1, k) != 0.0)
      upper_rule(static_cast<std::int32_t>(a.x(1, k)), static_cast<std::int32_t>(a.x(2, k)),
                 a.x(3, k), x, y);
  return y;
}

vec1<double> mult_vector_hashm(const vec1<double>& x, const sparse_hashm& a) {
  return mult_hashm_vector(a, x);
}

vec1<double> mult_ija_vector(const sparse_ija& a, const vec1<double>& x) {
  vec1<double> y(a.n, 0.0);
  for (std::int32_t i = 1; i <= a.n; ++i)
    for (std::int64_t k = a.ia(i); k < a.ia(i + 1); ++k) upper_rule(i, a.ja(k), a.a(k), x, y);
  return y;
}

vec1<double> mult_vector_ija(const vec1<double>& x, const sparse_ija& a) {
  return mult_ija_vector(a, x);
}

vec1<double> mult_densem_vector(const densem& a, const vec1<double>& v) { return matmul(a.x, v); }

vec1<double> mult_vector_densem(const vec1<double>& v, const densem& a) {
  // v' A as the 1 x n product of the row v with A.
  mat1<double> row(1, v.size());
  for (std::int64_t i = 1; i <= v.size(); ++i) row(1, i) = v(i);
  // The 1 x n row times A gives v'A as a 1 x n matrix, which is then copied into a vector of order
  // n.
  const mat1<double> y = matmul(row, a.x);
  vec1<double> out(a.n);
  for (std::int32_t j = 1; j <= a.n; ++j) out(j) = y(1, j);
  return out;
}

void scale_densem(densem& a, double s) {
  for (double& v : a.x.vec()) v *= s;
}

void scale_hashm(sparse_hashm& a, double s) {
  for (std::int64_t k = 1; k <= a.hsize; ++k)
    if (a.x(1, k) != 0.0) a.x(3, k) *= s;  // empty slots keep their 0
}

void scale_ija(sparse_ija& a, double s) {
  for (double& v : a.a) v *= s;
}

}  // namespace mv
