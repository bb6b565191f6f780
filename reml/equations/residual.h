// The inverse residual (co)variance matrix of the current data record:
// every trait's variance is exp(information vector of the record's key x
// its class's parameters); R's covariances stay; missing traits drop out.
#pragma once
#include "reml/run_state.h"

namespace mv {

// x'theta of class l at `key`: the key's information vector times the
// class's parameters, read from theta(offset + (l - 1) x npar + k). The
// residual variance is its exponential.
inline double residual_exponent(const run_state& rs, const vec1<double>& theta, std::int32_t l, std::int32_t key,
                                std::int64_t offset = 0) {
  const std::int32_t npar = rs.residual_parameter_count;
  const std::int64_t base = offset + std::int64_t{l - 1} * npar;
  double s = 0.0;
  for (std::int32_t k = 1; k <= npar; ++k) s += rs.info_vectors(k, key) * theta(base + k);
  return s;
}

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
