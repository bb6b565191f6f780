// What the blocked inverse reads of the factor: its supernodes as dense
// blocks (supernode_view, symbolic/supernodes.h), and the places of Z_RR on
// the rows R below a supernode, grouped by the supernodes whose columns hold
// them (row_groups).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "factor/symbolic/relax.h"
#include "factor/symbolic/supernodes.h"
#include "factor/tuning.h"
#include "runtime/allocation.h"

namespace mv::blocked {

using i32 = std::int32_t;
using i64 = std::int64_t;

// Grow-only work array, not initialised. It grows by half at least: fresh
// memory costs a page fault per page at its first touch (large ones are on
// huge pages).
template <class T>
struct scratch {
  std::unique_ptr<T[]> p;
  std::size_t size = 0;
  T* get(i64 n) {
    const auto want = static_cast<std::size_t>(std::max<i64>(n, 1));
    if (want > size) {
      p.reset();
      size = std::max(want, size + size / 2);
      p = scratch_array<T>(size);
    }
    return p.get();
  }
  void release() {
    p.reset();
    size = 0;
  }
};

// Whether supernode J goes by the inverse's column loops: narrow, outside
// the merged blocks, and not the trailing dense block, which the column form
// too takes as one dense inverse.
inline bool by_columns(const supernode_view& v, const relaxed_supernodes& bl, i32 blas_width, i32 J) {
  const i32 w = v.width(J);
  const bool root = v.len(J) == w;
  return !bl.merged(bl.block_of[J]) && !(root && v.full(J) && w >= tuning::dense_tail_min) &&
         w < blas_width;
}

// Panel rows in supernode K of rows[t1..r) (all in K's row set, increasing),
// counted from panel row `from`.
void locate_rows(const supernode_view& v, i32 K, const i32* rows, i64 t1, i64 r, i32 from,
                 i32* rel);

// Z_TT on some rows S of a wide trailing block T (from its first column
// `first`), kept densely (s x s, strictly lower triangle) for the steps
// whose rows in T all lie in S: pos(row - first) is the row's place in S.
struct tail_view {
  i32 first = 0;
  const i32* pos = nullptr;
  const double* z = nullptr;
  i64 s = 0;
};

// The rows R of a supernode grouped by the supernode whose columns they
// are: group g covers R[t0[g] .. t1[g]) and its rel[b - t0[g]] (b >= t0[g])
// is the panel row of R[b] in that supernode counted from base[g], the panel
// row of the first stored element of R[t0[g]]'s column, so that
// column(g, a)[rel] = Z(R[b], R[a]) for b > a.
struct row_groups {
  scratch<i64> t0, t1, off;
  scratch<i32> rel, base;
  i64 count = 0;
  i64 copied = -1;  // the group read from the tail copy `copy`, -1 none
  tail_view copy;

  // With `copy` given (non-null z), the rows in the trailing block are read
  // from it instead of the block's columns.
  void collect(const supernode_view& v, const i32* rows, i64 r, const tail_view& copy);
  // The column holding Z(R[b], R[a]) at rel_of(g)[b] for the rows R[a] of
  // group g, from its panel row base[g]: at or before the column's first
  // stored element, and not before the first stored element of the group's
  // first column (each column of the supernode between stores one or more),
  // so inside the factor.
  const double* column(const supernode_view& v, const i32* R, i64 g, i64 a) const {
    return g == copied ? copy.z + rel_of(g)[a] * copy.s : v.column(R[a]).at(base.p[g]);
  }
  // rel of group g indexed by b.
  const i32* rel_of(i64 g) const { return rel.p.get() + off.p[g] - t0.p[g]; }
};

}  // namespace mv::blocked
