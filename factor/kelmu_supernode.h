// Supernodes of the factor: runs of consecutive columns f..l where each
// column's rows are the next column followed by that column's rows, so the
// run's entries form a dense trapezoid. The numeric factorisation works on
// them as dense panels.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "factor/kelmu_area.h"
#include "factor/kelmu_dense.h"
#include "factor/kelmu_relax.h"

namespace mv {

// First column of every supernode (1-based) followed by n+1, from the
// factor's structure (1-based arrays).
std::vector<std::int32_t> find_supernodes(std::int32_t n, const std::int64_t* col_start,
                                          const std::int64_t* sub_start,
                                          const std::int32_t* subs);

// The supernode of every column (index 1..n; 0 unused) from first.
std::vector<std::int32_t> column_owners(const std::vector<std::int32_t>& first);

// Multiply-adds of a supernode of `width` columns and `len` rows (its own
// and the updates it sends), roughly: for dividing the work among threads.
double supernode_cost(std::int64_t width, std::int64_t len);

// Supernodes 0 .. count-1 as a forest of the elimination tree (a child's
// number is below its parent's), for dividing it among `threads` threads: a
// subtree of at most `grain` multiply-adds (1/16 of a thread's share) goes
// whole to one thread. parent_of(K) is the supernode of K's first row below
// its diagonal block (-1 for none; count and above count as none), and
// own_cost(K) its supernode_cost.
struct supernode_forest {
  std::vector<std::int32_t> parent, child_start, children;
  std::vector<double> cost;  // of each subtree
  double grain = 0;

  supernode_forest(std::int32_t count, std::int32_t threads,
                   const std::function<std::int32_t(std::int32_t)>& parent_of,
                   const std::function<double(std::int32_t)>& own_cost);
  bool whole(std::int32_t K) const { return cost[K] <= grain; }
  const std::int32_t* children_begin(std::int32_t K) const { return children.data() + child_start[K]; }
  const std::int32_t* children_end(std::int32_t K) const { return children.data() + child_start[K + 1]; }
  // The subtree of K depth first, each supernode before its children (the
  // subtree of every supernode is a run of the order).
  void subtree(std::int32_t K, std::vector<std::int32_t>& order) const;
};

// Left-looking supernodal Cholesky with the pivot rule, in place on the
// factor storage: diag holds the input diagonal on entry and L_jj (0 for a
// zeroed pivot) on return, values the loaded entries and then L. Returns
// the rank. The panels of the large supernodes at the top are built in
// `area`. With `threads` threads (0: the BLAS threads granted by the
// environment) the subtrees below them run side by side and the updates of
// wide panels by column blocks; the result is the same for any count. The
// top ones are those from the last supernode down to the first one with
// fewer than `top_cost` multiply-adds (supernode_cost). `relax` says when
// the supernodes are merged into relaxed blocks (kelmu_relax.h). Panels of
// `dense_update_width` columns and more take the updates that cover much of
// them through one dense product, and a trailing block of that width the
// updates of the subtrees that reach few of its rows summed by subtree
// (their values then equal to rounding).
std::int32_t supernodal_cholesky(std::int32_t n, const std::int64_t* col_start, double* values,
                                 const std::int64_t* sub_start, const std::int32_t* subs,
                                 double* diag, double pivot_tol, dense_area& area,
                                 std::int32_t threads = 0,
                                 double top_cost = large_dense_flops,
                                 relaxation relax = relaxation::when_it_pays,
                                 std::int32_t dense_update_width = 2048);

}  // namespace mv
