// One REML round: from the factorised and solved mixed-model equations of the
// round, -2 log L of the current parameters, its first derivatives, the
// average-information and EM-information matrices, a step that mixes them,
// and the new parameters with their convergence measures.
//
// The likelihood is that of the model whose record i has the residual
// covariance R_i / w_i (w_i its weight); with all weights 1 it is R_i.
#pragma once
#include "reml/estimation/reml_params.h"
#include "reml/run_state.h"

namespace mv {

// The whole round: the point rs.point in, its -2 log L (rd.m2logl) and a
// step (rd.step) out, and the point moved by it. On entry rs.mme_ija holds
// the equations built with rs.point, factorised by KELMU90, rs.solution
// their solution, rs.mme_hash the same equations and rs.g_inverse the
// inverses of the point's G blocks; on return rs.point (G blocks, R(1,1),
// residual-function parameters) and the convergence measures hold the new
// step, or the accepted point and the next trial when this one is taken back.
void reml_round(run_state& rs, reml_round_data& rd);

// Round 1, before the equations are factorised: each group's inverse
// relationship matrix in row form, once (the package's log-determinant
// leaves it as it is, and the traces read it), and its ordering started on
// another thread when threads are granted.
void prepare_relationship_matrices(run_state& rs);

}  // namespace mv
