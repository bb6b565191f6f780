// Multivariate normal, Wishart and inverse-Wishart deviates in double
// precision.
#include <cmath>
#include <cstdint>

#include "matrix/dense_cholesky.h"
#include "matrix/dense_product.h"
#include "prob/probability.h"
#include "runtime/format.h"

namespace mv {

vec1<double> probability::GEN_MV_NORMAL(const vec1<double>& mean, const mat1<double>& cov) {
  const std::int64_t n = mean.size();
  vec1<double> z(n);
  for (std::int64_t i = 1; i <= n; ++i) z(i) = gen_.STD_NORMAL();
  // mean + L z with cov = L L'.
  vec1<double> x = matmul(cholesky_factor_of(cov), z);
  for (std::int64_t i = 1; i <= n; ++i) x(i) = mean(i) + x(i);
  return x;
}

mat1<double> probability::GEN_WISHART(const mat1<double>& s, std::int32_t df) {
  const std::int32_t n = static_cast<std::int32_t>(s.rows());
  if (df < n) {
    write_free("GEN_WISHART: degrees of freedom =", df, " < order =", n);
    stop_run();
  }
  // Bartlett's decomposition: B lower triangular, B(i,i)^2 chi-square with
  // df - i + 1 degrees of freedom, B(i,k) (k < i) standard normal; B B' is
  // Wishart with scale I and df degrees of freedom. Row i draws its diagonal
  // first, then B(i,1..i-1).
  mat1<double> b(n, n, 0.0);
  for (std::int32_t i = 1; i <= n; ++i) {
    const float shape = static_cast<float>((df - i + 1) * 0.5);
    b(i, i) = std::sqrt(2.0 * gen_.STD_GAMMA(shape));
    for (std::int32_t k = 1; k <= i - 1; ++k) b(i, k) = gen_.STD_NORMAL();
  }
  const mat1<double> a = matmul_transposed(b, b);
  // L A L' with S = L L'.
  const mat1<double> l = cholesky_factor_of(s);
  return matmul_transposed(matmul(l, a), l);
}

mat1<double> probability::GEN_INV_WISHART(const mat1<double>& s, std::int32_t df) {
  return generalized_inverse_of(GEN_WISHART(s, df));
}

}  // namespace mv
