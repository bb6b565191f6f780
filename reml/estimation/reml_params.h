// The parameters of the REML rounds and the work data one round shares
// between its steps (-2 log L, derivatives, average information, EM
// information and step search, update).
//
// Parameter order: the (co)variances of the random groups, group by group in
// increasing first effect, each block's upper triangle row by row; then the
// residual-function parameters class by class; positions after those exist
// for the further elements of R, which only the EM information fills.
#pragma once
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "reml/estimation/step_control.h"
#include "reml/model/model_definition.h"
#include "reml/run_state.h"
#include "runtime/array1.h"

namespace mv {

// Which elements of the G blocks and of R are estimated, fixed once from the
// starting matrices. A G element is a parameter when it is nonzero at the
// start and neither its row nor its column is held. A row is held when its
// (effect, trait) pair is absent (effect column 0) from a group whose
// equations leave such pairs out: nothing in the data or the equations
// speaks of its elements, so they keep their starting values, are reported
// with the estimates and take no part in the rounds, which work on the block
// with the held rows and columns zero. Every other zero is a structural zero
// and stays exactly zero every round.
class parameter_map {
 public:
  // Built from rs.model, the starting point rs.point and rs.group_block_order
  // before the first round.
  // A pair present in the data with a zero starting variance stops the run.
  static parameter_map from_start(const run_state& rs);

  bool g_parameter(std::int32_t e, std::int32_t r, std::int32_t c) const {
    const auto& f = g_[static_cast<std::size_t>(e - 1)];
    const std::int32_t q = order_[static_cast<std::size_t>(e - 1)];
    return f[static_cast<std::size_t>((r - 1) + (c - 1) * q)] != 0;
  }
  bool r_parameter(std::int32_t r, std::int32_t c) const {
    return r_[static_cast<std::size_t>((r - 1) + (c - 1) * ntr_)] != 0;
  }
  // Block order of the group starting at e (0 when none starts there).
  std::int32_t order(std::int32_t e) const { return order_[static_cast<std::size_t>(e - 1)]; }
  // Effects of the group starting at e (0 when none starts there), traits.
  std::int32_t group_size(std::int32_t e) const { return size_[static_cast<std::size_t>(e - 1)]; }
  std::int32_t traits() const { return ntr_; }
  std::int32_t effects() const { return static_cast<std::int32_t>(order_.size()); }
  // Rows of the block of e whose variance is estimated: the block rows that
  // have equations of their own and a part in the likelihood.
  std::int32_t variance_rows(std::int32_t e) const;

  // The point's G blocks with every held element 0: the blocks the rounds work on.
  void set_aside_held(estimates& point) const;
  // The held elements back in the point's G blocks, for the end of the run.
  void restore_held(estimates& point) const;
  // The q x q block of the group starting at e as reported: the point's
  // block with the held elements' starting values.
  mat1<double> reported_block(const estimates& point, std::int32_t e) const;

  std::int32_t g_count = 0;        // nG: (co)variances of the random groups
  std::int32_t r_count = 0;        // estimated elements of R
  std::int32_t residual_count = 0; // L x npar residual-function parameters
  // np: nG + nR + L x npar - 1, and never fewer than the positions the
  // residual-function parameters and the R elements of the EM matrix take.
  std::int32_t total = 0;

 private:
  bool held(std::int32_t e, std::int32_t r, std::int32_t c) const {
    const auto& h = held_row_[static_cast<std::size_t>(e - 1)];
    return h[static_cast<std::size_t>(r - 1)] || h[static_cast<std::size_t>(c - 1)];
  }
  // f(e, r, c) for every held element of every block.
  template <class F>
  void for_each_held(F f) const {
    for (std::int32_t e = 1; e <= static_cast<std::int32_t>(order_.size()); ++e)
      for (std::int32_t c = 1; c <= order(e); ++c)
        for (std::int32_t r = 1; r <= order(e); ++r)
          if (held(e, r, c)) f(e, r, c);
  }
  std::vector<std::vector<char>> g_;         // per effect: q x q flags, column-major
  std::vector<std::vector<char>> held_row_;  // per effect: q flags
  std::vector<mat1<double>> start_;          // per effect: the starting block
  std::vector<std::int32_t> order_;
  std::vector<std::int32_t> size_;
  std::vector<char> r_;
  std::int32_t ntr_ = 0;
};

// Calls f(r, c, i1, t1, i2, t2) for every element (r <= c) of the upper
// triangle of the block of a group of g effects and ntr traits: row
// r = i1 x ntr + t1 ascending, then column c = i2 x ntr + t2 ascending.
template <class F>
void for_each_block_element(std::int32_t g, std::int32_t ntr, F f) {
  for (std::int32_t i1 = 0; i1 < g; ++i1)
    for (std::int32_t t1 = 1; t1 <= ntr; ++t1)
      for (std::int32_t i2 = 0; i2 < g; ++i2)
        for (std::int32_t t2 = 1; t2 <= ntr; ++t2) {
          const std::int32_t r = i1 * ntr + t1, c = i2 * ntr + t2;
          if (c >= r) f(r, c, i1, t1, i2, t2);
        }
}

// The same for the estimated elements only, in parameter order.
template <class F>
void for_each_group_parameter(const parameter_map& map, std::int32_t e, F f) {
  for_each_block_element(map.group_size(e), map.traits(), [&](std::int32_t r, std::int32_t c, std::int32_t i1, std::int32_t t1,
                                std::int32_t i2, std::int32_t t2) {
    if (map.g_parameter(e, r, c)) f(r, c, i1, t1, i2, t2);
  });
}

// f(e, r, c, p) for every parameter p of the G blocks, in parameter order:
// (r, c), r <= c, its element of the block of the group starting at e.
template <class F>
void for_each_g_parameter(const parameter_map& map, F f) {
  std::int32_t p = 0;
  for (std::int32_t e = 1; e <= map.effects(); ++e) {
    if (map.order(e) <= 0) continue;
    for_each_group_parameter(map, e, [&](std::int32_t r, std::int32_t c, auto...) { f(e, r, c, ++p); });
  }
}

// The q x q block of the group starting at e, as the point holds it.
mat1<double> group_block(const estimates& point, std::int32_t e, std::int32_t q);

// Seconds spent in the parts of the rounds so far (for the benchmark).
struct round_timing {
  double data_pass = 0, random_effects = 0, convert = 0, factorize_solve = 0;
  double ldet_inverse = 0, relationship_logdets = 0, traces = 0, second_pass = 0;
  double ai_solves = 0, ai_products = 0, search_update = 0;

  using clock = std::chrono::steady_clock;
  // Adds the time since `since` to `part` and restarts the stopwatch.
  static void lap(double& part, clock::time_point& since) {
    const auto now = clock::now();
    part += std::chrono::duration<double>(now - since).count();
    since = now;
  }
};

// Work data of one round, and what the round leaves for inspection.
// The residual blocks R_i of one residual class at one key: the smallest and
// largest eigenvalue (a, b) of R's fixed covariances (zero diagonal) over
// each pattern of observed traits its records have (residual_edges.h).
struct residual_bound {
  std::int32_t residual_class = 0, key = 0;
  std::vector<std::pair<double, double>> spectra;
  // Its log-variance levels (residual_level) at the shares of a G block's
  // floor, margin and edge, of the repair and of a singular R_i: R's
  // covariances are fixed, so they hold for the whole run.
  double floor = 0.0, margin = 0.0, edge = 0.0, repair = 0.0, singular = 0.0;
};

struct reml_round_data {
  parameter_map map;
  step_control steps;
  std::int64_t first_rank = -1;        // rank of round 1's equations
  std::int64_t lost_rank = -1;         // this round's rank when below round 1's, else -1

  double m2logl = 0.0;                 // the printed -2 log L of the round
  slab_array group_gradient;           // S_e, then Q_e = dL/dG_e
  vec1<double> gradient;               // np
  vec1<double> residual_trace_sum, residual_pev_sum, residual_quadratic_sum,
      residual_gradient;               // L x npar
  mat1<double> residual_em_information;  // L x npar square: per class block, expected
                                         // information of theta as log-variance parameters
  vec1<double> record_residual;        // ntr: residuals of the current record
  // Of the current record, per unit of an information-vector element x_k:
  // H = R_i^-1 (dR_i/dtheta) R_i^-1 and z = (dR_i/dtheta) R_i^-1 e, the
  // prediction-error matrix M = W_i C^-1 W_i' where H needs it, and the
  // record's share of the trace and of theta's EM information.
  mat1<double> residual_h, residual_pev;  // ntr x ntr
  vec1<double> residual_z;                // ntr
  mat1<double> weighted_residual_inverse;  // ntr x ntr: w x R_i^-1 of the record
  mat1<double> working_variables;      // np x ntr
  mat1<double> weighted_working_variables;  // np x ntr: working variables x w R_i^-1
  mat1<double> ai_first_part;          // np x np
  mat1<double> working_rhs;            // equation_count x np (column p: parameter p)
  mat1<double> working_solutions;      // equation_count x np
  mat1<double> em_information;         // np x np
  vec1<double> step;                   // np: the step of the round (AI, AI/EM mixture or EM)
  vec1<double> step_curvature;         // np: the step's second-order term at a held G block
  slab_array candidate_g;              // the G blocks of the current trial
  std::int32_t trials = 0;             // trials of the last step search
  double ai_gain = 0.0;                // g'step / 2 of the search's pure AI step
  double ai_step_relative = 0.0;       // its largest element relative to its parameter's scale
  double converging_step = 0.0;        // the same over the parameters still converging (stop test)
  bool search_accepted = false;        // whether the last search accepted a trial
  bool face_optimum = false;           // the round's point holds the optimum of its face
  mat1<double> edge_hessian;           // np x np: the edge's Hessian term (face_test), or absent
  std::vector<residual_bound> residual_bounds;  // from round 1's records
  round_timing timing;
};

}  // namespace mv
