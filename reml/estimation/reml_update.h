// The accepted step becomes the new parameters; the convergence measures
// and the round's report.
#pragma once
#include "reml/estimation/reml_params.h"
#include "reml/run_state.h"
#include "runtime/array1.h"

namespace mv {

// The stop test's measures of a candidate against the point the model holds:
// besides the two the report prints, the largest squared change of a log
// residual variance x'theta over the classes and keys (a relative change of
// the residual variances, as the convergence measure is of G).
struct step_measures {
  double convergence = 0.0, delta_convergence = 0.0, residual_convergence = 0.0;
};
step_measures measure_step(const run_state& rs, const reml_round_data& rd, const vec1<double>& step,
                           double length);
// The candidate becomes the point the model holds.
void commit_candidate(run_state& rs, const reml_round_data& rd);
// The residual-function parameters and G blocks the model holds, as the
// round's report prints them ("new parameters ...", "new G").
void report_parameters(const run_state& rs, const reml_round_data& rd);
// One line for each G block of the point with eigen-directions at its
// edge: " G block of effect 2 is at the edge of positive definiteness:
// rank 4 of 6" (the block's order less those directions, of its order);
// then one for each class and key whose residual blocks R_i are at theirs:
// " R_i of class 2 at key 1 is at the edge of positive definiteness".
void report_edge_blocks(const run_state& rs, const reml_round_data& rd);
// Convergence measures, new parameters and the round's report.
void update_parameters(run_state& rs, reml_round_data& rd);

}  // namespace mv
