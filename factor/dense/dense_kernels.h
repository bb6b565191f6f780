// Dense kernels for the trailing block of the factor (the last columns, each
// holding every later row), on a column-major s x s array.
#pragma once
#include <cstdint>

#include "runtime/view1.h"

namespace mv {

// The pivot rule: a starting diagonal ajj below 1e-8 (single precision) or
// not a number, or an updated pivot d below ajj * pivot_tol, is zeroed.
bool pivot_accepted(double ajj, double d, double pivot_tol);

// First column (1-based) of the trailing dense block of a factor of order n,
// from its column starts; n+1 when the block is smaller than
// tuning::dense_tail_min.
std::int32_t dense_tail_start(std::int32_t n, view1<const std::int64_t> col_start);

// Cholesky factorisation of the lower triangle of b (already updated by the
// columns before the block) with the pivot rule; ajj are the block's input
// diagonal elements. On return b holds L (zeroed columns 0). Returns the
// number of accepted pivots.
std::int32_t dense_tail_cholesky(std::int32_t s, double* b, const double* ajj, double pivot_tol);

// The same on an m x s panel (m >= s, leading dimension ld) whose top s x s
// part is the diagonal block: columns are eliminated one by one with the
// pivot rule and the rows below scaled (a zeroed pivot zeroes its column).
std::int32_t dense_panel_cholesky(std::int32_t m, std::int32_t s, double* b, std::int64_t ld,
                                  const double* ajj, double pivot_tol);

// The block's part of the inverse from its stored form: b holds -m below
// the diagonal, stored_diag 1/d (0 for zeroed pivots). On return the lower
// triangle of b holds Z.
void dense_tail_inverse(std::int32_t s, double* b, const double* stored_diag);

}  // namespace mv
