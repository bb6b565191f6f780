// Generalized inverse with an absolute pivot tolerance, in place, for the
// small (co)variance blocks and information matrices of the estimation.
#pragma once
#include <cstdint>

#include "runtime/array1.h"

namespace mv {

// The leading n x n block of the column-major array a (leading dimension
// lda >= n) is replaced by a generalized inverse of the symmetric matrix in
// its lower triangle. A pivot below tol (also a negative one, one that is not
// a number, and with tol <= 0 any pivot that is not positive) gives a zero
// row and column; the kept submatrix is inverted. Elements outside the block
// are neither read nor written. Returns the rank (n minus dropped pivots).
// Never stops the run.
std::int32_t dense_ginv(double* a, std::int32_t n, std::int32_t lda, double tol);
// The same with lda = rows of a.
std::int32_t dense_ginv(mat1<double>& a, std::int32_t n, double tol);

}  // namespace mv
