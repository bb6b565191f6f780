// Routines of the package that none of its modes calls: the quotient minimum
// degree ordering, a single-precision numeric factorisation without rank
// detection, a check for empty rows and a vector copy. Only the tests reach
// them (the program and the benchmarks do not): they are kept as references
// beside the package's own steps. Arrays are 1-based (element 0 unused), as
// the package's own steps use them.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "runtime/array1.h"

namespace mv {

// Quotient minimum degree ordering (George and Liu) of the graph given by
// adjacency starts xadj(1..n+1) and lists adjncy (consumed). perm(k) is the
// input index of the k-th eliminated node, inv_perm its inverse;
// subscript_count accumulates the degree of every eliminated node (a bound
// on the factor's compressed subscripts). Every array has n+1 elements.
void qmd_order(std::int32_t n, std::vector<std::int64_t>& xadj, std::vector<std::int32_t>& adjncy,
               std::vector<std::int32_t>& perm, std::vector<std::int32_t>& inv_perm,
               std::vector<std::int32_t>& deg, std::vector<std::int32_t>& marker,
               std::vector<std::int32_t>& rchset, std::vector<std::int32_t>& nbrhd,
               std::vector<std::int32_t>& qsize, std::vector<std::int32_t>& qlink,
               std::int64_t& subscript_count);

// The nodes reachable from root through eliminated supernodes (rchset,
// marked 1) and the eliminated neighbours met on the way (nbrhd, marked -1).
// Sets are 1-based pointers: rchset[1] is the first element.
void qmd_reach(std::int32_t root, const std::int64_t* xadj, const std::int32_t* adjncy,
               const std::int32_t* deg, std::int32_t* marker, std::int32_t& rchsze,
               std::int32_t* rchset, std::int32_t& nhdsze, std::int32_t* nbrhd);

// After root's elimination: root and its eliminated neighbours become one
// element whose list is the reach set; each reach node points to root.
void qmd_quotient_transform(std::int32_t root, const std::int64_t* xadj, std::int32_t* adjncy,
                            const std::int32_t* marker, std::int32_t rchsze,
                            const std::int32_t* rchset, const std::int32_t* nbrhd);

// New degrees of the listed nodes (the last reach set), indistinguishable
// nodes merged first.
void qmd_update(const std::int64_t* xadj, const std::int32_t* adjncy, std::int32_t nlist,
                const std::int32_t* list, std::int32_t* deg, std::int32_t* qsize,
                std::int32_t* qlink, std::int32_t* marker, std::int32_t* rchset,
                std::int32_t* nbrhd);

// Merges indistinguishable nodes adjacent to the eliminated supernodes of
// nbrhd into supernodes and sets their degrees (deg0: size of the list).
void qmd_merge(const std::int64_t* xadj, const std::int32_t* adjncy, std::int32_t* deg,
               std::int32_t* qsize, std::int32_t* qlink, std::int32_t* marker, std::int32_t deg0,
               std::int32_t nhdsze, const std::int32_t* nbrhd, std::int32_t* rchset,
               std::int32_t* ovrlp);

// Left-looking sparse Cholesky in 4-byte reals on the compressed structure
// (col_start, sub_start, subscripts): factor_values and diagonal hold the
// permuted lower triangle on entry and L on return (diagonal(j) = L_jj).
// flag = 1 at the first pivot d <= 0, which ends the factorisation (a NaN
// pivot is not caught by that test and runs on).
void numeric_factor_single(std::int32_t n, const vec1<std::int64_t>& col_start,
                           vec1<float>& factor_values, const vec1<std::int64_t>& sub_start,
                           const vec1<std::int32_t>& subscripts, vec1<float>& diagonal,
                           vec1<std::int32_t>& links, vec1<std::int64_t>& next,
                           vec1<float>& accumulator, std::int32_t& flag);

// Counts the rows without entries; when there are any, writes
// "WARNING! ", count, " empty rows" on unit. Returns the number of stored
// entries off the diagonal.
std::int64_t count_empty_rows(std::int32_t n, const vec1<std::int64_t>& ia,
                              const vec1<std::int32_t>& ja, std::ostream& unit);

// y(1..n) = x(1..n).
void copy_reals(std::int64_t n, const vec1<double>& x, vec1<double>& y);

}  // namespace mv
