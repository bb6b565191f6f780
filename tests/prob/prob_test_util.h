// Independent arithmetic for the tests of the random-number library: modular
// powers in 64 bits, seeds that make the next value of a generator a chosen
// one, draw counting, normal quantiles by bisection on erfc, bin fits.
#pragma once
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "prob/random_generators.h"

namespace mv::test {

constexpr std::int64_t m1 = 2147483563, m2 = 2147483399, a1 = 40014, a2 = 40692;

// An n x n matrix given by rows, and a vector.
template <class T = double>
mat1<T> matrix(int n, std::initializer_list<double> by_rows) {
  mat1<T> m(n, n);
  auto it = by_rows.begin();
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) m(i, j) = static_cast<T>(*it++);
  return m;
}
inline vec1<double> vec(std::initializer_list<double> v) {
  vec1<double> r(static_cast<std::int64_t>(v.size()));
  std::int64_t i = 0;
  for (double x : v) r(++i) = x;
  return r;
}

inline std::int64_t modpow(std::int64_t a, std::uint64_t e, std::int64_t m) {
  std::int64_t r = 1 % m, b = a % m;
  for (; e > 0; e >>= 1) {
    if (e & 1) r = r * b % m;
    b = b * b % m;
  }
  return r;
}

// Seed pair after which the next NEXT_RANDOM_INT is z (1 <= z <= m1 - 1): the
// next states are (z + 1, 1), or (1, 1) for z = m1 - 1, reached from their
// predecessors under a1, a2.
inline std::pair<std::int32_t, std::int32_t> seeds_for_next(std::int64_t z) {
  const std::int64_t inv1 = modpow(a1, m1 - 2, m1), inv2 = modpow(a2, m2 - 2, m2);
  const std::int64_t next1 = z == m1 - 1 ? 1 : z + 1;
  return {static_cast<std::int32_t>(next1 * inv1 % m1), static_cast<std::int32_t>(inv2 % m2)};
}

// A fresh generator state whose next value is z.
inline random_generators next_value_is(std::int64_t z) {
  random_generators g;
  g.INIT_GENERATOR_CONSTANTS();
  g.SET_ALL_SEEDS(1234567890, 123456789);
  const auto [s1, s2] = seeds_for_next(z);
  g.SETSD(s1, s2);
  return g;
}

// The current generator's seed pair, as GETSD gives it.
inline std::pair<std::int32_t, std::int32_t> seeds_of(const random_generators& g) {
  std::int32_t s1, s2;
  g.GETSD(s1, s2);
  return {s1, s2};
}

// Number of values the current generator advanced from `before` to `after`.
inline int draws_between(random_generators before, const random_generators& after, int most = 100000) {
  std::int32_t t1, t2, b1, b2;
  after.GETSD(t1, t2);
  for (int k = 0; k <= most; ++k) {
    before.GETSD(b1, b2);
    if (b1 == t1 && b2 == t2) return k;
    before.NEXT_RANDOM_INT();
  }
  return -1;
}

// Standard normal distribution and quantile from the C library's erfc.
inline double phi_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }
inline double phi_density(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * M_PI); }
inline double normal_quantile(double p) {
  long double lo = -40, hi = 40;
  for (int it = 0; it < 200; ++it) {
    const long double mid = (lo + hi) / 2;
    if (0.5L * erfcl(-mid / sqrtl(2.0L)) < p) lo = mid; else hi = mid;
  }
  return static_cast<double>((lo + hi) / 2);
}

// Regularised lower incomplete gamma P(a, x) by its series / continued fraction.
inline double gamma_p(double a, double x) {
  if (x <= 0) return 0.0;
  const double lg = std::lgamma(a);
  if (x < a + 1) {
    double sum = 1.0 / a, term = sum;
    for (int n = 1; n < 1000; ++n) {
      term *= x / (a + n);
      sum += term;
      if (std::fabs(term) < std::fabs(sum) * 1e-16) break;
    }
    return sum * std::exp(-x + a * std::log(x) - lg);
  }
  double b = x + 1 - a, c = 1e300, d = 1 / b, h = d;
  for (int i = 1; i < 1000; ++i) {
    const double an = -i * (i - a);
    b += 2;
    d = an * d + b;
    if (std::fabs(d) < 1e-300) d = 1e-300;
    c = b + an / c;
    if (std::fabs(c) < 1e-300) c = 1e-300;
    d = 1 / d;
    const double del = d * c;
    h *= del;
    if (std::fabs(del - 1) < 1e-16) break;
  }
  return 1.0 - std::exp(-x + a * std::log(x) - lg) * h;
}

// Pearson's statistic of draws against bins given by their upper limits
// (the last bin open) and the distribution function; below the 5-sigma
// limit df + 5 sqrt(2 df) when the draws follow it.
struct bin_fit {
  double statistic;
  double limit;
};
inline bin_fit fit_bins(const std::vector<double>& draws, const std::vector<double>& upper,
                        const std::function<double(double)>& cdf) {
  std::vector<double> count(upper.size() + 1, 0.0);
  for (double x : draws) {
    std::size_t k = 0;
    while (k < upper.size() && x > upper[k]) ++k;
    count[k] += 1;
  }
  double stat = 0, prev = 0;
  const double n = static_cast<double>(draws.size());
  for (std::size_t k = 0; k <= upper.size(); ++k) {
    const double next = k < upper.size() ? cdf(upper[k]) : 1.0;
    const double expect = n * (next - prev);
    stat += (count[k] - expect) * (count[k] - expect) / expect;
    prev = next;
  }
  const double df = static_cast<double>(upper.size());
  return {stat, df + 5 * std::sqrt(2 * df)};
}

// Sample mean and variance.
inline std::pair<double, double> moments(const std::vector<double>& x) {
  double s = 0;
  for (double v : x) s += v;
  const double mean = s / static_cast<double>(x.size());
  double ss = 0;
  for (double v : x) ss += (v - mean) * (v - mean);
  return {mean, ss / static_cast<double>(x.size() - 1)};
}

}  // namespace mv::test
