/*
 * Checks dense_ginv, which overwrites a symmetric block with its generalized inverse under a pivot
 * tolerance and returns the rank. Hand cases pin down the tolerance boundary, NaN pivots, negative
 * pivots and tolerances of zero or below. A raw-pointer call with a leading dimension larger than
 * the block shows that only the block's lower triangle is read and only the block is written.
 * Random semidefinite matrices of known rank check the rank, the exact symmetry and both
 * generalized-inverse conditions.
 */
#include "matrix/dense_ginv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "tests/matrix/dense_testing.h"

namespace mv {
namespace {

using namespace test;

const double nan = std::numeric_limits<double>::quiet_NaN();

struct GinvCase {
  const char* name;
  mat1<double> a;
  double tol;
  mat1<double> expect;
  std::int32_t rank;
};

TEST(DenseGinv, EdgeCases) {
  const GinvCase cases[] = {
      {"diagonal with a zero", rows_of({{4, 0, 0}, {0, 0, 0}, {0, 0, 9}}), 1e-10,
       rows_of({{0.25, 0, 0}, {0, 0, 0}, {0, 0, 1.0 / 9}}), 2},
      {"ones", rows_of({{1, 1}, {1, 1}}), 1e-10, rows_of({{1, 0}, {0, 0}}), 1},
      {"negative", rows_of({{-1}}), 1e-10, rows_of({{0}}), 0},
      {"pivot equal to tol kept", rows_of({{0.25}}), 0.25, rows_of({{4}}), 1},
      {"pivot just below tol", rows_of({{0.25}}), 0.25000000000000006, rows_of({{0}}), 0},
      {"NaN pivot", rows_of({{nan, 0}, {0, 2}}), 1e-10, rows_of({{0, 0}, {0, 0.5}}), 1},
      {"dependent middle row", rows_of({{4, 2, 2}, {2, 1, 1}, {2, 1, 3}}), 1e-10,
       rows_of({{0.375, 0, -0.25}, {0, 0, 0}, {-0.25, 0, 0.5}}), 2},
      // A tolerance of 0 or below drops pivots that are not positive instead
      // of taking their root or dividing by them.
      {"tol 0, zero pivot", rows_of({{0, 0}, {0, 4}}), 0.0, rows_of({{0, 0}, {0, 0.25}}), 1},
      {"tol 0, ones", rows_of({{1, 1}, {1, 1}}), 0.0, rows_of({{1, 0}, {0, 0}}), 1},
      {"tol negative, negative pivot", rows_of({{-1, 0}, {0, 4}}), -5.0,
       rows_of({{0, 0}, {0, 0.25}}), 1},
  };
  for (const GinvCase& c : cases) {
    SCOPED_TRACE(c.name);
    mat1<double> a = c.a;
    const auto n = static_cast<std::int32_t>(a.rows());
    EXPECT_EQ(dense_ginv(a, n, c.tol), c.rank);
    EXPECT_LE(max_abs_diff(a, c.expect), 1e-15);
    // No NaN or infinity may leak from a dropped pivot into the result.
    for (double x : a.vec()) EXPECT_TRUE(std::isfinite(x));
  }
}

TEST(DenseGinv, EmptyBlockLeavesArrayAlone) {
  double a[2] = {5.0, 6.0};
  // Order 0 with leading dimension 1: nothing is read or written and the rank is 0.
  EXPECT_EQ(dense_ginv(a, 0, 1, 1e-10), 0);
  EXPECT_EQ(a[0], 5.0);
  EXPECT_EQ(a[1], 6.0);
}

TEST(DenseGinv, ReadsOnlyTheLowerTriangleOfTheBlockAndWritesOnlyTheBlock) {
  // A 3 x 3 block in a 5 x 4 array; the upper triangle holds rubbish and the
  // elements outside the block are sentinels.
  const mat1<double> sym = rows_of({{4, 2, 0}, {2, 5, 1}, {0, 1, 3}});
  // 777 is a sentinel for every element outside the 3 x 3 block.
  mat1<double> big(5, 4, 777.0);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) big(i, j) = i >= j ? sym(i, j) : -123.0;
  // Were this NaN outside the block read, the inverse check would fail; afterwards it must still
  // be NaN.
  big(4, 4) = nan;
  EXPECT_EQ(dense_ginv(big.data(), 3, 5, 1e-10), 3);
  mat1<double> g(3, 3);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) g(i, j) = big(i, j);
  // g must be the true inverse of the symmetric matrix built from the lower triangle, not of the
  // rubbish upper entries.
  EXPECT_LE(max_abs_diff(product(g, sym), identity(3)), 1e-15);
  for (int j = 1; j <= 4; ++j)
    for (int i = 1; i <= 5; ++i)
      if (i > 3 || j > 3) {
        if (i == 4 && j == 4) {
          EXPECT_TRUE(std::isnan(big(i, j)));
        } else {
          EXPECT_EQ(big(i, j), 777.0) << i << "," << j;
        }
      }
}

class DenseGinvRandom : public ::testing::TestWithParam<int> {};

TEST_P(DenseGinvRandom, RankAndGeneralizedInverseConditions) {
  const int n = GetParam();
  for (int r = 0; r <= n; r += std::max(1, n / 3)) {
    SCOPED_TRACE(r);
    std::mt19937 gen(31 * n + r);
    const mat1<double> a = random_psd(n, r, gen);
    mat1<double> g = a;
    EXPECT_EQ(dense_ginv(g, n, 1e-10), r);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) EXPECT_EQ(g(i, j), g(j, i));
    const auto res = generalized_inverse_residuals(a, g);
    EXPECT_LE(res.aga, 1e-11);
    EXPECT_LE(res.gag, 1e-11);
  }
  std::mt19937 gen(5 * n);
  const mat1<double> spd = random_spd(n, gen);
  mat1<double> g = spd;
  // A tolerance of 1e-18 keeps every pivot of a random positive-definite matrix, so the rank is n.
  EXPECT_EQ(dense_ginv(g, n, 1e-18), n);
  EXPECT_LE(max_abs_diff(product(g, spd), identity(n)), 1e-13 * n);
}

INSTANTIATE_TEST_SUITE_P(Cases, DenseGinvRandom, ::testing::Values(1, 2, 6, 13, 50),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Order" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace mv
