// Whether the data inform every estimated parameter, checked before round
// 1's estimates. A parameter the data cannot inform would keep its start, or
// drift on rounding, and be printed as an estimate; instead the run stops
// with one line naming it and why:
// - a trait with no observed value of positive weight (its (co)variances);
// - a residual class with no such record, or whose records' information
//   vectors span fewer directions than the class has parameters;
// - fewer observed values, less the rank of the fixed part, than parameters;
// - a random effect whose columns lie in the space of the fixed effects.
#pragma once
#include <cstdint>
#include <string_view>

#include "reml/equations/data_coverage.h"
#include "reml/estimation/reml_params.h"
#include "reml/model/model_definition.h"
#include "reml/run_state.h"
#include "runtime/array1.h"

namespace mv {

// Rank of the vectors in the columns of x, whose rows are the parameters:
// each row scaled to unit length, a row counts when what it keeps outside the
// span of the rows counted before it (largest remainder first) is at least
// estimation::information_rank_tolerance.
std::int32_t information_rank(const mat1<double>& x);

// After round 1's data pass: every trait observed, every class with a
// record, every class's information vectors of full rank.
void stop_unless_data_informs(const run_state& rs, const data_coverage& coverage, std::string_view data_file_name);

// After round 1's solve, with the rank of its equations C: the observed
// values less the rank of the fixed part must be at least the number of
// estimated parameters. C = W'R^-1W + D, D the random groups' G^-1 x A^-1,
// has rank rank(D) + the rank of the data's columns in D's null space (the
// fixed effects, with any random equations that carry no variance), so the
// fixed part's rank is rank(C) less sum over groups of (rows with a
// variance) x (order of A^-1), exact for proper pedigrees and never above the
// true rank otherwise.
void stop_unless_enough_observations(const run_state& rs, const parameter_map& map, const data_coverage& coverage,
                                     std::int64_t rank);

// K = n G^-1 - G^-1 S G^-1 of one group, S(r, c) = tr(A^-1 C^(r,c)) and n the
// order of A^-1. With C^uu = V - V Z'PZ V (V = G x A), K(r, c) = tr(A Z_r' P
// Z_c): K(r, r) is 0 exactly when the columns Z_r of row r lie in the space
// of the fixed effects (P Z_r = 0), and K(r, r) / (n G^-1(r, r)) is the mean
// over the levels of the data's share of their information.
mat1<double> fixed_space_information(const mat1<double>& ginv, const mat1<double>& s, double n);

// The smallest share of the data in the information along a direction v of
// a block's rows, v'K v / v'prior v (prior = n G^-1, the information a row's
// levels would have if the data told everything of them): the smallest
// eigenvalue of the pencil (K, prior), 0 to 1. direction receives its v, in
// the coordinates of the rows scaled to unit prior.
double smallest_share(const mat1<double>& k, const mat1<double>& prior, vec1<double>& direction);

// Round 1, while rs.mme_ija holds elements of C^-1 and rs.g_inverse the
// inverse G blocks: a row with a variance whose share is below
// estimation::fixed_space_share stops the run, naming its effect and trait;
// so does a direction of several rows (their columns combined lie in the
// space of the fixed effects), naming the rows that take part in it.
void stop_unless_random_effects_informed(const run_state& rs, const parameter_map& map);

}  // namespace mv
