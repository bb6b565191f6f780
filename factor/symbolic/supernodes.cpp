// Supernodes of the factor's structure.
#include "factor/symbolic/supernodes.h"

#include <algorithm>

namespace mv {

using i32 = std::int32_t;
using i64 = std::int64_t;

std::vector<i32> find_supernodes(i32 n, const i64* col_start, const i64* sub_start,
                                 const i32* subs) {
  std::vector<i32> first;
  first.reserve(static_cast<std::size_t>(n) + 1);
  if (n >= 1) first.push_back(1);
  for (i32 j = 1; j < n; ++j) {
    const i64 cj = col_start[j + 1] - col_start[j];
    const i64 cn = col_start[j + 2] - col_start[j + 1];
    bool joined = cj >= 1 && cn == cj - 1 && subs[sub_start[j]] == j + 1;
    if (joined && sub_start[j + 1] != sub_start[j] + 1)
      joined = std::equal(subs + sub_start[j] + 1, subs + sub_start[j] + cj,
                          subs + sub_start[j + 1]);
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

double supernode_cost(i64 width, i64 len) {
  const double w = static_cast<double>(width), l = static_cast<double>(len);
  return w * l * l + 1.0;
}

}  // namespace mv
