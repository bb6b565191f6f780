/*
 * Checks the partitioned covariance draw and the scaled inverse Wishart draw against values
 * rebuilt by hand from a copy of the same random generators. The copy is taken before each call,
 * so it replays the exact draws the routine consumed. Further cases check which entries of the
 * output are written and that out-of-range positions stop the run.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "matrix/dense_cholesky.h"
#include "prob/probability.h"
#include "runtime/console.h"
#include "runtime/stop.h"

namespace mv {
namespace {

// Builds a 1-based position vector from the listed numbers, in the given order.
vec1<std::int32_t> positions(std::initializer_list<std::int32_t> p) {
  vec1<std::int32_t> v(static_cast<std::int64_t>(p.size()));
  std::int64_t i = 0;
  for (std::int32_t k : p) v(++i) = k;
  return v;
}

mat1<double> identity(int n) {
  mat1<double> m(n, n, 0.0);
  for (int i = 1; i <= n; ++i) m(i, i) = 1;
  return m;
}

// na = nb = 1 with S = I: Sigma11 = 1 / chi2(df), B = sqrt(Sigma11) z,
// Sigma22.1 = 1 / chi2(df - 1); W = [Sigma11 + B^2, -B; -B, 1], sd = sqrt(Sigma22.1).
TEST(CovPartitioned, TwoByTwoIdentityByHand) {
  random_generators g;
  g.SET_ALL_SEEDS(404, 505);
  probability pr(g);
  for (int rep = 0; rep < 10; ++rep) {
    // The copy starts at the same state, so its gamma, normal, gamma draws match those the call
    // makes in that order.
    random_generators ref = g;
    mat1<double> w;
    vec1<double> sd;
    pr.GEN_COV_PARTITIONED(positions({1}), positions({2}), identity(2), 8, w, sd);
    // A chi-square with df degrees of freedom is twice a standard gamma of shape df/2: df 8 gives
    // shape 4, and df-1 = 7 gives 3.5.
    const double sigma11 = 1 / (2.0 * ref.STD_GAMMA(4.0f));
    const double b = std::sqrt(sigma11) * ref.STD_NORMAL();
    const double sigma221 = 1 / (2.0 * ref.STD_GAMMA(3.5f));
    EXPECT_NEAR(w(1, 1), sigma11 + b * b, 1e-14 * w(1, 1));
    EXPECT_NEAR(w(1, 2), -b, 1e-14 * std::fabs(b) + 1e-300);
    EXPECT_EQ(w(1, 2), w(2, 1));
    EXPECT_NEAR(w(2, 2), 1.0, 4.5e-16);  // x / sqrt(x) / sqrt(x): to the last bits
    ASSERT_EQ(sd.size(), 1);
    EXPECT_NEAR(sd(1), std::sqrt(sigma221), 1e-14 * sd(1));
  }
}

TEST(CovPartitioned, WritesOnlyTheListedRowsAndColumns) {
  random_generators g;
  g.SET_ALL_SEEDS(12, 34);
  probability pr(g);
  mat1<double> s(5, 5, 0.0);
  for (int i = 1; i <= 5; ++i)
    for (int j = 1; j <= 5; ++j) s(i, j) = (i == j ? 3.0 : 0.5);
  // Filling with 77 shows which entries the call overwrites.
  mat1<double> w(5, 5, 77.0);
  vec1<double> sd;
  // Positions 4 and 1 form one block and position 2 the other, so only rows and columns 1, 2 and 4
  // may change.
  pr.GEN_COV_PARTITIONED(positions({4, 1}), positions({2}), s, 10, w, sd);
  for (int i = 1; i <= 5; ++i)
    for (int j = 1; j <= 5; ++j) {
      const bool listed = (i == 1 || i == 2 || i == 4) && (j == 1 || j == 2 || j == 4);
      if (!listed) EXPECT_EQ(w(i, j), 77.0) << i << "," << j;
      else EXPECT_NE(w(i, j), 77.0) << i << "," << j;
    }
  EXPECT_NEAR(w(2, 2), 1.0, 4.5e-16);
  EXPECT_EQ(w(1, 2), w(2, 1));
  EXPECT_EQ(w(4, 2), w(2, 4));
  EXPECT_EQ(w(1, 4), w(4, 1));
}

// Position 3 lies outside a 2-by-2 scale matrix.
TEST(CovPartitioned, PositionsOutsideTheMatrixAreRejected) {
  random_generators g;
  probability pr(g);
  mat1<double> w;
  vec1<double> sd;
  console_capture cap;
  EXPECT_THROW(pr.GEN_COV_PARTITIONED(positions({1}), positions({3}), identity(2), 5, w, sd),
               run_stopped);
  // The offending position and the order are printed in 12-character fields before the plain stop.
  EXPECT_EQ(cap.out_text(), " GEN_COV_PARTITIONED: position           3 outside 1 to           2\n");
  EXPECT_EQ(cap.err_text(), " STOP\n");
}

TEST(InvWishartScaled, EmptyListIsThePlainDrawAndListedTraitsGetUnitVariance) {
  random_generators g;
  g.SET_ALL_SEEDS(8, 9);
  probability pr(g);
  mat1<double> s(3, 3, 0.2);
  for (int i = 1; i <= 3; ++i) s(i, i) = 1.0 + i;
  random_generators ref_g = g;
  // A second generator with the same seeds gives the plain draws for comparison.
  probability ref(ref_g);
  mat1<double> w;
  vec1<double> sd;
  // With the second list empty the result is the unscaled draw, and every standard deviation is 1.
  pr.GEN_INV_WISHART_SCALED(positions({1}), vec1<std::int32_t>(0), s, 6, w, sd);
  const mat1<double> plain = ref.GEN_INV_WISHART(s, 6);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(sd(i), 1.0);
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(w(i, j), plain(i, j));
  }
  // This is the second draw of the reference stream, matching the second call on `pr` below.
  const mat1<double> plain2 = ref.GEN_INV_WISHART(s, 6);
  pr.GEN_INV_WISHART_SCALED(positions({}), positions({1, 3}), s, 6, w, sd);
  EXPECT_NEAR(w(1, 1), 1.0, 2e-16);
  EXPECT_NEAR(w(3, 3), 1.0, 2e-16);
  EXPECT_EQ(w(2, 2), plain2(2, 2));
  EXPECT_EQ(sd(2), 1.0);
  // A listed trait's standard deviation is the square root of its plain variance, and dividing by
  // it gives a unit diagonal.
  EXPECT_EQ(sd(1), std::sqrt(plain2(1, 1)));
  EXPECT_EQ(sd(3), std::sqrt(plain2(3, 3)));
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      EXPECT_NEAR(w(i, j) * sd(i) * sd(j), plain2(i, j), 1e-15 * std::fabs(plain2(i, j)));
}

}  // namespace
}  // namespace mv
