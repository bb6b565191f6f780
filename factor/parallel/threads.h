// The package's threads: how many the environment grants and how the BLAS
// uses them, and one pool of worker threads, started when first needed and
// kept for the run, on which the factorisation, the inverse, the threaded
// passes over large arrays and the ordering made ahead all run.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace mv {

// The BLAS thread count, set once per process: one thread unless the
// environment names a number (OPENBLAS_NUM_THREADS or OMP_NUM_THREADS), and
// then that number for the large dense blocks only (blas_threads_for).
void blas_threads_default();
// Sets the BLAS threads for a dense operation of about `flops` operations:
// those granted for a large one (tuning::large_dense_flops), one thread
// otherwise.
void blas_threads_for(double flops);
// The threads the environment grants (1 when it names none).
std::int32_t blas_threads_granted();
// Holds the current count against blas_threads_for while several threads
// call the BLAS at once.
void blas_threads_hold(bool hold);
// The BLAS linked and its thread count, for benchmark reports.
std::string blas_description();

// Runs work() on the calling thread and on threads - 1 workers of the pool,
// and returns when all are done. Workers that cannot be had leave the work
// to the others: work() must share its work out among whoever runs it.
void run_on_threads(std::int32_t threads, const std::function<void()>& work);
// Runs work(k0, k1) over [0, count) in pieces of `piece`, on `threads`
// threads taking the pieces in turn.
void run_in_pieces(std::int64_t count, std::int64_t piece, std::int32_t threads,
                   const std::function<void(std::int64_t, std::int64_t)>& work);
// The threads for streaming through `bytes` of memory: those granted from
// tuning::threaded_pass_bytes on, else one.
std::int32_t threads_for_bytes(double bytes);
// work(c0, c1) over the columns [0, cols) of a dense block of `bytes`, by
// blocks of columns on threads_for_bytes(bytes) threads.
void run_on_column_blocks(std::int64_t cols, double bytes,
                          const std::function<void(std::int64_t, std::int64_t)>& work);
// Runs task on a worker of the pool while the caller goes on; false when no
// thread can be had (then nothing runs). The task must own what it uses.
bool run_apart(std::function<void()> task);

}  // namespace mv
