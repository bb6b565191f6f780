// The elements of Z = (P A P')^-1 on the pattern of the factor, computed in
// place on the stored factor (diag(j) = 1/d_j or 0, values -m_ij). Afterwards
// diag(j) = Z(j,j) and the value at position p of column j is Z(row p, j). A zeroed pivot gives a
// zero row and column of Z (the generalized inverse).
#pragma once
#include <cstdint>

#include "factor/core/factor_view.h"
#include "factor/core/package_types.h"
#include "factor/dense/dense_area.h"
#include "factor/symbolic/relax.h"
#include "factor/tuning.h"

namespace mv {

// Mode 61 (by supernodes, below) and mode 60 (the inverse on the caller's
// pattern, both triangles, row by row).
void kelmu_inverse(kelmu_call& c);
void kelmu_inverse_new(kelmu_call& c);

// Column by column from the last (Takahashi's recursion), the trailing
// dense block as one dense inverse: the blocked form's reference, reached
// only by the tests.
void selected_inverse_by_columns(const factor_view& L);

// Supernode by supernode from the last: a supernode's block of Z from the
// block of Z on its row set, through dense blocks. Supernodes of at least
// blas_width columns (the trailing dense block among them) go through BLAS
// and LAPACK; narrower ones through loops that read Z where it is stored.
// The same values as the column form up to rounding; exact zeros at zeroed
// pivots. The trailing block is inverted in `area` when one is given.
// Independent subtrees run on `threads` threads (0: the BLAS threads granted
// by the environment); the result is the same for any count. `relax` says
// when the steps go by relaxed blocks (symbolic/relax.h), whose merged blocks
// all go through BLAS. A trailing block of `tail_width` columns and more
// gives the narrow columns that reach much of it their products with its
// block of Z through one dense product (their values then equal to rounding).
void selected_inverse_by_supernodes(const factor_view& L,
                                    std::int32_t blas_width = tuning::inverse_blas_width,
                                    dense_area* area = nullptr, std::int32_t threads = 0,
                                    relaxation relax = relaxation::when_it_pays,
                                    std::int32_t tail_width = tuning::wide_panel);

}  // namespace mv
