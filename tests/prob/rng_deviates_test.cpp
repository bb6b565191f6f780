/*
 * Tests the standard deviates of random_generators and the deviate_tables they use. The tables are
 * recomputed from normal quantiles and a series in ln 2. Single deviates are checked exactly by
 * planting a known first uniform with next_value_is and counting draws with draws_between. Whole
 * streams from the default seeds are compared bit for bit, and large samples are judged by moments
 * and Pearson bin fits. The parameterised deviates and IGNUIN are checked for moments, edge cases
 * and the text printed before they stop.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "prob/deviate_tables.h"
#include "prob/random_generators.h"
#include "runtime/console.h"
#include "runtime/stop.h"
#include "tests/prob/prob_test_util.h"

namespace mv {
namespace {

using namespace deviate_tables;
using test::draws_between;
using test::fit_bins;
using test::moments;
using test::next_value_is;
using test::normal_quantile;

// The tables against their definitions, to their seven digits.
TEST(DeviateTables, RecomputedFromTheirDefinitions) {
  // The tables are indexed from 1. fl_a[i] is the normal quantile at 0.5 + (i - 1) / 64, the left
  // edge of interval i of 32 in the upper half.
  for (int i = 1; i <= 32; ++i)
    EXPECT_NEAR(fl_a[i], normal_quantile(0.5 + (i - 1) / 64.0), 1e-6 * std::max(1.0, fl_a[i])) << i;
  for (int i = 1; i <= 31; ++i) {
    const double lo = normal_quantile(0.5 + (i - 1) / 64.0), hi = normal_quantile(0.5 + i / 64.0);
    // For each interval, t is half the difference of the squared edges, and h is the width divided
    // by 1 - t.
    const double t = (hi * hi - lo * lo) / 2;
    EXPECT_NEAR(fl_t[i], t, 4e-7 * std::max(t, 1e-2)) << i;
    EXPECT_NEAR(fl_h[i], (hi - lo) / (1 - t), 4e-7 * std::max(fl_h[i], 0.1)) << i;
  }
  double edge = normal_quantile(1 - 1.0 / 64);
  // fl_d is zero for indices 1 to 5. From index 6 on, each entry is the step between the quantiles
  // at 1 - 2^-i and 1 - 2^-(i + 1), starting from 1 - 1/64 = 1 - 2^-6.
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(fl_d[i], 0.0);
  for (int i = 6; i <= 31; ++i) {
    const double next = normal_quantile(1 - std::ldexp(1.0, -(i + 1)));
    EXPECT_NEAR(fl_d[i], next - edge, 2e-7) << i;
    edge = next;
  }
  double term = 1, sum = 0;
  for (int k = 1; k <= 8; ++k) {
    term *= std::log(2.0) / k;
    sum += term;
    // sa_q[k] is the partial sum of (ln 2)^j / j! for j = 1..k, rounded to seven decimals and
    // stored as a float.
    EXPECT_EQ(sa_q[k], static_cast<double>(static_cast<float>(std::round(sum * 1e7) / 1e7))) << k;
  }
  // The whole series sums to e^(ln 2) - 1 = 1, and the last entry is exactly 1 - 2^-23, just short
  // of it.
  EXPECT_EQ(sa_q[8], 1.0 - std::ldexp(1.0, -23));
}

// A first uniform u = z 2^-31 with 32 (2u) = i + ustar, ustar above t(i),
// is accepted at once: a(i) + (ustar - t(i)) h(i), negated for u + 1/2.
TEST(StdNormal, ImmediateAcceptanceInTheCentreAndItsMirror) {
  for (int i : {1, 7, 19, 31}) {
    for (double ustar : {0.75, 0.999}) {
      const double u = (i + ustar) / 64.0;
      // Rounding z down to a multiple of 128 makes 64 ue a multiple of 2^-18 below 32. A float
      // holds that exactly, so the float conversion below loses nothing.
      const std::int64_t z = static_cast<std::int64_t>(std::ldexp(u, 31)) / 128 * 128;
      const double ue = std::ldexp(static_cast<double>(z), -31);
      const double us = static_cast<float>(64.0 * ue - i);
      const double w = static_cast<float>((us - fl_t[i]) * fl_h[i]);
      random_generators g = next_value_is(z), start = g;
      // The comparison is exact: one generator value is used, and the result is a(i) + w with w
      // rounded as a float.
      EXPECT_EQ(g.STD_NORMAL(), fl_a[i] + w) << i;
      EXPECT_EQ(draws_between(start, g), 1);
      // Adding 2^30 to z adds 1/2 to the uniform, which selects the same interval on the negative
      // side.
      random_generators m = next_value_is(z + (1LL << 30));
      EXPECT_EQ(m.STD_NORMAL(), -(fl_a[i] + w)) << i;
      // The value lies in interval i, by the independent quantiles.
      EXPECT_GE(fl_a[i] + w, normal_quantile(0.5 + (i - 1) / 64.0) - 1e-6);
      EXPECT_LE(fl_a[i] + w, normal_quantile(0.5 + i / 64.0) + 1e-6);
    }
  }
}

// From the default seeds, bit for bit: values of a separate model of the
// three algorithms (every assignment rounded to 4 bytes), the first four of
// each run and the sum of the whole run taken in order. The gamma run cycles
// through shapes 0.3, 5, 1, 50, 2.5, 0.999 (both methods, every set-up).
TEST(StandardDeviates, StreamsFromTheDefaultSeedsBitForBit) {
  // The shapes include values below 1, exactly 1 and above 1, cycled by k % 6.
  const float shapes[6] = {0.3f, 5.0f, 1.0f, 50.0f, 2.5f, 0.999f};
  struct Case {
    const char* what;
    std::function<double(random_generators&, int)> draw;
    int count;
    double first[4], sum;
  };
  const Case cases[] = {
      {"STD_NORMAL", [](random_generators& g, int) { return g.STD_NORMAL(); }, 20000,
       {0x1.bd9b8f4p-1, 0x1.beefdecp-1, 0x1.f261132p+0, 0x1.f70e1ccp-1}, -0x1.5baec7c1c9bb0p+6},
      {"STD_EXPONENTIAL", [](random_generators& g, int) { return g.STD_EXPONENTIAL(); }, 20000,
       {0x1.f9d9bcp-1, 0x1.fb3f04p-1, 0x1.9987dep-1, 0x1.0f336p-3}, 0x1.34a238e50a786p+14},
      {"STD_GAMMA", [&](random_generators& g, int k) { return g.STD_GAMMA(shapes[k % 6]); }, 12000,
       {0x1.0e7a2p-5, 0x1.327906p+3, 0x1.6fa3ep+0, 0x1.a02c68p+5}, 0x1.d27f0111425f6p+16},
  };
  for (const Case& c : cases) {
    random_generators g;
    double sum = 0;
    for (int k = 0; k < c.count; ++k) {
      const double x = c.draw(g, k);
      if (k < 4) {
        EXPECT_EQ(x, c.first[k]) << c.what << " " << k;
      }
      sum += x;
    }
    // The ordered sum matches exactly only if every value in the run matches.
    EXPECT_EQ(sum, c.sum) << c.what;
  }
}

TEST(StdNormal, MomentsAndBinFit) {
  random_generators g;
  g.SET_ALL_SEEDS(20211, 777);
  std::vector<double> x(200000);
  for (double& v : x) v = g.STD_NORMAL();
  const auto [mean, var] = moments(x);
  const double n = static_cast<double>(x.size());
  EXPECT_NEAR(mean, 0.0, 5 / std::sqrt(n));
  EXPECT_NEAR(var, 1.0, 5 * std::sqrt(2 / n));
  // Fixed limits at 2.5, 3 and 3.5 on each side, plus 31 quantiles at k/32, give bins that reach
  // into the far tails.
  std::vector<double> upper = {-3.5, -3, -2.5, -2.153875};
  for (int k = 1; k < 32; ++k) upper.push_back(normal_quantile(k / 32.0));
  for (double v : {2.153875, 2.5, 3.0, 3.5}) upper.push_back(v);
  const auto fit = fit_bins(x, upper, test::phi_cdf);
  EXPECT_LT(fit.statistic, fit.limit);
}

TEST(StdExponential, KnownDrawsAndCounts) {
  // First uniform exactly 1/2: doubling stops at 1, the result is 0.
  random_generators g = next_value_is(1LL << 30), start = g;
  EXPECT_EQ(g.STD_EXPONENTIAL(), 0.0f);
  EXPECT_EQ(draws_between(start, g), 1);
  // u = 0.3: 2u - 1 < 0, so one q(1) is added: q(1) + (4u - 1).
  const std::int64_t z = static_cast<std::int64_t>(std::ldexp(0.3, 31)) / 256 * 256;
  const double u = std::ldexp(static_cast<double>(z), -31);
  g = next_value_is(z);
  EXPECT_EQ(g.STD_EXPONENTIAL(), static_cast<float>(sa_q[1] + (4 * u - 1)));
}

TEST(StdExponential, MomentsAndBinFit) {
  random_generators g;
  g.SET_ALL_SEEDS(31337, 4242);
  std::vector<double> x(200000);
  for (double& v : x) v = g.STD_EXPONENTIAL();
  const auto [mean, var] = moments(x);
  const double n = static_cast<double>(x.size());
  EXPECT_NEAR(mean, 1.0, 5 / std::sqrt(n));
  // The exponential's fourth central moment is 9, so the sample variance's variance is about (9 -
  // 1) / n.
  EXPECT_NEAR(var, 1.0, 5 * std::sqrt(8 / n));
  std::vector<double> upper;
  // The 39 equal-probability cuts -ln(1 - k/40) end near 3.69; the cuts at 5, 7 and 9 split the
  // remaining tail.
  for (int k = 1; k < 40; ++k) upper.push_back(-std::log(1 - k / 40.0));
  for (double v : {5.0, 7.0, 9.0}) upper.push_back(v);
  const auto fit = fit_bins(x, upper, [](double v) { return 1 - std::exp(-v); });
  EXPECT_LT(fit.statistic, fit.limit);
}

TEST(StdGamma, MomentsAndBinFitOverShapes) {
  random_generators g;
  g.SET_ALL_SEEDS(99991, 12345);
  for (float a : {0.1f, 0.5f, 0.999f, 1.0f, 2.5f, 3.686f, 5.0f, 13.022f, 20.0f, 50.0f}) {
    std::vector<double> x(25000);
    for (double& v : x) v = g.STD_GAMMA(a);
    const auto [mean, var] = moments(x);
    const double n = static_cast<double>(x.size());
    EXPECT_NEAR(mean, a, 5 * std::sqrt(a / n)) << a;
    // For gamma(a) the fourth central moment is 3a^2 + 6a, which gives (2a^2 + 6a) / n for the
    // sample variance's variance.
    EXPECT_NEAR(var, a, 5 * std::sqrt((2.0 * a * a + 6.0 * a) / n)) << a;
    // Bins of equal probability found by bisection on P(a, x).
    std::vector<double> upper;
    for (int k = 1; k < 25; ++k) {
      // Each cut is bisected 100 times inside [0, 10a + 50].
      double lo = 0, hi = 10 * a + 50;
      for (int it = 0; it < 100; ++it) {
        const double mid = (lo + hi) / 2;
        (test::gamma_p(a, mid) < k / 25.0 ? lo : hi) = mid;
      }
      upper.push_back(hi);
    }
    const auto fit = fit_bins(x, upper, [a](double v) { return test::gamma_p(a, v); });
    EXPECT_LT(fit.statistic, fit.limit) << a;
  }
}

// A call of the small-shape method between two calls with shape 5 leaves the
// large-shape set-up intact: the same stream gives the same deviates as with
// no call in between.
TEST(StdGamma, SetUpOfOneMethodIsNotLeftStaleByTheOther) {
  random_generators g, h;
  g.SET_ALL_SEEDS(4711, 815);
  h.SET_ALL_SEEDS(4711, 815);
  for (int k = 0; k < 100; ++k) {  // surely through the full set-up
    g.STD_GAMMA(5.0f);
    h.STD_GAMMA(5.0f);
  }
  g.STD_GAMMA(0.5f);
  std::int32_t s1, s2;
  g.GETSD(s1, s2);
  // Copying g's seeds into h puts both at the same stream position. The draws that follow differ
  // only if g's shape-5 set-up was disturbed by the shape-0.5 call.
  h.SETSD(s1, s2);
  for (int k = 0; k < 2000; ++k) ASSERT_EQ(g.STD_GAMMA(5.0f), h.STD_GAMMA(5.0f)) << k;
}

TEST(StdGamma, ShapeNotPositiveIsRejected) {
  for (float a : {0.0f, -1.0f, std::nanf("")}) {
    random_generators g;
    console_capture cap;
    EXPECT_THROW(g.STD_GAMMA(a), run_stopped);
    // Zero, negative and NaN shapes all stop. Only the first 30 characters are compared because
    // the printed value differs between them.
    EXPECT_EQ(cap.out_text().substr(0, 30), " A <= 0 in STD_GAMMA - ABORT\n ");
    EXPECT_EQ(cap.err_text(), " STOP A <= 0 in STD_GAMMA - ABORT\n");
  }
  random_generators g;
  console_capture cap;
  EXPECT_THROW(g.STD_GAMMA(-1.0f), run_stopped);
  // The value line prints A in a fixed-width field.
  EXPECT_EQ(cap.out_text(), " A <= 0 in STD_GAMMA - ABORT\n Value of A:    -1.00000    \n");
}

TEST(ParameterisedDeviates, MomentsOfNormalGammaChiSquare) {
  random_generators g;
  g.SET_ALL_SEEDS(2024, 1213);
  const int n = 40000;
  struct Case {
    const char* what;
    std::function<double()> draw;
    double mean, var;
  };
  // The expected mean 1.5 and variance 0.75 for GEN_GAMMA(2, 3) are those of shape 3 and rate 2,
  // so its first argument acts as the rate. GEN_NORMAL_SD takes an sd, and GENCHI has mean df and
  // variance 2 df.
  const Case cases[] = {
      {"GEN_NORMAL_SD(3, 2)", [&] { return g.GEN_NORMAL_SD(3.0f, 2.0f); }, 3.0, 4.0},
      {"GEN_GAMMA(2, 3)", [&] { return g.GEN_GAMMA(2.0f, 3.0f); }, 1.5, 0.75},
      {"GENCHI(3)", [&] { return g.GENCHI(3.0f); }, 3.0, 6.0},
      {"GENCHI(0.5)", [&] { return g.GENCHI(0.5f); }, 0.5, 1.0},
      {"GENUNF(-1, 3)", [&] { return g.GENUNF(-1.0f, 3.0f); }, 1.0, 16.0 / 12},
  };
  for (const Case& c : cases) {
    std::vector<double> x(n);
    for (double& v : x) v = c.draw();
    const auto [mean, var] = moments(x);
    EXPECT_NEAR(mean, c.mean, 5 * std::sqrt(c.var / n)) << c.what;
    // The variance tolerance is 5% plus five standard errors, taken as sqrt(3 var^2 / n).
    EXPECT_NEAR(var, c.var, 0.05 * c.var + 5 * std::sqrt(3 * c.var * c.var / n)) << c.what;
  }
}

TEST(ParameterisedDeviates, GenunfEqualBoundsAndStops) {
  random_generators g, start;
  start = g = next_value_is(12345);
  // Equal bounds return the bound, but one value is still drawn.
  EXPECT_EQ(g.GENUNF(2.0f, 2.0f), 2.0f);
  EXPECT_EQ(draws_between(start, g), 1);
  {
    console_capture cap;
    EXPECT_THROW(g.GENUNF(3.0f, 1.0f), run_stopped);
    EXPECT_EQ(cap.out_text(), " LOW > HIGH in GENUNF: LOW     3.00000     HIGH:     1.00000    \n Abort\n");
    // The standard-error line spells the message differently from the standard-output line.
    EXPECT_EQ(cap.err_text(), " STOP LOW > High in GENUNF - Abort\n");
  }
  for (float df : {0.0f, -2.0f}) {
    console_capture cap;
    EXPECT_THROW(g.GENCHI(df), run_stopped);
    EXPECT_EQ(cap.err_text(), " STOP DF <= 0 in GENCHI - ABORT\n");
  }
  console_capture cap;
  EXPECT_THROW(g.GENCHI(0.0f), run_stopped);
  EXPECT_EQ(cap.out_text(), " DF <= 0 in GENCHI - ABORT\n Value of DF:     0.00000    \n");
}

TEST(Ignuin, RangeDrawsAndRedraws) {
  random_generators g, start;
  // Equal bounds: no draw.
  start = g;
  g.SET_ALL_SEEDS(1, 2);
  start = g;
  EXPECT_EQ(g.IGNUIN(7, 7), 7);
  EXPECT_EQ(draws_between(start, g), 0);
  // IGNUIN(1, 6): ign = z - 1 up to maxnow = 2147483556 accepted, above redrawn.
  g = next_value_is(2147483557);
  start = g;
  // ign = 2147483556 is the largest accepted value, and it divides evenly by 6, so the result is
  // 1.
  EXPECT_EQ(g.IGNUIN(1, 6), 1 + 2147483556 % 6);
  EXPECT_EQ(draws_between(start, g), 1);
  g = next_value_is(2147483558);
  start = g;
  g.IGNUIN(1, 6);
  // One more gives ign = 2147483557, above maxnow, so IGNUIN draws again and consumes two values.
  EXPECT_EQ(draws_between(start, g), 2);
  g = next_value_is(1000);
  // ign = 999 and 999 % 10 = 9, so the result is -5 + 9 = 4.
  EXPECT_EQ(g.IGNUIN(-5, 4), -5 + 999 % 10);
  // Uniform over 1..6.
  g.SET_ALL_SEEDS(77, 88);
  std::vector<double> x(60000);
  for (double& v : x) v = g.IGNUIN(1, 6);
  // Cuts 1 to 5 give each face its own bin, and v / 6 gives each bin probability 1/6.
  const auto fit = fit_bins(x, {1, 2, 3, 4, 5}, [](double v) { return v / 6; });
  EXPECT_LT(fit.statistic, fit.limit);
  // The widest legal span.
  g = next_value_is(1);
  // A span of 2147483561 is the largest accepted; z = 1 gives ign 0, so the result is low.
  EXPECT_EQ(g.IGNUIN(-2147483647 - 1, -2147483647 - 1 + 2147483561), -2147483647 - 1);
}

TEST(Ignuin, Stops) {
  const std::string err1 = " LOW > HIGH in IGNUIN\n", err2 = "  ( HIGH - LOW ) > 2,147,483,561 in IGNUIN\n";
  struct Case { std::int32_t low, high; std::string line; };
  // Both span cases exceed the 2147483561 limit: 2147483562 and 2^31 + 2147483646.
  const Case cases[] = {{5, 4, err1},
                        {0, 2147483562, err2},
                        {-2147483647 - 1, 0, err2},
                        {-2, 2147483647, err2}};
  for (const Case& c : cases) {
    random_generators g;
    console_capture cap;
    EXPECT_THROW(g.IGNUIN(c.low, c.high), run_stopped);
    // i12 right-aligns a number in 12 characters, matching the printed LOW and HIGH fields.
    auto i12 = [](std::int64_t v) { std::string s = std::to_string(v); return std::string(12 - s.size(), ' ') + s; };
    EXPECT_EQ(cap.out_text(), c.line + "  LOW: " + i12(c.low) + " HIGH: " + i12(c.high) +
                                  "\n  Abort on Fatal ERROR\n" + c.line);
    EXPECT_EQ(cap.err_text(), " STOP\n");
  }
}

}  // namespace
}  // namespace mv
