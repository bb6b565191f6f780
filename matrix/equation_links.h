// Routines for systems of equations kept both as a hash matrix and in
// row-compressed form: a value link between the two, the both-triangles
// conversion, a dense block solve and the right-hand-side adjustment of
// Kronecker-structured block systems.
#pragma once
#include <cstdint>
#include <string_view>

#include "matrix/matrix_types.h"

namespace mv {

// The link of the last full link_hash_ija: element k of J lives in slot
// hash_link()(k) of H. Absent until first used; one per run.
vec1<std::int64_t>& hash_link();

// First use (or after H's number of elements changed): J = H in row-compressed
// form, H rebuilt from J, every element of J linked to its slot. Later uses:
// J's values refreshed from the linked slots.
void link_hash_ija(sparse_hashm& h, sparse_ija& j);
// J = H with both triangles; every later conversion stores both triangles.
void convert_hashm_to_ija_full(sparse_ija& j, const sparse_hashm& h);

// operation "solve": solve the equations first..last with a dense block m
// (rhs takes the couplings outside the block); "update": pass the block's
// solution on to the right-hand sides of later equations. Other words: nothing.
void block_solve(const sparse_ija& a, vec1<double>& rhs, vec1<double>& sol, std::int32_t first,
                 std::int32_t last, mat1<double>& m, std::string_view operation);

// rhs block p -= sum over the stored row p - row_offset of A of
// a(p,q) M x(block q); with diag also diag += a(p,p) M.
void ADJUST_RHS_BLOCK(std::int32_t p, const sparse_ija& a, const mat1<double>& m,
                      vec1<double>& rhs, const vec1<double>& x, mat1<double>& diag,
                      std::int32_t row_offset, std::int32_t column_offset);
void ADJUST_RHS_BLOCK(std::int32_t p, const sparse_ija& a, const mat1<double>& m,
                      vec1<double>& rhs, const vec1<double>& x, std::int32_t row_offset,
                      std::int32_t column_offset);

}  // namespace mv
