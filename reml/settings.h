// The estimation's thresholds, in one place, each with the reason for its
// value.
#pragma once
#include <cstdint>

namespace mv::estimation {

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
// Pivot tolerance of the generalized inverses of the information matrices.
inline constexpr double ginv_tolerance = 1e-18;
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

}  // namespace mv::estimation
