// Relaxed supernodes: which supernodes are worked on as one dense block.
// Taken from the leaves up, a supernode joins the block topped by one of its
// children, the one whose merged block pads in the smallest share of zeros,
// when that share is small enough for the block's width.
#include "factor/symbolic/relax.h"

#include <algorithm>
#include <cstddef>

#include "factor/parallel/forest.h"
#include "factor/symbolic/supernodes.h"
#include "factor/tuning.h"

namespace mv {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

// Share of zeros in a block of `width` columns with `below` rows under
// them, of which `entries` are the factor's own (diagonal included).
double zero_share(i64 width, i64 below, i64 entries) {
  const double w = static_cast<double>(width);
  const double all = w * (w + 1) / 2 + w * static_cast<double>(below);
  return (all - static_cast<double>(entries)) / all;
}

// True when a block of `width` columns padding in that share of zeros is
// worth working on as one (tuning::merge_limits).
bool merge_pays(i64 width, double zeros) {
  for (const tuning::merge_limit& l : tuning::merge_limits)
    if (width <= l.width) return zeros <= l.zeros;
  return false;
}

// True when merging pays on a factor of `entries` entries (diagonal
// included) over `count` supernodes of n columns. Small factors
// (tuning::relax_min_entries) take well under a second and keep the bits of
// the unmerged factorisation. Factors whose supernodes are single columns
// (a mean width under tuning::relax_min_mean_width: one equation per animal)
// were measured to gain in the factorisation but not in the inverse, whose
// share of the time then grows past half again the factorisation's; those of
// several traits per animal gain in both.
bool relaxation_pays(i32 n, i32 count, double entries) {
  return entries >= tuning::relax_min_entries && n >= tuning::relax_min_mean_width * count;
}

}  // namespace

void relaxed_supernodes::columns(i32 b, const std::vector<i32>& first,
                                 std::vector<i32>& out) const {
  out.clear();
  for (i32 k = start[b]; k < start[b + 1]; ++k)
    for (i32 j = first[members[k]]; j < first[members[k] + 1]; ++j) out.push_back(j);
}

namespace {

// The blocks' widths and every supernode's block, from start and members.
void set_widths(relaxed_supernodes& r, const std::vector<i32>& first) {
  const i32 count = static_cast<i32>(first.size()) - 1;
  r.width.assign(static_cast<std::size_t>(r.count()), 0);
  r.block_of.assign(static_cast<std::size_t>(count), 0);
  for (i32 b = 0; b < r.count(); ++b)
    for (i32 k = r.start[b]; k < r.start[b + 1]; ++k) {
      const i32 s = r.members[k];
      r.width[b] += first[s + 1] - first[s];
      r.block_of[s] = b;
    }
}

}  // namespace

relaxed_supernodes relax_supernodes(const factor_reader& f, const std::vector<i32>& first,
                                    relaxation relax) {
  const i32 count = static_cast<i32>(first.size()) - 1;
  const i32 n = first.back() - 1;
  relaxed_supernodes r;
  r.start.reserve(static_cast<std::size_t>(count) + 1);
  r.members.reserve(static_cast<std::size_t>(count));
  const double entries = n < 1 ? 0.0 : static_cast<double>(f.entries()) + n;
  if (relax == relaxation::never ||
      (relax == relaxation::when_it_pays && !relaxation_pays(n, count, entries))) {
    for (i32 s = 0; s < count; ++s) {
      r.start.push_back(s);
      r.members.push_back(s);
    }
    r.start.push_back(count);
    set_widths(r, first);
    return r;
  }
  auto width = [&](i32 s) -> i64 { return first[s + 1] - first[s]; };
  // Rows of supernode s: its first column's rows and that column itself.
  auto len = [&](i32 s) { return f.col_start[first[s] + 1] - f.col_start[first[s]] + 1; };
  const std::vector<i32> of = column_owners(first);
  // The tree of the supernodes (the supernode of one's first row below is
  // its parent); children in increasing order.
  const supernode_forest tree(
      count, 1,
      [&](i32 s) { return len(s) > width(s) ? of[f.subs[f.sub_start[first[s]] + width(s) - 1]] : -1; },
      [](i32) { return 0.0; });
  const std::vector<i32>& child_start = tree.child_start;
  const std::vector<i32>& children = tree.children;
  // For the block topped by s: its width, its own entries, and the member
  // below s (-1 for none). joined[s]: s is in its parent's block.
  std::vector<i64> block_width(count), block_entries(count);
  std::vector<i32> below(count, -1);
  std::vector<char> joined(count, 0);
  for (i32 s = 0; s < count; ++s) {
    const i64 w = width(s), rows = len(s) - w;
    block_width[s] = w;
    block_entries[s] = w * (w + 1) / 2 + w * rows;
    i32 best = -1;
    double best_zeros = 2.0;
    for (i32 k = child_start[s]; k < child_start[s + 1]; ++k) {
      const i32 c = children[k];
      const double z = zero_share(block_width[c] + w, rows, block_entries[c] + block_entries[s]);
      if (z < best_zeros) {
        best = c;
        best_zeros = z;
      }
    }
    if (best >= 0 && merge_pays(block_width[best] + w, best_zeros)) {
      below[s] = best;
      joined[best] = 1;
      block_width[s] += block_width[best];
      block_entries[s] += block_entries[best];
    }
  }
  // The blocks in the order of their tops, each from its lowest member up.
  for (i32 s = 0; s < count; ++s) {
    if (joined[s]) continue;
    r.start.push_back(static_cast<i32>(r.members.size()));
    const std::size_t from = r.members.size();
    for (i32 m = s; m >= 0; m = below[m]) r.members.push_back(m);
    std::reverse(r.members.begin() + static_cast<std::ptrdiff_t>(from), r.members.end());
  }
  r.start.push_back(static_cast<i32>(r.members.size()));
  set_widths(r, first);
  return r;
}

}  // namespace mv
