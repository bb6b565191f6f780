// The EM-REML information matrix and the search for a step: mixtures of the
// AI and EM information from pure AI towards pure EM in steps of 0.001, the
// first whose new G blocks and residual matrix are positive definite wins;
// when none is, the last one is halved towards the current parameters until
// it is.
#include "reml/estimation/reml_em_step.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "matrix/dense_ginv.h"
#include "matrix/eigen_fix.h"
#include "reml/equations/g_blocks.h"
#include "reml/equations/residual.h"
#include "reml/estimation/residual_edges.h"
#include "reml/estimation/step_control.h"
#include "reml/settings.h"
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

// E: for the G blocks the inverse of the sampling matrix of their EM
// estimates; for the residual-function parameters, which are parameters of
// log-variances, their own expected information (summed over the second data
// pass), class by class.
void em_information(const run_state& rs, reml_round_data& rd) {
  const model_definition& m = rs.model;
  const std::int32_t np = rd.map.total;
  auto& em = rd.em_information;
  em.fill(0.0);
  std::int32_t p0 = 0;
  for (std::int32_t e = 1; e <= m.effect_count; ++e) {
    const std::int32_t q = rd.map.order(e);
    if (q <= 0) continue;
    p0 = em_block(
        em, p0, q, static_cast<double>(m.effect_levels(e)),
        [&](std::int32_t r, std::int32_t c) { return rs.point.random_covariance(e, r, c); },
        [&](std::int32_t r, std::int32_t c) { return rd.map.g_parameter(e, r, c); });
  }
  std::int32_t flag = 0;
  eigen_fix(em, "", estimation::positive_definite_repair, flag);
  dense_ginv(em, np, estimation::ginv_tolerance);
  const auto& theta = rd.residual_em_information;
  for (std::int64_t j = 1; j <= theta.cols(); ++j)
    for (std::int64_t i = 1; i <= theta.rows(); ++i) em(p0 + i, p0 + j) = theta(i, j);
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

// a becomes the repaired generalized inverse of itself; its rank.
std::int32_t repaired_inverse(mat1<double>& a, std::int32_t np) {
  std::int32_t flag = 0;
  eigen_fix(a, "", estimation::positive_definite_repair, flag);
  return dense_ginv(a, np, estimation::ginv_tolerance);
}

}  // namespace

namespace {

// rs.ai_matrix = ((1 - lambda) AI + lambda E + K)^+, K the edge's Hessian
// term (rd.edge_hessian, where there is one). Parameters of very different
// scale (information vectors of very different size) give a diagonal over
// many orders of magnitude, where the decomposition and the pivot test
// would lose the small ones: such a matrix is inverted scaled to unit
// diagonal, D (D a D)^+ D. A step matrix that lost rank gives no step in
// some direction, which the stop test would take for convergence: the run
// stops.
void invert_step_matrix(run_state& rs, const reml_round_data& rd, double lambda) {
  const std::int32_t np = rd.map.total;
  auto& a = rs.ai_matrix;
  for (std::int32_t j = 1; j <= np; ++j)
    for (std::int32_t i = 1; i <= np; ++i)
      a(i, j) = (1.0 - lambda) * rs.ai_matrix_copy(i, j) + lambda * rd.em_information(i, j);
  if (rd.edge_hessian.allocated())
    for (std::int32_t j = 1; j <= np; ++j)
      for (std::int32_t i = 1; i <= np; ++i) a(i, j) += rd.edge_hessian(i, j);
  std::int32_t reached = 0;
  double largest = 0.0, smallest = 0.0;
  for (std::int32_t i = 1; i <= np; ++i) {
    const double d = std::fabs(a(i, i));
    if (d == 0.0) continue;
    smallest = reached++ == 0 ? d : std::min(smallest, d);
    largest = std::max(largest, d);
  }
  const bool scaled = reached > 0 && largest > estimation::unscaled_diagonal_range * smallest;
  std::int32_t rank = 0;
  if (!scaled) {
    rank = repaired_inverse(a, np);
  } else {
    vec1<double> d(np, 0.0);
    for (std::int32_t i = 1; i <= np; ++i)
      if (a(i, i) != 0.0) d(i) = 1.0 / std::sqrt(std::fabs(a(i, i)));
    for (std::int32_t j = 1; j <= np; ++j)
      for (std::int32_t i = 1; i <= np; ++i) a(i, j) *= d(i) * d(j);
    rank = repaired_inverse(a, np);
    for (std::int32_t j = 1; j <= np; ++j)
      for (std::int32_t i = 1; i <= np; ++i) a(i, j) *= d(i) * d(j);
  }
  if (rank < reached)
    fail("step matrix of round " + std::to_string(rs.round) + " has rank " + std::to_string(rank) +
         " for " + std::to_string(reached) + " parameters");
}

// rd.step = rs.ai_matrix g.
void plain_step(const run_state& rs, reml_round_data& rd) {
  const std::int32_t np = rd.map.total;
  for (std::int32_t p = 1; p <= np; ++p) {
    double s = 0.0;
    for (std::int32_t q = 1; q <= np; ++q) s += rd.gradient(q) * rs.ai_matrix(p, q);
    rd.step(p) = s;
  }
}

}  // namespace

void mixture_step(run_state& rs, reml_round_data& rd, double lambda, const std::vector<block_direction>* edges) {
  const std::int32_t np = rd.map.total;
  if (edges == nullptr) rd.edge_hessian.release();
  // At lambda = 0 the test of the face the point lies on, from the plain
  // AI; its Hessian term then enters every mixture of the search.
  bool no_face_optimum = false, inverted = false, at_face = false;
  if (edges != nullptr && lambda == 0.0) {
    rd.edge_hessian.release();
    invert_step_matrix(rs, rd, lambda);
    inverted = true;
    face_test face = face_optimum_test(*edges, rd.map, rs.ai_matrix, rd.gradient);
    // The steps that led here must have settled too: near a singular G the
    // model's predicted gain can fall short of what the steps still gain.
    rd.face_optimum = face.optimum && rd.steps.accepted_round > 0 &&
                      falls_settled(rd.steps, rd.steps.printed_m2logl - rd.m2logl);
    at_face = face.held > 0;
    no_face_optimum = face.held > 0 && (face.least_multiplier < 0.0 || !(face.edge_cost < estimation::edge_cost_limit));
    // With a Hessian term the step matrix changes and is inverted again;
    // without one the plain AI's inverse is the step matrix already.
    if (face.hessian.allocated()) {
      rd.edge_hessian = std::move(face.hessian);
      inverted = false;
    }
  }
  if (!inverted) invert_step_matrix(rs, rd, lambda);
  plain_step(rs, rd);
  if (edges == nullptr) {
    rd.step_curvature.allocate(np, 0.0);
    return;
  }
  // The pure AI step's predicted gain g'step / 2, for the stop test. A
  // face whose held direction would rather move inward, or whose slopes
  // promise more than estimation::edge_cost_limit where its blocks are
  // singular, is no optimum however little the model says the step gains:
  // neither the stop test nor the end without progress may end the run
  // there.
  if (lambda == 0.0) {
    vec1<double> held = rd.step, unused;
    hold_block_directions(*edges, rs.point, rd.map, rs.ai_matrix, held, unused, hold_mode::gain);
    rd.ai_gain = 0.0;
    for (std::int32_t p = 1; p <= np; ++p) rd.ai_gain += 0.5 * rd.gradient(p) * held(p);
    if (no_face_optimum) rd.ai_gain = std::fmax(std::fabs(rd.ai_gain), estimation::ai_gain_limit);
    rd.ai_step_relative = relative_step_size(rs.point, rd.map, held);
    rd.converging_step = at_face ? 0.0 : relative_step_size(rs.point, rd.map, held, estimation::boundary_run_step);
  }
  hold_block_directions(*edges, rs.point, rd.map, rs.ai_matrix, rd.step, rd.step_curvature, hold_mode::step);
}

void fill_candidate(run_state& rs, reml_round_data& rd, const vec1<double>& step, const vec1<double>& curvature,
                    double length) {
  const double bend = length * length;
  // Candidate G blocks: G_e - step on the estimated elements.
  rd.candidate_g.fill(0.0);
  for_each_g_parameter(rd.map, [&](std::int32_t e, std::int32_t r, std::int32_t c, std::int32_t p) {
    const double v = rs.point.random_covariance(e, r, c) - length * step(p) - bend * curvature(p);
    rd.candidate_g(e, r, c) = rd.candidate_g(e, c, r) = v;
  });
  // Residual-function parameters, after those of the G blocks.
  for (std::int32_t s = 1; s <= rd.map.residual_count; ++s) {
    const std::int32_t p = rd.map.g_count + s;
    rs.new_residual_parameters(s) = rs.point.residual_parameters(s) - length * step(p) - bend * curvature(p);
  }
}

namespace {

// The first G block of the candidate that is not admissible (0 when all
// are). A block below the repair level would be changed by the next
// round's repair: it is no more admissible than one that is not positive
// definite.
std::int32_t inadmissible_block(const reml_round_data& rd) {
  for (std::int32_t e = 1; e <= rd.map.effects(); ++e) {
    const std::int32_t q = rd.map.order(e);
    if (q <= 0) continue;
    mat1<double> block(q, q, 0.0);
    for (std::int32_t c = 1; c <= q; ++c)
      for (std::int32_t r = 1; r <= q; ++r) block(r, c) = rd.candidate_g(e, r, c);
    if (!block_admissible(nonzero_part(block))) return e;
  }
  return 0;
}

}  // namespace

bool fill_share_of_candidate(run_state& rs, reml_round_data& rd, vec1<double>& step, vec1<double>& curvature,
                             double length) {
  fill_candidate(rs, rd, step, curvature, length);
  bool bent = false;
  for (const double c : curvature.vec()) bent = bent || c != 0.0;
  if (!bent || length >= 1.0 || inadmissible_block(rd) == 0) return true;
  for (std::int64_t p = 1; p <= step.size(); ++p) {
    step(p) += curvature(p);
    curvature(p) = 0.0;
  }
  fill_candidate(rs, rd, step, curvature, length);
  return false;
}

bool candidate_positive_definite(run_state& rs, reml_round_data& rd) {
  std::int32_t r_flag = 0;
  // (The blank line is the repair's, which used to decide.)
  if (const std::int32_t e = inadmissible_block(rd); e != 0) {
    write_free("");
    write_free("G matrix for effect ", e, " is not positive definite");
    return false;
  }
  // Every R_i the step gives must stay positive definite, above the repair
  // level (or no lower than where the point has it).
  if (const std::size_t i = inadmissible_residual(rd.residual_bounds, rs, rs.new_residual_parameters,
                                                  rs.point.residual_parameters);
      i < rd.residual_bounds.size()) {
    write_free(residual_block_name(rd.residual_bounds[i]) + " is not positive definite");
    return false;
  }
  // Every residual variance exp(x'theta) the step gives must be a finite
  // positive number: records of every class and key are built with them.
  const std::int32_t npar = rs.residual_parameter_count;
  for (std::int32_t l = 1; l <= rs.lactation_count && npar > 0; ++l)
    for (std::int32_t key = std::max(rs.key_first, 1); key <= rs.key_last; ++key) {
      if (!std::isnormal(std::exp(residual_exponent(rs, rs.new_residual_parameters, l, key)))) {
        write_free("residual variance exp(x'b) of class " + std::to_string(l) + " at key " + std::to_string(key) +
                   " is not a finite positive number");
        return false;
      }
    }
  // The residual matrix the step gives.
  mat1<double> candidate_r = rs.point.residual_covariance;
  if (rd.map.residual_count >= 1) candidate_r(1, 1) = std::exp(rs.new_residual_parameters(1));
  eigen_fix(candidate_r, "", estimation::positive_definite_repair, r_flag);
  if (r_flag == 1) write_free("R matrix is not positive definite");
  return r_flag == 0;
}

bool halve_to_positive_definite(run_state& rs, reml_round_data& rd) {
  for (std::int32_t h = 1; h <= estimation::positive_definite_halvings; ++h) {
    const double length = std::ldexp(1.0, -h);
    write_free("step halved towards the current parameters: length", length);
    fill_candidate(rs, rd, rd.step, rd.step_curvature, length);
    if (candidate_positive_definite(rs, rd)) {
      for (double& s : rd.step.vec()) s *= length;
      for (double& s : rd.step_curvature.vec()) s *= length * length;
      return true;
    }
  }
  return false;
}

void em_step_search(run_state& rs, reml_round_data& rd) {
  const std::int32_t np = rd.map.total;
  if (np <= 0) {
    rd.candidate_g.vec() = rs.point.random_covariance.vec();
    rd.trials = 0;
    rd.ai_gain = rd.ai_step_relative = rd.converging_step = 0.0;
    rd.search_accepted = true;
    return;
  }
  rd.face_optimum = false;
  em_information(rs, rd);
  // The eigen-directions of the current G blocks, the same for every trial.
  std::vector<block_direction> edges = block_directions(rs.point, rd.map);
  for (auto& d : residual_directions(rd.residual_bounds, rs, rs.point, rd.map)) edges.push_back(std::move(d));
  const double step_weight = estimation::mixture_weight_step;
  rd.search_accepted = false;
  for (std::int32_t k = 0; k <= estimation::mixture_trials && !rd.search_accepted; ++k) {
    rd.trials = k + 1;
    const double lambda = k * step_weight;
    write_fmt("(a26,2(1x,f5.3))", "combination ai - emreml   ", 1.0 - lambda, lambda);
    mixture_step(rs, rd, lambda, &edges);
    // The point holds the optimum of its face: no step from it.
    if (rd.face_optimum) return;
    fill_candidate(rs, rd, rd.step, rd.step_curvature, 1.0);
    rd.search_accepted = candidate_positive_definite(rs, rd);
  }
  // No mixture keeps the matrices positive definite: the last one is halved
  // towards the current parameters, which are.
  if (!rd.search_accepted && !(rd.search_accepted = halve_to_positive_definite(rs, rd)))
    fail("no positive definite step in round " + std::to_string(rs.round));
}

}  // namespace mv
