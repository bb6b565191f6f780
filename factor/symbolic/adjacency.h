// The graph of a pattern, which the ordering and the symbolic step start from.
#pragma once
#include <cstdint>
#include <vector>

#include "runtime/array1.h"

namespace mv {

// Adjacency of the symmetric graph of the upper triangle, 1-based: the
// neighbours of node i are lists[starts[i] .. starts[i+1]-1] (index 0 unused).
void build_adjacency(std::int32_t n, const vec1<std::int64_t>& ia, const vec1<std::int32_t>& ja,
                     std::vector<std::int64_t>& starts, std::vector<std::int32_t>& lists);

}  // namespace mv
