// KELMU90 driven as the estimation drives it: round 1 and round 2 of the main
// program and the REML round on a small system of equations, checked against
// dense computations; the ordering file and the statistics report after it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include <unistd.h>

#include "factor/kelmu90/kelmu90.h"
#include "runtime/console.h"
#include "runtime/stop.h"
#include "tests/factor/dense_reference.h"
#include "tests/factor/kelmu_report_text.h"
#include "tests/support/files.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using test::dense;
using test::upper_ija;

// Runs each test in a directory of its own, so that the ordering file
// "kelmu90.ord" written in the working directory is this test's.
class Kelmu90Replay : public ::testing::Test {
 protected:
  test::scratch_dir dir_{test::scratch_dir::enter, "kelmu90_replay_"};
};

// Copies dense values into the stored entries of an existing pattern (the
// equations rebuilt with new values and the same pattern).
void set_values(sparse_ija& s, const dense& m) {
  for (std::int32_t i = 1; i <= s.n; ++i)
    for (std::int64_t k = s.ia(i); k < s.ia(i + 1); ++k) s.a(k) = m[i - 1][s.ja(k) - 1];
}

// Equations of order 9 on a fixed sparse pattern; scale changes the values
// only, as a rebuild with new (co)variances does.
dense equations(double scale, unsigned seed) {
  dense m = test::random_spd(9, seed, 0.35);
  for (auto& row : m)
    for (auto& v : row) v *= scale;
  return m;
}

void expect_solution(const dense& m, const std::vector<double>& b, const vec1<double>& x) {
  const dense inv = test::dense_inverse(m);
  const std::vector<double> expect = test::dense_mult(inv, b);
  for (std::size_t i = 0; i < b.size(); ++i) EXPECT_NEAR(x(i + 1), expect[i], 1e-10);
}

TEST_F(Kelmu90Replay, RoundOneAndTwoOfTheEstimation) {
  kelmu90_state st;
  const dense m1 = equations(1.0, 11), m1b = equations(2.0, 11), m2 = equations(1.5, 11),
              m2b = equations(3.0, 11);
  sparse_ija mme = upper_ija(m1);
  sparse_ija ainv = upper_ija(test::random_spd(5, 3, 0.5));
  const dense ainv_dense = [&] {
    dense d(5, std::vector<double>(5, 0.0));
    for (int i = 1; i <= 5; ++i)
      for (int j = 1; j <= 5; ++j) d[i - 1][j - 1] = test::ija_element(ainv, i, j);
    return d;
  }();
  std::vector<double> b(9);
  for (int i = 0; i < 9; ++i) b[i] = 1.0 + 0.5 * i;
  vec1<double> rhs(9), sol(9);
  for (int i = 1; i <= 9; ++i) rhs(i) = b[i - 1];
  mat1<double> prhs(2, 9), psol(2, 9);  // one right-hand side per parameter, by rows
  for (int p = 1; p <= 2; ++p)
    for (int i = 1; i <= 9; ++i) prhs(p, i) = p * b[i - 1] - i;
  std::int64_t rank = 0;
  double det = 0;
  std::string ordering_after_first;

  console_capture cap;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const dense& m = round == 1 ? m1 : m2;
    const dense& mb = round == 1 ? m1b : m2b;
    set_values(mme, m);
    // Main program: factorize, solve.
    KELMU90(st, "factorize", mme);
    if (round == 1) ordering_after_first = test::read_file("kelmu90.ord");
    KELMU90(st, "solve", mme, {.rank = &rank, .rs8 = rhs, .sol8 = sol});
    EXPECT_EQ(rank, 9);
    expect_solution(m, b, sol);
    // REML round: ldet with the held factor, then the sparse inverse.
    KELMU90(st, "ldet", mme, {.det = &det, .rank = &rank});
    EXPECT_NEAR(det, std::log(test::dense_det(m)), 1e-10);
    KELMU90(st, "inverse", mme, {.rank = &rank});
    EXPECT_EQ(st.factor_state(), 1);
    const dense inv = test::dense_inverse(m);
    for (int i = 1; i <= 9; ++i)
      for (int j = i; j <= 9; ++j) {
        if (m[i - 1][j - 1] != 0.0) {
          EXPECT_NEAR(test::ija_element(mme, i, j), inv[i - 1][j - 1], 1e-12);
        }
      }
    if (round == 1) {
      KELMU90(st, "statistics", mme);
      KELMU90(st, "reset", ainv);
      KELMU90(st, "ldet", ainv, {.det = &det});
      EXPECT_NEAR(det, std::log(test::dense_det(ainv_dense)), 1e-10);
      KELMU90(st, "reset", ainv);
      EXPECT_EQ(st.factor_state(), -1);
      EXPECT_EQ(st.memory_words(), 100);
    }
    // Equations rebuilt with other values, one solve per parameter; in round 2
    // the first solve refactorises by itself.
    set_values(mme, mb);
    if (round == 1) KELMU90(st, "factorize", mme);
    for (int p = 1; p <= 2; ++p) {
      KELMU90(st, "solve", mme,
              {.rank = &rank, .rs8 = vec_arg<const double>::row(prhs, p), .sol8 = vec_arg<double>::row(psol, p)});
      const dense inv_b = test::dense_inverse(mb);
      std::vector<double> bp(9);
      for (int i = 1; i <= 9; ++i) bp[i - 1] = prhs(p, i);
      const auto expect = test::dense_mult(inv_b, bp);
      for (int i = 1; i <= 9; ++i) EXPECT_NEAR(psol(p, i), expect[i - 1], 1e-10);
    }
    EXPECT_EQ(st.factor_state(), 2);
  }
  // The ordering file holds the equations' ordering (written again after the
  // relationship matrix's), unchanged from the first one.
  const std::string ord = test::read_file("kelmu90.ord");
  EXPECT_EQ(ord, ordering_after_first);
  std::istringstream in(ord);
  int n = 0, nsub = 0;
  in >> n >> nsub;
  EXPECT_EQ(n, 9);
  std::vector<int> perm(9), inv_perm(9);
  for (auto& v : perm) in >> v;
  for (auto& v : inv_perm) in >> v;
  for (int k = 1; k <= 9; ++k) EXPECT_EQ(inv_perm[perm[k - 1] - 1], k);
}

// An ordering file that cannot be opened (here a folder of its name) stops
// the run with the system's reason, as the program's other file messages do.
TEST_F(Kelmu90Replay, UnopenableOrderingFileStopsWithTheReason) {
  fs::create_directory("kelmu90.ord");
  kelmu90_state st;
  sparse_ija m = upper_ija({{2, -1}, {-1, 2}});
  console_capture cap;
  EXPECT_THROW(KELMU90(st, "factorize", m), run_stopped);
  EXPECT_EQ(cap.out_text(), std::string(" KELMU90: cannot open the ordering file kelmu90.ord: ") +
                                std::strerror(EISDIR) + "\n");
  EXPECT_EQ(cap.err_text(), " STOP  \n");
}

// The report as the REML round prints it after its first round's calls.
TEST_F(Kelmu90Replay, StatisticsReportAfterFirstCalls) {
  kelmu90_state st;
  // Tridiagonal 3 x 3: 5 stored entries; the ordering eliminates the two ends
  // first, so the factor has 2 entries and no fill. Needs (words): ordering
  // 33, symbolic 24 + nsub + 14, numeric 53 (D0 17, E0 27, F0 37, G0 47),
  // inverse 47: the largest is 53, the store stays at 100 words.
  sparse_ija m = upper_ija({{2, -1, 0}, {-1, 2, -1}, {0, -1, 2}});
  vec1<double> b(3, 1.0), x(3);
  double det = 0;
  std::int64_t rank = 0;
  console_capture cap;
  KELMU90(st, "factorize", m);
  KELMU90(st, "solve", m, {.rank = &rank, .rs8 = b, .sol8 = x});
  KELMU90(st, "ldet", m, {.det = &det, .rank = &rank});
  KELMU90(st, "inverse", m, {.rank = &rank});
  cap.clear();
  KELMU90(st, "statistics", m);
  // Durations masked: each F25.6 time field becomes "<time>".
  const std::string text =
      std::regex_replace(cap.out_text(), std::regex(" *[0-9]+\\.[0-9]{6}\n"), "<time>\n");
  EXPECT_EQ(text,
            test::kelmu_report_tridiagonal_counts +
            "      TOTAL CPU TIME IN KELMU =<time>\n"
            "      TIME FOR FINDING ORDER  =<time>\n"
            "      TIME FOR SYMBOLIC FAC   =<time>\n"
            "      TIME FOR NUMERICAL FAC  =<time>\n"
            "      TIME FOR SOLVE          =<time>\n"
            "      TIME FOR SPARSE SOLVE   =<time>\n"
            "      TIME FOR SPARSE INVERSE =<time>\n");
  EXPECT_EQ(st.factor_state(), 1);  // the report makes no factorisation
}

}  // namespace
}  // namespace mv
