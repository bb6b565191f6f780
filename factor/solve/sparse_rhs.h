// The routines of the sparse right-hand-side solves (modes 51, 52) and of the
// solution check (mode 56), reached through KELMU and directly by tests.
// Node numbers are in elimination order; lists are 1-based (element 0 unused).
#pragma once
#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

#include "factor/core/factor_view.h"
#include "factor/core/package_types.h"

namespace mv {

// Modes 51, 52 and 56.
void kelmu_sparse_modes(kelmu_call& c);

// parent(j): the first below-diagonal row of column j of the factor, 0 for a root.
void elimination_tree(std::int32_t n, vec1<std::int32_t>& parent, const vec1<std::int64_t>& col_start,
                      const vec1<std::int32_t>& subscripts, const vec1<std::int64_t>& sub_start);

// The union of the tree paths from starts[1..c] to the root, each node once:
// segment i is list[pointers[i] .. pointers[i+1]-1]. marks are 0 before and after.
void tree_paths(const std::vector<std::int32_t>& starts, std::vector<std::int32_t>& pointers,
                std::vector<std::int32_t>& list, const vec1<std::int32_t>& parent,
                vec1<std::int32_t>& marks);

// dense = 0 at every node of a path list.
void clear_path_reals(vec1<double>& dense, const std::vector<std::int32_t>& list);

// Forward substitution along the forward list, backward along the backward
// list, with the stored factor f; dense holds b on entry, x on the backward
// list on return.
void path_solve(const std::vector<std::int32_t>& flist, const std::vector<std::int32_t>& fpointers,
                const std::vector<std::int32_t>& blist, const std::vector<std::int32_t>& bpointers,
                const factor_reader& f, vec1<double>& dense);

// Writes i, (A x)(i), b(i) per row; flag = 1 and three lines when the mean
// absolute deviation over rows holding entries exceeds tolerance.
void CHECKB(std::int32_t n, const vec1<std::int64_t>& ia, const vec1<std::int32_t>& ja,
            const vec1<double>& a, std::span<const double> x, std::span<const double> b,
            double tolerance, std::ostream& message_unit, std::int32_t& flag);

}  // namespace mv
