// The work storage and its accounting in words.
#include "factor/core/package_types.h"

#include "runtime/timer.h"

namespace mv {

void kelmu_work::release() {
  perm.release();
  inv_perm.release();
  col_start.release();
  sub_start.release();
  subscripts.release();
  diagonal.release();
  factor_values.release();
  tree_parent.release();
  tree_marks.release();
  tree_dense.release();
  dense_panel.release();
}

// Both large buffers are parked in locals by swapping, so release() frees only the rest;
// afterwards they are swapped back into the emptied members.
void kelmu_work::release_keeping_large() {
  vec1<double> values;
  values.vec().swap(factor_values.vec());
  dense_area panel_kept;
  panel_kept.swap(dense_panel);
  release();
  factor_values.vec().swap(values.vec());
  factor_values.release_keeping_storage();
  dense_panel.swap(panel_kept);
}

std::int64_t kelmu_work::large_bytes() const {
  return static_cast<std::int64_t>(factor_values.vec().capacity() * sizeof(double)) +
         dense_panel.resident_bytes();
}

std::int64_t odd_word(std::int64_t x) { return x % 2 == 0 ? x + 1 : x; }

// Reals start at odd words: with n = 10 and 7 subscripts, 4*10+3+7 = 50 gives D0 = 51 and L0 = 71,
// and 30 factor nonzeros give E0 = 71+60 = 131.
kelmu_layout factor_layout(std::int32_t n, const package_stats& stats) {
  kelmu_layout l;
  l.D0 = odd_word(4 * std::int64_t{n} + 3 + stats.subscript_count);
  l.L0 = l.D0 + 2 * std::int64_t{n};
  l.E0 = l.L0 + 2 * stats.factor_nonzeros;
  return l;
}

// max_needed is raised before the test, so a refused request is still counted; a refusal in mode
// 20 sets flag 2001.
bool check_storage(std::int32_t mode, std::int64_t needed, package_stats& stats,
                   std::int64_t free_words, std::int32_t& flag) {
  if (needed > stats.max_needed) stats.max_needed = needed;
  if (free_words < needed) {
    flag = mode * 100 + 1;
    return false;
  }
  return true;
}

double package_clock() { return wall_clock_seconds(); }

}  // namespace mv
