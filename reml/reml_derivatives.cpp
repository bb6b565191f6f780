// First derivatives of -2 log L: for the (co)variances of the random groups
// from the traces and quadratic forms of the inverse relationship matrices
// with the inverse coefficient matrix and the solutions; for the
// residual-function parameters from the second data pass.
#include <algorithm>

#include "matrix/blocks.h"
#include "matrix/dense_product.h"
#include "reml/records.h"
#include "reml/reml_round.h"

namespace mv {

void group_traces(run_state& rs, reml_round_data& rd) {
  const auto& m = model();
  const std::int32_t ntr = m.trait_count;
  rd.group_gradient.fill(0.0);
  for (std::int32_t e = 1; e <= m.effect_count; ++e) {
    if (rd.map.order(e) <= 0) continue;
    const std::int32_t levels = m.effect_levels(e);
    const auto& ainv = rs.relationship_inverse_ija(e);
    vec1<double> x(levels), y(levels);
    // Every element of the block, estimated or not: Q_e = n_e G_e^-1 -
    // G_e^-1 S_e G_e^-1 needs S_e wherever G_e^-1 is nonzero, and the inverse
    // of a block with structural zeros is in general full.
    for_each_block_element(e, [&](std::int32_t r, std::int32_t c, std::int32_t i1, std::int32_t t1,
                                  std::int32_t i2, std::int32_t t2) {
      const auto r1 = equation_number(rs, e + i1, 1, t1);
      const auto r2 = equation_number(rs, e + i1, levels, t1);
      const auto c1 = equation_number(rs, e + i2, 1, t2);
      const auto c2 = equation_number(rs, e + i2, levels, t2);
      // tr(A^-1 C^(r,c)): the block of C^-1 on the levels of rows r and c.
      const double tr = BLOCKTRACE_IJA(ainv, rs.mme_ija, static_cast<std::int32_t>(r1),
                                       static_cast<std::int32_t>(r2), static_cast<std::int32_t>(c1),
                                       static_cast<std::int32_t>(c2), ntr);
      // u_r' A^-1 u_c.
      for (std::int32_t l = 1; l <= levels; ++l) {
        x(l) = rs.solution(r1 + static_cast<std::int64_t>(l - 1) * ntr);
        y(l) = rs.solution(c1 + static_cast<std::int64_t>(l - 1) * ntr);
      }
      const double u = QUADR_IJA(x, ainv, y);
      rd.group_gradient(e, r, c) = rd.group_gradient(e, c, r) = u + tr;
    });
  }
}

void group_derivative_blocks(run_state& rs, reml_round_data& rd) {
  const auto& m = model();
  for (std::int32_t e = 1; e <= m.effect_count; ++e) {
    const std::int32_t q = rd.map.order(e);
    if (q <= 0) continue;
    mat1<double> ginv(q, q), s(q, q);
    for (std::int32_t c = 1; c <= q; ++c)
      for (std::int32_t r = 1; r <= q; ++r) {
        ginv(r, c) = m.random_covariance(e, r, c);
        s(r, c) = rd.group_gradient(e, r, c);
      }
    // Q_e = n_e G_e^-1 - G_e^-1 S_e G_e^-1.
    mat1<double> gs = matmul(ginv, s);
    mat1<double> gsg = matmul(gs, ginv);
    const double n = static_cast<double>(rs.relationship_order(e));
    for (std::int32_t c = 1; c <= q; ++c)
      for (std::int32_t r = 1; r <= q; ++r)
        rd.group_gradient(e, r, c) = n * ginv(r, c) - gsg(r, c);
  }
}

void record_residuals(run_state& rs, reml_round_data& rd) {
  const auto& m = model();
  const float missing = static_cast<float>(m.missing_value);
  for (std::int32_t t = 1; t <= m.trait_count; ++t) {
    if (rs.trait_values(t) == missing) {
      rd.record_residual(t) = 0.0;
      continue;
    }
    // e = y - x'b - z'u: the fitted value of the record itself (the weight
    // scales the record's variance, not its expectation).
    double e = rs.trait_values(t);
    for (std::int32_t f = 1; f <= m.effect_count; ++f)
      e -= static_cast<double>(rs.effect_value(f, t)) * rs.solution(rs.equation_address(f, t));
    rd.record_residual(t) = e;
  }
}

void record_residual_derivatives(run_state& rs, reml_round_data& rd) {
  const auto& m = model();
  const std::int32_t npar = rs.residual_parameter_count;
  if (rd.map.residual_count <= 0) return;
  const float missing = static_cast<float>(m.missing_value);
  const bool observed = rs.trait_values(1) != missing && rs.record_weight != 0.0f;
  // m_i = x_i' C^-1 x_i: the prediction-error term of trait 1 of the record.
  double pev = 0.0;
  if (observed) {
    for (std::int32_t f1 = 1; f1 <= m.effect_count; ++f1) {
      const double x1 = rs.effect_value(f1, 1);
      if (x1 == 0.0) continue;
      for (std::int32_t f2 = 1; f2 <= m.effect_count; ++f2) {
        const double v = x1 * static_cast<double>(rs.effect_value(f2, 1));
        if (v == 0.0) continue;
        const auto a1 = rs.equation_address(f1, 1), a2 = rs.equation_address(f2, 1);
        pev += v * get_element_ija(static_cast<std::int32_t>(std::min(a1, a2)),
                                   static_cast<std::int32_t>(std::max(a1, a2)), rs.mme_ija);
      }
    }
  }
  // d/d theta_lk of ln det R_i + trace and quadratic terms, with
  // 1/r_i = (w R_i^-1)(1,1): x_k (1 - m_i / r_i - e_i^2 / r_i).
  const double ri = rd.weighted_residual_inverse(1, 1);
  const double e1 = rd.record_residual(1);
  const std::int32_t l = rs.record_lactation;
  for (std::int32_t k = 1; k <= npar; ++k) {
    const std::int32_t s = (l - 1) * npar + k;
    const double xk = rs.info_vectors(k, rs.record_key);
    // A record that is not in the likelihood (trait 1 missing, or weight 0)
    // has no derivative.
    if (observed) rd.residual_trace_sum(s) += xk;
    rd.residual_pev_sum(s) += (ri * xk) * pev;
    rd.residual_quadratic_sum(s) += (ri * xk) * (e1 * e1);
  }
}

void gradient_vector(run_state& rs, reml_round_data& rd) {
  const auto& m = model();
  for (std::int64_t s = 1; s <= rd.residual_gradient.size(); ++s)
    rd.residual_gradient(s) =
        rd.residual_trace_sum(s) - rd.residual_pev_sum(s) - rd.residual_quadratic_sum(s);
  rd.gradient.fill(0.0);
  std::int32_t p = 0;
  for (std::int32_t e = 1; e <= m.effect_count; ++e) {
    if (rd.map.order(e) <= 0) continue;
    // d/d g_rr = Q(r, r); d/d g_rc = 2 Q(r, c) for a covariance.
    for_each_group_parameter(rd.map, e, [&](std::int32_t r, std::int32_t c, auto...) {
      rd.gradient(++p) = (r == c ? 1.0 : 2.0) * rd.group_gradient(e, r, c);
    });
  }
  for (std::int64_t s = 1; s <= rd.residual_gradient.size(); ++s)
    rd.gradient(++p) = rd.residual_gradient(s);
  (void)rs;
}

}  // namespace mv
