// The package entry: dispatch by mode, and the total time of the steps.
#include "factor/kelmu.h"

#include <ostream>

#include "factor/inverse/inverse.h"
#include "factor/numeric/numeric.h"
#include "factor/ordering/ordering.h"
#include "factor/parallel/threads.h"
#include "factor/solve/solve.h"
#include "factor/solve/sparse_rhs.h"
#include "factor/statistics_report.h"
#include "factor/symbolic/symbolic.h"
#include "runtime/format.h"

namespace mv {

// Runs one package step for the given mode and adds its time to total_time.
void KELMU(kelmu_package& pkg, std::int32_t mode, std::int32_t n, vec1<std::int64_t>& ia,
           vec1<std::int32_t>& ja, vec1<double>& a, std::span<double> vec, std::int32_t& flag,
           std::ostream& message_unit, std::iostream* IOOR, std::int64_t free_words,
           std::int64_t& needed_words, kelmu_work& work, const kelmu_paths& paths,
           std::int32_t& rank) {
  flag = 0;
  const double start = package_clock();
  if (!pkg.first_call_done) {
    // Done once per package, together with setting the default BLAS threads.
    pkg.int_words_per_real = 2;
    pkg.first_call_done = true;
    blas_threads_default();
  }
  // ia(n + 1) - 1 is read only when ia holds at least n + 1 entries; a negative n or a short ia
  // records 0.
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
