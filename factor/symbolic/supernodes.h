// Supernodes of the factor: runs of consecutive columns f..l where each
// column's rows are the next column followed by that column's rows, so the
// run's entries form a dense trapezoid. The numeric factorisation and the
// inverse work on them as dense blocks.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "factor/core/factor_view.h"

namespace mv {

// First column of every supernode (1-based) followed by n+1, from the
// factor's structure.
std::vector<std::int32_t> find_supernodes(const factor_reader& f);

// The supernode of every column (index 1..n; 0 unused) from first.
std::vector<std::int32_t> column_owners(const std::vector<std::int32_t>& first);

// Multiply-adds of a supernode of `width` columns and `len` rows (its own
// and the updates it sends), roughly: for dividing the work among threads.
double supernode_cost(std::int64_t width, std::int64_t len);

// The factor seen by supernodes. Panel row i of supernode s is its column
// first[s] + i for i < width, then the rows below; column c of s stores
// panel rows c - first[s] + 1 .. len - 1.
struct supernode_view : factor_view {
  std::vector<std::int32_t> first, of;

  explicit supernode_view(const factor_view& f)
      : factor_view(f), first(find_supernodes(f)), of(column_owners(first)) {}

  std::int32_t width(std::int32_t s) const { return first[s + 1] - first[s]; }
  std::int64_t len(std::int32_t s) const {
    return col_start[first[s] + 1] - col_start[first[s]] + 1;
  }
  // rows(s)[i] = the row of panel row i, i >= 1.
  view_from<const std::int32_t> rows(std::int32_t s) const {
    return subs.renumbered(sub_start[first[s]], 1);
  }
  // The rows below s (len - width of them) from the first; null for none.
  const std::int32_t* below(std::int32_t s) const {
    return len(s) > width(s) ? rows(s).at(width(s)) : nullptr;
  }
  // column(c)[i] = the stored element of column c at panel row i.
  view_from<double> column(std::int32_t c) const {
    return values.renumbered(col_start[c], c - first[of[c]] + 1);
  }
  // True when the rows below s are every row after it (the trailing block).
  bool full(std::int32_t s) const { return len(s) - width(s) == n - (first[s + 1] - 1); }
  // The place, among the rows below s, of the first that is `row` or later.
  std::int64_t below_from(std::int32_t s, std::int32_t row) const {
    const std::int32_t* R = below(s);
    return R ? std::lower_bound(R, R + (len(s) - width(s)), row) - R : 0;
  }
};

}  // namespace mv
