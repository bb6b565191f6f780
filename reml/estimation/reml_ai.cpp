// The average-information matrix y_p' P y_q, with y_p = V_p P y the working
// variable of parameter p: per record the working variables, their products
// through w R_i^-1 (first part) and their right-hand sides in the
// mixed-model equations; after the pass one solve per parameter (second part).
#include "reml/estimation/reml_ai.h"

#include <cmath>
#include <utility>

#include "factor/kelmu90/kelmu90.h"
#include "matrix/convert.h"
#include "reml/equations/records.h"

namespace mv {

std::int64_t record_level(const run_state& rs, std::int32_t e, std::int32_t t) {
  const data_record& rec = rs.record;
  const model_definition& m = rs.model;
  if (m.effect_kind(e) == effect_covariable) {
    const std::int32_t nc = m.nested_column(e, t);
    return nc == 0 ? 1 : static_cast<std::int64_t>(std::trunc(rec.values(nc)));
  }
  return static_cast<std::int64_t>(std::trunc(rec.values(m.effect_column(e, t))));
}

void record_working_variables(run_state& rs, reml_round_data& rd) {
  const data_record& rec = rs.record;
  const model_definition& m = rs.model;
  const std::int32_t ntr = m.trait_count, np = rd.map.total;
  auto& f = rd.working_variables;
  f.fill(0.0);
  std::int32_t p = 0;
  // (G_e^-1 u)(row, level) of the group starting at e: sum over the block's
  // rows k of G_e^-1(row, k) times the solution of row k at that level.
  auto ginv_u = [&](std::int32_t e, std::int32_t row, std::int64_t level) {
    const std::int32_t g = m.group_size(e);
    double s = 0.0;
    for (std::int32_t i3 = 0; i3 < g; ++i3)
      for (std::int32_t t3 = 1; t3 <= ntr; ++t3)
        s += rs.solution(equation_number(rs, e + i3, level, t3)) *
             rs.g_inverse(e, row, i3 * ntr + t3);
    return s;
  };
  // Z (dG/d g_rc) G^-1 u at the record: row r takes (G^-1 u)(c) at the
  // record's level of row r, and row c takes (G^-1 u)(r) at its level.
  for (std::int32_t e = 1; e <= m.effect_count; ++e) {
    if (rd.map.order(e) <= 0) continue;
    for_each_group_parameter(rd.map, e, [&](std::int32_t r, std::int32_t c, std::int32_t i1,
                                            std::int32_t t1, std::int32_t i2, std::int32_t t2) {
      ++p;
      const double xr = rec.multiplier(e + i1, t1);
      if (xr != 0.0) f(p, t1) += xr * ginv_u(e, c, record_level(rs, e + i1, t1));
      if (r == c) return;
      const double xc = rec.multiplier(e + i2, t2);
      if (xc != 0.0) f(p, t2) += xc * ginv_u(e, r, record_level(rs, e + i2, t2));
    });
  }
  // Residual-function parameters: V_p P y = x_k z for the record's class,
  // z = (dR_i/dtheta) R_i^-1 e per unit of x_k, over every trait.
  const std::int32_t npar = rs.residual_parameter_count;
  const float cls = rec.values(rs.lactation_column);
  for (std::int32_t l = 1; l <= rs.lactation_count; ++l)
    for (std::int32_t k = 1; k <= npar; ++k) {
      ++p;
      if (cls == static_cast<float>(l))
        for (std::int32_t t = 1; t <= ntr; ++t) f(p, t) = rd.residual_z(t) * rs.info_vectors(k, rec.key);
    }

  // F R~ with R~ = w R_i^-1; first part F R~ F'; right-hand sides [X Z]' R~ F.
  const auto& rw = rd.weighted_residual_inverse;
  auto& fr = rd.weighted_working_variables;
  for (std::int32_t a = 1; a <= np; ++a)
    for (std::int32_t t2 = 1; t2 <= ntr; ++t2) {
      double s = 0.0;
      for (std::int32_t t1 = 1; t1 <= ntr; ++t1) s += f(a, t1) * rw(t1, t2);
      fr(a, t2) = s;
    }
  for (std::int32_t a = 1; a <= np; ++a)
    for (std::int32_t b = a; b <= np; ++b) {
      double s = 0.0;
      for (std::int32_t t = 1; t <= ntr; ++t) s += fr(a, t) * f(b, t);
      rd.ai_first_part(a, b) += s;
    }
  for (std::int32_t a = 1; a <= np; ++a)
    for (std::int32_t t2 = 1; t2 <= ntr; ++t2) {
      const double v = fr(a, t2);
      if (v == 0.0) continue;
      for (std::int32_t ef = 1; ef <= m.effect_count; ++ef) {
        const double x = rec.multiplier(ef, t2);
        if (x != 0.0) rd.working_rhs(rec.address(ef, t2), a) += v * x;
      }
    }
}

void average_information(run_state& rs, reml_round_data& rd) {
  const std::int32_t np = rd.map.total;
  auto since = round_timing::clock::now();
  // The equations again in place of the inverse elements.
  convert_hashm_to_ija(rs.mme_ija, rs.mme_hash);
  std::int64_t rank = 0;
  for (std::int32_t p = 1; p <= np; ++p) {
    // In round 1 the package was reset after the relationship matrices; later
    // the first solve refactorises the rebuilt values by itself.
    if (rs.round == 1 && p == 1) KELMU90("factorize", rs.mme_ija);
    KELMU90("solve", rs.mme_ija,
            {.rank = &rank,
             .rs8 = vec_arg<const double>::column(std::as_const(rd.working_rhs), p),
             .sol8 = vec_arg<double>::column(rd.working_solutions, p)});
  }
  round_timing::lap(rd.timing.ai_solves, since);
  // AI(p, q) = F_p' R~ F_q - W_p' C^-1 W_q, upper triangle, then mirrored.
  rs.ai_matrix.fill(0.0);
  const std::int64_t neq = rs.equation_count;
  for (std::int32_t p = 1; p <= np; ++p)
    for (std::int32_t q = p; q <= np; ++q) {
      const double* x = rd.working_solutions.data() + (q - 1) * neq;
      const double* w = rd.working_rhs.data() + (p - 1) * neq;
      double a2 = 0.0;
      for (std::int64_t j = 0; j < neq; ++j) a2 += x[j] * w[j];
      rs.ai_matrix(p, q) = rs.ai_matrix(q, p) = rd.ai_first_part(p, q) - a2;
    }
  rs.ai_matrix_copy = rs.ai_matrix;
  round_timing::lap(rd.timing.ai_products, since);
}

}  // namespace mv
