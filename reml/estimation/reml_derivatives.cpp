// First derivatives of -2 log L: for the (co)variances of the random groups
// from the traces and quadratic forms of the inverse relationship matrices
// with the inverse coefficient matrix and the solutions; for the
// residual-function parameters from the second data pass.
#include "reml/estimation/reml_derivatives.h"

#include <algorithm>

#include "matrix/blocks.h"
#include "matrix/dense_product.h"
#include "reml/equations/records.h"

namespace mv {

double group_block_trace(const run_state& rs, std::int32_t e, std::int32_t i1, std::int32_t t1,
                         std::int32_t i2, std::int32_t t2) {
  const model_definition& m = rs.model;
  const std::int32_t levels = m.effect_levels(e);
  const auto r1 = equation_number(rs, e + i1, 1, t1);
  const auto r2 = equation_number(rs, e + i1, levels, t1);
  const auto c1 = equation_number(rs, e + i2, 1, t2);
  const auto c2 = equation_number(rs, e + i2, levels, t2);
  return BLOCKTRACE_IJA(rs.relationship_inverse_ija(e), rs.mme_ija, static_cast<std::int32_t>(r1),
                        static_cast<std::int32_t>(r2), static_cast<std::int32_t>(c1),
                        static_cast<std::int32_t>(c2), m.trait_count);
}

void group_traces(run_state& rs, reml_round_data& rd) {
  const model_definition& m = rs.model;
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
    for_each_block_element(m.group_size(e), m.trait_count, [&](std::int32_t r, std::int32_t c, std::int32_t i1, std::int32_t t1,
                                  std::int32_t i2, std::int32_t t2) {
      const auto r1 = equation_number(rs, e + i1, 1, t1);
      const auto c1 = equation_number(rs, e + i2, 1, t2);
      const double tr = group_block_trace(rs, e, i1, t1, i2, t2);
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
  const model_definition& m = rs.model;
  for (std::int32_t e = 1; e <= m.effect_count; ++e) {
    const std::int32_t q = rd.map.order(e);
    if (q <= 0) continue;
    mat1<double> ginv(q, q), s(q, q);
    for (std::int32_t c = 1; c <= q; ++c)
      for (std::int32_t r = 1; r <= q; ++r) {
        ginv(r, c) = rs.g_inverse(e, r, c);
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
  const data_record& rec = rs.record;
  const model_definition& m = rs.model;
  const float missing = static_cast<float>(m.missing_value);
  for (std::int32_t t = 1; t <= m.trait_count; ++t) {
    if (rec.observations(t) == missing) {
      rd.record_residual(t) = 0.0;
      continue;
    }
    // e = y - x'b - z'u: the fitted value of the record itself (the weight
    // scales the record's variance, not its expectation).
    double e = rec.observations(t);
    for (std::int32_t f = 1; f <= m.effect_count; ++f)
      e -= static_cast<double>(rec.multiplier(f, t)) * rs.solution(rec.address(f, t));
    rd.record_residual(t) = e;
  }
}

namespace {

// H, z and the record's shares of the trace and of theta's EM information,
// per unit of an information-vector element. Every observed trait's
// variance is s2 = exp(x'theta), so dR_i/dtheta_k = x_k s2 D / w (D: 1 at the
// observed traits) and, with A = R~^-1 the inverse of the unweighted R~:
//   H = s2 w A A,  z = s2 A e,  trace tr(R_i^-1 dR_i) = s2 tr A,
//   information tr(R_i^-1 dR_i R_i^-1 dR_i) = s2^2 sum of A(t,t')^2.
// Without residual covariances A = I / s2 on the observed traits, and these
// are exactly H = w A, z = e and the count of observed traits.
void record_residual_terms(const run_state& rs, reml_round_data& rd, double& trace,
                           double& information) {
  const data_record& rec = rs.record;
  const model_definition& m = rs.model;
  const std::int32_t ntr = m.trait_count;
  const auto& a = rec.residual_inverse;
  const auto& e = rd.record_residual;
  auto& h = rd.residual_h;
  auto& z = rd.residual_z;
  bool diagonal = true;
  std::int32_t observed = 0;
  for (std::int32_t t1 = 1; t1 <= ntr; ++t1) {
    if (a(t1, t1) != 0.0) ++observed;
    for (std::int32_t t2 = 1; t2 <= ntr; ++t2) diagonal = diagonal && (t1 == t2 || a(t1, t2) == 0.0);
  }
  if (diagonal) {
    h = rd.weighted_residual_inverse;
    for (std::int32_t t = 1; t <= ntr; ++t) z(t) = e(t);
    trace = information = observed;
  } else {
    const double s2 = rec.variance, w = rec.weight;
    trace = information = 0.0;
    for (std::int32_t t1 = 1; t1 <= ntr; ++t1) {
      double ae = 0.0;
      for (std::int32_t t = 1; t <= ntr; ++t) ae += a(t1, t) * e(t);
      z(t1) = s2 * ae;
      trace += s2 * a(t1, t1);
      for (std::int32_t t2 = 1; t2 <= ntr; ++t2) {
        double aa = 0.0;
        for (std::int32_t t = 1; t <= ntr; ++t) aa += a(t1, t) * a(t, t2);
        h(t1, t2) = s2 * w * aa;
        information += (s2 * a(t1, t2)) * (s2 * a(t1, t2));
      }
    }
  }
  // A record of weight 0 is not in the likelihood.
  if (rec.weight == 0.0f) trace = information = 0.0;
}

}  // namespace

void record_residual_derivatives(run_state& rs, reml_round_data& rd) {
  const data_record& rec = rs.record;
  const model_definition& m = rs.model;
  const std::int32_t npar = rs.residual_parameter_count, ntr = m.trait_count;
  if (rd.map.residual_count <= 0) return;
  double trace = 0.0, information = 0.0;
  record_residual_terms(rs, rd, trace, information);
  const auto& h = rd.residual_h;
  const auto& e = rd.record_residual;
  // M(t1, t2) = x_i(t1)' C^-1 x_i(t2): the prediction-error terms of the
  // record's fitted values, where H needs them.
  auto& pev = rd.residual_pev;
  for (std::int32_t t1 = 1; t1 <= ntr; ++t1)
    for (std::int32_t t2 = 1; t2 <= ntr; ++t2) {
      double s = 0.0;
      if (h(t1, t2) != 0.0)
        for (std::int32_t f1 = 1; f1 <= m.effect_count; ++f1) {
          const double x1 = rec.multiplier(f1, t1);
          if (x1 == 0.0) continue;
          for (std::int32_t f2 = 1; f2 <= m.effect_count; ++f2) {
            const double v = x1 * static_cast<double>(rec.multiplier(f2, t2));
            if (v == 0.0) continue;
            const auto a1 = rec.address(f1, t1), a2 = rec.address(f2, t2);
            s += v * get_element_ija(static_cast<std::int32_t>(std::min(a1, a2)),
                                     static_cast<std::int32_t>(std::max(a1, a2)), rs.mme_ija);
          }
        }
      pev(t1, t2) = s;
    }
  // d/d theta_lk of ln det R_i + trace and quadratic terms:
  // x_k (tr(R_i^-1 dR_i) - tr(H M) - e'H e) per unit of x_k.
  const std::int32_t l = rec.residual_class;
  const std::int64_t base = std::int64_t{l - 1} * npar;
  for (std::int32_t k = 1; k <= npar; ++k) {
    const std::int64_t s = base + k;
    const double xk = rs.info_vectors(k, rec.key);
    if (trace != 0.0) rd.residual_trace_sum(s) += trace * xk;
    double p = 0.0, q = 0.0;
    for (std::int32_t t1 = 1; t1 <= ntr; ++t1)
      for (std::int32_t t2 = 1; t2 <= ntr; ++t2) {
        if (h(t1, t2) == 0.0) continue;
        p += (h(t1, t2) * xk) * pev(t1, t2);
        q += (h(t1, t2) * xk) * (e(t1) * e(t2));
      }
    rd.residual_pev_sum(s) += p;
    rd.residual_quadratic_sum(s) += q;
    // theta's EM information: x_k x_j tr(R_i^-1 dR_i R_i^-1 dR_i), class by class.
    if (information != 0.0)
      for (std::int32_t j = 1; j <= npar; ++j)
        rd.residual_em_information(s, base + j) += information * xk * rs.info_vectors(j, rec.key);
  }
}

void gradient_vector(run_state& rs, reml_round_data& rd) {
  const model_definition& m = rs.model;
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
