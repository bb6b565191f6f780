// The package's statistics report: exact layout, the path section only after
// sparse solves, truncated counters, asterisks for values too wide.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "factor/statistics_report.h"
#include "tests/factor/kelmu_report_text.h"

namespace mv {
namespace {

// With sparse_solve_calls left at zero the path section is left out, so the report is the shared
// banner and count lines followed by the seven timing lines. Each time sits in a 25-wide field
// with six decimals: 0.0123456789 rounds to 0.012346 and 123456.25 prints as 123456.250000.
TEST(KelmuReport, WithoutSparseSolvesTwentyFourLines) {
  package_stats s;
  s.max_needed = 53;
  s.matrix_nonzeros = 5;
  s.factor_nonzeros = 2;
  s.numeric_calls = 1;
  s.solve_calls = 1.0;
  s.det_calls = 1;
  s.inverse_calls = 1;
  s.total_time = 0.0123456789;
  s.ordering_time = 1.5;
  s.numeric_time = 123456.25;
  std::ostringstream os;
  // The arguments are dimension, storage available, stream, statistics and rank, as the second
  // test's output shows: 12 is the dimension, 4000000000 the storage and 11 the rank.
  print_statistics(3, 100, os, s, 3);
  EXPECT_EQ(os.str(), test::kelmu_report_tridiagonal_counts +
                          "      TOTAL CPU TIME IN KELMU =                 0.012346\n"
                          "      TIME FOR FINDING ORDER  =                 1.500000\n"
                          "      TIME FOR SYMBOLIC FAC   =                 0.000000\n"
                          "      TIME FOR NUMERICAL FAC  =            123456.250000\n"
                          "      TIME FOR SOLVE          =                 0.000000\n"
                          "      TIME FOR SPARSE SOLVE   =                 0.000000\n"
                          "      TIME FOR SPARSE INVERSE =                 0.000000\n");
}

// Four sparse solves switch the path section on. Its averages are the sums divided by
// sparse_solve_calls and printed with three decimals: 10/4 = 2.500, 6/4 = 1.500, 1/4 = 0.250 and
// 33/4 = 8.250.
TEST(KelmuReport, PathSectionAfterSparseSolvesThirtyLines) {
  package_stats s;
  s.sparse_solve_calls = 4;
  s.max_nodes = 7.9;  // counters and maxima are truncated
  s.max_path = 12;
  s.fpath_nodes_sum = 10;
  s.bpath_nodes_sum = 6;
  s.fpath_length_sum = 1;
  s.bpath_length_sum = 33;
  // Printed as 2: this counter is truncated like max_nodes, not rounded.
  s.solve_calls = 2.99;
  s.sparse_solve_time = 1e30;  // too wide for F25.6
  std::ostringstream os;
  // A storage of 4000000000 lies beyond a 32-bit int and must still print in full. With six
  // decimals 1e30 needs 38 characters, so its 25-wide field is filled with asterisks instead.
  print_statistics(12, 4000000000LL, os, s, 11);
  EXPECT_EQ(os.str(), test::kelmu_report_banner +
                          "      DIMENSION OF MATRIX     =                       12\n"
                          "      RANK                    =                       11\n"
                          "      STORAGE AVAILABLE       =               4000000000\n"
                          "      MAXIMUM NEEDED          =                        0\n"
                          "      NZE IN UPPER TRIANGULAR =                        0\n"
                          "      NZE IN FACTOR           =                        0\n"
                          "      NO. OF CALLS NUM FACT   =                        0\n"
                          "      NO. OF CALLS SOLVE      =                        2\n"
                          "      NO. OF CALLS SPARS SOLV =                        4\n"
                          "      NO. OF CALLS DET / LDET =                        0\n"
                          "      NO. OF CALLS SPARS INV  =                        0\n"
                          "      MAX NO. NODES           =                        7\n"
                          "      MAX PATH LENGTH         =                       12\n"
                          "      AVG NO. NODES FPATH     =                    2.500\n"
                          "      AVG NO. NODES BPATH     =                    1.500\n"
                          "      AVG FPATH LENGTH        =                    0.250\n"
                          "      AVG BPATH LENGTH        =                    8.250\n"
                          "      TOTAL CPU TIME IN KELMU =                 0.000000\n"
                          "      TIME FOR FINDING ORDER  =                 0.000000\n"
                          "      TIME FOR SYMBOLIC FAC   =                 0.000000\n"
                          "      TIME FOR NUMERICAL FAC  =                 0.000000\n"
                          "      TIME FOR SOLVE          =                 0.000000\n"
                          "      TIME FOR SPARSE SOLVE   =*************************\n"
                          "      TIME FOR SPARSE INVERSE =                 0.000000\n");
  // Thirty lines: the 24 written out above plus the banner's six. That is six more than without
  // sparse solves, because the two maxima and four averages are printed only here.
  int lines = 0;
  for (char ch : os.str()) lines += ch == '\n';
  EXPECT_EQ(lines, 30);
}

}  // namespace
}  // namespace mv
