// Every threshold of the estimation, in one place, each with the reason for
// its value. The folders of reml/ all read it, so it lies below them all.
#pragma once
#include <cstddef>
#include <cstdint>

namespace mv::estimation {

// Positive definiteness.
// Share of the largest eigenvalue below which an eigenvalue of a (co)variance
// matrix counts as lost: the check of the starting R and G blocks, the
// repair of the G blocks every round, the test of the step search's
// candidate G blocks (one below it would be changed by the next repair)
// and, for a negative eigenvalue, the repair of the step search's matrices.
// One value for all, so that starting blocks that pass the check are never
// repaired in round 1, and a repaired matrix keeps a condition below 1e4.
inline constexpr double positive_definite_repair = 1e-4;
// The same for a record's residual matrix R_i: repaired only when it is
// singular to rounding (a condition beyond 1e14, a hundred times the 8-byte
// precision), so that residual correlations close to 1 are left as they are.
inline constexpr double residual_repair = 1e-14;
// Rounding margin of an eigenvalue test, in units of (order + 1) x 8-byte
// epsilon x the matrix's largest element: a matrix whose Cholesky factor
// exists after its diagonal is lowered by the repair tolerance and this
// margin would certainly not be repaired (the quick test that spares R_i the
// eigen-decomposition), and a G block rebuilt by the repair from its
// eigenvectors lies below the repair level by no more than it (the test of
// a candidate block).
inline constexpr double clear_positive_definite_margin = 64.0;

// The floor, as a share of a G block's largest eigenvalue, at which a step
// holds an eigen-direction it would take below the repair level: twice that
// level, so that the curvature of the eigenvalues (the constraint holds them
// to first order) and rounding leave the candidate above it.
inline constexpr double boundary_floor = 2.0 * positive_definite_repair;
// A direction already below the floor is held where it is, but not below
// this share of the largest eigenvalue: a fifth above the repair level,
// room for the largest eigenvalue to grow by a fifth within the step.
inline constexpr double boundary_margin = 1.2 * positive_definite_repair;
// The most a step may shrink an eigen-direction of a G block that it would
// take below the floor: steps from far away, where the AI matrix is a poor
// model of -2 log L, would otherwise put a block on its edge in one round.
inline constexpr double boundary_shrink = 0.1;
// An eigen-direction lies at its block's edge when its eigenvalue is at
// most this share of the block's largest: twice the floor, since a held
// direction lands on its floor to first order and the second-order term
// and the growth of the largest eigenvalue leave it within a factor two of
// it. The test of a face's optimum holds such directions, and the run names
// the blocks that end with one.
inline constexpr double edge_level = 2.0 * boundary_floor;
// Relative pivot tolerance of the generalized inverse of C'a C, the
// conditions on a step seen through the step matrix: a condition whose
// pivot is below this share of the largest element is one the step matrix
// does not reach (a direction through structural zeros only) or one that
// repeats others, and drops out rather than giving a step of rounding
// divided by rounding.
inline constexpr double condition_pivot = 1e-12;
// A change of a G block counts as touching a structural zero when it is
// larger there than this share of its largest element: above the rounding
// of V X V' (products of unit vectors), far below any change that matters.
inline constexpr double structural_zero_share = 1e-12;
// Passes of the active set of held directions per direction: each pass
// adds directions or releases one, and each is released at most once, so
// that it ends within two per direction and one more; three leaves room.
inline constexpr std::size_t active_set_passes = 3;

// Generalized inverses.
// Pivot tolerance of the generalized inverses of the G blocks and of the
// information matrices: absolute, far below any (co)variance or information
// of a model, so that only rows zero to rounding (structural zeros, held
// rows, parameters without information) are dropped.
inline constexpr double ginv_tolerance = 1e-18;
// Pivot (or eigenvalue) below which R_i^-1, and a G block inverted through
// its eigen-decomposition, count a direction as having no variance: only the
// zero rows of missing traits, as every variance of 4-byte data (whose
// smallest normal value is about 1.2e-38) lies above it.
inline constexpr double zero_variance = 1e-40;

// Records.
// Added to a covariable's value before the test for the missing code only
// (the multiplier is the value itself), so that a covariable of value 0 is
// present when the missing code is 0; it vanishes in the rounding of any
// 4-byte value above about 2e-7, so a value equal to another missing code
// stays missing.
inline constexpr float covariable_presence_offset = 1e-14f;
// A dominance subclass whose known ancestral subclasses explain this share of
// its variance (the single-precision 0.9999 widened) has none of its own
// left: its line's factor is 0, where 1/(1 - share) would be beyond 1e4 and
// made of rounding.
inline constexpr double dominance_explained_limit = static_cast<double>(0.9999f);

// What the data inform, checked before round 1's estimates.
// A class's information vectors, each parameter's row scaled to unit
// length, count a row as dependent on the others when what it keeps outside
// their span is below this length. The information along a direction goes
// with the square of that share: below 1e-8 it is under 1e-16 of the
// others', the rounding of the step matrix, and the step along it is noise.
inline constexpr double information_rank_tolerance = 1e-8;
// A random effect's row of its block lies in the space of the fixed effects
// when the data's share of its levels' information at the start (the mean
// over levels of 1 - prediction error variance / prior variance) is below
// this. In exact arithmetic it is 0 there; computed, it is the rounding of
// the inverse of the equations, about 1e-16 times their condition (1e-10 on
// a million records in one level), while an effect the data inform keeps a
// share of the order of its heritability.
inline constexpr double fixed_space_share = 1e-8;

// Step search.
// Weight of the EM information added per trial of the AI/EM mixture: the
// single-precision 0.001 widened to double, so that the trials' weights are
// those of the published search.
inline constexpr double mixture_weight_step = static_cast<double>(0.001f);
// Trials k = 0 .. 1000: lambda = k x 0.001 runs from pure AI to pure EM.
inline constexpr std::int32_t mixture_trials = 1000;
// Halvings of the last mixture towards the current (positive definite)
// parameters before the round is given up: 2^-40 of a step is below any
// parameter's rounding.
inline constexpr std::int32_t positive_definite_halvings = 40;
// A step matrix whose diagonal spans more than this factor is inverted scaled
// to unit diagonal: beyond it the eigenvalue repair and the pivot test, both
// relative to the largest element, would drop the parameters of small
// information (the AI matrix's rounding is about 1e-16 of its largest
// element; 1e8 leaves the smallest at 1e-8 of its size).
inline constexpr double unscaled_diagonal_range = 1e8;

// Going downhill.
// -2 log L of a trial may lie above the lowest of the accepted rounds by
// this share of the size of the terms that make it (log-determinants,
// y'R^-1 y and the solution's product with the right-hand side, which cancel
// in y'P y), times the square root of the number of records, and still count
// as not higher. Sums of n terms round to about sqrt(n) x 1e-16 of their
// size (the two ways of computing -2 log L, from the solution and from the
// residuals, agree to that on simulated data), so this is about 16 times the
// rounding. A looser allowance lets a run that oscillates about the optimum
// drift away from it, and where a residual variance is small the terms grow
// to 1e9 and more of a -2 log L of 50.
inline constexpr double m2logl_rounding = 4e-15;
// Halvings of a step that raised -2 log L, first of the AI/EM step, then of
// the EM step: 1/1024 of a step that rises is as far as a direction is
// followed before the next is tried.
inline constexpr std::int32_t downhill_halvings = 10;

// The stop test.
// Converged when the squared change of the G blocks relative to their
// squared size is below this (the single-precision 5e-10 widened): a
// relative change of about 2e-5, below the five digits the report prints.
inline constexpr double convergence_limit = static_cast<double>(5e-10f);
// Or when the mean absolute change of the parameters is below this (the
// single-precision 5e-6 widened): the sixth digit of parameters of order 1.
inline constexpr double delta_convergence_limit = static_cast<double>(5e-6f);
// And, whichever measure meets its limit, when the full AI step from the
// point (held at the G blocks' floors) would lower -2 log L by less than
// this, its predicted gain g'step / 2: small steps of a search driven
// towards EM, or cut short at a singular G, are no evidence of an optimum.
// A thousandth of a unit of -2 log L is far below any difference a
// likelihood-ratio test can see, and the AI step gains it quadratically
// near an optimum, so a converging run needs a round more at most.
inline constexpr double ai_gain_limit = 1e-3;
// The most that moving the directions at a face's edge on to where their
// blocks are singular may promise (their multipliers times their distance
// to it) at a point that counts as the face's optimum: the estimates must
// lie within a hundredth of a unit of -2 log L of the optimum on the closed
// region, and the round's repair keeps them from going nearer it. A point
// beyond it is not converged; the run ends by the test of no progress.
inline constexpr double edge_cost_limit = 1e-2;
// No progress: a run whose lowest accepted -2 log L fell by less than
// progress_limit over the last progress_rounds rounds, and that has not
// converged, stops. Twenty rounds hold two whole cycles of a step taken
// back (ten halvings, then the EM step), and a millionth of a unit of
// -2 log L over them is a thousand times below what the stop test's gain
// asks for: such a run idles (a residual variance running to 0, a creep
// along an edge), and at a million animals each idle round costs a minute.
inline constexpr std::int32_t progress_rounds = 20;
inline constexpr double progress_limit = 1e-6;
// Such a run has converged instead when the AI step at its accepted point
// gains less than ai_gain_limit and is shorter than this share of every
// parameter's scale (a variance's, the root of the product of a
// covariance's two variances, a log-variance parameter's unit): the point is
// the optimum as far as both the steps and the model of -2 log L can tell,
// and the estimates differ from it by a thousandth of their size at most.
inline constexpr double progress_step_limit = 1e-3;
// A parameter whose AI step moves it by this share of its scale or more is
// not converging to a point inside: it runs to a boundary (a variance to 0,
// a log-variance to minus infinity), where -2 log L is flat and the stop
// test's absolute measures decide; below it, and above progress_step_limit,
// it converges at AI-REML's linear rate and the stop test waits for it.
inline constexpr double boundary_run_step = 0.1;
// Both measures before round 1: above both limits, so that round 1 is
// always estimated.
inline constexpr double starting_measure = 10.0;
// Most REML rounds of a run: AI-REML meets the stop test in tens of rounds,
// and a run still going after 500 oscillates or drifts; it stops as not
// converged.
inline constexpr std::int32_t max_rounds = 500;

// The report.
// The equations (left- and right-hand sides) are printed when there are
// fewer than this many, and the solutions when there are fewer than the
// next: models small enough to be checked by hand.
inline constexpr std::int64_t printed_equations_below = 11;
inline constexpr std::int64_t printed_solutions_below = 20;

}  // namespace mv::estimation
