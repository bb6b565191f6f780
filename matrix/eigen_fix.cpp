// Symmetric matrices through their eigen-decomposition A = V diag(w) V':
// replacing negative eigenvalues, and inverting after raising small ones.
#include "matrix/eigen_fix.h"

#include <algorithm>

#include "matrix/dense_lu_eigen.h"
#include "matrix/dense_product.h"
#include "matrix/dense_util.h"
#include "runtime/format.h"

namespace mv {

namespace {

// V diag(w) V'.
mat1<double> rebuilt(const mat1<double>& v, const vec1<double>& w) {
  return matmul_transposed(matmul(v, diagonal_matrix(w)), v);
}

// Eigenvalues below limit become factor x the largest one; the message is
// written when given, and a is rebuilt from V and the new eigenvalues.
void raise_eigenvalues(mat1<double>& a, const mat1<double>& v, vec1<double>& w, double limit,
                       double factor, const std::optional<std::string_view>& message) {
  const double wmax = w(w.size());
  for (double& x : w)
    if (x < limit) x = wmax * factor;
  if (message) write_free(*message);
  a = rebuilt(v, w);
}

// Clears flag and, for a non-empty a, its eigenvalues (ascending) and
// eigenvectors into w and v; false for an empty matrix.
bool decompose(const mat1<double>& a, vec1<double>& w, mat1<double>& v, std::int32_t& flag) {
  flag = 0;
  if (a.rows() == 0) return false;
  symmetric_eigen(a, w, v);
  return true;
}

}  // namespace

void eigen_fix(mat1<double>& a, std::optional<std::string_view> message, double factor,
               std::int32_t& flag) {
  vec1<double> w;
  mat1<double> v;
  if (!decompose(a, w, v, flag)) return;
  const std::int64_t n = a.rows();
  if (!(w(1) >= 0.0)) {  // negative, or not a number
    flag = 1;
    raise_eigenvalues(a, v, w, 0.0, factor, message);
  }
  // The eigenvectors must be orthonormal: the largest element of V V' - I.
  mat1<double> p = matmul_transposed(v, v);
  double d = -1.0;
  for (std::int64_t j = 1; j <= n; ++j)
    for (std::int64_t i = 1; i <= n; ++i) d = std::max(d, p(i, j) - (i == j ? 1.0 : 0.0));
  if (d > 1e-6) fail("eigenvalues incorrect; recompile mirtolanz without optimization");
}

void eigen_inverse(mat1<double>& a, std::optional<std::string_view> message, double tolerance,
                   std::int32_t& flag) {
  vec1<double> w;
  mat1<double> v;
  if (!decompose(a, w, v, flag)) return;
  if (w(1) < tolerance) {
    flag = 1;
    raise_eigenvalues(a, v, w, tolerance, tolerance, message);
    symmetric_eigen(a, w, v);
  }
  if (w(1) != 0.0)
    for (double& x : w) x = 1.0 / x;
  a = rebuilt(v, w);
}

}  // namespace mv
