// Going downhill: every round's -2 log L is compared with that of the last
// accepted round before the round goes on; a trial that lies above it takes
// the step back and tries a shorter one (halving, then the EM step with
// halving) until -2 log L falls, the step falls below the stop test's
// thresholds (convergence at the accepted point) or no step is left.
#pragma once
#include <cstdint>
#include <limits>
#include <vector>

#include "runtime/array1.h"
#include "reml/run_state.h"

namespace mv {

struct reml_round_data;  // reml_params.h
class parameter_map;     // reml_params.h
struct block_direction;  // boundary_step.h

// -2 log L of a round from its factorised and solved equations, before the
// inverse: ln det+ C + q ln det A + n ln det G + sum ln det R_i + y'R^-1 y -
// b'r (b the solution, r the right-hand side), and the rounding it may
// carry, which grows with the size of the terms that cancel in it.
struct quick_m2logl {
  double value = 0.0, allowance = 0.0;
};

// The control of the steps: the last accepted point, the step taken from it
// and how much of it the current trial takes.
struct step_control {
  enum class direction_kind { ai_em_mixture, em };
  std::int32_t accepted_round = 0;  // 0 before round 1 is done
  estimates accepted_point;         // the point of that round, as its search saw it
  quick_m2logl lowest_m2logl;       // the lowest of all accepted rounds
  double printed_m2logl = 0.0;      // its "-2logL = " value
  std::vector<double> solution;     // the solution of its equations
  std::vector<double> direction;    // its step (subtracted from the point)
  std::vector<double> curvature;    // and the step's second-order term
  direction_kind kind = direction_kind::ai_em_mixture;
  double length = 1.0;              // share of the direction the trial takes
  double share = 1.0;               // share of its AI/EM step the direction is
  std::int32_t halvings = 0;        // of the current direction
  double ai_gain = 0.0;             // the AI step's predicted gain at the accepted point
  double ai_step_relative = 0.0;    // and its largest element relative to its parameter's scale
  bool converged = false;           // a taken-back step fell below the stop test's thresholds,
                                    // or the round's point holds the optimum of its face
  double lowest_printed = 0.0;      // the lowest accepted "-2logL = " value
  std::vector<double> lowest_after_round;  // [k - 1]: lowest_printed after round k
};

// The stop test on the measures of the previous step: converged when the
// mean absolute change is below estimation::delta_convergence_limit while
// the AI step at a point with no direction at an edge moves no parameter
// still converging by a thousandth of its scale (converging_step_small: a
// variance near 0 moves little in absolute terms while it is still a
// hundredth of itself from its optimum), or the convergence measure is
// below estimation::convergence_limit while the residual variances' change
// (residual_convergence) is below it too: the convergence measure sees only
// G, and alone it ended runs whose residual function still moved. Either
// way only when the AI step's predicted gain at the point the step came
// from is below estimation::ai_gain_limit: a small step is no optimum when
// the search shortened it. When the G blocks hold no parameter the
// convergence measure is 0/0 and the mean absolute change alone decides. A
// measure that decides and is not a number is a failure: nothing can be
// claimed from it.
struct stop_measures {
  double convergence = 0.0, delta_convergence = 0.0, residual_convergence = 0.0, ai_gain = 0.0, converging_step = 0.0;
};
enum class stop_test_result { goes_on, converged, convergence_not_a_number, delta_not_a_number };
stop_test_result reml_stop_test(const stop_measures& m, bool g_parameters);
// Whether the AI step's predicted gain allows convergence.
bool ai_gain_small(double gain);
// Whether the AI step at a point with no direction at an edge moves every
// parameter still converging (relative step below
// estimation::boundary_run_step) by less than
// estimation::progress_step_limit of its scale (the relative step over them,
// reml_round_data::converging_step; 0 at a face).
bool converging_step_small(double relative);
// The largest element of `step` relative to its parameter's scale at
// `point`: a variance's step over the variance, a covariance's over the root
// of the product of its two variances, a residual-function parameter's (a
// log-variance) as it is.
// Only elements below `below` count: those beyond it run to a boundary.
double relative_step_size(const estimates& point, const parameter_map& map, const vec1<double>& step,
                          double below = std::numeric_limits<double>::infinity());

// The test of a face's optimum. At a point where eigen-directions of G
// blocks lie at their block's edge (block_direction::at_edge), those
// directions held where they are, with their couplings, are a face of the
// admissible region. The point holds the optimum of that face, and has
// converged, when both
//  1. the AI step restricted to the face (the other parameters free, each
//     held v_i'G v_j kept) would lower -2 log L by less than
//     estimation::ai_gain_limit (its predicted gain g's / 2), and
//  2. moving any held direction inward would raise -2 log L: the held
//     directions of a block, turned to the eigenvectors of their
//     multipliers' matrix M (M_ii the multiplier of v_i'G v_i, M_ij half
//     that of the coupling v_i'G v_j: the slopes of -2 log L), each have a
//     multiplier of at least 0 (the quadratic model cannot judge how much
//     moving inward gains: the curvature of -2 log L in an eigenvalue
//     near 0 is that of ln det G there, and falls as it grows), and
//  3. they lie at the face's lowest admissible level: moving the held
//     directions with positive multipliers outward, down to their margin
//     (the lowest a step leaves them at), would gain less than the same
//     limit (the sum of mu (n'G n - margin)), and
//  4. moving them on to where their blocks are singular would gain less
//     than estimation::edge_cost_limit at their slopes (the sum of
//     mu n'G n): the round's repair keeps every block above 1e-4 of its
//     largest eigenvalue, so a point whose slopes promise more there lies
//     farther from the optimum on the closed region than the estimates may
//     (a likelihood that falls without end as the blocks become singular
//     promises the same at every level).
// The round ends the run there only when, besides, its -2 log L has settled
// (falls_settled): near a singular G the model's predicted gain can fall
// short of what the steps still gain.
// `a` is the inverse of the average information, g the gradient. Without a
// direction at the edge there is no face and the test does not apply.
// Beside the test, the Hessian term of the edge: on the face the held
// directions' eigenvalues stay where they are only if v'G v makes up what
// their coupling b_u = u'dG v with each free direction u takes from them,
// sum over u of b_u'b_u / lambda_u to second order; with the multipliers M
// (their positive part) that costs sum over u of b_u'M b_u / lambda_u of
// -2 log L, a curvature the average information lacks. Its Hessian K = 2
// sum over u of C_u M C_u' / lambda_u (C_u the derivatives of u'G v_i)
// added to the step matrix makes the steps along a curved face Newton
// steps instead of a creep.
struct face_test {
  std::int32_t held = 0;     // directions at the edge
  double gain = 0.0;         // predicted gain of the step restricted to the face
  double least_multiplier = 0.0;  // of the held directions turned to M's eigenvectors
  double outward_gain = 0.0; // what moving the held directions down to their margin gains
  double edge_cost = 0.0;    // and, at their slopes, down to where their blocks are singular
  bool optimum = false;
  mat1<double> hessian;      // K, np x np (absent without a direction at the edge)
};
face_test face_optimum_test(const std::vector<block_direction>& directions, const parameter_map& map,
                            const mat1<double>& a, const vec1<double>& gradient);

// Whether -2 log L has settled where the accepted round's step led: the
// round's fall below the accepted round's, `fall`, is below
// estimation::ai_gain_limit and, when the accepted round fell below the one
// before it too, the falls still to come at the rate of the last two (fall
// r / (1 - r), r this fall over the previous one) add less than the same
// limit (a fall below estimation::progress_limit is rounding and settled
// whatever its rate). A run creeping along a face falls a little less each
// round, and by more in all than any one round shows.
bool falls_settled(const step_control& s, double fall);

// The run has converged at the point of this round, the optimum of its
// face: its -2 log L and parameters, and its solution stays.
void converge_at_face(run_state& rs, reml_round_data& rd);

// A run whose lowest accepted -2 log L fell by less than
// estimation::progress_limit over the last estimation::progress_rounds
// rounds, and that has not converged by the stop test, has ended where it
// is. When the AI step at the accepted point gains less than
// estimation::ai_gain_limit (a face's held direction that would rather move
// inward counts as gain) and is shorter than estimation::progress_step_limit
// of every parameter's scale, the point is the optimum to both the steps and
// the model of -2 log L, and the run has converged there: the parameters
// still move only by what -2 log L barely sees (a parameter the data barely
// inform, whose AI steps shrink by a constant share each round). Otherwise
// the run stops with one line naming the rounds and the fall.
// Returns whether the run has converged.
bool end_without_progress(run_state& rs, reml_round_data& rd);

// -2 log L of the round from its solved equations: ldet_c = ln det+ C,
// g_term = sum over groups of n_e ln det G_e; the rest from the data pass
// (rs.record_*) and the solution.
quick_m2logl equations_m2logl(const run_state& rs, double ldet_c, double g_term);

// Whether the trial is not above the lowest accepted round's -2 log L
// beyond rounding (always true before a round is accepted).
bool goes_downhill(const step_control& s, const quick_m2logl& trial);

// The share of its AI/EM step a newly accepted round takes: after steps
// taken back, the length that last lowered -2 log L (a run oscillating about
// the optimum is damped); after a full step, twice the last share, up to 1;
// after the EM step, 1.
double next_step_share(const step_control& s);

// The round is accepted: `point` (the parameters it was built with, G in
// covariance form), its -2 log L, its solution and the step its search
// found (rd.step, its share already taken) are kept.
void accept_round(const run_state& rs, reml_round_data& rd, estimates point,
                  const quick_m2logl& m2logl);

// The trial lies above the accepted round (or its equations lost rank,
// rd.lost_rank): rs.point goes back to the accepted point (one assignment)
// and on to the next trial, which the next round evaluates; or, when that
// trial's step is below both of the stop test's thresholds, the run has
// converged at the accepted point (rd.steps.converged, its solution back in
// rs.solution); or no step is left and the run stops.
void take_back_step(run_state& rs, reml_round_data& rd, const quick_m2logl& trial);

}  // namespace mv
