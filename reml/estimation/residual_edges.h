// The records' residual blocks R_i at the edge of positive definiteness.
// R_i holds the variance v = exp(x_key'theta_class) on its diagonal and R's
// fixed covariances O off it, over the record's observed traits: its
// eigenvalues are v plus those of O, so its smallest is at least a share f
// of its largest exactly when v >= (f b - a) / (1 - f), a and b the
// smallest and largest eigenvalue of O. In the log-variance s = x'theta
// that is a linear bound on the class's parameters, and the steps hold s at
// it as they hold an eigen-direction of a G block (boundary_step.h): where
// the optimum has a residual correlation of R_i at +-1, the steps reach its
// edge instead of creeping towards it.
#pragma once
#include <string>
#include <vector>

#include "reml/equations/data_coverage.h"
#include "reml/estimation/boundary_step.h"
#include "reml/estimation/reml_params.h"

namespace mv {

// Per class and key with records of two or more observed traits whose
// covariances are not all 0: the spectra of their patterns.
std::vector<residual_bound> residual_bounds(const run_state& rs, const data_coverage& coverage);

// ln of the least variance at which every R_i of the bound has its smallest
// eigenvalue at `share` of its largest.
double residual_level(const residual_bound& bound, double share);

// The log-variance of each bound at theta (the parameters of every class).
double residual_log_variance(const run_state& rs, const vec1<double>& theta, const residual_bound& bound);

// A direction per bound (block_direction's residual form): its log-variance
// at the point, its floor, margin and edge at the shares of a G block's
// (estimation::boundary_floor, boundary_margin, edge_level), and the least
// admissible level at estimation::positive_definite_repair.
std::vector<block_direction> residual_directions(const std::vector<residual_bound>& bounds, const run_state& rs,
                                                 const estimates& point, const parameter_map& map);

// "R_i of class 2 at key 1": the records' residual blocks of the bound.
std::string residual_block_name(const residual_bound& bound);

// The first bound whose R_i the candidate parameters theta take below the
// repair level and below where the point has it (bounds.size() when none):
// such a candidate is not admissible.
std::size_t inadmissible_residual(const std::vector<residual_bound>& bounds, const run_state& rs,
                                  const vec1<double>& candidate, const vec1<double>& current);

}  // namespace mv
