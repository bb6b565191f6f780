// The state that KELMU90 keeps beside the package: the numeric factor kept
// across "inverse" and the matrix it factorises.
#pragma once
#include <cstdint>

#include "factor/core/package_types.h"
#include "matrix/matrix_types.h"
#include "runtime/array1.h"

namespace mv {

// A copy of `bytes` more may be made: it takes at most half the free memory.
bool fits_in_half_free(std::int64_t bytes);

// A matrix as the package was given it: order, row starts, columns, values.
struct matrix_copy {
  std::int32_t n = -1;
  vec1<std::int64_t> ia;
  vec1<std::int32_t> ja;
  vec1<double> a;

  void assign(const sparse_ija& m);

  bool matches(const sparse_ija& m) const;

  void swap(matrix_copy& o) {
    std::swap(n, o.n);
    ia.vec().swap(o.ia.vec());
    ja.vec().swap(o.ja.vec());
    a.vec().swap(o.a.vec());
  }

  void release() {
    n = -1;
    ia.release();
    ja.release();
    a.release();
  }
};

// The numeric factor kept across "inverse", which overwrites the package's
// factor with inverse elements, and the matrix that it factorises: a later
// step that needs the factor of exactly that matrix (order, pattern and every
// value the same, bit for bit), under the same elimination order and pivot
// tolerance, takes it back instead of factorising again. A REML round asks
// for that: its per-parameter solves follow the inverse on the same
// equations, rebuilt from their hash form; in round 1 the package is reset
// and factorises the relationship matrices in between.
struct kept_factor {
  // The matrix of the latest numeric factorisation, and that of the kept factor.
  matrix_copy latest, matrix;
  // The kept factor, valid while held, with the elimination order and the
  // column starts it was made under. The arrays stay allocated between rounds.
  bool held = false;
  std::int64_t rank = 0;
  double pivot_tol = 0;
  vec1<std::int32_t> perm;
  vec1<std::int64_t> col_start;
  vec1<double> diagonal, factor_values;
  std::int64_t reuses = 0;

  // Notes the matrix that a numeric factorisation is about to factorise.
  void record(const sparse_ija& m) { latest.assign(m); }

  // Copies the package's factor of the latest matrix, when the copy fits:
  // within the caller's limit on top of the store, and in at most half the
  // free memory.
  void keep(const kelmu_work& w, const kelmu_package& pkg, std::int64_t factor_rank,
            std::int64_t store_words, std::int64_t limit);

  // Hands the kept factor back to the package when it factorises m under
  // the same elimination order; the package's used-up arrays become the
  // next copy's storage.
  bool take_back(const sparse_ija& m, kelmu_work& w, const kelmu_package& pkg);

  // The package lets go of its factorisation ("reset", another order): the
  // kept factor stays while it takes at most half the free memory.
  void park();

  void release();
};

}  // namespace mv
