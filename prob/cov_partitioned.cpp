// Covariance matrices over two index sets, the second kept on a unit
// variance scale: drawn block by block, or drawn whole and rescaled.
#include <cmath>
#include <cstdint>

#include "matrix/dense_cholesky.h"
#include "matrix/dense_product.h"
#include "matrix/dense_util.h"
#include "prob/probability.h"
#include "runtime/format.h"

namespace mv {
namespace {

// Stops the run when a listed position is not a row of the order-n matrix.
void check_positions(const char* routine, const vec1<std::int32_t>& pos, std::int64_t n) {
  for (const std::int32_t k : pos)
    if (k < 1 || k > n) {
      write_free(std::string(routine) + ": position", k, " outside 1 to", n);
      stop_run();
    }
}

// S(rows, cols) gathered into a dense block.
mat1<double> gather(const mat1<double>& s, const vec1<std::int32_t>& rows,
                    const vec1<std::int32_t>& cols) {
  mat1<double> g(rows.size(), cols.size());
  for (std::int64_t j = 1; j <= cols.size(); ++j)
    for (std::int64_t i = 1; i <= rows.size(); ++i) g(i, j) = s(rows(i), cols(j));
  return g;
}

mat1<double> transpose(const mat1<double>& a) {
  mat1<double> t(a.cols(), a.rows());
  for (std::int64_t j = 1; j <= a.cols(); ++j)
    for (std::int64_t i = 1; i <= a.rows(); ++i) t(j, i) = a(i, j);
  return t;
}

// w becomes an order-n matrix (zero) unless it is one already.
void shape_output(mat1<double>& w, std::int64_t n) {
  if (!w.allocated() || w.rows() != n || w.cols() != n) w.allocate(n, n, 0.0);
}

}  // namespace

void probability::GEN_COV_PARTITIONED(const vec1<std::int32_t>& ia, const vec1<std::int32_t>& ib,
                                      const mat1<double>& s, std::int32_t df, mat1<double>& w,
                                      vec1<double>& sd) {
  check_positions("GEN_COV_PARTITIONED", ia, s.rows());
  check_positions("GEN_COV_PARTITIONED", ib, s.rows());
  const std::int64_t na = ia.size(), nb = ib.size();
  const mat1<double> s11 = gather(s, ia, ia), s12 = gather(s, ia, ib), s22 = gather(s, ib, ib);
  const mat1<double> sigma11 = GEN_INV_WISHART(s11, df);
  const mat1<double> s11inv = generalized_inverse_of(s11);
  // Regression of the second block on the first and its residual scale
  // S22.1 = S22 - S12' S11^-1 S12.
  const mat1<double> bhat = matmul(s11inv, s12);
  const mat1<double> explained = matmul(transpose(s12), bhat);
  mat1<double> s221 = s22;
  for (std::int64_t l = 1; l <= nb; ++l)
    for (std::int64_t j = 1; j <= nb; ++j) s221(j, l) = s22(j, l) - explained(j, l);
  // vec(B) ~ N(vec(Bhat), S22.1 (x) Sigma11).
  vec1<double> vec_bhat(na * nb);
  for (std::int64_t j = 1; j <= nb; ++j)
    for (std::int64_t i = 1; i <= na; ++i) vec_bhat((j - 1) * na + i) = bhat(i, j);
  const vec1<double> beta = GEN_MV_NORMAL(vec_bhat, kronecker_product(sigma11, s221));
  mat1<double> bm(na, nb);
  for (std::int64_t j = 1; j <= nb; ++j)
    for (std::int64_t i = 1; i <= na; ++i) bm(i, j) = beta((j - 1) * na + i);
  // Conditional second block, scaled to unit variances.
  mat1<double> r22 = GEN_INV_WISHART(s221, static_cast<std::int32_t>(df - na));
  if (sd.size() < nb) sd.allocate(nb);
  for (std::int64_t j = 1; j <= nb; ++j) {
    sd(j) = std::sqrt(r22(j, j));
    for (std::int64_t l = 1; l <= nb; ++l) r22(j, l) /= sd(j);
    for (std::int64_t l = 1; l <= nb; ++l) r22(l, j) /= sd(j);
  }
  // W11 = Sigma11 + B R22 B', W12 = -B R22.
  const mat1<double> br = matmul(bm, r22);
  const mat1<double> brb = matmul_transposed(br, bm);
  shape_output(w, s.rows());
  for (std::int64_t k = 1; k <= na; ++k)
    for (std::int64_t i = 1; i <= na; ++i) w(ia(i), ia(k)) = sigma11(i, k) + brb(i, k);
  for (std::int64_t j = 1; j <= nb; ++j)
    for (std::int64_t i = 1; i <= na; ++i) w(ia(i), ib(j)) = -br(i, j);
  for (std::int64_t j = 1; j <= nb; ++j)
    for (std::int64_t i = 1; i <= na; ++i) w(ib(j), ia(i)) = -br(i, j);
  for (std::int64_t l = 1; l <= nb; ++l)
    for (std::int64_t j = 1; j <= nb; ++j) w(ib(j), ib(l)) = r22(j, l);
}

void probability::GEN_INV_WISHART_SCALED(const vec1<std::int32_t>& /*ia*/,
                                         const vec1<std::int32_t>& ib, const mat1<double>& s,
                                         std::int32_t df, mat1<double>& w, vec1<double>& sd) {
  check_positions("GEN_INV_WISHART_SCALED", ib, s.rows());
  const std::int64_t n = s.rows();
  w = GEN_INV_WISHART(s, df);
  if (sd.size() < n) sd.allocate(n);
  for (std::int64_t k = 1; k <= n; ++k) sd(k) = 1.0;
  for (const std::int32_t k : ib) sd(k) = std::sqrt(w(k, k));
  for (std::int64_t j = 1; j <= n; ++j)
    for (std::int64_t i = 1; i <= n; ++i) w(i, j) = w(i, j) / sd(i) / sd(j);
}

}  // namespace mv
