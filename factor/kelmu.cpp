// The package entry: storage accounting, statistics, dispatch by mode.
#include "factor/kelmu.h"

#include <ostream>

#include "factor/kelmu_dense.h"
#include "factor/kelmu_steps.h"
#include "matrix/timer.h"
#include "runtime/format.h"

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

kelmu_layout factor_layout(std::int32_t n, const package_stats& stats) {
  kelmu_layout l;
  l.D0 = odd_word(4 * std::int64_t{n} + 3 + stats.subscript_count);
  l.L0 = l.D0 + 2 * std::int64_t{n};
  l.E0 = l.L0 + 2 * stats.factor_nonzeros;
  return l;
}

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

void KELMU(kelmu_package& pkg, std::int32_t mode, std::int32_t n, vec1<std::int64_t>& ia,
           vec1<std::int32_t>& ja, vec1<double>& a, std::span<double> vec, std::int32_t& flag,
           std::ostream& message_unit, std::iostream* IOOR, std::int64_t free_words,
           std::int64_t& needed_words, kelmu_work& work, const kelmu_paths& paths,
           std::int32_t& rank) {
  flag = 0;
  const double start = package_clock();
  if (!pkg.first_call_done) {
    pkg.int_words_per_real = 2;
    pkg.first_call_done = true;
    blas_threads_default();
  }
  pkg.stats.matrix_nonzeros = n >= 0 && ia.size() > n ? ia(n + 1) - 1 : 0;
  kelmu_call c{pkg,      mode,         n,          ia,           ja,   a,     vec,  flag,
               message_unit, IOOR, free_words, needed_words, work, paths, rank};
  switch (mode) {
    case 10: kelmu_ordering(c); break;
    case 70: kelmu_read_ordering(c); break;
    case 20: kelmu_symbolic(c); break;
    case 40: kelmu_numeric(c); break;
    case 50: case 54: case 55: case 90: case 100: kelmu_vector_step(c); break;
    case 51: case 52: case 56: kelmu_sparse_modes(c); break;
    case 60: kelmu_inverse_new(c); break;
    case 61: kelmu_inverse(c); break;
    case 80: print_statistics(n, free_words, message_unit, pkg.stats, rank); break;
    default:
      write_free_to(message_unit, "option no. ", mode, " not implemented");
      flag = -99;
  }
  // A step refused for storage returns before any work and adds no time.
  if (flag == std::int64_t{mode} * 100 + 1) return;
  pkg.stats.total_time += package_clock() - start;
}

}  // namespace mv
