// The estimates as correlation matrices.
#pragma once
#include "reml/run_state.h"

namespace mv {

// Residual correlations into rs.residual_correlation, printed.
void print_r_correlation(run_state& rs);
// Correlations of every G block (which must hold covariances), printed.
void print_g_correlations(run_state& rs);

}  // namespace mv
