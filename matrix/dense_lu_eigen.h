// General inverse and solve by LU factorisation with partial pivoting, and the
// eigen-decomposition of a symmetric matrix, both through LAPACK. The 4-byte
// members work on 8-byte copies and round the results.
#pragma once
#include <cstdint>

#include "runtime/array1.h"

namespace mv {

// A (n x n) replaced by its inverse; a singular A stops the run (LA_GESV).
void lu_inverse(mat1<double>& a);
void lu_inverse(mat1<float>& a);
mat1<double> lu_inverse_of(const mat1<double>& a);
mat1<float> lu_inverse_of(const mat1<float>& a);

// x = solution of A x = b; A and b unchanged.
void lu_solve(const mat1<double>& a, const vec1<double>& b, vec1<double>& x);
void lu_solve(const mat1<float>& a, const vec1<float>& b, vec1<float>& x);
vec1<double> lu_solve_of(const mat1<double>& a, const vec1<double>& b);
vec1<float> lu_solve_of(const mat1<float>& a, const vec1<float>& b);

// Eigenvalues of the symmetric A (upper triangle read) into values,
// ascending, and the unit eigenvector of values(k) into vectors(:,k); A is
// unchanged. values and vectors are shaped n and n x n when not allocated.
// Returns the status of LA_SYEV; a nonzero status also writes the line
// " Eigen-decomposition failed in LA_SYEV, INFO = " info.
std::int32_t symmetric_eigen(const mat1<double>& a, vec1<double>& values,
                             mat1<double>& vectors);
std::int32_t symmetric_eigen(const mat1<float>& a, vec1<float>& values, mat1<float>& vectors);

}  // namespace mv
