// The EM-REML information matrix and the search for a step that mixes it
// with the average information, and the candidate parameters a step gives.
#pragma once
#include <vector>

#include "reml/estimation/boundary_step.h"
#include "reml/estimation/reml_params.h"
#include "reml/run_state.h"
#include "runtime/array1.h"

namespace mv {

// EM information and the search from AI towards EM for an admissible step;
// when no mixture is positive definite, the last one halved until it is,
// else the run stops.
void em_step_search(run_state& rs, reml_round_data& rd);
// rd.step = ((1 - lambda) AI + lambda E)^+ gradient (rs.ai_matrix holds
// the inverse) and rd.step_curvature: with `edges` (the current G blocks'
// eigen-directions) the step held at their floors, and for lambda = 0 the
// gain rd.ai_gain; without, the plain step. A step matrix that lost rank
// stops the run.
void mixture_step(run_state& rs, reml_round_data& rd, double lambda,
                  const std::vector<block_direction>* edges = nullptr);
// The candidate of the point the model holds minus length x step minus
// length^2 x curvature: rd.candidate_g and rs.new_residual_parameters.
void fill_candidate(run_state& rs, reml_round_data& rd, const vec1<double>& step, const vec1<double>& curvature,
                    double length);
// The candidate of a share `length` of a step whose whole candidate is
// admissible: along its curve (point - t step - t^2 curvature) where that
// is admissible, else along the straight line to the whole candidate, which
// is (the blocks whose smallest eigenvalue is at least a share of their
// largest form a convex set); then step takes the curvature in and the
// curvature is 0. Returns whether the curve was kept.
bool fill_share_of_candidate(run_state& rs, reml_round_data& rd, vec1<double>& step, vec1<double>& curvature,
                             double length);
// Whether the candidate's G blocks and R are positive definite; the first
// block that is not is named in a line.
bool candidate_positive_definite(run_state& rs, reml_round_data& rd);
// rd.step halved until its candidate is positive definite (each trial
// writes a line); false when no halving gives one.
bool halve_to_positive_definite(run_state& rs, reml_round_data& rd);

}  // namespace mv
