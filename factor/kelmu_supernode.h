// Supernodes of the factor: runs of consecutive columns f..l where each
// column's rows are the next column followed by that column's rows, so the
// run's entries form a dense trapezoid. The numeric factorisation works on
// them as dense panels.
#pragma once
#include <cstdint>
#include <vector>

#include "factor/kelmu_area.h"

namespace mv {

// First column of every supernode (1-based) followed by n+1, from the
// factor's structure (1-based arrays).
std::vector<std::int32_t> find_supernodes(std::int32_t n, const std::int64_t* col_start,
                                          const std::int64_t* sub_start,
                                          const std::int32_t* subs);

// Multiply-adds of a supernode of `width` columns and `len` rows (its own
// and the updates it sends), roughly: for dividing the work among threads.
double supernode_cost(std::int64_t width, std::int64_t len);

// Left-looking supernodal Cholesky with the pivot rule, in place on the
// factor storage: diag holds the input diagonal on entry and L_jj (0 for a
// zeroed pivot) on return, values the loaded entries and then L. Returns
// the rank. The panels of the large supernodes at the top are built in
// `area`. With `threads` threads (0: the BLAS threads granted by the
// environment) the subtrees below them run side by side and the updates of
// wide panels by column blocks; the result is the same for any count. The
// top ones are those from the last supernode down to the first one with
// fewer than `top_cost` multiply-adds (supernode_cost).
std::int32_t supernodal_cholesky(std::int32_t n, const std::int64_t* col_start, double* values,
                                 const std::int64_t* sub_start, const std::int32_t* subs,
                                 double* diag, double pivot_tol, dense_area& area,
                                 std::int32_t threads = 0, double top_cost = 2e8);

}  // namespace mv
