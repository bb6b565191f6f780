// The EM-REML information matrix and the search for a step: mixtures of the
// AI and EM information from pure AI towards pure EM in steps of 0.001, the
// first whose new G blocks and residual matrix are positive definite wins.
#include <cmath>
#include <vector>

#include "matrix/dense_ginv.h"
#include "reml/g_blocks.h"
#include "reml/reml_round.h"
#include "runtime/format.h"

namespace mv {

namespace {

// Sampling (co)variances of the EM estimates of the estimated elements of a
// symmetric matrix c of order q from n levels, at rows/columns from p0 + 1.
template <class Element, class Estimated>
std::int32_t em_block(mat1<double>& em, std::int32_t p0, std::int32_t q, double n,
                      Element c, Estimated estimated) {
  std::int32_t p = p0;
  for (std::int32_t r = 1; r <= q; ++r)
    for (std::int32_t cc = r; cc <= q; ++cc) {
      if (!estimated(r, cc)) continue;
      ++p;
      std::int32_t qq = p0;
      for (std::int32_t r2 = 1; r2 <= q; ++r2)
        for (std::int32_t c2 = r2; c2 <= q; ++c2) {
          if (!estimated(r2, c2)) continue;
          ++qq;
          if (p < qq) continue;
          em(p, qq) = c(cc, r2) * c(r, c2) / n;
          if (r2 != c2 && cc != r) em(p, qq) = 0.5 * (c(cc, c2) * c(r, r2) / n + em(p, qq));
          em(qq, p) = em(p, qq);
        }
    }
  return p;
}

void em_information(run_state& rs, reml_round_data& rd) {
  const auto& m = model();
  const std::int32_t np = rd.map.total;
  auto& em = rd.em_information;
  em.fill(0.0);
  std::int32_t p0 = 0;
  for (std::int32_t e = 1; e <= m.effect_count; ++e) {
    const std::int32_t q = rd.map.order(e);
    if (q <= 0) continue;
    p0 = em_block(
        em, p0, q, static_cast<double>(m.effect_levels(e)),
        [&](std::int32_t r, std::int32_t c) { return m.random_covariance(e, r, c); },
        [&](std::int32_t r, std::int32_t c) { return rd.map.g_parameter(e, r, c); });
  }
  em_block(
      em, p0, m.trait_count, static_cast<double>(rs.record_count),
      [&](std::int32_t r, std::int32_t c) { return m.residual_covariance(r, c); },
      [&](std::int32_t r, std::int32_t c) { return rd.map.r_parameter(r, c); });
  std::int32_t flag = 0;
  eigen_fix(em, "", 1e-4, flag);
  dense_ginv(em, np, 1e-18);
}

// The rows and columns of a block that are not entirely zero. A structural
// zero variance leaves its row and column zero; its eigenvalue 0 may come out
// of the decomposition as a rounding error below 0, so the test of a
// candidate leaves such rows out.
mat1<double> nonzero_part(const mat1<double>& a) {
  std::vector<std::int64_t> kept;
  for (std::int64_t i = 1; i <= a.rows(); ++i)
    for (std::int64_t j = 1; j <= a.cols(); ++j)
      if (a(i, j) != 0.0) {
        kept.push_back(i);
        break;
      }
  const auto n = static_cast<std::int64_t>(kept.size());
  mat1<double> b(n, n);
  for (std::int64_t j = 1; j <= n; ++j)
    for (std::int64_t i = 1; i <= n; ++i) b(i, j) = a(kept[i - 1], kept[j - 1]);
  return b;
}

}  // namespace

void em_step_search(run_state& rs, reml_round_data& rd) {
  auto& m = model();
  const std::int32_t np = rd.map.total, ntr = m.trait_count;
  if (np <= 0) {
    rd.candidate_g.vec() = m.random_covariance.vec();
    rd.trials = 0;
    rd.accepted = true;
    return;
  }
  em_information(rs, rd);
  const double step_weight = static_cast<double>(0.001f);
  const std::int32_t ln = rd.map.residual_count;
  mat1<double> candidate_r(ntr, ntr);
  rd.accepted = false;
  for (std::int32_t k = 0; k <= 1000 && !rd.accepted; ++k) {
    rd.trials = k + 1;
    const double lambda = k * step_weight;
    for (std::int32_t j = 1; j <= np; ++j)
      for (std::int32_t i = 1; i <= np; ++i)
        rs.ai_matrix(i, j) = (1.0 - lambda) * rs.ai_matrix_copy(i, j) + lambda * rd.em_information(i, j);
    write_fmt("(a26,2(1x,f5.3))", "combination ai - emreml   ", 1.0 - lambda, lambda);
    std::int32_t flag = 0;
    eigen_fix(rs.ai_matrix, "", 1e-4, flag);
    dense_ginv(rs.ai_matrix, np, 1e-18);
    for (std::int32_t p = 1; p <= np; ++p) {
      double s = 0.0;
      for (std::int32_t q = 1; q <= np; ++q) s += rd.gradient(q) * rs.ai_matrix(p, q);
      rd.ai_step(p) = s;
    }

    // Candidate G blocks: G_e - step on the estimated elements.
    rd.candidate_g.fill(0.0);
    std::int32_t p = 0, g_flag = 0, r_flag = 0;
    for (std::int32_t e = 1; e <= m.effect_count; ++e) {
      const std::int32_t q = rd.map.order(e);
      if (q <= 0) continue;
      mat1<double> block(q, q, 0.0);
      for_each_group_parameter(rd.map, e, [&](std::int32_t r, std::int32_t c, auto...) {
        const double v = m.random_covariance(e, r, c) - rd.ai_step(++p);
        rd.candidate_g(e, r, c) = rd.candidate_g(e, c, r) = v;
        block(r, c) = block(c, r) = v;
      });
      if (g_flag == 0) {
        mat1<double> tested = nonzero_part(block);
        eigen_fix(tested, "", 1e-4, g_flag);
        if (g_flag == 1) write_free("G matrix for effect ", e, " is not positive definite");
      }
    }
    // Residual-function parameters and the residual matrix they give.
    for (std::int32_t s = 1; s <= ln; ++s)
      rs.new_residual_parameters(s) = rs.residual_parameters(s) - rd.ai_step(++p);
    candidate_r = m.residual_covariance;
    if (ln >= 1) candidate_r(1, 1) = std::exp(rs.new_residual_parameters(1));
    if (g_flag == 0) {
      rs.residual_correlation = candidate_r;
      eigen_fix(rs.residual_correlation, "", 1e-4, r_flag);
      dense_ginv(rs.residual_correlation, ntr, 1e-18);
      if (r_flag == 1) write_free("R matrix is not positive definite");
    }
    rd.accepted = g_flag == 0 && r_flag == 0;
  }
}

}  // namespace mv
