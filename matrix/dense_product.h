// Dense matrix products of 8-byte reals: A B, A B' and A v. Operands whose
// shapes do not conform stop the run.
#pragma once
#include "runtime/array1.h"

namespace mv {

// A (m x k) times B (k x n).
mat1<double> matmul(const mat1<double>& a, const mat1<double>& b);
// A (m x k) times v (k).
vec1<double> matmul(const mat1<double>& a, const vec1<double>& v);
// A (m x k) times the transpose of B (n x k).
mat1<double> matmul_transposed(const mat1<double>& a, const mat1<double>& b);

// The same into c, which is (re)shaped to the result and must not be a or b;
// its storage is reused when large enough.
void matmul(const mat1<double>& a, const mat1<double>& b, mat1<double>& c);
void matmul(const mat1<double>& a, const vec1<double>& v, vec1<double>& c);
void matmul_transposed(const mat1<double>& a, const mat1<double>& b, mat1<double>& c);

}  // namespace mv
