#include "reml/estimation/step_control.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "matrix/dense_lu_eigen.h"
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

bool converging_step_small(double relative) { return relative < estimation::progress_step_limit; }

double relative_step_size(const estimates& point, const parameter_map& map, const vec1<double>& step, double below) {
  double largest = 0.0;
  auto take = [&](double relative) {
    if (relative < below) largest = std::fmax(largest, relative);
  };
  for_each_g_parameter(map, [&](std::int32_t e, std::int32_t r, std::int32_t c, std::int32_t p) {
    const double scale = std::sqrt(std::fabs(point.random_covariance(e, r, r) * point.random_covariance(e, c, c)));
    take(std::fabs(step(p)) / scale);
  });
  for (std::int32_t s = 1; s <= map.residual_count; ++s) take(std::fabs(step(map.g_count + s)));
  return largest;
}

namespace {

// The conditions that hold each block's directions as they are.
std::vector<step_constraint> face_conditions(const std::vector<std::vector<const block_direction*>>& blocks,
                                             const parameter_map& map) {
  std::vector<step_constraint> out;
  for (const auto& held : blocks) {
    const auto m = static_cast<std::int64_t>(held.size());
    for (auto& c : held_constraints(held, mat1<double>(m, m, 0.0), map)) out.push_back(std::move(c));
  }
  return out;
}

// M's positive semidefinite part.
mat1<double> positive_part(const mat1<double>& m) {
  vec1<double> mu;
  mat1<double> w;
  const std::int64_t n = m.rows();
  mat1<double> out(n, n, 0.0);
  if (symmetric_eigen(m, mu, w) != 0) return out;
  for (std::int64_t k = 1; k <= n; ++k) {
    if (!(mu(k) > 0.0)) continue;
    for (std::int64_t j = 1; j <= n; ++j)
      for (std::int64_t i = 1; i <= n; ++i) out(i, j) += w(i, k) * mu(k) * w(j, k);
  }
  return out;
}

// Adds 2 C_u M C_u' / lambda_u for every free direction u of the block of
// the held directions to k.
void add_edge_hessian(const std::vector<block_direction>& directions, const std::vector<const block_direction*>& held,
                      const mat1<double>& multipliers, const parameter_map& map, mat1<double>& k) {
  const mat1<double> m = positive_part(multipliers);
  const auto kv = static_cast<std::int64_t>(held.size());
  for (const auto& u : directions) {
    if (u.effect != held[0]->effect || u.at_edge()) continue;
    std::vector<vec1<double>> c;
    for (const auto* v : held) c.push_back(coupling_derivative(u, *v, map));
    const double weight = 2.0 / u.value;
    for (std::int64_t i = 1; i <= kv; ++i)
      for (std::int64_t j = 1; j <= kv; ++j) {
        const double mij = weight * m(i, j);
        if (mij == 0.0) continue;
        for (std::int64_t q = 1; q <= k.cols(); ++q) {
          const double cq = c[static_cast<std::size_t>(j - 1)](q);
          if (cq == 0.0) continue;
          for (std::int64_t p = 1; p <= k.rows(); ++p) k(p, q) += c[static_cast<std::size_t>(i - 1)](p) * mij * cq;
        }
      }
  }
}

}  // namespace

face_test face_optimum_test(const std::vector<block_direction>& directions, const parameter_map& map,
                            const mat1<double>& a, const vec1<double>& gradient) {
  face_test out;
  std::vector<const block_direction*> edge;
  for (const auto& d : directions) {
    // A point outside the admissible region is on no face.
    if (!d.admissible()) return {};
    if (d.at_edge()) edge.push_back(&d);
  }
  out.held = static_cast<std::int32_t>(edge.size());
  if (out.held == 0) return out;
  const std::int64_t np = gradient.size();
  vec1<double> free(np, 0.0);
  for (std::int64_t q = 1; q <= np; ++q)
    for (std::int64_t p = 1; p <= np; ++p) free(p) += a(p, q) * gradient(q);
  // Residual directions at their edge may be more than the parameters they
  // bound (every key of a class at one variance): their multipliers are
  // then not determined, and one that comes out negative is released (the
  // others hold the parameters) until none is, as the step's active set
  // does.
  std::vector<const block_direction*> released;
  restricted_step face;
  for (;;) {
    // The held directions, block by block.
    std::vector<std::vector<const block_direction*>> blocks;
    for (const auto* d : edge) {
      if (std::find(released.begin(), released.end(), d) != released.end()) continue;
      if (blocks.empty() || blocks.back().front()->effect != d->effect) blocks.emplace_back();
      blocks.back().push_back(d);
    }
    face = restrict_step(face_conditions(blocks, map), a, free);
    out.gain = 0.0;
    for (std::int64_t p = 1; p <= np; ++p) out.gain += 0.5 * gradient(p) * face.step(p);
    // Each block's held directions turned so that M is diagonal: the same
    // face, its multipliers M's eigenvalues.
    std::vector<std::vector<block_direction>> turned;
    out.hessian.allocate(np, np, 0.0);
    std::int64_t first = 1;
    for (const auto& held : blocks) {
      const auto m = static_cast<std::int64_t>(held.size());
      const mat1<double> multipliers = multiplier_matrix(face.multipliers, first, m);
      mat1<double> compression(m, m, 0.0);  // the v_i are G's eigenvectors
      for (std::int64_t i = 1; i <= m; ++i) compression(i, i) = held[static_cast<std::size_t>(i - 1)]->value;
      turned.push_back(turned_to_multipliers(held, multipliers, compression, map));
      add_edge_hessian(directions, held, multipliers, map, out.hessian);
      first += m * (m + 1) / 2;
    }
    std::vector<std::vector<const block_direction*>> turned_blocks;
    for (const auto& t : turned) {
      turned_blocks.emplace_back();
      for (const auto& d : t) turned_blocks.back().push_back(&d);
    }
    const restricted_step diagonal = restrict_step(face_conditions(turned_blocks, map), a, free);
    // Moving direction k inward changes -2 log L by mu_k per unit of its
    // eigenvalue; moving it outward, down to its margin (the lowest a step
    // leaves it at), lowers it by mu_k (n_k'G n_k - margin) when mu_k > 0.
    first = 1;
    bool any = false;
    out.outward_gain = out.edge_cost = 0.0;
    const block_direction* release = nullptr;
    double most_negative = 0.0;
    for (std::size_t b = 0; b < turned.size(); ++b) {
      const auto& t = turned[b];
      const auto m = static_cast<std::int64_t>(t.size());
      for (std::int64_t k = 0; k < m; ++k) {
        const double mu = diagonal.multipliers(first + k);
        out.least_multiplier = any ? std::fmin(out.least_multiplier, mu) : mu;
        any = true;
        const block_direction& n = t[static_cast<std::size_t>(k)];
        if (mu > 0.0) out.outward_gain += mu * std::fmax(n.value - n.margin, 0.0);
        if (mu > 0.0) out.edge_cost += mu * std::fmax(n.value - n.singular, 0.0);
        if (t[0].residual && mu < most_negative) {
          most_negative = mu;
          release = blocks[b][0];
        }
      }
      first += m * (m + 1) / 2;
    }
    if (release == nullptr) break;
    released.push_back(release);
  }
  // A released direction the face's step would take below its margin was
  // no redundant condition: the face is no optimum.
  bool kept = true;
  for (const auto* d : released) kept = kept && d->value_after(face.step) >= d->margin;
  out.optimum = kept && std::fabs(out.gain) < estimation::ai_gain_limit && out.least_multiplier >= 0.0 &&
                out.outward_gain < estimation::ai_gain_limit && out.edge_cost < estimation::edge_cost_limit;
  return out;
}

bool falls_settled(const step_control& s, double fall) {
  if (!(fall < estimation::ai_gain_limit)) return false;
  const auto& lowest = s.lowest_after_round;
  if (lowest.size() < 2 || !(fall > estimation::progress_limit)) return true;
  const double before = lowest[lowest.size() - 2] - lowest.back();
  if (!(before > 0.0)) return true;
  const double rate = fall / before;
  return rate < 1.0 && fall * rate / (1.0 - rate) < estimation::ai_gain_limit;
}

namespace {

// The run has converged at the point of round `round`, whose -2 log L was
// m2logl: the line and the point's parameters, the estimates.
void report_converged(const run_state& rs, reml_round_data& rd, std::int32_t round, double m2logl) {
  rd.steps.converged = true;
  write_free("converged at the parameters of round", round, ", -2logL = ", m2logl, " + constant");
  report_parameters(rs, rd);
}

}  // namespace

void converge_at_face(run_state& rs, reml_round_data& rd) { report_converged(rs, rd, rs.round, rd.m2logl); }

bool end_without_progress(run_state& rs, reml_round_data& rd) {
  const auto& s = rd.steps;
  const auto& lowest = s.lowest_after_round;
  const auto rounds = static_cast<std::int32_t>(lowest.size());
  if (rounds <= estimation::progress_rounds) return false;
  const std::int32_t from = rounds - estimation::progress_rounds;
  const double fall = lowest[static_cast<std::size_t>(from - 1)] - lowest.back();
  if (fall >= estimation::progress_limit) return false;
  if (ai_gain_small(s.ai_gain) && s.ai_step_relative < estimation::progress_step_limit) {
    rs.point = s.accepted_point;
    rs.solution.vec() = s.solution;
    report_converged(rs, rd, s.accepted_round, s.printed_m2logl);
    return true;
  }
  fail("no progress in rounds " + std::to_string(from) + " to " + std::to_string(rounds) + ": -2logL fell by",
       fall);
}

stop_test_result reml_stop_test(const stop_measures& m, bool g_parameters) {
  if (std::isnan(m.delta_convergence)) return stop_test_result::delta_not_a_number;
  if (g_parameters && std::isnan(m.convergence)) return stop_test_result::convergence_not_a_number;
  if (!ai_gain_small(m.ai_gain)) return stop_test_result::goes_on;
  if (g_parameters && m.convergence < estimation::convergence_limit &&
      !(m.residual_convergence >= estimation::convergence_limit))
    return stop_test_result::converged;
  if (m.delta_convergence < estimation::delta_convergence_limit && converging_step_small(m.converging_step))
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
  if (s.accepted_round == 0 || rd.m2logl < s.lowest_printed) s.lowest_printed = rd.m2logl;
  s.lowest_after_round.push_back(s.lowest_printed);
  s.accepted_round = rs.round;
  s.accepted_point = std::move(point);
  s.ai_gain = rd.ai_gain;
  s.ai_step_relative = rd.ai_step_relative;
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
  s.lowest_after_round.push_back(s.lowest_printed);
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
    rs.solution.vec() = s.solution;
    report_converged(rs, rd, s.accepted_round, s.printed_m2logl);
    return;
  }
  // The stop test keeps the accepted round's measures, which did not meet
  // it: a trial is judged by its -2logL first, never by its length alone.
  // The shortened step's parameters are printed, so that the -2logL of the
  // next round follows the parameters it belongs to.
  commit_candidate(rs, rd);
  report_parameters(rs, rd);
}

}  // namespace mv
