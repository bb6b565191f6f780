// Supernodes of the factor: runs of consecutive columns f..l where each
// column's rows are the next column followed by that column's rows, so the
// run's entries form a dense trapezoid. The numeric factorisation and the
// inverse work on them as dense blocks.
#pragma once
#include <cstdint>
#include <vector>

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

}  // namespace mv
