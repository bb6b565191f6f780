/*
 * Wraps the LAPACK drivers dgesv and dsyev for whole arrays. The order, the right-hand-side count
 * and the leading dimension come from the array shapes, and a shape mismatch becomes a negative
 * status before any LAPACK call. Pivot and workspace buffers are thread_local vectors that only
 * grow, so repeated calls on one thread reuse them. LA_GESV stops the run when info is absent and
 * the status is nonzero, while LA_SYEV only stores the status.
 */
#include "matrix/lapack.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <vector>

#include "matrix/blas_lapack.h"
#include "runtime/format.h"

namespace mv {
namespace {

// A status nobody asked for: the two lines of the interface, then the stop.
void terminate_on(const char* routine, std::int32_t info) {
  write_free("Program terminated in LAPACK_90 subroutine ", routine);
  write_free("Error indicator, INFO = ", info);
  stop_run(" ");
}

}  // namespace

void LA_GESV(mat1<double>& a, mat1<double>& b, vec1<std::int32_t>* ipiv, std::int32_t* info) {
  const int n = static_cast<int>(a.rows());
  const int nrhs = static_cast<int>(b.cols());
  int status = 0;
  if (a.cols() != a.rows()) {
    status = -1;
  } else if (b.rows() != a.rows()) {
    status = -2;
  } else if (ipiv != nullptr && ipiv->size() != n) {
    status = -3;
  } else if (n > 0) {
    // Used only when the caller passes no ipiv. It grows to the largest n seen on this thread and
    // is never shrunk, and its pivots are not handed back.
    thread_local std::vector<int> own_pivots;
    int* piv;
    if (ipiv != nullptr) {
      piv = ipiv->data();
    } else {
      if (own_pivots.size() < static_cast<std::size_t>(n)) own_pivots.resize(n);
      piv = own_pivots.data();
    }
    // A and B both have n rows, so one leading dimension serves both arrays.
    const int ld = std::max(1, n);
    dgesv_(&n, &nrhs, a.data(), &ld, piv, b.data(), &ld, &status);
  }
  if (info != nullptr) {
    *info = status;
  } else if (status != 0) {
    terminate_on("LA_GESV", status);
  }
}

void LA_SYEV(mat1<double>& a, vec1<double>& w, char jobz, char uplo, std::int32_t* info) {
  const int n = static_cast<int>(a.rows());
  const char job = static_cast<char>(std::toupper(static_cast<unsigned char>(jobz)));
  const char tri = static_cast<char>(std::toupper(static_cast<unsigned char>(uplo)));
  int status = 0;
  if (a.cols() != a.rows()) {
    status = -1;
  } else if (w.size() != n) {
    status = -2;
  } else if (job != 'N' && job != 'V') {
    status = -3;
  } else if (tri != 'U' && tri != 'L') {
    status = -4;
  } else if (n > 0) {
    const int ld = std::max(1, n);
    // Workspace: ask dsyev for its optimal size, keep the buffer between calls.
    thread_local std::vector<double> work;
    double best = 0.0;
    // A workspace length of -1 makes dsyev only write its optimal length into best. The real
    // length is then raised to at least 3n-1, dsyev's minimum, so n = 4 needs at least 11.
    int query = -1;
    dsyev_(&job, &tri, &n, a.data(), &ld, w.data(), &best, &query, &status, 1, 1);
    int lwork = std::max({1, 3 * n - 1, static_cast<int>(best)});
    if (work.size() < static_cast<std::size_t>(lwork)) work.resize(lwork);
    dsyev_(&job, &tri, &n, a.data(), &ld, w.data(), work.data(), &lwork, &status, 1, 1);
  }
  if (info != nullptr) *info = status;
}

}  // namespace mv
