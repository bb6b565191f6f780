/*
 * Checks the multivariate deviates. These are the normal, Wishart and inverse Wishart draws in
 * double precision, and the single-precision Cholesky factor and normal draw. Some tests rebuild a
 * draw by hand from a copied generator, so the draw order and count are fixed as well as the
 * values. Others compare sample moments of many draws with their expected values, within five
 * standard errors. Out-of-range arguments must stop the run with fixed messages.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "prob/probability.h"
#include "runtime/console.h"
#include "runtime/stop.h"
#include "tests/prob/prob_test_util.h"

namespace mv {
namespace {

using test::draws_between;
using test::matrix;

// Single-precision version of `test::matrix`, filled row by row.
mat1<float> fmatrix(int n, std::initializer_list<double> by_rows) {
  return matrix<float>(n, by_rows);
}

// Sample mean and covariance of draws against the expected mean and
// covariance, each within 5 of its standard errors (normal fourth moments).
void expect_mean_and_covariance(const std::vector<vec1<double>>& draws, const vec1<double>& mean,
                                const mat1<double>& cov) {
  const int n = static_cast<int>(mean.size());
  const double count = static_cast<double>(draws.size());
  // Slot 0 is unused so the indices match the 1-based vectors.
  std::vector<double> m(n + 1, 0.0);
  for (const auto& x : draws)
    for (int i = 1; i <= n; ++i) m[i] += x(i) / count;
  // The standard error of a mean is sqrt(variance/count).
  for (int i = 1; i <= n; ++i) EXPECT_NEAR(m[i], mean(i), 5 * std::sqrt(cov(i, i) / count)) << i;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      double c = 0;
      for (const auto& x : draws) c += (x(i) - m[i]) * (x(j) - m[j]);
      // Dividing by count-1 gives the unbiased sample covariance.
      c /= count - 1;
      // For normal draws the variance of a sample covariance is (s_ij^2 + s_ii*s_jj)/count.
      const double se = std::sqrt((cov(i, j) * cov(i, j) + cov(i, i) * cov(j, j)) / count);
      EXPECT_NEAR(c, cov(i, j), 5 * se) << i << "," << j;
    }
}

TEST(MvNormal, MeanAndCovariance) {
  random_generators g;
  g.SET_ALL_SEEDS(1111, 2222);
  probability pr(g);
  const mat1<double> cov = matrix(3, {4, 2, -1, 2, 3, 0.5, -1, 0.5, 2});
  vec1<double> mean(3);
  mean(1) = 1, mean(2) = -2, mean(3) = 0.5;
  std::vector<vec1<double>> draws;
  // With 40000 draws the mean of the first component, variance 4, has a standard error of
  // sqrt(4/40000) = 0.01.
  for (int k = 0; k < 40000; ++k) draws.push_back(pr.GEN_MV_NORMAL(mean, cov));
  expect_mean_and_covariance(draws, mean, cov);
}

TEST(MvNormal, ZeroCovarianceReturnsTheMeanAfterNDraws) {
  random_generators g;
  g.SET_ALL_SEEDS(5, 6);
  probability pr(g);
  random_generators ref = g;
  vec1<double> mean(3);
  mean(1) = 1.5, mean(2) = -2, mean(3) = 7;
  const vec1<double> x = pr.GEN_MV_NORMAL(mean, mat1<double>(3, 3, 0.0));
  // With a zero covariance the factor is zero, so the result is exactly the mean.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(x(i), mean(i));
  for (int i = 0; i < 3; ++i) ref.STD_NORMAL();
  // The call still uses one standard normal per component, three here, so the generator ends where
  // the copy does after three draws.
  EXPECT_EQ(test::seeds_of(g), test::seeds_of(ref));
}

TEST(Wishart, OrderOneIsScaleTimesChiSquare) {
  random_generators g;
  g.SET_ALL_SEEDS(31, 41);
  probability pr(g);
  for (int df : {1, 4, 9}) {
    random_generators ref = g;
    const mat1<double> w = pr.GEN_WISHART(matrix(1, {2.5}), df);
    // The draw is the scale times a chi-square with df degrees of freedom, written here as b
    // squared.
    const double b = std::sqrt(2.0 * ref.STD_GAMMA(static_cast<float>(df * 0.5)));
    EXPECT_NEAR(w(1, 1), 2.5 * b * b, 1e-13 * w(1, 1)) << df;
  }
}

// Order 2, from the same stream by hand: the diagonal of the triangle from
// chi-squares with df and df - 1 degrees of freedom, then the normal below
// the diagonal; W = L B B' L' (Bartlett).
TEST(Wishart, DrawOrderAndBartlettTriangle) {
  random_generators g;
  g.SET_ALL_SEEDS(59, 26);
  probability pr(g);
  const mat1<double> s = matrix(2, {4, 2, 2, 5});  // L = [2 0; 1 2]
  for (int rep = 0; rep < 20; ++rep) {
    random_generators ref = g;
    const mat1<double> w = pr.GEN_WISHART(s, 6);
    // Shape 3 gives a chi-square with df 6, and shape 2.5 one with df-1 = 5; both are drawn before
    // the normal.
    const double b11 = std::sqrt(2.0 * ref.STD_GAMMA(3.0f));
    const double b22 = std::sqrt(2.0 * ref.STD_GAMMA(2.5f));
    const double b21 = ref.STD_NORMAL();
    // L B = [2 b11, 0; b11 + 2 b21, 2 b22]; W = (L B)(L B)'.
    const double c11 = 2 * b11, c21 = b11 + 2 * b21, c22 = 2 * b22;
    EXPECT_NEAR(w(1, 1), c11 * c11, 1e-12 * w(1, 1));
    // The tolerance is taken from the diagonal because the off-diagonal product can be near zero.
    EXPECT_NEAR(w(1, 2), c11 * c21, 1e-12 * std::fabs(w(1, 1) + w(2, 2)));
    EXPECT_NEAR(w(2, 1), c11 * c21, 1e-12 * std::fabs(w(1, 1) + w(2, 2)));
    EXPECT_NEAR(w(2, 2), c21 * c21 + c22 * c22, 1e-12 * w(2, 2));
    // Zero draws between the copy and the generator show that the call used exactly these three
    // deviates.
    EXPECT_EQ(draws_between(ref, g), 0);
  }
}

TEST(Wishart, MeanIsDfTimesScaleAndInverseMean) {
  random_generators g;
  g.SET_ALL_SEEDS(2718, 2818);
  probability pr(g);
  const mat1<double> s = matrix(3, {2, 0.5, -0.3, 0.5, 1, 0.2, -0.3, 0.2, 1.5});
  const int df = 7, n = 20000;
  mat1<double> sum(3, 3, 0.0);
  for (int k = 0; k < n; ++k) {
    const mat1<double> w = pr.GEN_WISHART(s, df);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) sum(i, j) += w(i, j) / n;
  }
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      // A Wishart entry has variance df*(s_ij^2 + s_ii*s_jj), so the mean of n draws has this
      // standard error.
      const double se = std::sqrt(df * (s(i, j) * s(i, j) + s(i, i) * s(j, j)) / n);
      EXPECT_NEAR(sum(i, j), df * s(i, j), 5 * se) << i << "," << j;
    }
  // Inverse Wishart of S^-1 = [2 1; 1 1]^-1: mean [2 1; 1 1] / (df - n - 1).
  const mat1<double> sinv = matrix(2, {1, -1, -1, 2});
  const int df2 = 9;
  std::vector<vec1<double>> entries;
  for (int k = 0; k < n; ++k) {
    const mat1<double> w = pr.GEN_INV_WISHART(sinv, df2);
    vec1<double> e(3);
    e(1) = w(1, 1), e(2) = w(1, 2), e(3) = w(2, 2);
    EXPECT_EQ(w(1, 2), w(2, 1));
    entries.push_back(e);
  }
  // Slot 0 is unused; with df2 = 9 and order 2 the divisor is 9-2-1 = 6, giving 2/6, 1/6 and 1/6
  // for entries (1,1), (1,2) and (2,2).
  const double expect[4] = {0, 2.0 / 6, 1.0 / 6, 1.0 / 6};
  for (int i = 1; i <= 3; ++i) {
    double m = 0, ss = 0;
    for (const auto& e : entries) m += e(i) / n;
    for (const auto& e : entries) ss += (e(i) - m) * (e(i) - m) / (n - 1);
    // The standard error here comes from the sample variance of the draws, not from a formula.
    EXPECT_NEAR(m, expect[i], 5 * std::sqrt(ss / n)) << i;
  }
}

TEST(Wishart, DegreesOfFreedomBelowTheOrderAreRejected) {
  random_generators g;
  probability pr(g);
  console_capture cap;
  EXPECT_THROW(pr.GEN_WISHART(matrix(3, {1, 0, 0, 0, 1, 0, 0, 0, 1}), 2), run_stopped);
  EXPECT_EQ(cap.out_text(), " GEN_WISHART: degrees of freedom =           2 < order =           3\n");
  EXPECT_EQ(cap.err_text(), " STOP\n");
  // Degrees of freedom equal to the order are still accepted.
  EXPECT_EQ(pr.GEN_WISHART(matrix(2, {1, 0, 0, 1}), 2).rows(), 2);  // df = n is legal
}

TEST(CholeskySingle, FactorInfoAndUntouchedLowerTriangle) {
  // Entries below the diagonal carry markers, so the check can show they are neither read nor
  // written.
  mat1<float> a = fmatrix(3, {4, 2, -2, 99, 10, 1, 98, 97, 9});  // lower triangle ignored
  std::int32_t info = -1;
  CHOLESKY_SINGLE(a, 3, info);
  EXPECT_EQ(info, 0);
  // R'R against the upper triangle of the input.
  const double in[3][3] = {{4, 2, -2}, {2, 10, 1}, {-2, 1, 9}};
  for (int i = 1; i <= 3; ++i)
    for (int j = i; j <= 3; ++j) {
      double s = 0;
      for (int k = 1; k <= i; ++k) s += static_cast<double>(a(k, i)) * a(k, j);
      // R'R must give back the upper triangle of the input to single-precision accuracy.
      EXPECT_NEAR(s, in[i - 1][j - 1], 1e-5) << i << "," << j;
    }
  // The upper factor of [4 2 -2; 2 10 1; -2 1 9] starts with 2 and 1, and then sqrt(10-1) = 3.
  EXPECT_EQ(a(1, 1), 2.0f);
  EXPECT_EQ(a(1, 2), 1.0f);
  EXPECT_EQ(a(2, 2), 3.0f);
  EXPECT_EQ(a(2, 1), 99.0f);
  EXPECT_EQ(a(3, 1), 98.0f);
  EXPECT_EQ(a(3, 2), 97.0f);
  struct Case { mat1<float> a; std::int32_t info; };
  // info gives the first pivot that is not positive. For [4 2; 2 1] it is 1-1 = 0 at step 2. For
  // [-1] it fails at step 1. For the third matrix it is 3-2*2 = -1 at step 3.
  Case cases[] = {{fmatrix(2, {4, 2, 2, 1}), 2},
                  {fmatrix(1, {-1}), 1},
                  {fmatrix(3, {1, 0, 0, 0, 1, 2, 0, 2, 3}), 3}};
  for (Case& c : cases) {
    CHOLESKY_SINGLE(c.a, static_cast<std::int32_t>(c.a.rows()), info);
    EXPECT_EQ(info, c.info);
  }
}

TEST(SingleMvNormal, ParameterArrayAndStops) {
  vec1<float> meanv(2), parm;
  meanv(1) = 1.5f, meanv(2) = -3.0f;
  mat1<float> covm = fmatrix(2, {4, 2, 2, 5});
  SETGMN(meanv, covm, 2, parm);
  ASSERT_EQ(parm.size(), 6);
  // The parameter array holds the order, then the mean, then the factor's upper triangle row by
  // row. Here the factor of [4 2; 2 5] is 2, 1, sqrt(5-1) = 2.
  const float expect[6] = {2, 1.5f, -3, 2, 1, 2};
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(parm(i), expect[i - 1]) << i;
  // x = mean + R' work, the work being the 4-byte normals of the stream.
  random_generators g;
  g.SET_ALL_SEEDS(3, 4);
  random_generators ref = g;
  vec1<float> x(2), work(2);
  g.GEN_MV_NORMAL_FROM_PARM(parm, x, work);
  // The stream's normals are rounded to float before use, like the work vector.
  const double w1 = static_cast<float>(ref.STD_NORMAL()), w2 = static_cast<float>(ref.STD_NORMAL());
  EXPECT_NEAR(x(1), 1.5 + 2 * w1, 1e-6);
  EXPECT_NEAR(x(2), -3 + 1 * w1 + 2 * w2, 1e-6);
  {
    console_capture cap;
    mat1<float> c = fmatrix(1, {1});
    // An order of zero stops the run, and the message is repeated on the stop line.
    EXPECT_THROW(SETGMN(meanv, c, 0, parm), run_stopped);
    EXPECT_EQ(cap.out_text(), " P nonpositive in SETGMN\n Value of P:            0\n");
    EXPECT_EQ(cap.err_text(), " STOP P nonpositive in SETGMN\n");
  }
  console_capture cap;
  mat1<float> bad = fmatrix(2, {4, 2, 2, 1});
  // The factor of [4 2; 2 1] fails at the second pivot, so the draw stops before producing a
  // value.
  EXPECT_THROW(g.GEN_MV_NORMAL_SINGLE(meanv, bad, 2, x), run_stopped);
  EXPECT_EQ(cap.out_text(), "  COVM not positive definite in SETGMN\n");
  EXPECT_EQ(cap.err_text(), " STOP  COVM not positive definite in SETGMN\n");
}

TEST(SingleMvNormal, MeanAndCovariance) {
  random_generators g;
  g.SET_ALL_SEEDS(6060, 7070);
  vec1<float> meanv(3);
  meanv(1) = 1, meanv(2) = 0, meanv(3) = -1;
  const mat1<double> cov = matrix(3, {2, 1, 0, 1, 3, -1, 0, -1, 1});
  vec1<double> mean(3);
  for (int i = 1; i <= 3; ++i) mean(i) = meanv(i);
  std::vector<vec1<double>> draws;
  vec1<float> x(3);
  for (int k = 0; k < 40000; ++k) {
    // The covariance is rebuilt from `cov` on every pass, so each call starts from the full
    // single-precision matrix.
    mat1<float> covm(3, 3);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) covm(i, j) = static_cast<float>(cov(i, j));
    g.GEN_MV_NORMAL_SINGLE(meanv, covm, 3, x);
    vec1<double> d(3);
    for (int i = 1; i <= 3; ++i) d(i) = x(i);
    draws.push_back(d);
  }
  // The double-precision copies of the float draws are checked against the same mean and
  // covariance.
  expect_mean_and_covariance(draws, mean, cov);
}

}  // namespace
}  // namespace mv
