// The counts of a run's parameters and random effects.
#pragma once
#include "reml/estimation/reml_params.h"
#include "reml/run_state.h"

namespace mv {

// Sets group_block_order, max_block_square and random_group_count, fixes the
// map of estimated parameters from the starting blocks, sets parameter_count
// to its size, prints the five counts and returns the map.
parameter_map count_parameters(run_state& rs);

}  // namespace mv
