/*
 * Checks the truncated multivariate normal draws of `probability`. A component counts as
 * restricted only when its upper bound b exceeds its lower bound a. Exact tests start twin
 * generators from the same seeds. One twin draws the form under test, and the other makes the
 * simpler draws it must reproduce, so any extra or reordered draw shows up as a mismatch.
 * Statistical tests take 20000 draws and compare sample means with analytic or numerically
 * integrated expectations, within five standard errors.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "prob/probability.h"
#include "tests/prob/prob_test_util.h"

namespace mv {
namespace {

using test::matrix;
using test::vec;

// Two generators started from the same seeds: `pg` draws the form under test,
// `ph` the draws it must equal.
struct twin_draws {
  random_generators g, h;
  // Members are built in declaration order, so g and h exist before pg and ph are constructed from
  // them.
  probability pg{g}, ph{h};
  twin_draws(std::int32_t s1, std::int32_t s2) {
    g.SET_ALL_SEEDS(s1, s2);
    h.SET_ALL_SEEDS(s1, s2);
  }
};

// In the second case, components 1 and 3 have b > a. The unrestricted 2 and 4 come first in order,
// then 3 and 1 in reverse, giving {2, 4, 3, 1}. The last case has b <= a everywhere, so the order
// is unchanged.
TEST(TruncMvNormal, DrawOrderPutsRestrictedComponentsLastInReverse) {
  struct Case { vec1<double> a, b; std::vector<int> perm; };
  const Case cases[] = {
      {vec({0, 0, 0}), vec({0, 1, 0}), {1, 3, 2}},
      {vec({0, 0, 0, 0}), vec({1, 0, 1, -1}), {2, 4, 3, 1}},
      {vec({0, 0, 0}), vec({1, 1, 1}), {3, 2, 1}},
      {vec({5, 0, 2}), vec({5, -1, 1}), {1, 2, 3}},  // b <= a is unrestricted
  };
  for (const Case& c : cases) {
    const vec1<std::int32_t> perm = restricted_last_order(c.a, c.b);
    ASSERT_EQ(perm.size(), static_cast<std::int64_t>(c.perm.size()));
    for (std::size_t i = 0; i < c.perm.size(); ++i) EXPECT_EQ(perm(i + 1), c.perm[i]) << i;
  }
}

// Every b <= a, so the truncated form must consume exactly one joint GEN_MV_NORMAL draw.
TEST(TruncMvNormal, NothingRestrictedIsOneJointDraw) {
  twin_draws t(3, 5);
  probability &pg = t.pg, &ph = t.ph;
  const mat1<double> cov = matrix(3, {2, 0.5, 0.1, 0.5, 1, 0.3, 0.1, 0.3, 1.5});
  const vec1<double> mean = vec({1, 2, 3}), a = vec({1, 1, 0}), b = vec({1, 0, 0});
  for (int rep = 0; rep < 5; ++rep) {
    const vec1<double> x = pg.GEN_MV_TRUNC_NORMAL(a, b, mean, cov);
    const vec1<double> y = ph.GEN_MV_NORMAL(mean, cov);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(x(i), y(i));
  }
}

// Only component 2 restricted: components 1 and 3 jointly, then 2 given them.
TEST(TruncMvNormal, ReorderedDrawIsTheCoreDrawOnPermutedArguments) {
  twin_draws t(17, 19);
  probability &pg = t.pg, &ph = t.ph;
  const mat1<double> cov = matrix(3, {2, 0.5, 0.1, 0.5, 1, 0.3, 0.1, 0.3, 1.5});
  const vec1<double> mean = vec({1, 2, 3}), a = vec({0, 1.5, 0}), b = vec({0, 4, 0});
  // pcov is cov with rows and columns in the order 1, 3, 2. For example, pcov(2,2) = 1.5 is
  // cov(3,3).
  const mat1<double> pcov = matrix(3, {2, 0.1, 0.5, 0.1, 1.5, 0.3, 0.5, 0.3, 1});
  for (int rep = 0; rep < 5; ++rep) {
    const vec1<double> x = pg.GEN_MV_TRUNC_NORMAL(a, b, mean, cov);
    const vec1<double> y = ph.GEN_MV_TRUNC_NORMAL_CORE(vec({0, 0, 1.5}), vec({0, 0, 4}),
                                                       vec({1, 3, 2}), pcov);
    // The core result is in permuted order, so x(3) comes from y(2) and x(2) from y(3).
    EXPECT_EQ(x(1), y(1));
    EXPECT_EQ(x(3), y(2));
    EXPECT_EQ(x(2), y(3));
    EXPECT_GE(x(2), 1.5);
    EXPECT_LE(x(2), 4.0);
  }
}

// With a diagonal covariance the conditional moments are the marginal ones.
TEST(TruncMvNormal, SequentialWithDiagonalCovarianceDrawsTheMarginals) {
  twin_draws t(23, 29);
  probability &pg = t.pg, &ph = t.ph;
  const mat1<double> cov = matrix(3, {2, 0, 0, 0, 1, 0, 0, 0, 3});
  const vec1<double> mean = vec({1, -1, 0}), a = vec({0, 2, -1}), b = vec({1, 2, 5});
  for (int rep = 0; rep < 5; ++rep) {
    const vec1<double> x = pg.GEN_MV_TRUNC_NORMAL_SEQ(a, b, mean, cov);
    // With zero covariances each component is drawn alone, in index order. The diagonal variance
    // is passed as given, for example 2.0 for component 1.
    EXPECT_EQ(x(1), ph.GEN_TRUNC_NORMAL(0, 1, 1.0, 2.0));
    EXPECT_EQ(x(2), ph.GEN_NORMAL(-1.0, 1.0));  // b = a: unrestricted
    EXPECT_EQ(x(3), ph.GEN_TRUNC_NORMAL(-1, 5, 0.0, 3.0));
  }
  // A single component must reduce to one plain truncated draw.
  const vec1<double> one = pg.GEN_MV_TRUNC_NORMAL_SEQ(vec({0}), vec({1}), vec({0.5}), matrix(1, {4}));
  EXPECT_EQ(one.size(), 1);
  EXPECT_EQ(one(1), ph.GEN_TRUNC_NORMAL(0, 1, 0.5, 4.0));
}

// Bivariate normal, sd 1 and 2, correlation 0.6, component 2 restricted to
// [1, 6]: x1 from its marginal N(0.5, 1), then x2 given x1 from
// N(1.2 (x1 - 0.5), 2.56) truncated to [1, 6]. E x2 by integrating the
// truncated mean over x1 on a fine grid.
TEST(TruncMvNormal, AllThreeFormsDrawTheSameDistribution) {
  const mat1<double> cov = matrix(2, {1, 1.2, 1.2, 4});
  const vec1<double> mean = vec({0.5, 0.0}), a = vec({0, 1}), b = vec({0, 6});
  const double ex1 = 0.5;
  double ex2 = 0;
  // z runs over x1 - 0.5 on [-9, 9] with step 1e-3. c and s = 1.6 are the conditional mean and sd
  // of x2, and al and be are the standardised bounds. The integrand is the truncated normal mean c
  // + s(φ(al) - φ(be))/mass, weighted by φ(z).
  for (double z = -9; z <= 9; z += 1e-3) {
    const double c = 1.2 * z, s = 1.6, al = (1 - c) / s, be = (6 - c) / s;
    const double mass = 0.5 * std::erfc(al / std::sqrt(2.0)) - 0.5 * std::erfc(be / std::sqrt(2.0));
    ex2 += 1e-3 * test::phi_density(z) *
           (c + s * (test::phi_density(al) - test::phi_density(be)) / mass);
  }
  random_generators g;
  g.SET_ALL_SEEDS(71, 73);
  probability pr(g);
  const int n = 20000;
  // All three forms draw in turn from one generator. Each must hit both expectations within five
  // standard errors.
  for (int form = 0; form < 3; ++form) {
    double s1 = 0, s2 = 0, q1 = 0, q2 = 0;
    for (int k = 0; k < n; ++k) {
      const vec1<double> x = form == 0   ? pr.GEN_MV_TRUNC_NORMAL_SEQ(a, b, mean, cov)
                             : form == 1 ? pr.GEN_MV_TRUNC_NORMAL_CORE(a, b, mean, cov)
                                         : pr.GEN_MV_TRUNC_NORMAL(a, b, mean, cov);
      ASSERT_GE(x(2), 1.0);
      ASSERT_LE(x(2), 6.0);
      s1 += x(1), s2 += x(2), q1 += x(1) * x(1), q2 += x(2) * x(2);
    }
    const double m1 = s1 / n, m2 = s2 / n;
    EXPECT_NEAR(m1, ex1, 5 * std::sqrt((q1 / n - m1 * m1) / n)) << form;
    EXPECT_NEAR(m2, ex2, 5 * std::sqrt((q2 / n - m2 * m2) / n)) << form;
  }
}

TEST(TruncMvNormal, FirstComponentTruncated) {
  random_generators g;
  g.SET_ALL_SEEDS(101, 103);
  probability pr(g);
  const mat1<double> cov = matrix(2, {4, 1.2, 1.2, 1});
  const vec1<double> mean = vec({1, 0});
  // a = b: the first component is a to the last bits.
  for (int rep = 0; rep < 5; ++rep) {
    // With a = b the first component must be pinned at 2.5, within a relative 4e-16.
    const vec1<double> x = pr.GEN_MV_NORMAL_TRUNC1(2.5, 2.5, mean, cov);
    EXPECT_NEAR(x(1), 2.5, 4e-16 * 2.5);
  }
  // [-1, 2]: sd 2, standardised [-1, 0.5]; E x2 = 0.3 E z1 with z1 truncated.
  const double al = -1, be = 0.5, mass = test::phi_cdf(be) - test::phi_cdf(al);
  const double ez = (test::phi_density(al) - test::phi_density(be)) / mass;
  const int n = 20000;
  double s1 = 0, s2 = 0, q1 = 0, q2 = 0;
  for (int k = 0; k < n; ++k) {
    const vec1<double> x = pr.GEN_MV_NORMAL_TRUNC1(-1, 2, mean, cov);
    // The 1e-14 slack allows rounding when the standardised draw is mapped back to the bounds.
    ASSERT_GE(x(1), -1 - 1e-14);
    ASSERT_LE(x(1), 2 + 1e-14);
    s1 += x(1), s2 += x(2), q1 += x(1) * x(1), q2 += x(2) * x(2);
  }
  const double m1 = s1 / n, m2 = s2 / n;
  // x1 has sd 2, so its mean is 1 + 2·E z1.
  EXPECT_NEAR(m1, 1 + 2 * ez, 5 * std::sqrt((q1 / n - m1 * m1) / n));
  EXPECT_NEAR(m2, 0.6 * ez, 5 * std::sqrt((q2 / n - m2 * m2) / n));
}

}  // namespace
}  // namespace mv
