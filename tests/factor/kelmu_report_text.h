// Expected text of the package's statistics report.
#pragma once
#include <string>

namespace mv::test {

inline const std::string kelmu_report_banner =
    "               **************\n"
    "               **** KELMU ***\n"
    "               **************\n"
    "                   Jun 1994\n"
    "\n"
    "              SPARSE STATISTICS\n";

// Banner and counts after one factorisation, solve, log-determinant and
// inverse of a tridiagonal 3 x 3 (5 stored entries, 2 in the factor, 53 words
// needed of 100).
inline const std::string kelmu_report_tridiagonal_counts =
    kelmu_report_banner +
    "      DIMENSION OF MATRIX     =                        3\n"
    "      RANK                    =                        3\n"
    "      STORAGE AVAILABLE       =                      100\n"
    "      MAXIMUM NEEDED          =                       53\n"
    "      NZE IN UPPER TRIANGULAR =                        5\n"
    "      NZE IN FACTOR           =                        2\n"
    "      NO. OF CALLS NUM FACT   =                        1\n"
    "      NO. OF CALLS SOLVE      =                        1\n"
    "      NO. OF CALLS SPARS SOLV =                        0\n"
    "      NO. OF CALLS DET / LDET =                        1\n"
    "      NO. OF CALLS SPARS INV  =                        1\n";

}  // namespace mv::test
