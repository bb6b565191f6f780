// Mode 80: the package's statistics since the start of the run, as a
// fixed-layout report of sizes, call counts, sparse-solve paths and times.
#include <cmath>
#include <ostream>

#include "factor/core/package_types.h"
#include "runtime/format.h"

namespace mv {

namespace {
// A counter or maximum kept as a real, printed as an integer (truncated).
std::int64_t truncated(double x) { return static_cast<std::int64_t>(std::trunc(x)); }
}  // namespace

void print_statistics(std::int32_t n, std::int64_t free_words, std::ostream& message_unit,
                      const package_stats& s, std::int32_t rank) {
  std::ostream& u = message_unit;
  const char* banner = "(a,f25.6)";
  write_fmt_to(u, banner, "               **************");
  write_fmt_to(u, banner, "               **** KELMU ***");
  write_fmt_to(u, banner, "               **************");
  write_fmt_to(u, banner, "                   Jun 1994");
  write_fmt_to(u, banner);
  write_fmt_to(u, banner, "              SPARSE STATISTICS");

  // Sizes of the matrix, the storage and the factor.
  write_fmt_to(u, "(a,I25)", "      DIMENSION OF MATRIX     =", n);
  write_fmt_to(u, "(a,I25)", "      RANK                    =", rank);
  write_fmt_to(u, "(a,I25)", "      STORAGE AVAILABLE       =", free_words);
  write_fmt_to(u, "(a,I25)", "      MAXIMUM NEEDED          =", s.max_needed);
  write_fmt_to(u, "(a,I25)", "      NZE IN UPPER TRIANGULAR =", s.matrix_nonzeros);
  write_fmt_to(u, "(a,I25)", "      NZE IN FACTOR           =", s.factor_nonzeros);

  // Calls of each kind.
  write_fmt_to(u, "(a,i25)", "      NO. OF CALLS NUM FACT   =", truncated(s.numeric_calls));
  write_fmt_to(u, "(a,i25)", "      NO. OF CALLS SOLVE      =", truncated(s.solve_calls));
  write_fmt_to(u, "(a,i25)", "      NO. OF CALLS SPARS SOLV =", truncated(s.sparse_solve_calls));
  write_fmt_to(u, "(a,i25)", "      NO. OF CALLS DET / LDET =", truncated(s.det_calls));
  write_fmt_to(u, "(a,i25)", "      NO. OF CALLS SPARS INV  =", truncated(s.inverse_calls));

  // Paths of the sparse right-hand-side solves, averaged per solve.
  if (s.sparse_solve_calls != 0) {
    const double c = s.sparse_solve_calls;
    write_fmt_to(u, "(a,i25)", "      MAX NO. NODES           =", truncated(s.max_nodes));
    write_fmt_to(u, "(a,i25)", "      MAX PATH LENGTH         =", truncated(s.max_path));
    write_fmt_to(u, "(a,f25.3)", "      AVG NO. NODES FPATH     =", s.fpath_nodes_sum / c);
    write_fmt_to(u, "(a,f25.3)", "      AVG NO. NODES BPATH     =", s.bpath_nodes_sum / c);
    write_fmt_to(u, "(a,f25.3)", "      AVG FPATH LENGTH        =", s.fpath_length_sum / c);
    write_fmt_to(u, "(a,f25.3)", "      AVG BPATH LENGTH        =", s.bpath_length_sum / c);
  }

  // Wall-clock seconds spent in each step.
  write_fmt_to(u, "(a,f25.6)", "      TOTAL CPU TIME IN KELMU =", s.total_time);
  write_fmt_to(u, "(a,f25.6)", "      TIME FOR FINDING ORDER  =", s.ordering_time);
  write_fmt_to(u, "(a,f25.6)", "      TIME FOR SYMBOLIC FAC   =", s.symbolic_time);
  write_fmt_to(u, "(a,f25.6)", "      TIME FOR NUMERICAL FAC  =", s.numeric_time);
  write_fmt_to(u, "(a,f25.6)", "      TIME FOR SOLVE          =", s.solve_time);
  write_fmt_to(u, "(a,f25.6)", "      TIME FOR SPARSE SOLVE   =", s.sparse_solve_time);
  write_fmt_to(u, "(a,f25.6)", "      TIME FOR SPARSE INVERSE =", s.inverse_time);
}

}  // namespace mv
