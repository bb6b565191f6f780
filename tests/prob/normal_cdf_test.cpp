/*
 * Tests the normal routines of normal_cdf.h. CUM_NORMAL writes both tails through its last two
 * arguments: p below x and q above it. It is checked against stored high-precision values, against
 * the C library's erfc on a fine grid, and at exact limits. INV_NORMAL and INV_NORMAL_START are
 * checked against the bisection quantile of the test helpers. CDF_NORMAL is checked for each
 * quantity its `which` selector solves for, and for its status and bound outputs. EVAL_POLY and
 * the machine constants are checked directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "prob/normal_cdf.h"
#include "tests/prob/prob_test_util.h"

namespace mv {
namespace {

using test::phi_cdf;

TEST(CumNormal, HighPrecisionValues) {
  struct Case { double x, p; };
  const Case cases[] = {{-1.96, 0.024997895148220436}, {1.0, 0.8413447460685429},
                        {-10.0, 7.619853024160526e-24}};
  for (const Case& c : cases) {
    double p, q;
    CUM_NORMAL(c.x, p, q);
    // The tolerance is relative to the expected p, so the case at -10, near 7.6e-24, must match to
    // about 15 digits instead of passing trivially.
    EXPECT_NEAR(p, c.p, 2e-15 * c.p) << c.x;
  }
}

// Against the C library's erfc over the three ranges and their boundaries,
// both tails to relative accuracy (the reference's own argument rounding
// costs about x^2 ulps).
TEST(CumNormal, AgreesWithErfcOnEveryRange) {
  // The step 0.0625 is exact in binary, so the grid does not drift. The second value, 0.001 off
  // the grid, covers arguments that are not short binary fractions.
  for (double x = -37.5; x <= 8.5; x += 0.0625) {
    for (double v : {x, x + 0.001}) {
      double p, q;
      CUM_NORMAL(v, p, q);
      const double ep = 0.5 * std::erfc(-v / std::sqrt(2.0)), eq = 0.5 * std::erfc(v / std::sqrt(2.0));
      // The allowance grows as 1 + v^2 because the reference loses accuracy with the square of the
      // argument. The 1e-300 floor keeps the check usable where a tail underflows to zero.
      const double rel = 2e-15 * (1 + v * v);
      EXPECT_NEAR(p, ep, rel * ep + 1e-300) << v;
      EXPECT_NEAR(q, eq, rel * eq + 1e-300) << v;
    }
  }
  // Fixed points include plus and minus sqrt(32) = 5.656854248, a tiny argument and zero, checked
  // here with a plain absolute tolerance.
  for (double v : {0.66291, -0.66291, 5.656854248, -5.656854248, 1e-20, 0.0}) {
    double p, q;
    CUM_NORMAL(v, p, q);
    EXPECT_NEAR(p, phi_cdf(v), 1e-15) << v;
    EXPECT_NEAR(q, 1 - phi_cdf(v), 1e-15) << v;
  }
  double p, q;
  CUM_NORMAL(0.0, p, q);
  EXPECT_EQ(p, 0.5);
  EXPECT_EQ(q, 0.5);
  // At -40 and 40, beyond the grid's lower end of -37.5, the tails are exactly 0 and 1.
  CUM_NORMAL(-40.0, p, q);
  EXPECT_EQ(p, 0.0);
  EXPECT_EQ(q, 1.0);
  CUM_NORMAL(40.0, p, q);
  EXPECT_EQ(p, 1.0);
  EXPECT_EQ(q, 0.0);
}

// Far beyond sqrt(32) the two exponential factors would be 0 and infinity
// (the split of y^2 by 1.6 rounds badly for huge y, 1.6 y overflows near the
// largest real): the probabilities are the limits 0 and 1 instead.
TEST(CumNormal, HugeArgumentsGiveTheLimits) {
  std::vector<double> xs = {40.0, 1e15, 8.89201e14, 1.7e308, std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::infinity()};
  // Powers of ten from 10^1.7 to just under 10^308 are added, and each is tried with both signs.
  for (double e = 1.7; e < 308; e += 0.013) xs.push_back(std::pow(10.0, e));
  for (double x : xs) {
    for (double v : {x, -x}) {
      double p, q;
      CUM_NORMAL(v, p, q);
      // ASSERT stops at the first failure rather than reporting thousands of them.
      ASSERT_EQ(p, v > 0 ? 1.0 : 0.0) << v;
      ASSERT_EQ(q, v > 0 ? 0.0 : 1.0) << v;
    }
  }
}

TEST(InvNormal, QuantilesAgainstBisection) {
  EXPECT_NEAR(INV_NORMAL(0.975, 0.025), 1.959963984540054, 1e-13);
  for (double p : {1e-300, 1e-100, 1e-20, 1e-10, 1e-5, 0.001, 0.1, 0.3, 0.49, 0.51, 0.7, 0.9, 0.999}) {
    const double x = INV_NORMAL(p, 1 - p);
    // At or above 0.5 the expected quantile comes from the other tail by symmetry, x(p) = -x(1 -
    // p), so the bisection always works on a probability below one half.
    const double expect = p < 0.5 ? test::normal_quantile(p) : -test::normal_quantile(1 - p);
    EXPECT_NEAR(x, expect, 1e-12 * std::max(1.0, std::fabs(expect))) << p;
  }
  // The upper quantile from q alone keeps its precision: q = 1e-20.
  EXPECT_NEAR(INV_NORMAL(1 - 1e-20, 1e-20), -test::normal_quantile(1e-20), 1e-11);
  // Odeh and Evans' start is within 1.5e-8 of the quantile.
  for (double p : {1e-10, 0.01, 0.2, 0.8}) {
    const double expect = p < 0.5 ? test::normal_quantile(p) : -test::normal_quantile(1 - p);
    EXPECT_NEAR(INV_NORMAL_START(p), expect, 1.5e-8) << p;
  }
}

TEST(CdfNormal, SolvesForEachQuantity) {
  std::int32_t status;
  double bound = -7;
  double p = 0, q = 0, x = 1.5, mean = 0.5, sd = 2;
  // which = 1 computes p and q from x, mean and sd: (1.5 - 0.5) / 2 = 0.5 standard units.
  CDF_NORMAL(1, p, q, x, mean, sd, status, bound);
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(p, phi_cdf(0.5), 1e-15);
  EXPECT_NEAR(q, 1 - phi_cdf(0.5), 1e-15);
  // With x equal to the mean the standardised argument is exactly 0, so both tails come out
  // exactly one half.
  x = mean;
  CDF_NORMAL(1, p, q, x, mean, sd, status, bound);
  EXPECT_EQ(p, 0.5);
  EXPECT_EQ(q, 0.5);
  p = 0.975, q = 0.025, x = 0, mean = 0, sd = 1;
  CDF_NORMAL(2, p, q, x, mean, sd, status, bound);
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(x, 1.95996398454005, 1e-13);
  p = 0.975, q = 0.025, x = 10, sd = 2;
  // which = 3 solves for the mean: x sits 1.96 sd above it, so the mean is 10 - 2 * 1.96, about
  // 6.08.
  CDF_NORMAL(3, p, q, x, mean, sd, status, bound);
  EXPECT_NEAR(mean, 10 - 2 * 1.959963984540054, 1e-12);
  // which = 4 solves for sd and overwrites the -99 passed in: (10 - 4) / 1.96.
  p = 0.975, q = 0.025, x = 10, mean = 4, sd = -99;
  CDF_NORMAL(4, p, q, x, mean, sd, status, bound);
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(sd, 6 / 1.959963984540054, 1e-12);
}

TEST(CdfNormal, StatusAndBound) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case { std::int32_t which; double p, q, sd; std::int32_t status; double bound; };
  // Per the table, which outside 1 to 4 gives -1. Bad p gives -2 and bad q gives -3, each with
  // bound 0 or 1. p + q not equal to 1 gives 3. sd zero, negative or NaN gives -6. With which = 1,
  // p and q are not inputs, so 7 and 7 pass through to the sd check.
  const Case cases[] = {
      {0, 0.5, 0.5, 1, -1, 1},   {5, 0.5, 0.5, 1, -1, 4},   {2, 0.6, 0.5, 1, 3, 1},
      {2, 0.0, 1.0, 1, -2, 0},   {2, 1.5, 0.5, 1, -2, 1},   {2, nan, 0.5, 1, -2, 0},
      {3, 0.5, 0.0, 1, -3, 0},   {3, 0.5, 1.1, 1, -3, 1},   {2, 0.5, nan, 1, -3, 0},
      {2, 0.3, 0.3, 1, 3, 1},    {1, 7.0, 7.0, 0, -6, 0},   {2, 0.5, 0.5, 0, -6, 0},
      {3, 0.5, 0.5, -1, -6, 0},  {1, 0.5, 0.5, nan, -6, 0},
  };
  for (const Case& c : cases) {
    // x and mean start at 3 and 1, and status and bound at sentinels. Each failing case must
    // therefore write status and bound but leave x and mean alone.
    double p = c.p, q = c.q, x = 3, mean = 1, sd = c.sd, bound = -7;
    std::int32_t status = 99;
    CDF_NORMAL(c.which, p, q, x, mean, sd, status, bound);
    EXPECT_EQ(status, c.status) << c.which << " " << c.p << " " << c.q << " " << c.sd;
    EXPECT_EQ(bound, c.bound) << c.which << " " << c.p << " " << c.q << " " << c.sd;
    EXPECT_EQ(x, 3.0);  // outputs untouched
    EXPECT_EQ(mean, 1.0);
  }
  // which = 4 ignores sd.
  double p = 0.5 + 0.341344746068543, q = 1 - p, x = 2, mean = 1, sd = 0, bound;
  std::int32_t status;
  CDF_NORMAL(4, p, q, x, mean, sd, status, bound);
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(sd, 1.0, 1e-12);
}

TEST(NormalCdfHelpers, PolynomialAndMachineConstants) {
  const double a[4] = {1, -2, 0.5, 3};
  // Coefficients are in ascending powers: 1 + (-2)(2) + 0.5(4) + 3(8) = 23.
  EXPECT_EQ(EVAL_POLY(a, 4, 2.0), 1 - 4 + 2 + 24);
  // With one coefficient only the constant term remains, whatever x is.
  EXPECT_EQ(EVAL_POLY(a, 1, 7.0), 1.0);
  EXPECT_EQ(REAL_MACHINE_CONST(1), std::numeric_limits<double>::epsilon());
  EXPECT_EQ(REAL_MACHINE_CONST(2), std::numeric_limits<double>::min());
  const std::int32_t expect[10] = {2, 31, 2147483647, 2, 24, -125, 128, 53, -1021, 1024};
  // INT_MACHINE_CONST is indexed from 1, hence expect[i - 1].
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(INT_MACHINE_CONST(i), expect[i - 1]) << i;
}

}  // namespace
}  // namespace mv
