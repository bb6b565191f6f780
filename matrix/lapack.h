// Whole-array interface to the two LAPACK drivers the library uses: dgesv
// (general linear system by LU with partial pivoting) and dsyev (eigenvalues
// and eigenvectors of a symmetric matrix). Orders and leading dimensions come
// from the array shapes; pivots and workspace are supplied here.
#pragma once
#include <cstdint>

#include "runtime/array1.h"

namespace mv {

// Solves A X = B: A (n x n) is overwritten by its LU factors, B (n x nrhs) by
// X. ipiv, when given, receives the n pivot indices. info, when given,
// receives the status (0 success; i > 0 singular at U(i,i); -1 A not square;
// -2 B without n rows). Without info a nonzero status writes
// "Program terminated in LAPACK_90 subroutine LA_GESV" and
// "Error indicator, INFO = " info on standard output and stops the run.
void LA_GESV(mat1<double>& a, mat1<double>& b, vec1<std::int32_t>* ipiv = nullptr,
             std::int32_t* info = nullptr);

// Eigenvalues of the symmetric A (n x n, the triangle uplo 'U' or 'L' read)
// into w (length n), ascending; with jobz 'V' (either case) A is overwritten
// by the orthonormal eigenvectors in its columns. info, when given, receives
// the status (0 success; i > 0 no convergence; -1 A not square; -2 w not of
// length n; -3 bad jobz; -4 bad uplo); on a shape error dsyev is not called.
// Without info nothing is reported.
void LA_SYEV(mat1<double>& a, vec1<double>& w, char jobz = 'N', char uplo = 'U',
             std::int32_t* info = nullptr);

}  // namespace mv
