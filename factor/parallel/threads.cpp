// The granted threads, the BLAS's share of them, and the pool of workers.
#include "factor/parallel/threads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "factor/tuning.h"

#ifdef MV_OPENBLAS
extern "C" {
void openblas_set_num_threads(int);
int openblas_get_num_threads();
char* openblas_get_config();
}
#endif

namespace mv {

namespace {
// Threads the environment grants the BLAS, and the count it runs with now.
int blas_threads_granted_ = 1;
int blas_threads_now = 1;
// While held, the count stays as it is: calls from several threads at once.
std::atomic<bool> blas_threads_held{false};
}  // namespace

void blas_threads_default() {
#ifdef MV_OPENBLAS
  // One thread keeps results and the load on a shared machine independent of
  // its cores (and many test processes at once from oversubscribing it).
  // Granted threads serve the large dense products only: on the many small
  // ones of a sparse factor, waking threads costs more than they give.
  static const bool set = [] {
    if (std::getenv("OPENBLAS_NUM_THREADS") || std::getenv("OMP_NUM_THREADS"))
      blas_threads_granted_ = std::max(openblas_get_num_threads(), 1);
    openblas_set_num_threads(1);
    return true;
  }();
  (void)set;
#endif
}

std::int32_t blas_threads_granted() {
  blas_threads_default();
  return blas_threads_granted_;
}

void blas_threads_hold(bool hold) { blas_threads_held = hold; }

void blas_threads_for(double flops) {
#ifdef MV_OPENBLAS
  blas_threads_default();
  if (blas_threads_held) return;
  const int want = flops >= tuning::large_dense_flops ? blas_threads_granted_ : 1;
  if (want != blas_threads_now) {
    openblas_set_num_threads(want);
    blas_threads_now = want;
  }
#else
  (void)flops;
#endif
}

std::string blas_description() {
  blas_threads_default();
#ifdef MV_OPENBLAS
  return std::string("OpenBLAS (") + openblas_get_config() + "), " +
         std::to_string(blas_threads_granted_) + " thread(s) for large dense blocks";
#else
  return "reference BLAS and LAPACK, one thread";
#endif
}

namespace {

// Worker threads that wait for tasks, started as the tasks need them and
// kept for the run. The pool is never destroyed and its workers are
// detached: the end of the process (a stop included) never waits for one.
class thread_pool {
 public:
  static thread_pool& instance() {
    static thread_pool* pool = new thread_pool;
    return *pool;
  }

  // Queues the tasks that an idle worker can take at once, starting workers
  // as needed; those no thread can be had for are dropped. Returns how many
  // were queued (the first ones).
  std::size_t post(std::vector<std::function<void()>> tasks) {
    std::unique_lock<std::mutex> lock(m_);
    std::size_t queued = 0;
    for (auto& t : tasks) {
      // Every queued task has an idle worker of its own.
      if (idle_ == queue_.size()) {
        try {
          std::thread(&thread_pool::serve, this).detach();
        } catch (const std::system_error&) {
          break;
        }
        ++idle_;
      }
      queue_.push_back(std::move(t));
      ++queued;
    }
    lock.unlock();
    cv_.notify_all();
    return queued;
  }

 private:
  void serve() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return !queue_.empty(); });
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      --idle_;
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
      ++idle_;
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;  // workers without a task, those just started included
};

// The helpers of one run_on_threads call. A helper that starts after the
// caller has finished finds the gang closed and leaves at once. A helper's
// failure (a refused allocation) is kept for the caller to throw: thrown on
// the worker it would end the process without a line.
struct gang {
  std::mutex m;
  std::condition_variable cv;
  const std::function<void()>* work = nullptr;
  int running = 0;
  bool closed = false;
  std::exception_ptr failed;

  void help() {
    {
      std::lock_guard<std::mutex> lock(m);
      if (closed) return;
      ++running;
    }
    std::exception_ptr f;
    try {
      (*work)();
    } catch (...) {
      f = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(m);
    if (f && !failed) failed = f;
    if (--running == 0) cv.notify_all();
  }
  // No helper starts from now on; returns when those started are done, with
  // the first failure of a helper.
  std::exception_ptr close() {
    std::unique_lock<std::mutex> lock(m);
    closed = true;
    cv.wait(lock, [&] { return running == 0; });
    return failed;
  }
};

}  // namespace

void run_on_threads(std::int32_t threads, const std::function<void()>& work) {
  if (threads <= 1) {
    work();
    return;
  }
  auto g = std::make_shared<gang>();
  g->work = &work;
  std::vector<std::function<void()>> helpers;
  for (std::int32_t t = 1; t < threads; ++t) helpers.emplace_back([g] { g->help(); });
  thread_pool::instance().post(std::move(helpers));
  std::exception_ptr failed;
  try {
    work();
  } catch (...) {
    failed = std::current_exception();
  }
  const std::exception_ptr helper_failed = g->close();
  if (failed) std::rethrow_exception(failed);
  if (helper_failed) std::rethrow_exception(helper_failed);
}

bool run_apart(std::function<void()> task) {
  std::vector<std::function<void()>> one;
  one.push_back(std::move(task));
  return thread_pool::instance().post(std::move(one)) == 1;
}

void run_in_pieces(std::int64_t count, std::int64_t piece, std::int32_t threads,
                   const std::function<void(std::int64_t, std::int64_t)>& work) {
  piece = std::max<std::int64_t>(piece, 1);
  if (threads <= 1 || count <= piece) {
    for (std::int64_t k = 0; k < count; k += piece) work(k, std::min(count, k + piece));
    return;
  }
  std::atomic<std::int64_t> next{0};
  run_on_threads(threads, [&] {
    for (std::int64_t k = next.fetch_add(piece); k < count; k = next.fetch_add(piece))
      work(k, std::min(count, k + piece));
  });
}

std::int32_t threads_for_bytes(double bytes) {
  return bytes >= tuning::threaded_pass_bytes ? blas_threads_granted() : 1;
}

void run_on_column_blocks(std::int64_t cols, double bytes,
                          const std::function<void(std::int64_t, std::int64_t)>& work) {
  run_in_pieces(cols, tuning::column_block, threads_for_bytes(bytes), work);
}

}  // namespace mv
