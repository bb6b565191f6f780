// Relaxed supernodes: chains of supernodes, each the parent of the one
// before it in the elimination tree, worked on together as one dense block
// by the numeric factorisation and the inverse. A block's columns are its
// supernodes' columns in increasing order (not necessarily consecutive: the
// columns between belong to other subtrees, which neither update the
// block's lower supernodes nor are updated by them), and its rows below are
// those of its last supernode (the top). Those hold every row of the lower
// supernodes below their own columns and form a clique of the factor's
// pattern, so the block is a dense trapezoid whose positions outside the
// factor's structure are zeros in the factor (every product reaching them
// has a structural zero factor); its elements of the inverse there are
// computed and never stored.
#pragma once
#include <cstdint>
#include <vector>

#include "factor/core/factor_view.h"

namespace mv {

// When supernodes are merged: on large factors whose supernodes are mostly
// several columns wide (the rule and why: symbolic/relax.cpp), always, or never.
enum class relaxation { when_it_pays, always, never };

struct relaxed_supernodes {
  // Block b's supernodes are members[start[b] .. start[b+1]), increasing;
  // the last is its top. Blocks are numbered in the order of their tops, so
  // that every block comes after the blocks below it in the tree.
  std::vector<std::int32_t> start, members;
  // Columns of every block, and the block of every supernode.
  std::vector<std::int32_t> width, block_of;

  std::int32_t count() const { return static_cast<std::int32_t>(start.size()) - 1; }
  std::int32_t top(std::int32_t b) const { return members[start[b + 1] - 1]; }
  bool merged(std::int32_t b) const { return start[b + 1] - start[b] > 1; }
  // The block's columns in increasing order, from the supernodes' first
  // columns `first`.
  void columns(std::int32_t b, const std::vector<std::int32_t>& first,
               std::vector<std::int32_t>& out) const;
};

// The blocks over the supernodes of first (first column of every supernode,
// then n+1). Every supernode is its own block when `relax` says no merges.
relaxed_supernodes relax_supernodes(const factor_reader& f, const std::vector<std::int32_t>& first,
                                    relaxation relax = relaxation::when_it_pays);

}  // namespace mv
