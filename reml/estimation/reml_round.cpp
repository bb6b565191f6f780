#include "reml/estimation/reml_round.h"

#include <cmath>
#include <string>
#include <vector>

#include "factor/kelmu90/kelmu90.h"
#include "matrix/convert.h"
#include "matrix/dense_cholesky.h"
#include "reml/equations/g_blocks.h"
#include "reml/equations/mme_data.h"
#include "reml/equations/records.h"
#include "reml/equations/residual.h"
#include "reml/estimation/identifiability.h"
#include "reml/estimation/reml_ai.h"
#include "reml/estimation/reml_derivatives.h"
#include "reml/estimation/reml_em_step.h"
#include "reml/estimation/reml_update.h"
#include "reml/estimation/step_control.h"
#include "runtime/format.h"

namespace mv {

namespace {

// Work arrays of one round, sized from the parameter map.
void allocate_work(const run_state& rs, reml_round_data& rd) {
  const model_definition& m = rs.model;
  const std::int32_t ntr = m.trait_count, np = rd.map.total;
  const std::int32_t ln = rd.map.residual_count;
  rd.group_gradient.allocate(m.effect_count);
  rd.gradient.allocate(np, 0.0);
  rd.residual_trace_sum.allocate(ln, 0.0);
  rd.residual_pev_sum.allocate(ln, 0.0);
  rd.residual_quadratic_sum.allocate(ln, 0.0);
  rd.residual_gradient.allocate(ln, 0.0);
  rd.residual_em_information.allocate(ln, ln, 0.0);
  rd.record_residual.allocate(ntr, 0.0);
  rd.residual_h.allocate(ntr, ntr, 0.0);
  rd.residual_pev.allocate(ntr, ntr, 0.0);
  rd.residual_z.allocate(ntr, 0.0);
  rd.weighted_residual_inverse.allocate(ntr, ntr, 0.0);
  rd.working_variables.allocate(np, ntr, 0.0);
  rd.weighted_working_variables.allocate(np, ntr, 0.0);
  rd.ai_first_part.allocate(np, np, 0.0);
  rd.working_rhs.allocate(rs.equation_count, np, 0.0, "working right-hand sides");
  rd.working_solutions.allocate(rs.equation_count, np, 0.0, "working solutions");
  rd.em_information.allocate(np, np, 0.0);
  rd.step.allocate(np, 0.0);
  rd.step_curvature.allocate(np, 0.0);
  rd.candidate_g.allocate(m.effect_count);
}

void release_work(reml_round_data& rd) {
  rd.group_gradient.allocate(0);
  rd.record_residual.release();
  rd.weighted_residual_inverse.release();
  rd.working_variables.release();
  rd.weighted_working_variables.release();
  rd.ai_first_part.release();
  rd.working_rhs.release();
  rd.working_solutions.release();
}

// Round 1: q_e ln det A_e of every group, from the log-determinant of its
// inverse relationship matrix, summed into rs.relationship_logdet_sum; q_e
// counts the block rows with a variance, those in the likelihood (a held or
// zero row has no equations or only zero pivots, and no ln det G part).
void relationship_logdets(run_state& rs, const parameter_map& map) {
  const model_definition& m = rs.model;
  std::int64_t rank = 0;
  for (std::int32_t e = 1; e <= m.effect_count; ++e) {
    if (m.group_size(e) <= 0) continue;
    auto& a = rs.relationship_inverse_ija(e);
    KELMU90("reset", a);
    double d = 0.0;
    KELMU90("ldet", a, {.det = &d, .rank = &rank});
    rs.relationship_logdet_sum -= static_cast<double>(map.variance_rows(e)) * d;
  }
  KELMU90("reset", rs.mme_ija);
}

// The q x q block of G_e^-1.
mat1<double> inverse_block(const run_state& rs, std::int32_t e, std::int32_t q) {
  mat1<double> block(q, q);
  for (std::int32_t c = 1; c <= q; ++c)
    for (std::int32_t r = 1; r <= q; ++r) block(r, c) = rs.g_inverse(e, r, c);
  return block;
}

// Derivatives that are not finite numbers give no step, and a step of 0
// would look converged: the run stops, naming the round and the part.
void stop_unless_finite_derivatives(const run_state& rs, const reml_round_data& rd) {
  auto stop = [&](const char* part) {
    fail("derivatives of round " + std::to_string(rs.round) + " are not finite numbers: " + part);
  };
  for (const double g : rd.gradient.vec())
    if (!std::isfinite(g)) stop("gradient");
  for (const double a : rs.ai_matrix_copy.vec())
    if (!std::isfinite(a)) stop("average information");
}

// n_e ln det G_e of every group (from G_e^-1, whose determinant is
// 1/det G_e), group by group; a group whose determinant is not positive is
// left out.
std::vector<double> group_logdets(const run_state& rs, const parameter_map& map) {
  std::vector<double> out;
  for (std::int32_t e = 1; e <= map.effects(); ++e) {
    const std::int32_t q = map.order(e);
    if (q <= 0) continue;
    const double d = cholesky_determinant(inverse_block(rs, e, q));
    if (!(d > 0.0)) continue;
    out.push_back(static_cast<double>(rs.relationship_order(e)) * std::log(d));
  }
  return out;
}

// Second data pass: adds to ll every record's ln det R_i and y'P y term, in
// record order, and gathers the per-record terms of the derivatives and of
// the average information.
void second_data_pass(run_state& rs, reml_round_data& rd, double& ll) {
  rs.data_file.rewind();
  auto& rw = rd.weighted_residual_inverse;
  const std::int32_t ntr = rs.model.trait_count;
  for (std::int64_t i = 1; i <= rs.record_count; ++i) {
    reread_data_record(rs);
    decode_record(rs);
    // The record's residual covariance is R_i / w: its inverse w R_i^-1.
    weighted_residual_inverse(rs, rw);
    const double d = cholesky_determinant(rw);
    if (d > 0.0) ll -= std::log(d);
    record_residuals(rs, rd);
    for (std::int32_t t = 1; t <= ntr; ++t)
      for (std::int32_t t2 = 1; t2 <= ntr; ++t2)
        ll += static_cast<double>(rs.record.observations(t)) * rw(t, t2) * rd.record_residual(t2);
    record_residual_derivatives(rs, rd);
    record_working_variables(rs, rd);
  }
  expect_data_end(rs);
}

}  // namespace

void prepare_relationship_matrices(run_state& rs) {
  const model_definition& m = rs.model;
  for (std::int32_t e = 1; e <= m.effect_count; ++e) {
    if (m.group_size(e) <= 0) continue;
    auto& a = rs.relationship_inverse_ija(e);
    convert_hashm_to_ija(a, rs.relationship_inverse_hash(e));
    kelmu90_order_ahead(a);  // when threads are granted: ordered on another one
  }
}

void reml_round(run_state& rs, reml_round_data& rd) {
  std::int64_t rank = 0;
  auto& time = rd.timing;
  auto since = round_timing::clock::now();

  // ln det+ C: the log-determinant of the coefficient matrix (nonzero pivots).
  double ldet_c = 0.0;
  KELMU90("ldet", rs.mme_ija, {.det = &ldet_c, .rank = &rank});
  const std::vector<double> g_logdets = group_logdets(rs, rd.map);
  double g_term = 0.0;
  for (const double t : g_logdets) g_term -= t;
  // After round 1, a trial whose -2 log L lies above the accepted round's is
  // taken back before anything else is computed from it; so is a trial whose
  // equations lost rank: its -2 log L means nothing. (Round 1's needs the
  // relationship matrices' log-determinants, computed after the inverse.)
  quick_m2logl from_equations;
  if (rs.round > 1) {
    from_equations = equations_m2logl(rs, ldet_c, g_term);
    if (rd.lost_rank >= 0 || !goes_downhill(rd.steps, from_equations)) {
      take_back_step(rs, rd, from_equations);
      round_timing::lap(time.ldet_inverse, since);
      return;
    }
  }
  allocate_work(rs, rd);
  double ll = ldet_c;
  // From here to the AI solves mme_ija holds elements of C^-1.
  KELMU90("inverse", rs.mme_ija, {.rank = &rank});
  round_timing::lap(time.ldet_inverse, since);
  if (rs.round == 1) {
    KELMU90("statistics", rs.mme_ija, {.rank = &rank});
    relationship_logdets(rs, rd.map);
  }
  round_timing::lap(time.relationship_logdets, since);
  // + sum over groups of q_e ln det A_e.
  ll += rs.relationship_logdet_sum;
  // + n_e ln det G_e.
  for (const double t : g_logdets) ll -= t;
  if (rs.round == 1) from_equations = equations_m2logl(rs, ldet_c, g_term);
  if (rs.round == 1) stop_unless_random_effects_informed(rs, rd.map);
  group_traces(rs, rd);
  group_derivative_blocks(rs, rd);
  round_timing::lap(time.traces, since);

  second_data_pass(rs, rd, ll);
  rd.m2logl = ll;
  write_free("-2logL = ", ll, " + constant");
  round_timing::lap(time.second_pass, since);

  average_information(rs, rd);
  gradient_vector(rs, rd);
  stop_unless_finite_derivatives(rs, rd);
  since = round_timing::clock::now();
  // The point of this round, from which its step is taken (and back to
  // which a step that raises -2 log L returns).
  estimates point = rs.point;
  em_step_search(rs, rd);
  if (rd.face_optimum) {
    converge_at_face(rs, rd);
    release_work(rd);
    round_timing::lap(time.search_update, since);
    return;
  }
  // After steps taken back, the share of the step that last lowered -2 log L.
  const double share = next_step_share(rd.steps);
  if (share < 1.0) {
    const bool curve = fill_share_of_candidate(rs, rd, rd.step, rd.step_curvature, share);
    for (double& v : rd.step.vec()) v *= share;
    for (double& v : rd.step_curvature.vec()) v *= curve ? share * share : 0.0;
  }
  update_parameters(rs, rd);
  accept_round(rs, rd, std::move(point), from_equations);
  release_work(rd);
  round_timing::lap(time.search_update, since);
}

}  // namespace mv
