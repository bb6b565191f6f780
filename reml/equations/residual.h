// The inverse residual (co)variance matrix of the current data record:
// every trait's variance is exp(information vector of the record's key x
// its class's parameters); R's covariances stay; missing traits drop out.
#pragma once
#include "reml/run_state.h"

namespace mv {

// Sets rs.record's key, residual_class, variance and residual_inverse
// (repaired when not positive definite, then generalized inverse). Stops on
// a key outside key_first .. key_last or a class outside 1 .. lactation_count.
void set_record_residual(run_state& rs);

// As set_record_residual, inverting through the eigen-decomposition.
void set_record_residual_eigen(run_state& rs);

// rw = w R_i^-1: the inverse of the record's residual covariance R_i / w.
void weighted_residual_inverse(const run_state& rs, mat1<double>& rw);

// Adds the record's terms of -2 log L to the data pass's sums: ln det R_i
// (as -ln det of rw, left out when rw has no positive determinant) and
// y_i' rw y_i.
void add_record_likelihood_terms(run_state& rs, const mat1<double>& rw);

}  // namespace mv
