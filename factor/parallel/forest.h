// The forest of the supernodes (or of blocks of them) in the elimination
// tree, and the one scheduler that walks it on several threads: children
// before their parent for the factorisation, parents before their children
// for the inverse. Independent subtrees run side by side; a subtree small
// enough goes whole to one thread.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace mv {

// Supernodes 0 .. count-1 as a forest of the elimination tree (a child's
// number is below its parent's), for dividing it among `threads` threads: a
// subtree of at most `grain` multiply-adds (a share of a thread's work, see
// tuning::subtree_pieces_per_thread) goes whole to one thread. parent_of(K)
// is the supernode of K's first row below its diagonal block (-1 for none;
// count and above count as none), and own_cost(K) its supernode_cost.
struct supernode_forest {
  std::vector<std::int32_t> parent, child_start, children;
  std::vector<double> cost;  // of each subtree
  double grain = 0;

  supernode_forest(std::int32_t count, std::int32_t threads,
                   const std::function<std::int32_t(std::int32_t)>& parent_of,
                   const std::function<double(std::int32_t)>& own_cost);
  std::int32_t count() const { return static_cast<std::int32_t>(parent.size()); }
  bool whole(std::int32_t K) const { return cost[K] <= grain; }
  const std::int32_t* children_begin(std::int32_t K) const { return children.data() + child_start[K]; }
  const std::int32_t* children_end(std::int32_t K) const { return children.data() + child_start[K + 1]; }
  // The subtree of K depth first, each supernode before its children (the
  // subtree of every supernode is a run of the order).
  void subtree(std::int32_t K, std::vector<std::int32_t>& order) const;
};

// The order of a walk: every supernode after its children (factorisation),
// or after its parent (inverse).
enum class forest_order { children_first, parents_first };

class forest_walk;

// One thread's part of a walk.
class forest_tasks {
 public:
  explicit forest_tasks(forest_walk& walk) : walk_(walk) {}
  // Calls step(K) for the supernodes this thread takes, each once its
  // children (or its parent) are done, until the walk is done.
  void each(const std::function<void(std::int32_t)>& step);

 private:
  forest_walk& walk_;
  std::vector<std::int32_t> order_;
};

// Walks the forest: body runs once on each of `threads` threads (the caller
// among them) with its own work arrays and takes its steps from tasks.each.
// On one thread the walk is depth first: from the last root down, each
// root's subtree whole. With several, the BLAS runs on one thread per step:
// the threads are the steps'.
void walk_forest(const supernode_forest& forest, forest_order order, std::int32_t threads,
                 const std::function<void(forest_tasks&)>& body);

}  // namespace mv
