// The accepted step becomes the new parameters; the convergence measures
// and the round's report.
#include "reml/estimation/reml_update.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "matrix/dense_util.h"
#include "reml/equations/residual.h"
#include "reml/estimation/boundary_step.h"
#include "reml/estimation/residual_edges.h"
#include "runtime/format.h"

namespace mv {

namespace {

// New parameters that are not all finite numbers end the run as a failure:
// one line naming the round and the first block that holds such a value.
void stop_unless_finite(const run_state& rs, const reml_round_data& rd) {
  const model_definition& m = rs.model;
  auto stop = [&](const std::string& block) {
    fail("estimates of round " + std::to_string(rs.round) + " are not finite numbers: " + block);
  };
  // Each effect's candidate block is checked column by column; the first non-finite element stops
  // the run at that effect.
  for (std::int32_t e = 1; e <= m.effect_count; ++e) {
    const std::int32_t q = rd.map.order(e);
    for (std::int32_t c = 1; c <= q; ++c)
      for (std::int32_t r = 1; r <= q; ++r)
        if (!std::isfinite(rd.candidate_g(e, r, c))) stop("G block of effect " + std::to_string(e));
  }
  const std::int32_t npar = rs.residual_parameter_count;
  // The parameters lie class after class, npar to a class: with npar = 3, s = 7 gives (7 - 1) / 3
  // + 1 = 3, the third class.
  for (std::int64_t s = 1; s <= rd.map.residual_count; ++s)
    if (!std::isfinite(rs.new_residual_parameters(s)))
      stop("residual-function parameters of class " + std::to_string((s - 1) / npar + 1));
  // A finite first parameter can still overflow in exp, above about 709, which would give an
  // infinite R(1,1) in commit_candidate.
  if (rd.map.residual_count >= 1 && !std::isfinite(std::exp(rs.new_residual_parameters(1))))
    stop("residual (co)variance matrix R");
}

}  // namespace

// The changes are length times the step; update_parameters passes 1.0, the whole step.
step_measures measure_step(const run_state& rs, const reml_round_data& rd, const vec1<double>& step,
                           double length) {
  const std::int32_t np = rd.map.total;
  step_measures out;
  // Mean absolute change of all parameters.
  double sum = 0.0;
  for (std::int32_t p = 1; p <= np; ++p) sum += std::fabs(length * step(p));
  out.delta_convergence = sum / np;
  // Squared change of the G blocks relative to their new size (held and
  // structural zeros are 0 in both).
  double s1 = 0.0, s2 = 0.0;
  // Old and new G are compared element by element in their flat storage, so both must share one
  // layout. Worked case: a single element going from 1.0 to 1.1 gives 0.01 / 1.21, about 0.0083.
  const auto& now = rs.point.random_covariance.vec();
  const auto& next = rd.candidate_g.vec();
  for (std::size_t i = 0; i < next.size(); ++i) {
    const double d = next[i] - now[i];
    s1 += d * d;
    s2 += next[i] * next[i];
  }
  out.convergence = s1 / s2;
  // The change of every class's log residual variance at every key.
  const std::int32_t npar = rs.residual_parameter_count, first = rd.map.g_count;
  // The measure starts at 0 and keeps the largest square: a change of 0.05 in a log-variance gives
  // 0.0025. With no residual-function parameters the loop does not run.
  for (std::int32_t l = 1; l <= rs.lactation_count && npar > 0; ++l)
    for (std::int32_t key = std::max(rs.key_first, 1); key <= rs.key_last; ++key) {
      const double v = length * residual_exponent(rs, step, l, key, first);
      out.residual_convergence = std::fmax(out.residual_convergence, v * v);
    }
  return out;
}

// This overwrites rs.point, so any measure of the step against the old point must come before it.
void commit_candidate(run_state& rs, const reml_round_data& rd) {
  rs.point.random_covariance.vec() = rd.candidate_g.vec();
  // R(1,1) follows the first residual-function parameter as its exponential only when residual
  // parameters are estimated.
  if (rd.map.residual_count >= 1) rs.point.residual_covariance(1, 1) = std::exp(rs.new_residual_parameters(1));
  rs.point.residual_parameters = rs.new_residual_parameters;
}

void report_parameters(const run_state& rs, const reml_round_data& rd) {
  const model_definition& m = rs.model;
  const std::int32_t npar = rs.residual_parameter_count;
  for (std::int32_t l = 1; l <= rs.lactation_count; ++l) {
    write_free("new parameters for residual variance for lactation::", l);
    flist values;
    // Class l's values sit at offsets (l - 1) * npar + 1 to l * npar: with npar = 3, class 2
    // prints 4 to 6.
    for (std::int32_t k = 1; k <= npar; ++k) values.add(rs.point.residual_parameters((l - 1) * npar + k));
    write_out(free_line(values) + '\n');
  }
  for (std::int32_t e = 1; e <= m.effect_count; ++e) {
    const std::int32_t q = rd.map.order(e);
    if (q <= 0) continue;
    print_matrix(rd.map.reported_block(rs.point, e), "new G", "(9g13.5)");
  }
}

void report_edge_blocks(const run_state& rs, const reml_round_data& rd) {
  const estimates& point = rs.point;
  const parameter_map& map = rd.map;
  const std::vector<block_direction> directions = block_directions(point, map);
  // The rank printed is the block's order less its directions at the edge: order 6 with 2 such
  // directions gives rank 4.
  for (std::int32_t e = 1; e <= map.effects(); ++e) {
    const auto at_edge = std::count_if(directions.begin(), directions.end(),
                                       [e](const block_direction& d) { return d.effect == e && d.at_edge(); });
    if (at_edge == 0) continue;
    const std::int32_t q = map.order(e);
    write_free("G block of effect " + std::to_string(e) + " is at the edge of positive definiteness: rank " +
               std::to_string(q - at_edge) + " of " + std::to_string(q));
  }
  const std::vector<block_direction> residual = residual_directions(rd.residual_bounds, rs, point, map);
  for (const auto& d : residual) {
    if (!d.at_edge()) continue;
    // Residual directions carry effect -(i + 1), so effect -1 maps back to bounds[0].
    const residual_bound& b = rd.residual_bounds[static_cast<std::size_t>(-d.effect - 1)];
    write_free(residual_block_name(b) + " is at the edge of positive definiteness");
  }
}

void update_parameters(run_state& rs, reml_round_data& rd) {
  // The check comes first, so non-finite candidates never reach the held point; the measures are
  // taken before the commit, and the report after it prints the new values.
  stop_unless_finite(rs, rd);
  const step_measures measures = measure_step(rs, rd, rd.step, 1.0);
  rs.delta_convergence = measures.delta_convergence;
  rs.convergence = measures.convergence;
  rs.residual_convergence = measures.residual_convergence;
  rs.ai_gain = rd.ai_gain;
  rs.converging_step = rd.converging_step;
  commit_candidate(rs, rd);
  write_free(" In round ", rs.round, " convergence=", rs.convergence);
  write_free(" delta convergence=", rs.delta_convergence);
  report_parameters(rs, rd);
}

}  // namespace mv
