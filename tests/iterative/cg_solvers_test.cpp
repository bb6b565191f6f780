// Preconditioned conjugate gradients against dense solves, their round and
// closing lines, and the sparse package left reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "iterative/cg_solvers.h"
#include "matrix/hashm.h"
#include "runtime/console.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "tests/factor/dense_reference.h"

namespace mv {
namespace {

using test::dense;

densem to_densem(const dense& m) {
  densem d;
  init_densem(d, static_cast<std::int32_t>(m.size()));
  for (std::size_t i = 0; i < m.size(); ++i)
    for (std::size_t j = 0; j < m.size(); ++j) d.x(i + 1, j + 1) = m[i][j];
  return d;
}

sparse_hashm to_hashm(const dense& m) {
  sparse_hashm h;
  init_hashm(h, static_cast<std::int32_t>(m.size()));
  for (std::size_t i = 0; i < m.size(); ++i)
    for (std::size_t j = i; j < m.size(); ++j)
      if (m[i][j] != 0.0) add_element_hashm(m[i][j], i + 1, j + 1, h);
  return h;
}

vec1<double> rhs_of(int n) {
  vec1<double> b(n);
  for (int i = 1; i <= n; ++i) b(i) = std::sin(1.0 + i);
  return b;
}

class Pcg : public ::testing::Test {
 protected:
  void SetUp() override { settings() = {}; }
  void TearDown() override { settings() = {}; }
};

TEST_F(Pcg, AgreesWithDenseSolveForEveryPreconditioner) {
  settings().conv_criterion = 1e-24f;
  const dense m = test::random_spd(12, 21, 0.4);
  const vec1<double> b = rhs_of(12);
  std::vector<double> bv(b.begin(), b.end());
  const std::vector<double> expect = test::dense_mult(test::dense_inverse(m), bv);
  const densem d = to_densem(m);
  const sparse_hashm h = to_hashm(m);
  for (int block : {1, 2, 3, 4, 12}) {
    SCOPED_TRACE("block size " + std::to_string(block));
    kelmu90_state st;
    console_capture cap;
    vec1<double> x1, x2;
    pcg_densem(d, b, x1, block, st);
    pcg_hashm(h, b, x2, block, st);
    for (int i = 1; i <= 12; ++i) {
      EXPECT_NEAR(x1(i), expect[i - 1], 1e-10);
      EXPECT_NEAR(x2(i), expect[i - 1], 1e-10);
    }
    EXPECT_EQ(st.factor_state(), -1);
    EXPECT_EQ(st.memory_words(), 100);
  }
}

TEST_F(Pcg, BlockPreconditionerIgnoresAFactorHeldForAnotherMatrix) {
  const dense m = test::random_spd(6, 4, 0.5);
  const dense other = test::random_spd(6, 99, 0.5);
  sparse_ija held = test::upper_ija(other);
  kelmu90_state st;
  KELMU90(st, "factorize", held);  // same order, other values and pattern
  console_capture cap;
  vec1<double> x;
  pcg_densem(to_densem(m), rhs_of(6), x, 6, st);
  // With the whole matrix as its one block the preconditioner is A^-1: one round.
  const std::string text = cap.out_text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_EQ(text.find("\n            1 iterations,   convergence criterion="), text.find('\n'));
  EXPECT_EQ(st.factor_state(), -1);
}

TEST_F(Pcg, RoundLinesAndRoundLimit) {
  settings().max_rounds = 2;
  const dense m = test::random_spd(10, 8, 0.6);
  console_capture cap;
  vec1<double> x;
  pcg_densem(to_densem(m), rhs_of(10), x, std::nullopt, kelmu90_shared());
  const std::string masked =
      std::regex_replace(cap.out_text(), std::regex(".{24}\n"), "<ratio>\n");  // the 8-byte ratio
  EXPECT_EQ(masked,
            " round            1   convergence=<ratio>\n"
            " round            2   convergence=<ratio>\n"
            "            2 iterations,   round limit reached without convergence, last criterion <ratio>\n");
}

TEST_F(Pcg, RoundHundredPrintsTheTrueResidual) {
  // A 1-D Laplacian of order 40 and no criterion to stop at: past round 40
  // the recursive residual keeps shrinking while the true one stays at the
  // rounding level; round 100 prints the true one.
  const int n = 40;
  sparse_hashm h;
  init_hashm(h, n);
  for (int i = 1; i <= n; ++i) {
    add_element_hashm(2.0, i, i, h);
    if (i < n) add_element_hashm(-1.0, i, i + 1, h);
  }
  const vec1<double> b = rhs_of(n);
  settings().max_rounds = 100;
  settings().conv_criterion = 0.0f;
  console_capture cap;
  vec1<double> x;
  pcg_hashm(h, b, x);
  // ||b - A x||^2 / ||b||^2 from the returned x, by a plain loop.
  double rr = 0.0, bb = 0.0;
  for (int i = 1; i <= n; ++i) {
    const double ax = 2.0 * x(i) - (i > 1 ? x(i - 1) : 0.0) - (i < n ? x(i + 1) : 0.0);
    rr += (b(i) - ax) * (b(i) - ax);
    bb += b(i) * b(i);
  }
  const std::string text = cap.out_text();
  const auto at = text.find(" round          100   convergence=");
  ASSERT_NE(at, std::string::npos);
  const double printed = std::stod(text.substr(at + 34, 24));
  // Both are rounding noise of the same size (about 1e-30); the recursive
  // residual would be some thirty orders of magnitude smaller.
  EXPECT_NEAR(printed, rr / bb, 0.5 * (rr / bb));
}

TEST_F(Pcg, ZeroDiagonalAndZeroRightHandSide) {
  {  // a zero diagonal element keeps its element of z at 0
    console_capture cap;
    vec1<double> b(2), x;
    b(1) = 0.0, b(2) = 4.0;
    pcg_densem(to_densem({{0, 0}, {0, 2}}), b, x);
    EXPECT_EQ(x(1), 0.0);
    EXPECT_EQ(x(2), 2.0);
  }
  {  // b = 0: x = 0 at once, no division 0/0
    console_capture cap;
    vec1<double> b(3, 0.0), x(3, 5.0);
    pcg_hashm(to_hashm(test::random_spd(3, 1)), b, x, 3);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(x(i), 0.0);
    EXPECT_EQ(cap.out_text(), free_line(flist(std::int32_t{0}, " iterations,   convergence criterion=", 0.0)) + "\n");
  }
}

TEST_F(Pcg, BlockSizeMustDivideTheOrder) {
  console_capture cap;
  vec1<double> x;
  EXPECT_THROW(pcg_densem(to_densem(test::random_spd(4, 2)), rhs_of(4), x, 3), run_stopped);
  EXPECT_EQ(cap.out_text(), " pcg: block size           3 does not divide the order           4\n");
  EXPECT_EQ(cap.err_text(), " STOP  \n");
}

}  // namespace
}  // namespace mv
