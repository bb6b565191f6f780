// The supernode forest and its walk on the threads.
#include "factor/parallel/forest.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <iterator>
#include <mutex>

#include "factor/parallel/threads.h"
#include "factor/tuning.h"

namespace mv {

using i32 = std::int32_t;
using i64 = std::int64_t;

supernode_forest::supernode_forest(i32 count, i32 threads,
                                   const std::function<i32(i32)>& parent_of,
                                   const std::function<double(i32)>& own_cost)
    : parent(count), child_start(static_cast<std::size_t>(count) + 1, 0), cost(count, 0.0) {
  double total = 0;
  for (i32 K = 0; K < count; ++K) {
    const i32 p = parent_of(K);
    parent[K] = p < count ? p : -1;
    cost[K] += own_cost(K);
    if (parent[K] >= 0) {
      cost[parent[K]] += cost[K];
      ++child_start[parent[K] + 1];
    } else {
      total += cost[K];
    }
  }
  for (i32 K = 0; K < count; ++K) child_start[K + 1] += child_start[K];
  children.resize(static_cast<std::size_t>(child_start[count]));
  std::vector<i32> fill(child_start.begin(), child_start.end() - 1);
  for (i32 K = 0; K < count; ++K)
    if (parent[K] >= 0) children[fill[parent[K]]++] = K;
  grain = total / (tuning::subtree_pieces_per_thread * std::max(threads, 1));
}

void supernode_forest::subtree(i32 K, std::vector<i32>& order) const {
  order.clear();
  std::vector<i32> stack{K};
  while (!stack.empty()) {
    const i32 J = stack.back();
    stack.pop_back();
    order.push_back(J);
    stack.insert(stack.end(), std::make_reverse_iterator(children_end(J)),
                 std::make_reverse_iterator(children_begin(J)));
  }
}

// What the threads of one walk share: the tasks ready to run and the
// supernodes left. A task is a supernode alone or a whole subtree: with
// children first, the roots of the whole subtrees (a whole supernode whose
// parent is not whole or absent) and the supernodes that are not whole,
// each ready once its child tasks are done; with parents first, the roots,
// then the children of each supernode that is not whole once it is done.
// On one thread every root's subtree is one task.
class forest_walk {
 public:
  forest_walk(const supernode_forest& forest, forest_order order, bool one_thread)
      : forest_(forest), order_(order), one_thread_(one_thread) {
    const i32 count = forest.count();
    const std::vector<i32>& parent = forest.parent;
    if (one_thread) {
      // The last root's subtree first.
      for (i32 K = 0; K < count; ++K)
        if (parent[K] < 0) ready_.push_back(K);
      left_ = static_cast<i64>(ready_.size());
    } else if (order == forest_order::children_first) {
      pending_.assign(static_cast<std::size_t>(count), 0);
      for (i32 K = 0; K < count; ++K)
        if (task(K)) {
          ++left_;
          if (parent[K] >= 0) ++pending_[parent[K]];
        }
      for (i32 K = count - 1; K >= 0; --K)
        if (task(K) && pending_[K] == 0) ready_.push_back(K);
    } else {
      left_ = count;
      for (i32 K = count - 1; K >= 0; --K)
        if (parent[K] < 0) ready_.push_back(K);
    }
  }

  // The next task's supernodes in the order they run; false when the walk
  // is done.
  bool next(std::vector<i32>& steps) {
    i32 K;
    {
      std::unique_lock<std::mutex> lock(m_);
      cv_.wait(lock, [&] { return !ready_.empty() || left_ == 0; });
      if (ready_.empty()) return false;
      K = ready_.back();
      ready_.pop_back();
    }
    if (!one_thread_ && !forest_.whole(K)) {
      steps.assign(1, K);
      return true;
    }
    forest_.subtree(K, steps);
    if (order_ == forest_order::children_first) std::reverse(steps.begin(), steps.end());
    return true;
  }

  // The task of `steps` is done: the tasks waiting for it become ready.
  void done(const std::vector<i32>& steps) {
    std::lock_guard<std::mutex> lock(m_);
    if (one_thread_) {
      --left_;
    } else if (order_ == forest_order::children_first) {
      const i32 p = forest_.parent[steps.back()];  // of the task's root
      --left_;
      if (p >= 0 && --pending_[p] == 0) ready_.push_back(p);
    } else {
      const i32 K = steps.front();
      left_ -= static_cast<i64>(steps.size());
      if (!forest_.whole(K))
        ready_.insert(ready_.end(), forest_.children_begin(K), forest_.children_end(K));
    }
    cv_.notify_all();
  }

 private:
  bool task(i32 K) const {
    const i32 p = forest_.parent[K];
    return !forest_.whole(K) || p < 0 || !forest_.whole(p);
  }

  const supernode_forest& forest_;
  forest_order order_;
  bool one_thread_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<i32> ready_, pending_;
  // Tasks not done; with parents first on several threads, supernodes.
  i64 left_ = 0;
};

void forest_tasks::each(const std::function<void(i32)>& step) {
  while (walk_.next(order_)) {
    for (const i32 K : order_) step(K);
    walk_.done(order_);
  }
}

void walk_forest(const supernode_forest& forest, forest_order order, i32 threads,
                 const std::function<void(forest_tasks&)>& body) {
  forest_walk walk(forest, order, threads <= 1);
  if (threads <= 1) {
    forest_tasks tasks(walk);
    body(tasks);
    return;
  }
  blas_threads_for(0);
  blas_threads_hold(true);
  run_on_threads(threads, [&] {
    forest_tasks tasks(walk);
    body(tasks);
  });
  blas_threads_hold(false);
}

}  // namespace mv
