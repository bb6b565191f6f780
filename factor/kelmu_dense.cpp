// The trailing dense block of the factor: the last columns whose rows are
// every later row. Their Cholesky factorisation (with the pivot rule) and
// their part of the inverse run as blocked dense operations through BLAS and
// LAPACK; the results are those of the column algorithms up to rounding.
#include "factor/kelmu_dense.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "factor/kelmu_steps.h"

extern "C" {
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
            const double* beta, double* c, const int* ldc, std::size_t, std::size_t);
void dtrtri_(const char* uplo, const char* diag, const int* n, double* a, const int* lda,
             int* info, std::size_t, std::size_t);
void dlauum_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t);
#ifdef MV_OPENBLAS
void openblas_set_num_threads(int);
#endif
}

namespace mv {

void blas_threads_default() {
#ifdef MV_OPENBLAS
  // One thread keeps results and the load on a shared machine independent of
  // its cores (and many test processes at once from oversubscribing it).
  static const bool set = [] {
    if (!std::getenv("OPENBLAS_NUM_THREADS") && !std::getenv("OMP_NUM_THREADS"))
      openblas_set_num_threads(1);
    return true;
  }();
  (void)set;
#endif
}

std::int32_t dense_tail_start(std::int32_t n, const std::int64_t* col_start) {
  std::int32_t f = n;
  while (f > 1 && col_start[f] - col_start[f - 1] == n - (f - 1)) --f;
  return n - f + 1 >= dense_tail_min ? f : n + 1;
}

std::int32_t dense_panel_cholesky(std::int32_t m, std::int32_t s, double* b, std::int64_t ld,
                                  const double* ajj, double pivot_tol) {
  constexpr int block = 96;
  const int ldi = static_cast<int>(ld);
  std::int32_t rank = 0;
  auto at = [&](std::int64_t i, std::int64_t j) -> double& { return b[i + j * ld]; };
  for (int c0 = 0; c0 < s; c0 += block) {
    const int c1 = std::min(s, c0 + block), nb = c1 - c0;
    if (c0 > 0) {
      // B(c0:, c0:c1) -= B(c0:, 0:c0) B(c0:c1, 0:c0)'
      const int rows = m - c0;
      const double minus_one = -1.0, one = 1.0;
      dgemm_("N", "T", &rows, &nb, &c0, &minus_one, &at(c0, 0), &ldi, &at(c0, 0), &ldi, &one,
             &at(c0, c0), &ldi, 1, 1);
    }
    for (int c = c0; c < c1; ++c) {
      // Updates from the earlier columns of the block, then the pivot rule.
      double* col = &at(0, c);
      for (int k = c0; k < c; ++k) {
        const double t = at(c, k);
        if (t == 0.0) continue;
        const double* src = &at(0, k);
        for (int i = c; i < m; ++i) col[i] -= src[i] * t;
      }
      const double d = col[c];
      if (pivot_accepted(ajj[c], d, pivot_tol)) {
        ++rank;
        col[c] = std::sqrt(d);
        const double w = 1.0 / col[c];
        for (int i = c + 1; i < m; ++i) col[i] *= w;
      } else {
        for (int i = c; i < m; ++i) col[i] = 0.0;
      }
    }
  }
  return rank;
}

std::int32_t dense_tail_cholesky(std::int32_t s, double* b, const double* ajj, double pivot_tol) {
  return dense_panel_cholesky(s, s, b, s, ajj, pivot_tol);
}

void dense_tail_inverse(std::int32_t s, double* b, const double* stored_diag) {
  // b holds the stored form below its diagonal (-m); L1 = I + m is unit
  // lower triangular and Z = L1^-T D+ L1^-1 with D+ = stored_diag.
  const int ld = s;
  auto at = [&](std::int64_t i, std::int64_t j) -> double& { return b[i + j * std::int64_t{ld}]; };
  for (int j = 0; j < s; ++j)
    for (int i = j + 1; i < s; ++i) at(i, j) = -at(i, j);
  int info = 0;
  if (s > 0) dtrtri_("L", "U", &s, b, &ld, &info, 1, 1);
  // Y = D+^(1/2) L1^-1, then Z = Y'Y.
  for (int j = 0; j < s; ++j) {
    at(j, j) = std::sqrt(stored_diag[j]);
    for (int i = j + 1; i < s; ++i) at(i, j) *= std::sqrt(stored_diag[i]);
  }
  if (s > 0) dlauum_("L", &s, b, &ld, &info, 1);
}

}  // namespace mv
