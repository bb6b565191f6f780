#include "reml/estimation/step_control.h"

#include <cmath>
#include <string>

#include "reml/estimation/reml_em_step.h"
#include "reml/estimation/reml_params.h"
#include "reml/estimation/reml_update.h"
#include "reml/settings.h"
#include "runtime/format.h"

namespace mv {

namespace {

// The next trial from the accepted point: the direction halved, or, once it
// has been halved enough, the EM step there (kept positive definite).
void next_trial(run_state& rs, reml_round_data& rd) {
  auto& s = rd.steps;
  const std::string round = std::to_string(s.accepted_round);
  if (s.halvings < estimation::downhill_halvings) {
    s.length *= 0.5;
    ++s.halvings;
    return;
  }
  if (s.kind == step_control::direction_kind::em)
    fail("no step from the parameters of round " + round + " lowers -2logL");
  s.kind = step_control::direction_kind::em;
  s.halvings = 0;
  s.length = 1.0;
  // The plain EM step: a positive definite matrix times the gradient, so
  // that some share of it lowers -2 log L wherever the gradient is not 0
  // (a held step need not: it may raise a direction to its floor), and,
  // from an admissible point, a short enough share is admissible.
  mixture_step(rs, rd, 1.0);
  fill_candidate(rs, rd, rd.step, rd.step_curvature, 1.0);
  if (!candidate_positive_definite(rs, rd) && !halve_to_positive_definite(rs, rd))
    fail("no positive definite step in round " + std::to_string(rs.round));
  s.direction = rd.step.vec();
  s.curvature = rd.step_curvature.vec();
}

}  // namespace

bool ai_gain_small(double gain) { return std::fabs(gain) < estimation::ai_gain_limit; }

stop_test_result reml_stop_test(const stop_measures& m, bool g_parameters) {
  if (std::isnan(m.delta_convergence)) return stop_test_result::delta_not_a_number;
  if (g_parameters && std::isnan(m.convergence)) return stop_test_result::convergence_not_a_number;
  if (!ai_gain_small(m.ai_gain)) return stop_test_result::goes_on;
  if (m.delta_convergence < estimation::delta_convergence_limit) return stop_test_result::converged;
  if (g_parameters && m.convergence < estimation::convergence_limit &&
      !(m.residual_convergence >= estimation::convergence_limit))
    return stop_test_result::converged;
  return stop_test_result::goes_on;
}

quick_m2logl equations_m2logl(const run_state& rs, double ldet_c, double g_term) {
  // y'P y = y'R^-1 y - b'r: the right-hand side r = W'R^-1 y of the data.
  double br = 0.0;
  for (std::int64_t i = 1; i <= rs.equation_count; ++i) br += rs.solution(i) * rs.right_hand_side(i);
  quick_m2logl q;
  q.value = ldet_c + rs.relationship_logdet_sum + g_term + rs.record_logdet_sum + rs.record_yry_sum - br;
  const double scale = std::fabs(ldet_c) + std::fabs(rs.relationship_logdet_sum) + std::fabs(g_term) +
            rs.record_logdet_abs + std::fabs(rs.record_yry_sum) + std::fabs(br);
  q.allowance = estimation::m2logl_rounding * std::sqrt(static_cast<double>(rs.record_count) + 1.0) * scale;
  return q;
}

bool goes_downhill(const step_control& s, const quick_m2logl& trial) {
  if (s.accepted_round == 0) return true;
  return !(trial.value > s.lowest_m2logl.value + std::fmax(s.lowest_m2logl.allowance, trial.allowance));
}

double next_step_share(const step_control& s) {
  if (s.accepted_round == 0 || s.kind == step_control::direction_kind::em) return 1.0;
  if (s.halvings > 0) return s.share * s.length;
  return std::fmin(1.0, 2.0 * s.share);
}

void accept_round(const run_state& rs, reml_round_data& rd, estimates point,
                  const quick_m2logl& m2logl) {
  auto& s = rd.steps;
  // The lowest accepted -2 log L is what later trials must not exceed.
  if (s.accepted_round == 0 || m2logl.value < s.lowest_m2logl.value) s.lowest_m2logl = m2logl;
  s.accepted_round = rs.round;
  s.accepted_point = std::move(point);
  s.ai_gain = rd.ai_gain;
  s.printed_m2logl = rd.m2logl;
  s.solution = rs.solution.vec();
  s.direction = rd.step.vec();
  s.curvature = rd.step_curvature.vec();
  s.share = next_step_share(s);
  s.kind = step_control::direction_kind::ai_em_mixture;
  s.length = 1.0;
  s.halvings = 0;
}

void take_back_step(run_state& rs, reml_round_data& rd, const quick_m2logl& trial) {
  auto& s = rd.steps;
  rs.point = s.accepted_point;
  next_trial(rs, rd);
  vec1<double> direction(static_cast<std::int64_t>(s.direction.size()));
  direction.vec() = s.direction;
  vec1<double> curvature(static_cast<std::int64_t>(s.curvature.size()));
  curvature.vec() = s.curvature;
  fill_share_of_candidate(rs, rd, direction, curvature, s.length);
  const step_measures measures = measure_step(rs, rd, direction, s.length);
  const char* what = s.kind == step_control::direction_kind::em ? ": EM step, length" : ": step taken back, length";
  if (rd.lost_rank >= 0)
    write_free("rank of the equations is ", rd.lost_rank, ", of round 1 ", rd.first_rank, what, s.length);
  else
    write_free("-2logL = ", trial.value, " + constant is above round", s.accepted_round, what, s.length);
  // A step below every threshold of the stop test is no step: the estimates
  // are the accepted point, with the solution of its equations. Both measures
  // must be below theirs: halving divides the relative squared change of G by
  // four, and that measure alone would end a run whose other parameters
  // still move.
  const bool g_small = rd.map.g_count == 0 || measures.convergence < estimation::convergence_limit;
  if (g_small && measures.delta_convergence < estimation::delta_convergence_limit && ai_gain_small(s.ai_gain)) {
    s.converged = true;
    rs.solution.vec() = s.solution;
    write_free("converged at the parameters of round", s.accepted_round, ", -2logL = ", s.printed_m2logl,
               " + constant");
    report_parameters(rs, rd);
    return;
  }
  // The stop test keeps the accepted round's measures, which did not meet
  // it: a trial is judged by its -2logL first, never by its length alone.
  commit_candidate(rs, rd);
}

}  // namespace mv
