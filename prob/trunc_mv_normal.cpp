// Multivariate normal deviates with components restricted to intervals.
// Component i is restricted exactly when b(i) > a(i).
#include <cmath>
#include <cstdint>

#include "matrix/dense_cholesky.h"
#include "matrix/dense_product.h"
#include "prob/probability.h"

namespace mv {
namespace {

// Equal or reversed bounds make a component unrestricted.
bool restricted(const vec1<double>& a, const vec1<double>& b, std::int64_t i) {
  return b(i) > a(i);
}

vec1<double> head(const vec1<double>& v, std::int64_t m) {
  vec1<double> h(m);
  for (std::int64_t i = 1; i <= m; ++i) h(i) = v(i);
  return h;
}

// Copies the top-left m x m block of c. It serves both as the block conditioned on and as the
// covariance of jointly drawn leading components.
mat1<double> leading_block(const mat1<double>& c, std::int64_t m) {
  mat1<double> h(m, m);
  for (std::int64_t j = 1; j <= m; ++j)
    for (std::int64_t i = 1; i <= m; ++i) h(i, j) = c(i, j);
  return h;
}

}  // namespace

// Unrestricted indices fill perm from the front in ascending order and restricted ones from the
// back, so the restricted ones end in descending order; e.g. with components 2 and 4 of 4
// restricted, perm = (1, 3, 4, 2).
vec1<std::int32_t> restricted_last_order(const vec1<double>& a, const vec1<double>& b) {
  const std::int64_t n = a.size();
  vec1<std::int32_t> perm(n);
  std::int64_t front = 1, back = n;
  for (std::int64_t i = 1; i <= n; ++i) {
    if (restricted(a, b, i))
      perm(back--) = static_cast<std::int32_t>(i);
    else
      perm(front++) = static_cast<std::int32_t>(i);
  }
  return perm;
}

double probability::conditional_draw(const vec1<double>& a, const vec1<double>& b,
                                     const vec1<double>& mean, const mat1<double>& cov,
                                     const vec1<double>& x, std::int32_t k) {
  // Moments of component k given x(1..k-1), with G = cov(1..k-1,1..k-1)^-:
  // m = mean(k) + cov(k,.) G (x - mean), v = cov(k,k) - cov(k,.) G cov(.,k).
  const std::int64_t m = k - 1;
  // For k = 1 nothing is conditioned on, and the marginal values mean(k) and cov(k, k) are used.
  double cm = mean(k), cv = cov(k, k);
  if (m > 0) {
    // Only x(1 .. k-1) is read, so those components must already be drawn. The block is inverted
    // afresh on every call.
    const mat1<double> g = generalized_inverse_of(leading_block(cov, m));
    vec1<double> row(m);
    for (std::int64_t j = 1; j <= m; ++j) row(j) = cov(k, j);
    const vec1<double> rg = matmul(g, row);  // (cov(k,.) G)', G symmetric
    double shift = 0.0, explained = 0.0;
    for (std::int64_t j = 1; j <= m; ++j) {
      shift += rg(j) * (x(j) - mean(j));
      explained += rg(j) * cov(j, k);
    }
    cm = mean(k) + shift;
    cv = cov(k, k) - explained;
  }
  if (restricted(a, b, k)) return GEN_TRUNC_NORMAL(a(k), b(k), cm, cv);
  return GEN_NORMAL(cm, cv);
}

vec1<double> probability::GEN_MV_NORMAL_TRUNC1(double a, double b, const vec1<double>& mean,
                                               const mat1<double>& cov) {
  const std::int64_t n = mean.size();
  const mat1<double> l = cholesky_factor_of(cov);
  // The bounds apply to component 1 only and are standardised by its standard deviation d, so z(1)
  // is drawn on that standardised scale. The other z are unrestricted.
  const double d = std::sqrt(cov(1, 1));
  vec1<double> z(n);
  z(1) = GEN_TRUNC_NORMAL((a - mean(1)) / d, (b - mean(1)) / d);
  for (std::int64_t k = 2; k <= n; ++k) z(k) = GEN_NORMAL(0.0, 1.0);
  // Multiplying by l and adding the mean carries z back to the scale of cov and mean.
  vec1<double> x = matmul(l, z);
  for (std::int64_t i = 1; i <= n; ++i) x(i) = x(i) + mean(i);
  return x;
}

vec1<double> probability::GEN_MV_TRUNC_NORMAL_SEQ(const vec1<double>& a, const vec1<double>& b,
                                                  const vec1<double>& mean,
                                                  const mat1<double>& cov) {
  const std::int64_t n = mean.size();
  vec1<double> x(n);
  // Each component conditions on all earlier ones, so component k costs an inverse of order k - 1.
  for (std::int64_t k = 1; k <= n; ++k)
    x(k) = conditional_draw(a, b, mean, cov, x, static_cast<std::int32_t>(k));
  return x;
}

vec1<double> probability::GEN_MV_TRUNC_NORMAL_CORE(const vec1<double>& a, const vec1<double>& b,
                                                   const vec1<double>& mean,
                                                   const mat1<double>& cov) {
  const std::int64_t n = mean.size();
  vec1<double> x(n);
  std::int64_t start;
  // A restricted first component has nothing to condition on, so it is drawn from its marginal.
  if (n >= 1 && restricted(a, b, 1)) {
    x(1) = GEN_TRUNC_NORMAL(a(1), b(1), mean(1), cov(1, 1));
    start = 2;
  } else {
    // The leading unrestricted components are drawn jointly.
    std::int64_t k0 = 2;
    while (k0 <= n && !restricted(a, b, k0)) ++k0;
    // k0 is the first restricted index, or n + 1 when there is none; e.g. restrictions F, F, T
    // give m = 2, and an all-unrestricted vector gives m = n.
    const std::int64_t m = k0 <= n ? k0 - 1 : n;
    const vec1<double> lead = GEN_MV_NORMAL(head(mean, m), leading_block(cov, m));
    for (std::int64_t i = 1; i <= m; ++i) x(i) = lead(i);
    start = m + 1;
  }
  for (std::int64_t k = start; k <= n; ++k)
    x(k) = conditional_draw(a, b, mean, cov, x, static_cast<std::int32_t>(k));
  return x;
}

vec1<double> probability::GEN_MV_TRUNC_NORMAL(const vec1<double>& a, const vec1<double>& b,
                                              const vec1<double>& mean,
                                              const mat1<double>& cov) {
  // Unrestricted components first, in order; restricted ones last, reversed.
  const vec1<std::int32_t> perm = restricted_last_order(a, b);
  const std::int64_t n = perm.size();
  vec1<double> pa(n), pb(n), pm(n);
  mat1<double> pc(n, n);
  for (std::int64_t i = 1; i <= n; ++i) {
    pa(i) = a(perm(i));
    pb(i) = b(perm(i));
    pm(i) = mean(perm(i));
    for (std::int64_t j = 1; j <= n; ++j) pc(i, j) = cov(perm(i), perm(j));
  }
  const vec1<double> y = GEN_MV_TRUNC_NORMAL_CORE(pa, pb, pm, pc);
  vec1<double> x(n);
  // perm(i) is the original index of permuted position i, so this assignment undoes the
  // reordering.
  for (std::int64_t i = 1; i <= n; ++i) x(perm(i)) = y(i);
  return x;
}

}  // namespace mv
