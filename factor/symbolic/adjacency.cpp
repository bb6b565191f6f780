// The graph of a pattern, which the ordering and the symbolic step start from.
#include "factor/symbolic/adjacency.h"

#include "runtime/allocation.h"

namespace mv {

using i32 = std::int32_t;
using i64 = std::int64_t;

// Two passes over the upper triangle: the first counts each off-diagonal entry (i,j) once for i
// and once for j, and the second writes j into i's list and i into j's. An entry (1,3) thus makes
// 3 a neighbour of 1 and 1 of 3, and a repeated entry is listed twice.
void build_adjacency(std::int32_t n, const vec1<std::int64_t>& ia, const vec1<std::int32_t>& ja,
                     std::vector<std::int64_t>& starts, std::vector<std::int32_t>& lists) {
  std::vector<i64> counters(static_cast<std::size_t>(n) + 2, 0);
  auto counted = [n](i32 i, i32 j) { return j != i && j > 0 && j <= n; };
  for (i32 i = 1; i <= n; ++i)
    for (i64 k = ia(i); k < ia(i + 1); ++k) {
      const i32 j = ja(k);
      if (!counted(i, j)) continue;
      ++counters[i];
      ++counters[j];
    }
  starts.assign(static_cast<std::size_t>(n) + 2, 0);
  starts[1] = 1;
  for (i32 i = 1; i <= n; ++i) starts[i + 1] = starts[i] + counters[i];
  lists.clear();
  reserve_on_huge_pages(lists, static_cast<std::size_t>(starts[n + 1]));
  lists.resize(static_cast<std::size_t>(starts[n + 1]), 0);
  // counters become each node's next free place in lists; after the second pass counters[i] equals
  // starts[i+1].
  for (i32 i = 1; i <= n; ++i) counters[i] = starts[i];
  for (i32 i = 1; i <= n; ++i)
    for (i64 k = ia(i); k < ia(i + 1); ++k) {
      const i32 j = ja(k);
      if (!counted(i, j)) continue;
      lists[counters[i]++] = j;
      lists[counters[j]++] = i;
    }
}

}  // namespace mv
