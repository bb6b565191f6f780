// One REML round: from the factorised and solved mixed-model equations of the
// round, -2 log L of the current parameters, its first derivatives, the
// average-information and EM-information matrices, a step that mixes them,
// and the new parameters with their convergence measures.
//
// The likelihood is that of the model whose record i has the residual
// covariance R_i / w_i (w_i its weight); with all weights 1 it is R_i.
#pragma once
#include "reml/reml_params.h"
#include "reml/run_state.h"

namespace mv {

// The whole round. On entry rs.mme_ija holds the equations, factorised by
// KELMU90, rs.solution their solution, rs.mme_hash the same equations and
// rs.g_inverse the inverses of the G blocks; on return the G blocks, R(1,1),
// the residual parameters and the convergence measures hold the new step.
void reml_round(run_state& rs, reml_round_data& rd);

// Round 1, before the equations are factorised: each group's inverse
// relationship matrix in row form, once (the package's log-determinant
// leaves it as it is, and the traces read it), and its ordering started on
// another thread when threads are granted.
void prepare_relationship_matrices(run_state& rs);

// Steps of the round (each file of the round has one group of them).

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

// The record's working variables and their products and right-hand sides.
void record_working_variables(run_state& rs, reml_round_data& rd);
// After the pass: the equations again, one solve per parameter, the AI matrix.
void average_information(run_state& rs, reml_round_data& rd);

// EM information and the search from AI towards EM for an admissible step;
// when no mixture is positive definite, the last one halved until it is,
// else the run stops.
void em_step_search(run_state& rs, reml_round_data& rd);
// rd.ai_step = ((1 - lambda) AI + lambda E)^+ gradient (rs.ai_matrix holds
// the inverse). A step matrix that lost rank stops the run.
void mixture_step(run_state& rs, reml_round_data& rd, double lambda);
// The candidate of the point the model holds minus length x step:
// rd.candidate_g and rs.new_residual_parameters.
void fill_candidate(run_state& rs, reml_round_data& rd, const vec1<double>& step, double length);
// Whether the candidate's G blocks and R are positive definite; the first
// block that is not is named in a line.
bool candidate_positive_definite(run_state& rs, reml_round_data& rd);
// rd.ai_step halved until its candidate is positive definite (each trial
// writes a line); false when no halving gives one.
bool halve_to_positive_definite(run_state& rs, reml_round_data& rd);

// The stop test's measures of a candidate against the point the model holds.
struct step_measures {
  double convergence = 0.0, delta_convergence = 0.0;
};
step_measures measure_step(const reml_round_data& rd, const vec1<double>& step, double length);
// The candidate becomes the point the model holds.
void commit_candidate(run_state& rs, const reml_round_data& rd);
// The residual-function parameters and G blocks the model holds, as the
// round's report prints them ("new parameters ...", "new G").
void report_parameters(const run_state& rs, const reml_round_data& rd);
// Convergence measures, new parameters and the round's report.
void update_parameters(run_state& rs, reml_round_data& rd);

// The level of effect e (first of its group or a later one) for trait t in
// the current record, read from the record as the equations read it; only
// asked for effects present in the record.
std::int64_t record_level(const run_state& rs, std::int32_t e, std::int32_t t);

}  // namespace mv
