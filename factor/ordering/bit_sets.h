// Bit sets of the minimum degree ordering: a set of nodes as one bit each
// (node_bits), and the bit sets over a compact numbering of the nodes left
// through which the exact degree counts of the last nodes go (node_sets).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "factor/ordering/mmd_nodes.h"
#include "factor/tuning.h"

namespace mv::mmd {

// Bit x of the words w.
inline bool has_bit(const std::uint64_t* w, i64 x) { return (w[x >> 6] >> (x & 63)) & 1; }
inline void set_bit(std::uint64_t* w, i64 x) { w[x >> 6] |= std::uint64_t{1} << (x & 63); }
inline void clear_bit(std::uint64_t* w, i64 x) { w[x >> 6] &= ~(std::uint64_t{1} << (x & 63)); }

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
  i32 large_from() const {
    return static_cast<i32>(
        std::max<std::size_t>(tuning::bit_set_min_nodes, words_ / tuning::bit_set_word_share));
  }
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
  // A budget for the sets.
  static constexpr std::size_t budget_words = tuning::bit_sets_budget_words;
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

}  // namespace mv::mmd
