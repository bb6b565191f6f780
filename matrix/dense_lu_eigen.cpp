/*
 * LU inverse and solve go through LA_GESV, and the symmetric eigen-decomposition through LA_SYEV.
 * Each 4-byte member widens its inputs into 8-byte copies, calls the 8-byte member and rounds the
 * results back into the caller's arrays. converted builds a new array of the same shape;
 * round_into writes over an existing one.
 */
#include "matrix/dense_lu_eigen.h"

#include <algorithm>

#include "matrix/dense_util.h"
#include "matrix/lapack.h"
#include "runtime/format.h"

namespace mv {
namespace {

template <class To, class From>
mat1<To> converted(const mat1<From>& a) {
  mat1<To> r(a.rows(), a.cols());
  std::transform(a.data(), a.data() + a.size(), r.data(), [](From x) { return static_cast<To>(x); });
  return r;
}

template <class To, class From>
vec1<To> converted(const vec1<From>& v) {
  vec1<To> r(v.size());
  std::transform(v.data(), v.data() + v.size(), r.data(), [](From x) { return static_cast<To>(x); });
  return r;
}

// Writes the first min(sizes) elements in storage order and keeps r's shape, so a shorter r takes
// only the leading elements of a.
template <class To, class From>
void round_into(const mat1<From>& a, mat1<To>& r) {
  std::transform(a.data(), a.data() + std::min(a.size(), r.size()), r.data(),
                 [](From x) { return static_cast<To>(x); });
}

template <class To, class From>
void round_into(const vec1<From>& v, vec1<To>& r) {
  std::transform(v.data(), v.data() + std::min(v.size(), r.size()), r.data(),
                 [](From x) { return static_cast<To>(x); });
}

}  // namespace

void lu_inverse(mat1<double>& a) {
  // A X = I gives X = A^-1
  mat1<double> x = identity_matrix(a);
  // The solution is left in x and then moved over a, so the factors LA_GESV wrote into a are
  // discarded.
  LA_GESV(a, x);
  a = std::move(x);
}

void lu_inverse(mat1<float>& a) {
  mat1<double> a8 = converted<double>(a);
  lu_inverse(a8);
  round_into(a8, a);
}

mat1<double> lu_inverse_of(const mat1<double>& a) {
  mat1<double> r = a;
  lu_inverse(r);
  return r;
}

mat1<float> lu_inverse_of(const mat1<float>& a) {
  mat1<float> r = a;
  lu_inverse(r);
  return r;
}

void lu_solve(const mat1<double>& a, const vec1<double>& b, vec1<double>& x) {
  const std::int64_t m = b.size();
  // b becomes an m x 1 right-hand side for LA_GESV, and c is a copy, so the caller's a and b stay
  // unchanged.
  mat1<double> rhs(m, 1);
  std::copy(b.data(), b.data() + m, rhs.data());
  mat1<double> c = a;
  LA_GESV(c, rhs);
  // Only min(m, x.size()) components are written: with b of length 3 and x of length 2, x gets the
  // first two; a longer x keeps its extra values.
  std::copy(rhs.data(), rhs.data() + std::min(m, x.size()), x.data());
}

void lu_solve(const mat1<float>& a, const vec1<float>& b, vec1<float>& x) {
  vec1<double> x8(x.size(), 0.0);
  lu_solve(converted<double>(a), converted<double>(b), x8);
  round_into(x8, x);
}

vec1<double> lu_solve_of(const mat1<double>& a, const vec1<double>& b) {
  vec1<double> x(a.rows(), 0.0);
  lu_solve(a, b, x);
  return x;
}

vec1<float> lu_solve_of(const mat1<float>& a, const vec1<float>& b) {
  vec1<float> x(a.rows(), 0.0f);
  lu_solve(a, b, x);
  return x;
}

std::int32_t symmetric_eigen(const mat1<double>& a, vec1<double>& values,
                             mat1<double>& vectors) {
  // An already allocated vectors keeps its shape, and only the overlap of its shape and that of a
  // is copied in.
  if (!vectors.allocated()) vectors.allocate(a.rows(), a.rows());
  if (!values.allocated()) values.allocate(a.rows());
  // vectors = A over the shape of both
  const std::int64_t rows = std::min(a.rows(), vectors.rows());
  const std::int64_t cols = std::min(a.cols(), vectors.cols());
  for (std::int64_t j = 1; j <= cols; ++j)
    for (std::int64_t i = 1; i <= rows; ++i) vectors(i, j) = a(i, j);
  std::int32_t info = 0;
  LA_SYEV(vectors, values, 'V', 'U', &info);
  // A failed decomposition is reported, not passed on silently.
  if (info != 0) write_free("Eigen-decomposition failed in LA_SYEV, INFO = ", info);
  return info;
}

std::int32_t symmetric_eigen(const mat1<float>& a, vec1<float>& values, mat1<float>& vectors) {
  if (!vectors.allocated()) vectors.allocate(a.rows(), a.rows());
  if (!values.allocated()) values.allocate(a.rows());
  // values8 and vectors8 take the shapes of the caller's arrays, so the results round back element
  // for element.
  vec1<double> values8 = converted<double>(values);
  mat1<double> vectors8(vectors.rows(), vectors.cols());
  const std::int32_t info = symmetric_eigen(converted<double>(a), values8, vectors8);
  round_into(values8, values);
  round_into(vectors8, vectors);
  return info;
}

}  // namespace mv
