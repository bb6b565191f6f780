// Dense kernels for the trailing block of the factor (the last columns, each
// holding every later row), on a column-major s x s array.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace mv {

// The BLAS thread count, set once per process: one thread unless the
// environment names a number (OPENBLAS_NUM_THREADS or OMP_NUM_THREADS), and
// then that number for the large dense blocks only (blas_threads_for).
void blas_threads_default();
// Operations from which a dense step is worth the granted threads.
constexpr double large_dense_flops = 2e8;
// Sets the BLAS threads for a dense operation of about `flops` operations:
// those granted for a large one (large_dense_flops), one thread otherwise.
void blas_threads_for(double flops);
// The threads the environment grants (1 when it names none).
std::int32_t blas_threads_granted();
// Holds the current count against blas_threads_for while several threads
// call the BLAS at once.
void blas_threads_hold(bool hold);
// Runs work() on the calling thread and on threads - 1 more, and returns when
// all are done; threads that cannot be started leave the work to the others.
void run_on_threads(std::int32_t threads, const std::function<void()>& work);
// Runs work(k0, k1) over [0, count) in pieces of `piece`, on `threads`
// threads taking the pieces in turn.
void run_in_pieces(std::int64_t count, std::int64_t piece, std::int32_t threads,
                   const std::function<void(std::int64_t, std::int64_t)>& work);
// The threads for streaming through `bytes` of memory: those granted for
// 64 MB and more, else one.
std::int32_t threads_for_bytes(double bytes);
// work(c0, c1) over the columns [0, cols) of a dense block of `bytes`, by
// blocks of columns on threads_for_bytes(bytes) threads.
void run_on_column_blocks(std::int64_t cols, double bytes,
                          const std::function<void(std::int64_t, std::int64_t)>& work);
// The BLAS linked and its thread count, for benchmark reports.
std::string blas_description();

// Trailing blocks smaller than this stay with the column algorithms.
constexpr std::int32_t dense_tail_min = 64;

// First column (1-based) of the trailing dense block of a factor of order n,
// from its 1-based column starts; n+1 when the block is smaller than
// dense_tail_min.
std::int32_t dense_tail_start(std::int32_t n, const std::int64_t* col_start);

// Cholesky factorisation of the lower triangle of b (already updated by the
// columns before the block) with the pivot rule; ajj are the block's input
// diagonal elements. On return b holds L (zeroed columns 0). Returns the
// number of accepted pivots.
std::int32_t dense_tail_cholesky(std::int32_t s, double* b, const double* ajj, double pivot_tol);

// The same on an m x s panel (m >= s, leading dimension ld) whose top s x s
// part is the diagonal block: columns are eliminated one by one with the
// pivot rule and the rows below scaled (a zeroed pivot zeroes its column).
std::int32_t dense_panel_cholesky(std::int32_t m, std::int32_t s, double* b, std::int64_t ld,
                                  const double* ajj, double pivot_tol);

// The block's part of the inverse from its stored form: b holds -m below
// the diagonal, stored_diag 1/d (0 for zeroed pivots). On return the lower
// triangle of b holds Z.
void dense_tail_inverse(std::int32_t s, double* b, const double* stored_diag);

}  // namespace mv
