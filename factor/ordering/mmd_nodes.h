// The node and element storage of the minimum degree ordering: what the
// elimination keeps of each node (node_state, count_state) and the node lists
// of the elements (element_store). All arrays are 1-based (element 0 unused).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "factor/tuning.h"
#include "runtime/allocation.h"

namespace mv::mmd {

using i32 = std::int32_t;
using i64 = std::int64_t;

// n elements on huge pages when large: the elimination reaches its arrays
// at scattered places, a page each without them.
template <class T>
std::vector<T> sized_huge(std::size_t n) {
  std::vector<T> v;
  reserve_on_huge_pages(v, n);
  v.resize(n);
  return v;
}

// How many nodes ahead a walk over scattered nodes fetches their state.
constexpr std::size_t ahead = tuning::mmd_prefetch_nodes;

// What the elimination keeps of one node, in one cache line: its steps read
// several of these fields at every node they reach, and those nodes lie
// anywhere in memory. (The exact degree counts, which pass over many nodes
// and read only their weight, keep their own compact array: counts_.)
struct alignas(64) node_state {
  i64 first = 0, stop = 0;  // the node's list: adjncy[first .. stop - 1], or up to a 0
  i64 stamp = 0;            // order of entry into the degree structure
  i32 qsize = 1;            // supernode size; 0 once merged
  i32 marker = 0;           // tags of the degree update
  i32 dforw = 0, dbakw = 0; // state (see multiple_minimum_degree)
  i32 llist = 0;            // link in a list of elements or of nodes to update
  i32 floor = 0;            // a lower bound of the external degree
  i32 next = 0, prev = 0;   // neighbours in a degree list
  i32 key = 0;              // the degree list's key, negative when pending
};
static_assert(sizeof(node_state) == 64);

// The exact degree counts' marks: two bytes per node, so that the marks of
// a large graph stay in a processor's nearer caches.
using seen_mark = std::uint16_t;

// What the exact degree counts read of a node: its weight (its qsize, 0 once
// merged) and mark, side by side so that a node costs one memory access.
struct count_state {
  i32 weight = 1;
  seen_mark seen = 0;
};
static_assert(sizeof(count_state) == 8);

// Calls f(nabor) for the nodes of an uneliminated node's list, which ends at
// a 0 or at its storage's end.
template <class F>
void for_each_neighbour(const node_state& s, const i32* adjncy, const node_state* nd, F f) {
  for (i64 i = s.first; i < s.stop; ++i) {
    const i32 nabor = adjncy[i];
    if (nabor == 0) return;
    if (i + static_cast<i64>(ahead) < s.stop) __builtin_prefetch(nd + adjncy[i + ahead]);
    f(nabor);
  }
}

// The node lists of the elements (eliminated supernodes), each stored in one
// piece so that the degree counts read them in order. An element absorbed by
// a later one is never read again; its piece is reclaimed when the store
// fills up.
class element_store {
 public:
  element_store(i32 n, i64 capacity)
      : start_(static_cast<std::size_t>(n) + 1, -1), size_(static_cast<std::size_t>(n) + 1, 0) {
    reserve_on_huge_pages(pool_, static_cast<std::size_t>(std::max<i64>(capacity, 16)));
  }
  // Calls f(node) for the nodes of element e, fetching fetch[node] of the
  // nodes some places ahead.
  template <class T, class F>
  void for_each(i32 e, const T* fetch, F f) const {
    const i32* p = pool_.data() + start_[e];
    const i32* end = p + size_[e];
    for (; p != end; ++p) {
      if (end - p > static_cast<std::ptrdiff_t>(ahead)) __builtin_prefetch(fetch + p[ahead]);
      f(*p);
    }
  }
  // The same without fetching ahead.
  template <class F>
  void for_each(i32 e, F f) const {
    const i32* p = pool_.data() + start_[e];
    for (const i32* end = p + size_[e]; p != end; ++p) f(*p);
  }
  i32 size(i32 e) const { return size_[e]; }
  void absorb(i32 e) { start_[e] = -1; }
  // Element e takes the nodes `nodes` in this order.
  void store(i32 e, const std::vector<i32>& nodes) {
    if (pool_.size() + nodes.size() > pool_.capacity()) reclaim(nodes.size());
    start_[e] = static_cast<i64>(pool_.size());
    size_[e] = static_cast<i32>(nodes.size());
    pool_.insert(pool_.end(), nodes.begin(), nodes.end());
  }

 private:
  // Moves the live pieces to a new store with room for `more` entries and
  // as many again as live ones.
  void reclaim(std::size_t more) {
    std::size_t live = 0;
    for (std::size_t e = 1; e < start_.size(); ++e)
      if (start_[e] >= 0) live += static_cast<std::size_t>(size_[e]);
    std::vector<i32> fresh;
    reserve_on_huge_pages(fresh, std::max(pool_.capacity(), 2 * (live + more)));
    for (std::size_t e = 1; e < start_.size(); ++e) {
      if (start_[e] < 0) continue;
      const auto from = pool_.begin() + start_[e];
      start_[e] = static_cast<i64>(fresh.size());
      fresh.insert(fresh.end(), from, from + size_[e]);
    }
    pool_.swap(fresh);
  }

  std::vector<i64> start_;  // -1: not an element, or absorbed
  std::vector<i32> size_;
  std::vector<i32> pool_;
};

}  // namespace mv::mmd
