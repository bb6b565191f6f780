// Factor, solve, generalized inverse and determinant of small symmetric
// positive-semidefinite matrices through one singular-tolerant Cholesky
// factorisation A = L L'.
//
// A pivot d with |d| < 1e-10 (or d not a number) drops its row and column:
// they become zero, the rank is not counted, and the rest is factorised as
// the submatrix of the kept rows. A pivot d <= -1e-10 writes
// " Matrix not semipositive-definite, row " i and stops the run.
//
// Full arguments are n x n column-major arrays (n = rows); packed arguments
// hold the upper triangle by rows (order from the length, see packed_order).
// The 4-byte members accumulate inner products in 8 bytes, test the pivot
// unrounded and take its sign and root rounded to 4 bytes.
#pragma once
#include <cstdint>

#include "runtime/array1.h"

namespace mv {

// A replaced by its factor: L (zeros above the diagonal) for full arguments,
// L' by rows for packed ones. rank: number of kept pivots.
void cholesky_factor(mat1<double>& a, std::int32_t* rank = nullptr);
void cholesky_factor(mat1<float>& a, std::int32_t* rank = nullptr);
void cholesky_factor(vec1<double>& a, std::int32_t* rank = nullptr);
void cholesky_factor(vec1<float>& a, std::int32_t* rank = nullptr);
mat1<double> cholesky_factor_of(const mat1<double>& a);
mat1<float> cholesky_factor_of(const mat1<float>& a);
vec1<double> cholesky_factor_of(const vec1<double>& a);
vec1<float> cholesky_factor_of(const vec1<float>& a);

// A replaced by its generalized inverse (both triangles); dropped pivots give
// zero rows and columns, the kept submatrix is inverted.
void generalized_inverse(mat1<double>& a, std::int32_t* rank = nullptr);
void generalized_inverse(mat1<float>& a, std::int32_t* rank = nullptr);
void generalized_inverse(vec1<double>& a, std::int32_t* rank = nullptr);
void generalized_inverse(vec1<float>& a, std::int32_t* rank = nullptr);
mat1<double> generalized_inverse_of(const mat1<double>& a);
mat1<float> generalized_inverse_of(const mat1<float>& a);
vec1<double> generalized_inverse_of(const vec1<double>& a);
vec1<float> generalized_inverse_of(const vec1<float>& a);

// Full: A x = b with A replaced by its factor and b by x. Packed: A and b
// unchanged, x (length n) receives the solution. Components of dropped pivots
// are 0.
void cholesky_solve(mat1<double>& a, vec1<double>& b, std::int32_t* rank = nullptr);
void cholesky_solve(mat1<float>& a, vec1<float>& b, std::int32_t* rank = nullptr);
void cholesky_solve(const vec1<double>& a, const vec1<double>& b, vec1<double>& x,
                    std::int32_t* rank = nullptr);
void cholesky_solve(const vec1<float>& a, const vec1<float>& b, vec1<float>& x,
                    std::int32_t* rank = nullptr);
// A x = b on a copy of A; A and b unchanged.
void cholesky_solve_copy(const mat1<double>& a, const vec1<double>& b, vec1<double>& x,
                         std::int32_t* rank = nullptr);
void cholesky_solve_copy(const mat1<float>& a, const vec1<float>& b, vec1<float>& x,
                         std::int32_t* rank = nullptr);
vec1<double> cholesky_solve_of(const mat1<double>& a, const vec1<double>& b);
vec1<float> cholesky_solve_of(const mat1<float>& a, const vec1<float>& b);
vec1<double> cholesky_solve_of(const vec1<double>& a, const vec1<double>& b);
vec1<float> cholesky_solve_of(const vec1<float>& a, const vec1<float>& b);

// Product of the kept pivots (1 when none is kept or n = 0).
double cholesky_determinant(const mat1<double>& a);
float cholesky_determinant(const mat1<float>& a);
double cholesky_determinant(const vec1<double>& a);
float cholesky_determinant(const vec1<float>& a);

}  // namespace mv
