// First derivatives of -2 log L: for the (co)variances of the random groups
// from the traces and quadratic forms of the inverse relationship matrices
// with the inverse coefficient matrix and the solutions; for the
// residual-function parameters from the second data pass.
#pragma once
#include "reml/estimation/reml_params.h"
#include "reml/run_state.h"

namespace mv {

// tr(A^-1 C^(r,c)), the block of C^-1 on the levels of block rows r = (i1,
// t1) and c = (i2, t2) of the group starting at e, while rs.mme_ija holds
// inverse elements.
double group_block_trace(const run_state& rs, std::int32_t e, std::int32_t i1, std::int32_t t1,
                         std::int32_t i2, std::int32_t t2);
// Traces tr(A^-1 C^(r,c)) and quadratic forms u_r' A^-1 u_c of every
// element of every group's block into rd.group_gradient, while rs.mme_ija
// holds inverse elements.
void group_traces(run_state& rs, reml_round_data& rd);
// Q_e = n_e G_e^-1 - G_e^-1 S_e G_e^-1 for every group.
void group_derivative_blocks(run_state& rs, reml_round_data& rd);
// Residuals e = y - fit of the current record (0 for missing traits).
void record_residuals(run_state& rs, reml_round_data& rd);
// The record's terms of the residual-function derivatives.
void record_residual_derivatives(run_state& rs, reml_round_data& rd);
// The gradient vector in parameter order.
void gradient_vector(run_state& rs, reml_round_data& rd);

}  // namespace mv
