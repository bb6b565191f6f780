/*
 * Tests the probability class, which draws from the random_generators object passed to its
 * constructor. NORMALCDF and NORMAL_INVCDF each keep their own remembered mean and sd, reused when
 * later calls omit them; GEN_TRUNC_NORMAL also sets the NORMALCDF pair. Bad input prints a message
 * and then throws run_stopped; console_capture lets the tests read what was printed. The number of
 * generator values a call consumes is counted with draws_between on copies of the state.
 * Distributions are judged by sample moments and by Pearson bin fits against five-sigma limits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "prob/probability.h"
#include "runtime/console.h"
#include "runtime/stop.h"
#include "tests/prob/prob_test_util.h"

namespace mv {
namespace {

using test::draws_between;
using test::fit_bins;
using test::moments;
using test::phi_cdf;
using test::phi_density;

TEST(NormalDensity, UsesPiAsA4ByteReal) {
  // Computing the constant with pi rounded to float reproduces 0.3989422748506426 within 1e-16.
  // NORMAL_DENSITY must then equal exp(-x^2/2) times that constant exactly.
  const double c = 1 / std::sqrt(2 * static_cast<double>(static_cast<float>(M_PI)));
  EXPECT_NEAR(0.3989422748506426, c, 1e-16);
  for (double x : {0.0, 1.0, -2.5}) EXPECT_EQ(NORMAL_DENSITY(x), std::exp(-x * x / 2) * 0.3989422748506426);
}

TEST(NormalCdf, RemembersItsMeanAndSd) {
  random_generators g;
  probability pr(g);
  // Trace: (1 - 1) / 2 = 0 gives exactly 0.5. The next call omits mean and sd and reuses 1 and 2.
  EXPECT_EQ(pr.NORMALCDF(1, 1.0, 2.0), 0.5);
  EXPECT_EQ(pr.NORMALCDF(1), 0.5);
  // With mean 1 and sd 2 remembered, x = 3 is (3 - 1) / 2 = 1 standard unit.
  EXPECT_NEAR(pr.NORMALCDF(3), phi_cdf(1.0), 1e-15);
  EXPECT_NEAR(pr.NORMALCDF(3, std::nullopt, 1.0), phi_cdf(2.0), 1e-15);  // mean 1 kept
  // The quantile keeps a pair of its own.
  double p = 0.975;
  // No pair has been given to the quantile yet, so it uses mean 0 and sd 1 even though NORMALCDF
  // now holds mean 1 and sd 1.
  EXPECT_NEAR(pr.NORMAL_INVCDF(p), 1.959963984540054, 1e-12);
  p = 0.5;
  EXPECT_NEAR(pr.NORMAL_INVCDF(p, 10.0, 3.0), 10.0, 1e-12);
  p = 0.975;
  // The pair 10 and 3 set two calls earlier is reused: 10 + 3 * 1.96.
  EXPECT_NEAR(pr.NORMAL_INVCDF(p), 10 + 3 * 1.959963984540054, 1e-11);
  // The quantile calls left the NORMALCDF pair at mean 1 and sd 1, so x = 3 is still 2 standard
  // units.
  EXPECT_NEAR(pr.NORMALCDF(3), phi_cdf(2.0), 1e-15);
}

TEST(NormalCdf, StopsOnABadSd) {
  random_generators g;
  probability pr(g);
  {
    console_capture cap;
    // An sd of 0 is rejected. The message goes to standard output and the STOP line to standard
    // error; the enclosing scope ends this capture before the next begins.
    EXPECT_THROW(pr.NORMALCDF(0, std::nullopt, 0.0), run_stopped);
    EXPECT_EQ(cap.out_text(), " Parameters for NORMALCDF incorrect\n");
    EXPECT_EQ(cap.err_text(), " STOP\n");
  }
  console_capture cap;
  double p = 0.3;
  EXPECT_THROW(pr.NORMAL_INVCDF(p, 0.0, -1.0), run_stopped);
  EXPECT_EQ(cap.out_text(), " Parameters for NORMAL_INVCDF incorrect\n");
  EXPECT_EQ(cap.err_text(), " STOP\n");
}

TEST(NormalInvcdf, ClampsAndWritesBack) {
  random_generators g;
  probability pr(g);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case { double p, clamped; };
  // p at or above 1 is lowered to 0.9999999999. p at or below 1e-10, including negative and NaN,
  // is raised to the lower value in the table, which also replaces 1e-10 itself. 0.25 passes
  // unchanged.
  const Case cases[] = {{1.0, 0.9999999999}, {2.0, 0.9999999999}, {0.0, 1.000000013351432e-10},
                        {-1.0, 1.000000013351432e-10}, {nan, 1.000000013351432e-10},
                        {1e-10, 1.000000013351432e-10}, {0.25, 0.25}};
  for (const Case& c : cases) {
    double p = c.p;
    const double x = pr.NORMAL_INVCDF(p, 0.0, 1.0);
    // NORMAL_INVCDF takes p by reference and writes the clamped value back.
    EXPECT_EQ(p, c.clamped) << c.p;
    const double expect = c.clamped < 0.5 ? test::normal_quantile(c.clamped)
                                          : -test::normal_quantile(1 - c.clamped);
    // Only about six digits are required of these quantiles.
    EXPECT_NEAR(x, expect, 1e-6) << c.p;
  }
}

TEST(SimpleDeviates, SeedUniformIntegerAndNormal) {
  random_generators g;
  probability pr(g);
  pr.SET_RANDOM_SEED(12345);
  std::vector<double> first;
  for (int k = 0; k < 5; ++k) first.push_back(pr.GEN_UNIFORM01());
  pr.SET_RANDOM_SEED(12345);
  // Resetting the same seed repeats the stream exactly.
  for (int k = 0; k < 5; ++k) EXPECT_EQ(pr.GEN_UNIFORM01(), first[k]);
  pr.SET_RANDOM_SEED(777);
  // SET_RANDOM_SEED gives both seeds of the current generator the same value.
  EXPECT_EQ(test::seeds_of(g), std::pair(777, 777));
  {
    console_capture cap;  // a seed of 0 would stick the generator
    EXPECT_THROW(pr.SET_RANDOM_SEED(0), run_stopped);
    EXPECT_EQ(cap.err_text(), " STOP  Seed out of range in SETSD\n");
  }
  // GEN_UNIFORM01 is the generator's value times 2^-31, unrounded.
  random_generators copy = g;
  // The copy advances the same state, so its next integer is the one GEN_UNIFORM01 scales.
  EXPECT_EQ(pr.GEN_UNIFORM01(), std::ldexp(static_cast<double>(copy.NEXT_RANDOM_INT()), -31));
  EXPECT_EQ(pr.GEN_UNIFORM_INT(3, 3), 3);
  // GEN_NORMAL with variance 0 returns the mean without drawing.
  random_generators before = g;
  // Zero and negative variance both return the mean. The count below confirms no generator value
  // was consumed.
  EXPECT_EQ(pr.GEN_NORMAL(5.0, 0.0), 5.0);
  EXPECT_EQ(pr.GEN_NORMAL(5.0, -1.0), 5.0);
  EXPECT_EQ(draws_between(before, g), 0);
  // The full 4-byte range of GEN_UNIFORM_INT: lo + floor(u 2^32).
  random_generators h = test::next_value_is(1LL << 30);
  probability ph(h);
  EXPECT_EQ(ph.GEN_UNIFORM_INT(-2147483647 - 1, 2147483647), 0);
  // z = 2147483562 gives u 2^32 = 2z = 4294967124, and -2147483648 + 4294967124 = 2147483476.
  h = test::next_value_is(2147483562);
  EXPECT_EQ(ph.GEN_UNIFORM_INT(-2147483647 - 1, 2147483647), 2147483647 - 171);  // 2^32 - 172 up
}

TEST(SimpleDeviates, UniformIntegerRejectsAnEmptyRange) {
  random_generators g;
  probability pr(g);
  console_capture cap;
  EXPECT_THROW(pr.GEN_UNIFORM_INT(4, 3), run_stopped);
  // Both bounds are printed right-aligned in fields of 12 characters.
  EXPECT_EQ(cap.out_text(), " GEN_UNIFORM_INT: hi =           3 < lo =           4\n");
  EXPECT_EQ(cap.err_text(), " STOP\n");
}

TEST(SimpleDeviates, MomentsAndFits) {
  random_generators g;
  g.SET_ALL_SEEDS(8642, 9753);
  probability pr(g);
  const int n = 50000;
  std::vector<double> x(n);
  // The second argument is a variance: 9 gives sd 3, hence the mean tolerance 5 * 3 / sqrt(n). The
  // variance tolerance is five times the normal sample variance's standard error, 9 sqrt(2 / n).
  for (double& v : x) v = pr.GEN_NORMAL(2.0, 9.0);
  auto [mean, var] = moments(x);
  EXPECT_NEAR(mean, 2.0, 5 * 3 / std::sqrt(n));
  EXPECT_NEAR(var, 9.0, 5 * 9 * std::sqrt(2.0 / n));
  for (double& v : x) v = pr.GEN_SCALED_CHISQ(0.5, 4);
  std::tie(mean, var) = moments(x);
  EXPECT_NEAR(mean, 2.0, 5 * std::sqrt(2.0 / n));  // 0.5 chi2(4): mean 2, var 2
  EXPECT_NEAR(var, 2.0, 5 * std::sqrt(2.0 * 2.0 * 8.0 / n));
  for (double& v : x) v = pr.GEN_INV_CHISQ(0.5, 10);
  std::tie(mean, var) = moments(x);
  // 1 / (0.5 chi2(10)): mean 2 / (10 - 2) = 0.25, var 8 / (64 * 6).
  EXPECT_NEAR(mean, 0.25, 5 * std::sqrt(8.0 / 384 / n));
  for (double& v : x) v = pr.GEN_UNIFORM_INT(-2, 7);
  // Upper limits -2 to 6 put each integer of -2..7 in its own bin. (v + 3) / 10 gives each bin
  // 1/10; at v = -2 the distribution function is 0.1.
  auto fit = fit_bins(x, {-2, -1, 0, 1, 2, 3, 4, 5, 6}, [](double v) { return (v + 3) / 10; });
  EXPECT_LT(fit.statistic, fit.limit);
  for (double& v : x) v = pr.GEN_UNIFORM_AB(-1.0, 3.0);
  std::vector<double> upper;
  // Nineteen cut points split [-1, 3] into twenty bins of width 0.2.
  for (int k = 1; k < 20; ++k) upper.push_back(-1 + 4.0 * k / 20);
  fit = fit_bins(x, upper, [](double v) { return (v + 1) / 4; });
  EXPECT_LT(fit.statistic, fit.limit);
  {
    console_capture cap;
    EXPECT_THROW(pr.GEN_SCALED_CHISQ(1.0, 0), run_stopped);
    // Zero degrees of freedom reach STD_GAMMA as a shape of 0, so the stop carries STD_GAMMA's
    // message.
    EXPECT_EQ(cap.err_text(), " STOP A <= 0 in STD_GAMMA - ABORT\n");
  }
}

// Truncated normal: mean and bins against the truncated distribution, one
// uniform per draw.
TEST(TruncNormal, FitsTheTruncatedDistribution) {
  random_generators g;
  g.SET_ALL_SEEDS(1357, 2468);
  probability pr(g);
  struct Case { double a, b, mean, var; };
  const Case cases[] = {{0.5, 2.0, 1.0, 4.0}, {-1.0, 3.0, 0.0, 1.0}, {2.0, 1e30, 0.0, 1.0},
                        {-1e30, -3.0, 0.0, 1.0}, {8.0, 9.0, 0.0, 1.0}, {-9.0, -8.0, 0.0, 1.0},
                        {-5.0, 40.0, 10.0, 0.25}};
  for (const Case& c : cases) {
    const double sd = std::sqrt(c.var);
    const double al = (c.a - c.mean) / sd, be = (c.b - c.mean) / sd;
    // Mass and mean of the truncated distribution, from the lower tail below
    // the mean and from the upper tail above it (exact in the far tails).
    auto tail = [al](double x) {
      // Below the mean the lower tail is used. Otherwise the negated upper tail is used, so
      // tail(be) - tail(al) becomes Q(al) - Q(be) and small far-tail masses do not cancel against
      // 1.
      return al < 0 ? 0.5 * std::erfc(-x / std::sqrt(2.0)) : -0.5 * std::erfc(x / std::sqrt(2.0));
    };
    const double mass = tail(be) - tail(al);
    // The truncated mean is mean + sd (phi(al) - phi(be)) / mass.
    const double tmean = c.mean + sd * (phi_density(al) - phi_density(be)) / mass;
    const int n = 20000;
    std::vector<double> x(n);
    random_generators before = g;
    for (double& v : x) {
      v = pr.GEN_TRUNC_NORMAL(c.a, c.b, c.mean, c.var);
      ASSERT_GE(v, c.a);
      ASSERT_LE(v, c.b);
    }
    // Each draw consumes exactly one generator value, whatever the interval.
    EXPECT_EQ(draws_between(before, g, 2 * n), n);
    const auto [mean, var] = moments(x);
    EXPECT_NEAR(mean, tmean, 5 * std::sqrt(var / n)) << c.a << " " << c.b;
    // Twenty bins of equal probability, by bisection on the distribution function.
    auto cdf = [&](double v) { return (tail((v - c.mean) / sd) - tail(al)) / mass; };
    std::vector<double> upper;
    for (int k = 1; k < 20; ++k) {
      // The search window is clipped to 40 sd around the mean, so the 1e30 bounds still give a
      // finite bracket. After 100 halvings hi is taken as the bin edge.
      double lo = std::max(c.a, c.mean - 40 * sd), hi = std::min(c.b, c.mean + 40 * sd);
      for (int it = 0; it < 100; ++it) {
        const double mid = (lo + hi) / 2;
        (cdf(mid) < k / 20.0 ? lo : hi) = mid;
      }
      upper.push_back(hi);
    }
    const auto fit = fit_bins(x, upper, cdf);
    EXPECT_LT(fit.statistic, fit.limit) << c.a << " " << c.b;
  }
  // NORMALCDF remembers the pair of the last truncated draw.
  EXPECT_NEAR(pr.NORMALCDF(10.0), 0.5, 1e-15);
}

// Beyond the range of the distribution function: inside the bounds, next to
// the nearer one (mean excess over a of about 1/a).
TEST(TruncNormal, FarTailsStayInsideTheBounds) {
  random_generators g;
  g.SET_ALL_SEEDS(97, 89);
  probability pr(g);
  struct Case { double a, b, mean_excess; };
  const Case cases[] = {{40, 41, 1 / 40.0}, {40, 1e30, 1 / 40.0}, {-41, -40, -1 / 40.0},
                        {100, 100.5, 1 / 100.0}, {20, 20.001, 0.0005}};
  for (const Case& c : cases) {
    double sum = 0;
    const int n = 5000;
    for (int k = 0; k < n; ++k) {
      const double v = pr.GEN_TRUNC_NORMAL(c.a, c.b);
      ASSERT_GE(v, c.a);
      ASSERT_LE(v, c.b);
      sum += v;
    }
    // The nearer bound is a for intervals above the mean and b for intervals below it.
    const double near = c.a > 0 ? c.a : c.b;
    // The tolerance is 10% of the expected excess. For 20 to 20.001 the interval is far narrower
    // than 1/20, the density is nearly flat across it, and the expected excess is half the width.
    EXPECT_NEAR(sum / n - near, c.mean_excess, 0.1 * std::fabs(c.mean_excess)) << c.a;
  }
}

// The deviate at a known uniform u is the quantile of P(a) + u (P(b) - P(a)):
// it grows with u on either side of the mean, also beyond the old 6.36 sd
// clamp, with a bound at the largest real, and far in the tails.
TEST(TruncNormal, DeviateIsTheTruncatedQuantileAtTheUniform) {
  // Standardised quantile by bisection in long double, on the upper tail when
  // the interval lies above the mean.
  auto quantile = [](double al, double be, double u) {
    auto lower = [](long double x) { return 0.5L * erfcl(-x / sqrtl(2.0L)); };
    auto upper = [](long double x) { return 0.5L * erfcl(x / sqrtl(2.0L)); };
    // The bracket is clipped to plus or minus 80, so one-sided and largest-real bounds still start
    // from finite ends.
    long double lo = std::max(al, -80.0), hi = std::min(be, 80.0);
    const bool above = al >= 0;
    // Above the mean the target is measured on the upper tail, so probabilities far out keep their
    // relative precision.
    const long double target = above ? upper(al) - u * (upper(al) - upper(be))
                                     : lower(al) + u * (lower(be) - lower(al));
    for (int it = 0; it < 200; ++it) {
      const long double mid = (lo + hi) / 2;
      // The upper tail falls as mid grows, so its comparison is reversed to keep lo on the low
      // side of the target.
      if (above ? upper(mid) > target : lower(mid) < target) lo = mid; else hi = mid;
    }
    return static_cast<double>((lo + hi) / 2);
  };
  struct Case { double a, b, mean, var, tol; };
  const Case cases[] = {
      {0.5, 2.0, 1.0, 4.0, 1e-12},   {1.0, 3.0, 0.0, 1.0, 1e-12},
      {2.0, 1e30, 0.0, 1.0, 1e-12},  {-1e30, -3.0, 0.0, 1.0, 1e-12},
      {7.0, 8.0, 0.0, 1.0, 1e-12},   {-8.5, -7.0, 0.0, 1.0, 1e-12},
      {3.0, 5.0, -1.0, 0.25, 1e-12}, {0.0, std::numeric_limits<double>::max(), 0.0, 1.0, 1e-12},
      {40.0, 41.0, 0.0, 1.0, 1e-4},  {-41.0, -40.0, 0.0, 1.0, 1e-4},
      {37.5, 37.6, 0.0, 1.0, 1e-4},  {-37.6, -37.5, 0.0, 1.0, 1e-4},  // P(b) just normal
      {-39.0, -36.5, 0.0, 1.0, 1e-4},
  };
  for (const Case& c : cases) {
    for (std::int64_t z : {21474836LL, 1LL << 30, 2083059139LL}) {  // u = 0.01, 0.5, 0.97
      random_generators g = test::next_value_is(z);
      probability pr(g);
      // u is the uniform that GEN_TRUNC_NORMAL will receive for this z.
      const double u = std::ldexp(static_cast<double>(z), -31), sd = std::sqrt(c.var);
      const double expect =
          c.mean + sd * quantile((c.a - c.mean) / sd, (c.b - c.mean) / sd, u);
      // The tolerance is relative for large values and absolute below magnitude one.
      EXPECT_NEAR(pr.GEN_TRUNC_NORMAL(c.a, c.b, c.mean, c.var), expect,
                  c.tol * std::max(1.0, std::fabs(expect)))
          << c.a << " " << c.b << " u = " << u;
    }
  }
}

TEST(TruncNormal, EqualBoundsAndStops) {
  random_generators g;
  g.SET_ALL_SEEDS(1, 1);
  probability pr(g);
  random_generators before = g;
  // Equal bounds return the bound but still consume one generator value.
  EXPECT_EQ(pr.GEN_TRUNC_NORMAL(1, 1), 1.0);
  EXPECT_EQ(draws_between(before, g), 1);
  EXPECT_EQ(pr.GEN_TRUNC_NORMAL(-3, -3, 2.0, 5.0), -3.0);
  struct Case { double a, b, var; const char* out; };
  // With b < a the bound error is reported even when the variance is 0, so the bound check comes
  // first. A variance of 0 or below is reported only for valid bounds.
  const Case cases[] = {
      {2, 1, 1, " GEN_TRUNC_NORMAL: bound b =    1.00000000000000     < bound a =    2.00000000000000    \n"},
      {2, 1, 0, " GEN_TRUNC_NORMAL: bound b =    1.00000000000000     < bound a =    2.00000000000000    \n"},
      {1, 2, 0, " GEN_TRUNC_NORMAL: variance =    0.00000000000000     <= 0\n"},
      {1, 2, -2, " GEN_TRUNC_NORMAL: variance =   -2.00000000000000     <= 0\n"},
  };
  for (const Case& c : cases) {
    console_capture cap;
    EXPECT_THROW(pr.GEN_TRUNC_NORMAL(c.a, c.b, 0.0, c.var), run_stopped);
    EXPECT_EQ(cap.out_text(), c.out);
    EXPECT_EQ(cap.err_text(), " STOP\n");
  }
}

TEST(Probability, UniformsDrawnPerCall) {
  random_generators g;
  g.SET_ALL_SEEDS(21, 34);
  probability pr(g);
  // Each case gives the number of generator values one call consumes. GEN_NORMAL with variance 0,
  // NORMALCDF and IGNUIN with equal bounds consume none.
  struct Case { const char* what; std::function<void()> call; int draws; };
  const Case cases[] = {
      {"GEN_UNIFORM01", [&] { pr.GEN_UNIFORM01(); }, 1},
      {"GEN_UNIFORM_AB", [&] { pr.GEN_UNIFORM_AB(2.0, 3.0); }, 1},
      {"GEN_UNIFORM_INT", [&] { pr.GEN_UNIFORM_INT(-4, 9); }, 1},
      {"GEN_NORMAL(1, 0)", [&] { pr.GEN_NORMAL(1.0, 0.0); }, 0},
      {"GEN_TRUNC_NORMAL", [&] { pr.GEN_TRUNC_NORMAL(-0.5, 0.7, 0.1, 2.0); }, 1},
      {"NORMALCDF", [&] { pr.NORMALCDF(0.3); }, 0},
      {"GENUNF", [&] { g.GENUNF(1.0f, 4.0f); }, 1},
      {"IGNUIN(3, 3)", [&] { g.IGNUIN(3, 3); }, 0},
  };
  for (const Case& c : cases) {
    random_generators before = g;
    c.call();
    EXPECT_EQ(draws_between(before, g), c.draws) << c.what;
  }
  // On a fresh state the seed setter's first draw seeds every generator
  // from the default pair before the current one restarts at (seed, seed).
  random_generators fresh;
  probability pf(fresh);
  pf.SET_RANDOM_SEED(5);
  EXPECT_EQ(test::seeds_of(fresh), std::pair(5, 5));
  fresh.SETCGN(2);
  EXPECT_EQ(test::seeds_of(fresh), std::pair(1270879355, 1392541422));
}

TEST(Probability, DefaultInstanceUsesTheDefaultGenerators) {
  // The default instance wraps the default generators object itself, compared by address.
  EXPECT_EQ(&default_probability().generators(), &default_random_generators());
}

}  // namespace
}  // namespace mv
