// Modes 10 and 70: the fill-reducing ordering (Liu's multiple minimum
// degree on the graph of the off-diagonal pattern) and the ordering file.
//
// All arrays of the ordering are 1-based (element 0 unused). During the
// elimination each node's state is kept in a node_state (see
// multiple_minimum_degree). The adjacency lists of uneliminated nodes shrink
// in place and end early at a 0; the node lists of elements are kept apart.
#include <algorithm>
#include <istream>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

#include "factor/kelmu_steps.h"
#include "runtime/allocation.h"
#include "runtime/format.h"

namespace mv {

namespace {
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

// Bit x of the words w.
inline bool has_bit(const std::uint64_t* w, i64 x) { return (w[x >> 6] >> (x & 63)) & 1; }
inline void set_bit(std::uint64_t* w, i64 x) { w[x >> 6] |= std::uint64_t{1} << (x & 63); }
inline void clear_bit(std::uint64_t* w, i64 x) { w[x >> 6] &= ~(std::uint64_t{1} << (x & 63)); }

// How many nodes ahead a walk over scattered nodes fetches their state.
constexpr std::size_t ahead = 8;

// The exact degree counts go through bit sets once this many nodes are left
// (see node_sets).
constexpr i64 sets_from = 65536;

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

// A set of nodes as one bit each, small enough to stay in cache while the
// lists of an elimination or a degree count are checked against it.
class node_bits {
 public:
  explicit node_bits(i32 n) : w_(static_cast<std::size_t>(n) / 64 + 1, 0) {}
  bool has(i32 x) const { return has_bit(w_.data(), x); }
  void add(i32 x) { set_bit(w_.data(), x); }
  void drop(i32 x) { clear_bit(w_.data(), x); }
  // Adds x; false when it was there.
  bool insert(i32 x) {
    std::uint64_t& w = w_[x >> 6];
    const std::uint64_t m = std::uint64_t{1} << (x & 63);
    if (w & m) return false;
    w |= m;
    return true;
  }

 private:
  std::vector<std::uint64_t> w_;
};

// Bit sets for the exact degree counts of the last nodes, where the elements
// are large and overlap: the uneliminated nodes get a compact numbering,
// large elements a bit set over it, and a node's degree is the weight of the
// union of its elements' sets and its uneliminated neighbours. The union of
// a few sets of some thousand words costs less than a pass over their nodes,
// which lie anywhere in memory and are counted several times over.
class node_sets {
 public:
  explicit node_sets(i32 n) : index_(static_cast<std::size_t>(n) + 1, -1) {}
  bool active() const { return words_ > 0; }
  // Numbers the nodes `live` 0, 1, ... in this order, with their weights;
  // every element's set is dropped.
  void renumber(std::vector<i32> live, const count_state* counts) {
    for (const i32 x : live_) index_[x] = -1;
    live_ = std::move(live);
    words_ = live_.size() / 64 + 1;
    weight_.resize(live_.size());
    planes_.assign(words_ * planes, 0);
    bits_ = 0;
    for (std::size_t i = 0; i < live_.size(); ++i) {
      index_[live_[i]] = static_cast<i32>(i);
      put_weight(i, counts[live_[i]].weight);
    }
    union_.assign(words_, 0);
    if (slot_of_.empty()) slot_of_.assign(index_.size(), -1);
    for (const i32 e : owners_)
      if (e > 0) slot_of_[e] = -1;
    owners_.clear();
    free_.clear();
    pool_.clear();
    max_slots_ = std::max<std::size_t>(4, budget_words / words_);
    // Room for the sets at once: a pool that grew by steps would leave its
    // earlier pieces with the allocator, in memory, after the ordering.
    pool_.reserve(max_slots_ * words_);
  }
  const std::vector<i32>& live() const { return live_; }
  // The element sizes from which a set pays.
  i32 large_from() const { return static_cast<i32>(std::max<std::size_t>(16, words_ / 8)); }
  void set_weight(i32 node, i32 w) {
    if (active() && index_[node] >= 0) put_weight(static_cast<std::size_t>(index_[node]), w);
  }
  // Adds node to the union.
  void add(i32 node) {
    if (index_[node] >= 0) set_bit(union_.data(), index_[node]);
  }
  // Adds element e's nodes to the union, through its set when it is large
  // and there is room for one.
  void add_element(i32 e, const element_store& elements) {
    const std::uint64_t* set = elements.size(e) >= large_from() ? set_of(e, elements) : nullptr;
    if (!set) {
      elements.for_each(e, [&](i32 x) { add(x); });
      return;
    }
    std::uint64_t* u = union_.data();
    for (std::size_t w = 0; w < words_; ++w) u[w] |= set[w];
  }
  void remove(i32 node) {
    if (index_[node] >= 0) clear_bit(union_.data(), index_[node]);
  }
  // The weight of the union, which is emptied: word by word, from the
  // weights of its nodes or, when it has more nodes than the weights have
  // bits, from the bit planes of the weights.
  i64 take_weight() {
    i64 deg = 0;
    const i32* wt = weight_.data();
    const int bits = bits_;
    for (std::size_t w = 0; w < words_; ++w) {
      std::uint64_t u = union_[w];
      if (u == 0) continue;
      union_[w] = 0;
      if (__builtin_popcountll(u) > bits) {
        const std::uint64_t* plane = planes_.data() + w * planes;
        for (int b = 0; b < bits; ++b)
          deg += static_cast<i64>(__builtin_popcountll(u & plane[b])) << b;
        continue;
      }
      const i32* base = wt + (w << 6);
      do {
        deg += base[__builtin_ctzll(u)];
        u &= u - 1;
      } while (u);
    }
    return deg;
  }
  // Element e is absorbed: its set goes.
  void drop(i32 e) {
    if (!active() || slot_of_[e] < 0) return;
    const i32 slot = slot_of_[e];
    slot_of_[e] = -1;
    owners_[static_cast<std::size_t>(slot)] = 0;
    free_.push_back(slot);
  }

 private:
  // A budget for the sets: 64 MB.
  static constexpr std::size_t budget_words = std::size_t{1} << 23;
  // Bit planes of the weights, side by side for each word of nodes: plane b
  // holds bit b of each node's weight.
  static constexpr std::size_t planes = 32;
  void put_weight(std::size_t i, i32 w) {
    weight_[i] = w;
    const int width = 32 - __builtin_clz(static_cast<std::uint32_t>(w) | 1u);
    bits_ = std::max(bits_, width);
    std::uint64_t* plane = planes_.data() + (i >> 6) * planes;
    for (int b = 0; b < bits_; ++b) {
      if ((w >> b) & 1) set_bit(plane + b, i & 63);
      else clear_bit(plane + b, i & 63);
    }
  }
  const std::uint64_t* set_of(i32 e, const element_store& elements) {
    if (slot_of_[e] >= 0) return pool_.data() + static_cast<std::size_t>(slot_of_[e]) * words_;
    i32 slot;
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
    } else if (owners_.size() < max_slots_) {
      slot = static_cast<i32>(owners_.size());
      owners_.push_back(0);
      pool_.resize(pool_.size() + words_);
    } else {
      return nullptr;
    }
    owners_[static_cast<std::size_t>(slot)] = e;
    slot_of_[e] = slot;
    std::uint64_t* set = pool_.data() + static_cast<std::size_t>(slot) * words_;
    std::fill(set, set + words_, 0);
    elements.for_each(e, [&](i32 x) {
      if (index_[x] >= 0) set_bit(set, index_[x]);
    });
    return set;
  }

  std::vector<i32> index_;   // compact number of a node, -1 when none
  std::vector<i32> live_;    // the numbered nodes
  std::vector<i32> weight_;  // by compact number
  std::size_t words_ = 0;    // 0: not active
  std::vector<std::uint64_t> planes_;
  int bits_ = 0;  // planes in use: the bits of the largest weight
  std::vector<std::uint64_t> union_;
  std::vector<std::uint64_t> pool_;  // the sets, words_ each
  std::vector<i32> slot_of_;         // an element's set in pool_, -1 when none
  std::vector<i32> owners_;          // the element of a slot, 0 when free
  std::vector<i32> free_;
  std::size_t max_slots_ = 0;
};

// Final numbering: merged nodes follow their representatives.
void mmd_number(i32 n, i32* perm, i32* invp, const i32* qsize) {
  for (i32 node = 1; node <= n; ++node) perm[node] = qsize[node] <= 0 ? invp[node] : -invp[node];
  for (i32 node = 1; node <= n; ++node) {
    if (perm[node] > 0) continue;
    i32 father = node;
    while (perm[father] <= 0) father = -perm[father];
    const i32 root = father;
    const i32 num = perm[root] + 1;
    invp[node] = -num;
    perm[root] = num;
    // Shorten the merge tree.
    father = node;
    for (i32 nextf = -perm[father]; nextf > 0; nextf = -perm[father]) {
      perm[father] = -root;
      father = nextf;
    }
  }
  for (i32 node = 1; node <= n; ++node) {
    const i32 num = -invp[node];
    invp[node] = num;
    perm[num] = node;
  }
}

// The nodes that wait for elimination, by degree key (external degree + 1).
// Among equal keys the published routine takes the node that entered its
// degree list last (lists with insertion at the head); here every entry gets
// a stamp and a key's nodes are taken by decreasing stamp. A node is filed
// either under its exact key or, pending, under a lower bound of it. The
// links, key and stamp of a node live in its node_state.
class degree_buckets {
 public:
  degree_buckets(node_state* nd, i32 nkeys) : nd_(nd) {
    for (auto& h : head_) h.assign(static_cast<std::size_t>(nkeys) + 2, 0);
    low_[0] = low_[1] = nkeys + 1;
  }
  i32 keys() const { return static_cast<i32>(head_[0].size()) - 2; }
  void insert(i32 node, i32 key, bool pending, i64 stamp) {
    auto& head = head_[pending];
    const i32 first = head[key];
    node_state& s = nd_[node];
    s.next = first;
    s.prev = 0;
    if (first > 0) nd_[first].prev = node;
    head[key] = node;
    s.key = pending ? -key : key;
    s.stamp = stamp;
    low_[pending] = std::min(low_[pending], key);
  }
  void remove(i32 node) {
    const node_state& s = nd_[node];
    const i32 nx = s.next, pv = s.prev;
    if (nx > 0) nd_[nx].prev = pv;
    if (pv > 0) nd_[pv].next = nx;
    else head_[s.key < 0][s.key < 0 ? -s.key : s.key] = nx;
  }
  // The smallest key with nodes (exact or pending); keys() + 1 when none.
  i32 lowest(bool pending) {
    const auto& head = head_[pending];
    i32& low = low_[pending];
    while (low <= keys() && head[low] == 0) ++low;
    return low;
  }
  i32 first(i32 key, bool pending) const { return head_[pending][key]; }
  i32 next(i32 node) const { return nd_[node].next; }
  i64 stamp(i32 node) const { return nd_[node].stamp; }

 private:
  node_state* nd_;
  std::vector<i32> head_[2];  // per key: exact, pending
  i32 low_[2];                // no key below holds a node
};

// Liu's multiple minimum degree with the published routine's choices: the
// same node of minimum degree at every step, the same supernodes, the same
// final numbering, the same subscript bound.
//
// Where it differs is when degrees are computed. The external degree of a
// node stays as it is until an elimination reaches the node again (only an
// element next to it can change, and an element changes only when it is
// absorbed, which reaches all its nodes; merges move weight between nodes
// that lie in the same elements). So the degree update after a round files
// each node reached under a cheap lower bound of its key and computes the
// exact key only once the bound is within reach of the minimum; a node that
// is reached again first is never counted. Nodes next to the updated element
// and one other element only (the routine's "two neighbours" nodes) are
// counted at once, since that pass also finds the merges.
//
// It differs also in storage: an element's node list is kept in one piece of
// its own (the routine chains it through the storage of the nodes it
// absorbed), in the same order, and an elimination tells the nodes it passes
// over from a bit set instead of the tags of the marker vector. The
// routine's vectors indexed by node are fields of one node_state per node,
// so that a node reached costs one cache line; the walks over scattered
// nodes fetch that line some nodes ahead.
//
// The state fields keep the routine's meaning where the steps read them:
// dforw < 0 marks an eliminated node (-its number) or a merged one (-its
// representative); dbakw is 0 for a node awaiting its update, -maxint for a
// merged or outmatched node and `listed` for a node in the degree structure.
// At the end dforw goes to inv_perm, and the numbering fills perm from it.
// Mode 10 passes delta 0; a negative delta counts as 0.
class multiple_minimum_degree {
 public:
  multiple_minimum_degree(i32 n, const i64* xadj, i32* adjncy, i32* invp, i32* perm, i32 delta,
                          i32 maxint, i32 nkeys)
      : n_(n), xadj_(xadj), adjncy_(adjncy), invp_(invp), perm_(perm),
        delta_(std::max(delta, 0)), maxint_(maxint),
        nd_(sized_huge<node_state>(static_cast<std::size_t>(n) + 1)),
        counts_(sized_huge<count_state>(static_cast<std::size_t>(n) + 1)), sets_(n),
        buckets_(nd_.data(), nkeys), elements_(n, xadj[n + 1] - 1 + n), passed_(n) {
    for (i32 node = 1; node <= n; ++node) {
      nd_[node].first = xadj[node];
      nd_[node].stop = xadj[node + 1];
    }
  }

  i64 run();

 private:
  static constexpr i32 listed = 1, eliminated = 2;
  void file_exact(i32 node, i32 key) {
    buckets_.insert(node, key, false, ++stamps_);
    nd_[node].dforw = 0;
    nd_[node].dbakw = listed;
  }
  // Node joins the supernode of rep.
  void merge(i32 node, i32 rep) {
    node_state& s = nd_[node];
    nd_[rep].qsize += s.qsize;
    s.qsize = 0;
    counts_[rep].weight = nd_[rep].qsize;
    counts_[node].weight = 0;
    sets_.set_weight(rep, nd_[rep].qsize);
    sets_.set_weight(node, 0);
    s.marker = maxint_;
    passed_.add(node);
    s.dforw = -rep;
    s.dbakw = -maxint_;
  }
  void reset_markers() {
    tag_ = 1;
    for (i32 i = 1; i <= n_; ++i)
      if (nd_[i].marker < maxint_) nd_[i].marker = 0;
  }
  void next_tag() {
    if (++tag_ >= maxint_) reset_markers();
  }
  seen_mark next_seen() {
    if (seen_tag_ == std::numeric_limits<seen_mark>::max()) {
      for (auto& c : counts_) c.seen = 0;
      seen_tag_ = 0;
    }
    return ++seen_tag_;
  }
  i32 minimum_key();
  void eliminate(i32 mdnode);
  void update(i32 ehead, i32 mdeg, i64 remaining);
  i32 exact_key(i32 node);
  void renumber_sets();
  std::pair<i32, i32> key_bounds(i32 node, i64 deg0, i64 remaining);

  i32 n_;
  const i64* xadj_;
  i32* adjncy_;
  i32 *invp_, *perm_;
  i32 delta_, maxint_;
  std::vector<node_state> nd_;
  // Each node's weight and mark, read by the exact degree counts apart from
  // the node states: they pass over many nodes and read nothing else.
  std::vector<count_state> counts_;
  node_sets sets_;
  degree_buckets buckets_;
  std::vector<i32> round_;  // the nodes of one key in the order of elimination
  element_store elements_;
  std::vector<i32> reach_;  // the reach set of the node being eliminated
  // The nodes that an elimination passes over: merged nodes for good, and
  // during one elimination its node, reach set and absorbed elements.
  node_bits passed_;
  i32 tag_ = 1;
  seen_mark seen_tag_ = 0;
  i64 stamps_ = 0;
};

i64 multiple_minimum_degree::run() {
  node_state* nd = nd_.data();
  i64 nsub = 0;
  // Initial keys: number of neighbours + 1; stamps in node order, as pushed
  // 1..n at the heads. Isolated nodes are numbered first, the last first.
  for (i32 node = 1; node <= n_; ++node) {
    const i32 key = static_cast<i32>(xadj_[node + 1] - xadj_[node] + 1);
    ++stamps_;
    if (key == 1) continue;
    const seen_mark mark = next_seen();
    counts_[node].seen = mark;
    for (i64 i = xadj_[node]; i < xadj_[node + 1]; ++i)
      if (counts_[adjncy_[i]].seen != mark) {
        counts_[adjncy_[i]].seen = mark;
        ++nd[node].floor;
      }
    buckets_.insert(node, key, false, stamps_);
    nd[node].dforw = 0;
    nd[node].dbakw = listed;
  }
  i32 num = 1;
  for (i32 node = n_; node >= 1; --node) {
    if (xadj_[node + 1] != xadj_[node]) continue;
    nd[node].marker = maxint_;
    passed_.add(node);
    nd[node].dforw = -num;
    ++num;
  }
  while (num <= n_) {
    const i64 remaining = n_ - num + 1;
    if (remaining <= sets_from &&
        (!sets_.active() || remaining * 2 <= static_cast<i64>(sets_.live().size())))
      renumber_sets();
    const i32 mdeg = minimum_key();
    if (mdeg > buckets_.keys()) break;  // nothing left to take (not reached on a sound graph)
    // Eliminate every node of a key from mdeg to mdeg + delta, in the order
    // of the lists, that no earlier elimination of this round has reached.
    i32 ehead = 0;
    bool finished = false;
    const i32 last = std::min(mdeg + delta_, buckets_.keys());
    for (i32 key = mdeg; key <= last && !finished; ++key) {
      round_.clear();
      for (i32 node = buckets_.first(key, false); node > 0; node = buckets_.next(node))
        round_.push_back(node);
      std::sort(round_.begin(), round_.end(),
                [nd](i32 a, i32 b) { return nd[a].stamp > nd[b].stamp; });
      for (const i32 mdnode : round_) {
        node_state& m = nd[mdnode];
        if (m.dbakw != listed) continue;  // reached in this round
        buckets_.remove(mdnode);
        m.dbakw = eliminated;
        m.dforw = -num;
        nsub += key + m.qsize - 2;
        if (num + m.qsize > n_) {
          finished = true;
          break;
        }
        next_tag();
        eliminate(mdnode);
        num += m.qsize;
        m.llist = ehead;
        ehead = mdnode;
      }
    }
    if (finished || num > n_) break;
    update(ehead, mdeg + delta_ + 1, n_ - num + 1);
  }
  std::vector<i32> qsize(static_cast<std::size_t>(n_) + 1);
  for (i32 node = 1; node <= n_; ++node) {
    invp_[node] = nd[node].dforw;
    qsize[node] = nd[node].qsize;
  }
  mmd_number(n_, perm_, invp_, qsize.data());
  return nsub;
}

// The smallest exact key, after the exact keys of every pending node whose
// bound does not exceed it (or it + delta) have been computed.
i32 multiple_minimum_degree::minimum_key() {
  for (;;) {
    const i32 exact = buckets_.lowest(false);
    const i32 bound = buckets_.lowest(true);
    if (bound > buckets_.keys() || bound > exact + delta_) return exact;
    for (i32 node = buckets_.first(bound, true); node > 0; node = buckets_.first(bound, true)) {
      buckets_.remove(node);
      buckets_.insert(node, exact_key(node), false, buckets_.stamp(node));
    }
  }
}

// Eliminates mdnode: its reach set through eliminated neighbours becomes the
// new element's list; reached nodes leave the degree structure and are
// flagged for a degree update, or merged into mdnode when no other neighbour
// is left.
void multiple_minimum_degree::eliminate(i32 mdnode) {
  node_state* nd = nd_.data();
  i32* adjncy = adjncy_;
  node_bits& passed = passed_;
  passed.add(mdnode);
  std::vector<i32>& reach = reach_;
  reach.clear();
  i32 elmnt = 0;
  for_each_neighbour(nd[mdnode], adjncy, nd, [&](i32 nabor) {
    if (!passed.insert(nabor)) return;
    if (nd[nabor].dforw < 0) {
      nd[nabor].llist = elmnt;
      elmnt = nabor;
    } else {
      reach.push_back(nabor);
    }
  });
  // The nodes reachable through the eliminated neighbours (elements), which
  // the new element absorbs.
  const i32 absorbed = elmnt;
  for (; elmnt > 0; elmnt = nd[elmnt].llist) {
    elements_.for_each(elmnt, nd, [&](i32 node) {
      if (nd[node].dforw < 0 || !passed.insert(node)) return;
      reach.push_back(node);
    });
    elements_.absorb(elmnt);
    sets_.drop(elmnt);
  }
  elements_.store(mdnode, reach);
  // For each node of the reach set, with the list and degree-list
  // neighbours of nodes further on fetched ahead.
  const std::size_t nreach = reach.size();
  for (std::size_t k = 0; k < nreach; ++k) {
    if (k + 2 * ahead < nreach) __builtin_prefetch(nd + reach[k + 2 * ahead]);
    if (k + ahead < nreach) {
      const node_state& later = nd[reach[k + ahead]];
      __builtin_prefetch(adjncy + later.first);
      if (later.dbakw == listed) {
        __builtin_prefetch(nd + later.next);
        __builtin_prefetch(nd + later.prev);
      }
    }
    const i32 rnode = reach[k];
    node_state& r = nd[rnode];
    if (r.dbakw == listed) buckets_.remove(rnode);
    // Purge the inactive quotient neighbours of rnode.
    const i64 jstrt = r.first;
    const i64 jstop = r.stop - 1;
    i64 xqnbr = jstrt;
    for (i64 j = jstrt; j <= jstop; ++j) {
      const i32 nabor = adjncy[j];
      if (nabor == 0) break;
      adjncy[xqnbr] = nabor;  // kept unless passed over, without a branch
      xqnbr += !passed.has(nabor);
    }
    const i64 nqnbrs = xqnbr - jstrt;
    if (nqnbrs <= 0) {
      // No active neighbour left: rnode is indistinguishable from mdnode.
      merge(rnode, mdnode);
    } else {
      // Flag rnode for a degree update; mdnode becomes its neighbour.
      r.dforw = static_cast<i32>(nqnbrs + 1);
      r.dbakw = 0;
      adjncy[xqnbr++] = mdnode;
      if (xqnbr <= jstop) adjncy[xqnbr] = 0;
    }
  }
  // Only merged nodes stay passed over. The reached nodes lose at most the
  // weight of the new supernode from their degree; everything else they saw
  // lies in the new element.
  passed.drop(mdnode);
  for (i32 e = absorbed; e > 0; e = nd[e].llist) passed.drop(e);
  const i32 lost = nd[mdnode].qsize;
  for (const i32 rnode : reach) {
    node_state& r = nd[rnode];
    if (r.qsize == 0) continue;
    passed.drop(rnode);
    r.floor = std::max(0, r.floor - lost);
  }
}

// Degree update of the nodes reached by one round of multiple elimination.
// Per new element: its nodes with two neighbours (the element and one other)
// are counted at once, merging the nodes indistinguishable from them and
// setting aside those they outmatch; the others are filed under a bound.
void multiple_minimum_degree::update(i32 ehead, i32 mdeg, i64 remaining) {
  node_state* nd = nd_.data();
  const i32* adjncy = adjncy_;
  const i32 mdeg0 = mdeg + delta_;
  for (i32 elmnt = ehead; elmnt > 0; elmnt = nd[elmnt].llist) {
    i32 mtag = tag_ + mdeg0;
    if (mtag >= maxint_) {
      reset_markers();
      mtag = tag_ + mdeg0;
    }
    // Two lists of the element's nodes that need an update: with two
    // neighbours (q2) and with more (qx); deg0 = weight of the element.
    i32 q2head = 0, qxhead = 0;
    i64 deg0 = 0;
    elements_.for_each(elmnt, nd, [&](i32 enode) {
      node_state& s = nd[enode];
      if (s.qsize == 0) return;
      deg0 += s.qsize;
      s.marker = mtag;
      if (s.dbakw != 0) return;
      if (s.dforw == 2) {
        s.llist = q2head;
        q2head = enode;
      } else {
        s.llist = qxhead;
        qxhead = enode;
      }
    });
    for (i32 enode = q2head; enode > 0; enode = nd[enode].llist) {
      node_state& s = nd[enode];
      if (s.dbakw != 0) continue;
      const i32 tag = ++tag_;
      i64 deg = deg0;
      // The other element neighbour of enode.
      i32 nabor = adjncy[s.first];
      if (nabor == elmnt) nabor = adjncy[s.first + 1];
      if (nd[nabor].dforw >= 0) {
        deg += nd[nabor].qsize;
      } else {
        // For each node of the second element.
        elements_.for_each(nabor, nd, [&](i32 node) {
          node_state& t = nd[node];
          if (node == enode || t.qsize == 0) return;
          if (t.marker < tag) {
            t.marker = tag;
            deg += t.qsize;
          } else if (t.dbakw == 0) {
            if (t.dforw == 2) {
              // Indistinguishable from enode: merge into enode.
              merge(node, enode);
            } else {
              // Outmatched by enode.
              t.dbakw = -maxint_;
            }
          }
        });
      }
      s.floor = static_cast<i32>(deg - s.qsize);
      file_exact(enode, static_cast<i32>(deg - s.qsize + 1));
    }
    for (i32 enode = qxhead; enode > 0; enode = nd[enode].llist) {
      node_state& s = nd[enode];
      if (s.dbakw != 0) continue;
      const auto [below, above] = key_bounds(enode, deg0, remaining);
      buckets_.insert(enode, below, below != above, ++stamps_);
      s.dforw = 0;
      s.dbakw = listed;
    }
    tag_ = mtag;
  }
}

// The key of a node: the weight of its element neighbours' nodes and its
// uneliminated neighbours, itself excluded, + 1.
i32 multiple_minimum_degree::exact_key(i32 node) {
  node_state* nd = nd_.data();
  count_state* counts = counts_.data();
  const seen_mark mark = next_seen();
  counts[node].seen = mark;
  const bool by_sets = sets_.active();
  i64 deg = 0;
  for_each_neighbour(nd[node], adjncy_, nd, [&](i32 nabor) {
    count_state& c = counts[nabor];
    if (c.weight == 0 || c.seen == mark) return;
    c.seen = mark;
    if (by_sets) {
      if (nd[nabor].dforw >= 0) sets_.add(nabor);
      else sets_.add_element(nabor, elements_);
      return;
    }
    if (nd[nabor].dforw >= 0) {
      deg += c.weight;
      return;
    }
    // Without a branch: whether a node was seen is as good as random.
    elements_.for_each(nabor, [&](i32 e) {
      count_state& x = counts[e];
      const i32 fresh = x.seen != mark;
      x.seen = mark;
      deg += x.weight & -fresh;
    });
  });
  if (by_sets) {
    sets_.remove(node);
    deg = sets_.take_weight();
  }
  nd[node].floor = static_cast<i32>(deg);
  return static_cast<i32>(deg + 1);
}

// Numbers the uneliminated nodes for the bit sets, afresh.
void multiple_minimum_degree::renumber_sets() {
  std::vector<i32> live;
  auto keep = [&](i32 node) {
    if (nd_[node].dforw >= 0 && nd_[node].qsize > 0) live.push_back(node);
  };
  if (sets_.active()) {
    for (const i32 node : sets_.live()) keep(node);
  } else {
    for (i32 node = 1; node <= n_; ++node) keep(node);
  }
  sets_.renumber(std::move(live), counts_.data());
}

// Bounds of the key of a node of element elmnt (weight deg0): the degree is
// at least the node's floor and the weight of elmnt less the node, and at
// most all the weight not yet eliminated less the node.
std::pair<i32, i32> multiple_minimum_degree::key_bounds(i32 node, i64 deg0, i64 remaining) {
  node_state& s = nd_[node];
  const i64 own = s.qsize;
  s.floor = static_cast<i32>(std::max<i64>(s.floor, deg0 - own));
  return {s.floor + 1, static_cast<i32>(remaining - own + 1)};
}

void write_ordering_file(std::ostream& os, i32 n, i64 nsub, const vec1<i32>& perm,
                         const vec1<i32>& inv_perm) {
  os.clear();
  os.seekp(0);
  write_free_to(os, n, nsub);
  const std::string fmt = "(10i" + std::to_string(ordering_field_width(n)) + ")";
  // Perm and its inverse as one list, ten to a line; lines in blocks.
  const i64 total = 2 * i64{n};
  constexpr i64 block = 1000;
  for (i64 first = 1; first <= total; first += block) {
    flist items;
    const i64 last = std::min(total, first + block - 1);
    for (i64 k = first; k <= last; ++k) items.add(k <= n ? perm(k) : inv_perm(k - n));
    os << format_text(fmt, items);
  }
  os.flush();
}

}  // namespace

// Width of one field of the ordering file: 7 up to the order 9,999,999; a
// larger order gets one column more than its digits, so that the numbers
// stay apart and read back.
int ordering_field_width(std::int64_t n) {
  if (n <= 9999999) return 7;
  int digits = 0;
  for (i64 v = n; v > 0; v /= 10) ++digits;
  return digits + 1;
}

std::int32_t mmd_maxint(std::int32_t n) {
  // Tags run up to the minimum degree plus the tag in use; keep the marker
  // of merged nodes above them for any order.
  const i64 need = 2 * i64{n} + 2;
  return static_cast<i32>(std::max<i64>(9999999, need));
}

void build_adjacency(std::int32_t n, const vec1<std::int64_t>& ia, const vec1<std::int32_t>& ja,
                     std::vector<std::int64_t>& starts, std::vector<std::int32_t>& lists) {
  std::vector<i64> counters(static_cast<std::size_t>(n) + 2, 0);
  auto counted = [n](i32 i, i32 j) { return j != i && j > 0 && j <= n; };
  for (i32 i = 1; i <= n; ++i)
    for (i64 k = ia(i); k < ia(i + 1); ++k) {
      const i32 j = ja(k);
      if (!counted(i, j)) continue;
      ++counters[i];
      ++counters[j];
    }
  starts.assign(static_cast<std::size_t>(n) + 2, 0);
  starts[1] = 1;
  for (i32 i = 1; i <= n; ++i) starts[i + 1] = starts[i] + counters[i];
  lists.clear();
  reserve_on_huge_pages(lists, static_cast<std::size_t>(starts[n + 1]));
  lists.resize(static_cast<std::size_t>(starts[n + 1]), 0);
  for (i32 i = 1; i <= n; ++i) counters[i] = starts[i];
  for (i32 i = 1; i <= n; ++i)
    for (i64 k = ia(i); k < ia(i + 1); ++k) {
      const i32 j = ja(k);
      if (!counted(i, j)) continue;
      lists[counters[i]++] = j;
      lists[counters[j]++] = i;
    }
}

void mmd_order(std::int32_t n, std::vector<std::int64_t>& starts, std::vector<std::int32_t>& lists,
               std::int32_t* invp, std::int32_t* perm, std::int32_t delta, std::int32_t maxint,
               std::int64_t& subscript_count) {
  subscript_count = 0;
  if (n <= 0) return;
  // Degree keys never pass the largest list length + 1 (n for a clean graph).
  i64 maxkey = n;
  for (i32 i = 1; i <= n; ++i) maxkey = std::max(maxkey, starts[i + 1] - starts[i] + 1);
  multiple_minimum_degree mmd(n, starts.data(), lists.data(), invp, perm, delta, maxint,
                              static_cast<i32>(maxkey));
  subscript_count = mmd.run();
}

namespace {

// Orderings remembered by the package: the patterns of one run are few (the
// mixed-model equations, the relationship matrices).
constexpr std::size_t orderings_kept = 4;

bool same_pattern(const remembered_ordering& r, i32 n, i64 nze, const vec1<i64>& ia,
                  const vec1<i32>& ja) {
  return r.n == n && static_cast<i64>(r.ja.size()) == nze &&
         std::equal(r.ia.begin(), r.ia.end(), ia.begin()) &&
         std::equal(r.ja.begin(), r.ja.end(), ja.begin());
}

// The remembered form of the ordering of the pattern (n, ia, ja), made from
// scratch.
remembered_ordering order_pattern(i32 n, vec1<i64> ia, vec1<i32> ja) {
  std::vector<i64> starts;
  std::vector<i32> lists;
  build_adjacency(n, ia, ja, starts, lists);
  remembered_ordering r;
  r.n = n;
  r.perm.resize(static_cast<std::size_t>(std::max(n, 1)));
  r.inv_perm.resize(r.perm.size());
  mmd_order(n, starts, lists, r.inv_perm.data() - 1, r.perm.data() - 1, 0, mmd_maxint(n),
            r.subscript_count);
  r.perm.resize(static_cast<std::size_t>(n));
  r.inv_perm.resize(static_cast<std::size_t>(n));
  // The symbolic step's work too, while the caller factorises other matrices.
  r.structure = make_structure(n, ia, ja, r.perm.data() - 1, r.inv_perm.data() - 1,
                               r.subscript_count);
  r.structure_made = r.structure.flag == 0;
  r.ia = std::move(ia.vec());
  r.ja = std::move(ja.vec());
  return r;
}

void remember(std::vector<remembered_ordering>& kept, remembered_ordering r) {
  kept.insert(kept.begin(), std::move(r));
  if (kept.size() > orderings_kept) kept.pop_back();
}

}  // namespace

remembered_ordering* remembered_pattern(kelmu_package& pkg, i32 n, const vec1<i64>& ia,
                                        const vec1<i32>& ja) {
  if (n < 0 || ia.size() <= n) return nullptr;
  const i64 nze = ia(n + 1) - 1;
  if (nze < 0 || ja.size() < nze) return nullptr;
  for (auto& r : pkg.orderings)
    if (same_pattern(r, n, nze, ia, ja)) return &r;
  return nullptr;
}

void kelmu_order_ahead(kelmu_package& pkg, std::int32_t n, const vec1<std::int64_t>& ia,
                       const vec1<std::int32_t>& ja) {
  if (n < 1 || ia.size() <= n) return;
  const i64 nze = ia(n + 1) - 1;
  if (nze < 0 || ja.size() < nze) return;
  // A pattern already ordered or under way (two groups of one pedigree).
  for (const auto& a : pkg.ahead)
    if (same_pattern(*a.pattern, n, nze, ia, ja)) return;
  for (const auto& r : pkg.orderings)
    if (same_pattern(r, n, nze, ia, ja)) return;
  // The pattern, for the ordering step to recognise, and the thread's copy.
  auto r = std::make_shared<remembered_ordering>();
  r->n = n;
  r->ia.assign(ia.begin(), ia.begin() + (i64{n} + 1));
  r->ja.assign(ja.begin(), ja.begin() + nze);
  vec1<i64> ia_copy;
  vec1<i32> ja_copy;
  ia_copy.vec() = r->ia;
  ja_copy.vec() = r->ja;
  try {
    pkg.ahead.push_back({std::move(r), std::async(std::launch::async, order_pattern, n,
                                                  std::move(ia_copy), std::move(ja_copy))
                                           .share()});
  } catch (const std::system_error&) {
    // No thread to be had: the ordering step orders the pattern itself.
  }
}

void kelmu_ordering(kelmu_call& c) {
  const i32 n = c.n;
  const i64 nze = c.pkg.stats.matrix_nonzeros;
  c.needed_words = 7 * i64{n} + 2 * nze + 2;
  if (!check_storage(c.mode, c.needed_words, c.pkg.stats, c.free_words, c.flag)) return;
  kelmu_work& w = c.work;
  w.perm.allocate(std::max<i64>(n, 1));
  w.inv_perm.allocate(std::max<i64>(n, 1));
  // The ordering depends on the pattern alone: a pattern ordered before
  // (the equations again after a "reset") gets the same result at once.
  const bool whole = n >= 0 && c.ia.size() > n && nze >= 0 && c.ja.size() >= nze;
  auto& kept = c.pkg.orderings;
  // An ordering of this pattern under way on another thread: waited for.
  for (auto a = c.pkg.ahead.begin(); whole && a != c.pkg.ahead.end(); ++a)
    if (same_pattern(*a->pattern, n, nze, c.ia, c.ja)) {
      remembered_ordering r = a->result.get();
      c.pkg.ahead.erase(a);
      remember(kept, std::move(r));
      break;
    }
  const auto hit = std::find_if(kept.begin(), kept.end(), [&](const remembered_ordering& r) {
    return whole && same_pattern(r, n, nze, c.ia, c.ja);
  });
  i64 nsub = 0;
  if (hit != kept.end()) {
    const double t0 = package_clock();
    std::copy(hit->perm.begin(), hit->perm.end(), w.perm.begin());
    std::copy(hit->inv_perm.begin(), hit->inv_perm.end(), w.inv_perm.begin());
    nsub = hit->subscript_count;
    std::rotate(kept.begin(), hit, hit + 1);
    c.pkg.stats.ordering_time += package_clock() - t0;
  } else {
    std::vector<i64> starts;
    std::vector<i32> lists;
    build_adjacency(n, c.ia, c.ja, starts, lists);
    const double t0 = package_clock();
    mmd_order(n, starts, lists, w.inv_perm.data() - 1, w.perm.data() - 1, 0, mmd_maxint(n), nsub);
    c.pkg.stats.ordering_time += package_clock() - t0;
    if (whole) {
      remembered_ordering r;
      r.n = n;
      r.ia.assign(c.ia.begin(), c.ia.begin() + (i64{n} + 1));
      r.ja.assign(c.ja.begin(), c.ja.begin() + nze);
      r.perm.assign(w.perm.begin(), w.perm.begin() + n);
      r.inv_perm.assign(w.inv_perm.begin(), w.inv_perm.begin() + n);
      r.subscript_count = nsub;
      remember(kept, std::move(r));
    }
  }
  c.pkg.stats.subscript_count = nsub;
  if (c.IOOR) write_ordering_file(*c.IOOR, n, nsub, w.perm, w.inv_perm);
}

void kelmu_read_ordering(kelmu_call& c) {
  const i32 n = c.n;
  std::iostream* io = c.IOOR;
  auto unit_error = [&] {
    write_free_to(c.message_unit, "error in unit IOOR ");
    c.flag = -2;
  };
  if (!io) return unit_error();
  io->clear();
  io->seekg(0);
  std::string line;
  i64 found = 0, nsub = 0;
  if (!std::getline(*io, line)) return unit_error();
  {
    std::istringstream first(line);
    if (!(first >> found >> nsub)) return unit_error();
  }
  c.pkg.stats.subscript_count = nsub;
  if (found != n) {
    if (found != 0) {
      write_free_to(c.message_unit, "incorrect size of permutation vector");
      write_free_to(c.message_unit, "size ", found, " found; size ", n, " required");
    }
    c.flag = -1;
    return;
  }
  // perm and inv_perm as one list in fixed fields, ten to a line; a blank
  // field reads as 0.
  const int width = ordering_field_width(n);
  std::vector<i32> values;
  values.reserve(2 * static_cast<std::size_t>(n));
  while (values.size() < 2 * static_cast<std::size_t>(n)) {
    if (!std::getline(*io, line)) return unit_error();
    for (int f = 0; f < 10 && values.size() < 2 * static_cast<std::size_t>(n); ++f) {
      const std::size_t at = static_cast<std::size_t>(f) * width;
      std::string field = at < line.size() ? line.substr(at, width) : std::string();
      field.erase(std::remove(field.begin(), field.end(), ' '), field.end());
      i64 v = 0;
      if (!field.empty()) {
        std::size_t used = 0;
        try {
          v = std::stoll(field, &used);
        } catch (...) {
          return unit_error();
        }
        if (used != field.size()) return unit_error();
      }
      values.push_back(static_cast<i32>(v));
    }
  }
  // Only a permutation and its inverse are taken.
  for (i32 k = 1; k <= n; ++k) {
    const i32 p = values[k - 1], q = values[n + k - 1];
    if (p < 1 || p > n || q < 1 || q > n) return unit_error();
  }
  for (i32 k = 1; k <= n; ++k)
    if (values[n + values[k - 1] - 1] != k) return unit_error();
  c.work.perm.allocate(std::max<i64>(n, 1));
  c.work.inv_perm.allocate(std::max<i64>(n, 1));
  for (i32 k = 1; k <= n; ++k) {
    c.work.perm(k) = values[k - 1];
    c.work.inv_perm(k) = values[n + k - 1];
  }
}

}  // namespace mv
