// The fill-reducing ordering (mode 10), the ordering file read back
// (mode 70), the orderings the package remembers and the ordering made ahead
// on another thread, and the routines inside them that tests reach directly.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "factor/core/package_types.h"
#include "factor/core/remembered_orderings.h"
#include "factor/symbolic/adjacency.h"

namespace mv {

// Mode 10 (ordering_step.cpp) and 70 (ordering_file.cpp).
void kelmu_ordering(kelmu_call& c);
void kelmu_read_ordering(kelmu_call& c);

// Starts the ordering of the pattern of (n, ia, ja) on another thread: the
// same permutation that the ordering step would make, ready when a matrix of
// that pattern is ordered. Nothing is written and no statistics change until
// then.
void kelmu_order_ahead(kelmu_package& pkg, std::int32_t n, const vec1<std::int64_t>& ia,
                       const vec1<std::int32_t>& ja);

// Multiple minimum degree (Liu) on the graph of build_adjacency; consumes
// lists. Writes perm(1..n) and inv_perm(1..n).
void mmd_order(std::int32_t n, std::vector<std::int64_t>& starts, std::vector<std::int32_t>& lists,
               view1<std::int32_t> inv_perm, view1<std::int32_t> perm, std::int32_t delta,
               std::int32_t maxint, std::int64_t& subscript_count);
// The marker limit for a graph of n nodes: 9999999, raised above every tag.
std::int32_t mmd_maxint(std::int32_t n);

// Columns of one number in the ordering file of a matrix of order n.
int ordering_field_width(std::int64_t n);
// Writes the ordering file: n and the subscript count, then perm and its
// inverse as one list, ten to a line.
void write_ordering_file(std::ostream& os, std::int32_t n, std::int64_t nsub,
                         const vec1<std::int32_t>& perm, const vec1<std::int32_t>& inv_perm);

}  // namespace mv
