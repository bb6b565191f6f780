// Blocks, traces and quadratic forms on the storage forms.
//
// A block has rows r1, r1+step, ... <= r2 and columns c1, c1+step, ...; its
// order is m = (r2 - r1)/step + 1. Sparse symmetric matrices hold their upper
// triangle; densem members use every element.
#pragma once
#include <cstdint>

#include "matrix/matrix_types.h"

namespace mv {

// B = the block of A.
void BLOCK_DENSEM(densem& b, const densem& a, std::int32_t r1, std::int32_t r2,
                  std::int32_t c1, std::int32_t c2, std::int32_t step = 1);
void BLOCK_HASHM(sparse_hashm& b, const sparse_hashm& a, std::int32_t r1, std::int32_t r2,
                 std::int32_t c1, std::int32_t c2, std::int32_t step = 1);
void BLOCK_IJA(sparse_ija& b, const sparse_ija& a, std::int32_t r1, std::int32_t r2,
               std::int32_t c1, std::int32_t c2, std::int32_t step = 1);

// Trace of AB for symmetric A, B (the dense member: sum of A(i,j) B(i,j)).
double TRACE_DENSEM(const densem& a, const densem& b);
double TRACE_HASHM(const sparse_hashm& a, const sparse_hashm& b);
double TRACE_IJA(const sparse_ija& a, const sparse_ija& b);

// Sum over k, l of S(k,l) times block element (k,l) of the large matrix B.
double BLOCKTRACE_DENSEM(const densem& s, const densem& b, std::int32_t r1, std::int32_t r2,
                         std::int32_t c1, std::int32_t c2, std::int32_t step = 1);
double BLOCKTRACE_HASHM(const sparse_hashm& s, const sparse_hashm& b, std::int32_t r1,
                        std::int32_t r2, std::int32_t c1, std::int32_t c2,
                        std::int32_t step = 1);
double BLOCKTRACE_IJA(const sparse_ija& s, const sparse_ija& b, std::int32_t r1,
                      std::int32_t r2, std::int32_t c1, std::int32_t c2,
                      std::int32_t step = 1);

// x'Ay (sparse members: A symmetric, from its upper triangle).
double QUADR_DENSEM(const vec1<double>& x, const densem& a, const vec1<double>& y);
double QUADR_HASHM(const vec1<double>& x, const sparse_hashm& a, const vec1<double>& y);
double QUADR_IJA(const vec1<double>& x, const sparse_ija& a, const vec1<double>& y);

// |a - b| / max(|a|, |b|); 0 when both are 0.
double relative_difference(double a, double b);

}  // namespace mv
