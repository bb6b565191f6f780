// The steps of the KELMU package, one file each, and the routines inside
// them that tests reach directly.
#pragma once
#include <cstdint>
#include <vector>

#include "factor/kelmu.h"

namespace mv {

// Mode 10 and 70 (kelmu_order.cpp).
void kelmu_ordering(kelmu_call& c);
void kelmu_read_ordering(kelmu_call& c);
// Adjacency of the symmetric graph of the upper triangle, 1-based: the
// neighbours of node i are lists[starts[i] .. starts[i+1]-1] (index 0 unused).
void build_adjacency(std::int32_t n, const vec1<std::int64_t>& ia, const vec1<std::int32_t>& ja,
                     std::vector<std::int64_t>& starts, std::vector<std::int32_t>& lists);
// Multiple minimum degree (Liu); consumes lists. perm, inv_perm 1-based.
void mmd_order(std::int32_t n, std::vector<std::int64_t>& starts, std::vector<std::int32_t>& lists,
               std::int32_t* inv_perm, std::int32_t* perm, std::int32_t delta, std::int32_t maxint,
               std::int64_t& subscript_count);
// Columns of one number in the ordering file of a matrix of order n.
int ordering_field_width(std::int64_t n);
// The marker limit for a graph of n nodes: 9999999, raised above every tag.
std::int32_t mmd_maxint(std::int32_t n);

// The remembered ordering of the pattern (n, ia, ja); null when there is none.
remembered_ordering* remembered_pattern(kelmu_package& pkg, std::int32_t n,
                                        const vec1<std::int64_t>& ia, const vec1<std::int32_t>& ja);

// Mode 20 (kelmu_symbolic.cpp).
void kelmu_symbolic(kelmu_call& c);
// The structure of the factor of the pattern (n, ia, ja) under the
// elimination order perm, inv_perm (1-based) with room for `capacity`
// subscripts.
factor_structure make_structure(std::int32_t n, const vec1<std::int64_t>& ia,
                                const vec1<std::int32_t>& ja, const std::int32_t* perm,
                                const std::int32_t* inv_perm, std::int64_t capacity);

// Mode 40 (kelmu_numeric.cpp).
void kelmu_numeric(kelmu_call& c);
// The pivot rule: a starting diagonal ajj below 1e-8 (single precision) or
// not a number, or an updated pivot d below ajj * pivot_tol, is zeroed.
bool pivot_accepted(double ajj, double d, double pivot_tol);

// Modes 50, 54, 55, 90, 100 (kelmu_solve.cpp).
void kelmu_vector_step(kelmu_call& c);

// Modes 60 and 61 (kelmu_inverse.cpp).
void kelmu_inverse(kelmu_call& c);
void kelmu_inverse_new(kelmu_call& c);

}  // namespace mv
