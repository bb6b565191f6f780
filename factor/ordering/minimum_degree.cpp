// Liu's multiple minimum degree on the graph of the off-diagonal pattern,
// with the published routine's choices (the same permutation to the last
// entry), and the adjacency it starts from.
//
// All arrays of the ordering are 1-based (element 0 unused). During the
// elimination each node's state is kept in a node_state (see
// multiple_minimum_degree). The adjacency lists of uneliminated nodes shrink
// in place and end early at a 0; the node lists of elements are kept apart.
#include <algorithm>
#include <limits>
#include <utility>

#include "factor/ordering/bit_sets.h"
#include "factor/ordering/mmd_nodes.h"
#include "factor/ordering/ordering.h"
#include "factor/tuning.h"
#include "runtime/allocation.h"

namespace mv {

namespace mmd {
namespace {

// Final numbering: merged nodes follow their representatives.
void mmd_number(i32 n, view1<i32> perm, view1<i32> invp, const i32* qsize) {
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
  multiple_minimum_degree(i32 n, const i64* xadj, i32* adjncy, view1<i32> invp,
                          view1<i32> perm, i32 delta, i32 maxint, i32 nkeys)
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
  view1<i32> invp_, perm_;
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
    if (remaining <= tuning::bit_sets_from_nodes &&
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

}  // namespace
}  // namespace mmd

using mmd::i32;
using mmd::i64;

std::int32_t mmd_maxint(std::int32_t n) {
  // Tags run up to the minimum degree plus the tag in use; keep the marker
  // of merged nodes above them for any order.
  const i64 need = 2 * i64{n} + 2;
  return static_cast<i32>(std::max<i64>(9999999, need));
}

void mmd_order(std::int32_t n, std::vector<std::int64_t>& starts, std::vector<std::int32_t>& lists,
               view1<std::int32_t> invp, view1<std::int32_t> perm, std::int32_t delta,
               std::int32_t maxint, std::int64_t& subscript_count) {
  subscript_count = 0;
  if (n <= 0) return;
  // Degree keys never pass the largest list length + 1 (n for a clean graph).
  i64 maxkey = n;
  for (i32 i = 1; i <= n; ++i) maxkey = std::max(maxkey, starts[i + 1] - starts[i] + 1);
  mmd::multiple_minimum_degree mmd(n, starts.data(), lists.data(), invp, perm, delta, maxint,
                              static_cast<i32>(maxkey));
  subscript_count = mmd.run();
}

}  // namespace mv
