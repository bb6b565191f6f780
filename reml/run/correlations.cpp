// The estimates as correlation matrices: K(i,j) = C(i,j) / sqrt(C(i,i) C(j,j)).
#include "reml/run/correlations.h"

#include <cmath>

#include "matrix/dense_util.h"
#include "reml/model/model_definition.h"

namespace mv {

namespace {

// K of the leading m x m part of C (column-major, leading dimension ld); 0
// where the product of the two variances is not positive.
void correlation(const double* c, std::int64_t ld, std::int64_t m, mat1<double>& k) {
  k.allocate(m, m, 0.0);
  for (std::int64_t i = 1; i <= m; ++i)
    for (std::int64_t j = 1; j <= m; ++j) {
      const double vi = c[(i - 1) * (ld + 1)], vj = c[(j - 1) * (ld + 1)];
      if (vi * vj > 0.0) k(i, j) = c[(i - 1) + (j - 1) * ld] / std::sqrt(vi * vj);
    }
}

}  // namespace

void print_r_correlation(run_state& rs) {
  const model_definition& m = rs.model;
  correlation(rs.point.residual_covariance.data(), m.trait_count, m.trait_count, rs.residual_correlation);
  print_matrix(rs.residual_correlation, "R correlation matrix", "(9g13.5)");
}

void print_g_correlations(run_state& rs) {
  const model_definition& m = rs.model;
  for (std::int32_t e = 1; e <= m.effect_count; ++e) {
    if (m.group_size(e) <= 0) continue;
    mat1<double> k;
    correlation(rs.point.random_covariance.slab(e), maxcorr, rs.group_block_order(e), k);
    print_matrix(k, "G correlation matrix", "(9g13.5)");
  }
}

}  // namespace mv
