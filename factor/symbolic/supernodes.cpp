// Supernodes of the factor's structure.
#include "factor/symbolic/supernodes.h"

#include <algorithm>

namespace mv {

using i32 = std::int32_t;
using i64 = std::int64_t;

// Column j+1 joins j's supernode when j's first row below the diagonal is j+1, j+1 holds one entry
// fewer, and j's later rows match j+1's. For example, column 1 with rows {2,5} and column 2 with
// rows {5} join. A column with no rows below always ends its supernode.
std::vector<i32> find_supernodes(const factor_reader& f) {
  const i32 n = f.n;
  const view1<const i64> col_start = f.col_start, sub_start = f.sub_start;
  const view1<const i32> subs = f.subs;
  std::vector<i32> first;
  first.reserve(static_cast<std::size_t>(n) + 1);
  if (n >= 1) first.push_back(1);
  for (i32 j = 1; j < n; ++j) {
    // Column j+1 holds column j's rows after the first, which is j+1.
    const i64 cj = col_start[j + 1] - col_start[j];
    const i64 cn = col_start[j + 2] - col_start[j + 1];
    const i64 sj = sub_start[j];
    bool joined = cj >= 1 && cn == cj - 1 && subs[sj] == j + 1;
    // When column j+1's subscripts start one past column j's, they share storage, so the rows
    // match without comparing.
    if (joined && cj > 1 && sub_start[j + 1] != sj + 1)
      joined = std::equal(subs.at(sj + 1), subs.at(sj + cj), subs.at(sub_start[j + 1]));
    if (!joined) first.push_back(j + 1);
  }
  first.push_back(n + 1);
  return first;
}

std::vector<i32> column_owners(const std::vector<i32>& first) {
  std::vector<i32> of(static_cast<std::size_t>(first.back()), 0);
  for (std::size_t s = 0; s + 1 < first.size(); ++s)
    for (i32 j = first[s]; j < first[s + 1]; ++j) of[j] = static_cast<i32>(s);
  return of;
}

// Width times length squared, plus 1 so no cost is 0: width 2 and len 3 give 19.
double supernode_cost(i64 width, i64 len) {
  const double w = static_cast<double>(width), l = static_cast<double>(len);
  return w * l * l + 1.0;
}

}  // namespace mv
