// Supernodal numeric factorisation: the supernodes (or blocks of relaxed
// supernodes) of the factor worked on as dense panels.
#pragma once
#include <cstdint>

#include "factor/core/factor_view.h"
#include "factor/dense/dense_area.h"
#include "factor/symbolic/relax.h"
#include "factor/tuning.h"

namespace mv {

// Left-looking supernodal Cholesky with the pivot rule, in place on the
// factor L: its diag holds the input diagonal on entry and L_jj (0 for a
// zeroed pivot) on return, its values the loaded entries and then L. Returns
// the rank. The panels of the large supernodes at the top are built in
// `area`. With `threads` threads (0: the BLAS threads granted by the
// environment) the subtrees below them run side by side and the updates of
// wide panels by column blocks; the result is the same for any count. The
// top ones are those from the last supernode down to the first one with
// fewer than `top_cost` multiply-adds (supernode_cost). `relax` says when
// the supernodes are merged into relaxed blocks (symbolic/relax.h). Panels of
// `dense_update_width` columns and more take the updates that cover much of
// them through one dense product, and a trailing block of that width the
// updates of the subtrees that reach few of its rows summed by subtree
// (their values then equal to rounding).
std::int32_t supernodal_cholesky(const factor_view& L, double pivot_tol, dense_area& area,
                                 std::int32_t threads = 0,
                                 double top_cost = tuning::large_dense_flops,
                                 relaxation relax = relaxation::when_it_pays,
                                 std::int32_t dense_update_width = tuning::wide_panel);

}  // namespace mv
