// The orderings the package remembers.
#include "factor/core/remembered_orderings.h"

#include <algorithm>
#include <utility>

#include "factor/tuning.h"

namespace mv {

using i32 = std::int32_t;
using i64 = std::int64_t;

bool same_pattern(const remembered_ordering& r, i32 n, i64 nze, const vec1<i64>& ia,
                  const vec1<i32>& ja) {
  // The cheap size tests come first, so the row starts and columns are compared element by element
  // only when n and the entry count match.
  return r.n == n && static_cast<i64>(r.ja.size()) == nze &&
         std::equal(r.ia.begin(), r.ia.end(), ia.begin()) &&
         std::equal(r.ja.begin(), r.ja.end(), ja.begin());
}

void remember(std::vector<remembered_ordering>& kept, remembered_ordering r) {
  kept.insert(kept.begin(), std::move(r));
  // Inserting at the front keeps the newest first, so pop_back drops the oldest.
  if (kept.size() > tuning::orderings_kept) kept.pop_back();
}

remembered_ordering* remembered_pattern(kelmu_package& pkg, i32 n, const vec1<i64>& ia,
                                        const vec1<i32>& ja) {
  if (n < 0 || ia.size() <= n) return nullptr;
  // ia holds 1-based row starts: with ia(n+1) = 7 the pattern has 6 entries.
  const i64 nze = ia(n + 1) - 1;
  if (nze < 0 || ja.size() < nze) return nullptr;
  for (auto& r : pkg.orderings)
    if (same_pattern(r, n, nze, ia, ja)) return &r;
  return nullptr;
}

}  // namespace mv
