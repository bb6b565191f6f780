// The updates a panel of the supernodal factorisation takes from the
// blocks below it: each earlier block's columns times their rows in the
// panel, subtracted element by element, through one dense product where
// they cover much of a wide panel, or summed by subtree first where they
// reach few rows of the trailing block.
#pragma once
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace mv {

// One earlier supernode's update of a panel.
struct panel_update {
  std::int64_t cols;  // its columns' pointers in the list of all
  std::int32_t w;
  std::int64_t m, nc;
  const std::int32_t* rows;
  std::int32_t group = -1;  // its update_group, -1 for none

  // Its target columns among those of c0 .. c1-1: rows[t0 .. t1).
  std::pair<std::int64_t, std::int64_t> targets(std::int32_t c0, std::int32_t c1) const {
    const std::int64_t t0 = std::lower_bound(rows, rows + nc, c0) - rows;
    return {t0, std::lower_bound(rows + t0, rows + nc, c1) - rows};
  }
};

// The updates of a subtree whose rows in the trailing block are few: they
// are summed in a dense array on those rows (s x s), which the processor's
// caches hold, and the sum is subtracted from the panel once, where each of
// their subtractions would have cost a cache miss in the panel.
struct update_group {
  // The subtree top's rows, increasing (the others' lie among them).
  const std::int32_t* rows;
  std::int64_t s;
};

// The updates of a panel in the list's order; columns[c] is the factor
// column of panel column c. Grouped ones (update_group) go first, by group.
// A wide one on several threads: each thread takes blocks of the panel's
// columns and applies every update to them in that order, so that each
// element sees the same subtractions in the same order as on one thread.
// cols holds the updates' columns (panel_update::cols), map the panel row
// of every factor row; panels of dense_width columns and more take the
// updates that cover much of them through one dense product.
void subtract_updates(const std::vector<panel_update>& all, const std::vector<const double*>& cols,
                      const std::vector<std::int32_t>& columns, std::int32_t threads,
                      const std::int64_t* map, double* panel, std::int64_t ld,
                      std::int32_t dense_width, const std::vector<update_group>& groups);

}  // namespace mv
