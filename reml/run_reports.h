// Counts, correlation matrices and the solutions file of a run.
#pragma once
#include "reml/reml_params.h"
#include "reml/run_state.h"

namespace mv {

// Sets group_block_order, max_block_square and random_group_count, fixes the
// map of estimated parameters from the starting blocks, sets parameter_count
// to its size, prints the five counts and returns the map.
parameter_map count_parameters(run_state& rs);

// Residual correlations into rs.residual_correlation, printed.
void print_r_correlation(run_state& rs);
// Correlations of every G block (which must hold covariances), printed.
void print_g_correlations(run_state& rs);

// The file "solutions": one line per trait, effect and level.
void write_solutions(run_state& rs);

}  // namespace mv
