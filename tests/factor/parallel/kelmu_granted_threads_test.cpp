// The paths that stream through large arrays on the granted threads (64 MB
// and more: loading and converting the factor, the trailing block's copies
// and its inverse's passes). They run only when the environment grants
// threads: ctest runs this suite again with OPENBLAS_NUM_THREADS=4.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "factor/dense/dense_kernels.h"
#include "factor/parallel/threads.h"
#include "tests/factor/kelmu_fixture.h"

namespace mv::test {
namespace {

#define SKIP_WITHOUT_THREADS() \
  if (blas_threads_granted() < 2) GTEST_SKIP() << "runs with OPENBLAS_NUM_THREADS=4"

// Z = L1^-T D+ L1^-1 with L1 = I + m, m only on the subdiagonal (a), except
// a zeroed pivot's column: L1^-1(k, j) = (-a)^(k-j) unless the zeroed
// column lies between, so every element of Z is a short sum.
TEST(KelmuGrantedThreads, TrailingBlockInverseOfABidiagonalFactor) {
  SKIP_WITHOUT_THREADS();
  const int s = 4100, zeroed = 1000;
  const double a = 0.5;
  std::vector<double> b(static_cast<std::size_t>(s) * s, 7.0), d(s);
  auto at = [&](std::int64_t i, std::int64_t j) -> double& { return b[i + j * s]; };
  for (int j = 0; j < s; ++j) {
    for (int i = j + 1; i < s; ++i) at(i, j) = 0.0;
    if (j + 1 < s && j != zeroed) at(j + 1, j) = -a;  // stored form: -m
    d[j] = j == zeroed ? 0.0 : 1.0 + 0.1 * (j % 7);
  }
  dense_tail_inverse(s, b.data(), d.data());
  auto inv = [&](int k, int j) { return j <= zeroed && k > zeroed ? 0.0 : std::pow(-a, k - j); };
  auto z = [&](int i, int j) {
    double sum = 0.0;
    for (int k = std::max(i, j); k < std::min(s, std::max(i, j) + 80); ++k)
      sum += inv(k, i) * d[k] * inv(k, j);
    return sum;
  };
  std::mt19937 gen(3);
  std::uniform_int_distribution<int> pick(0, s - 1);
  for (int t = 0; t < 2000; ++t) {
    int i = pick(gen), j = pick(gen);
    if (t % 4 == 0) j = std::max(0, i - t % 13);  // near the diagonal
    if (i < j) std::swap(i, j);
    EXPECT_NEAR(at(i, j), z(i, j), 1e-13) << i << "," << j;
  }
  for (int i = zeroed; i < s; ++i) {
    EXPECT_FALSE(std::signbit(at(i, zeroed)));
    EXPECT_EQ(at(i, zeroed), 0.0);
  }
  for (int k = 0; k < zeroed; ++k) EXPECT_EQ(at(zeroed, k), 0.0);
}

// Through the package, a dense matrix whose factor is one 4,200-column
// block: the solution's residual and columns of Z A.
TEST(KelmuGrantedThreads, DenseMatrixSolveAndInverse) {
  SKIP_WITHOUT_THREADS();
  const int n = 4200;
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  dense m(n, std::vector<double>(n));
  for (int i = 0; i < n; ++i) {
    m[i][i] = n;
    for (int j = i + 1; j < n; ++j) m[i][j] = m[j][i] = u(gen);
  }
  kelmu_run r(full_upper_ija(m));
  ASSERT_TRUE(r.factorize());
  EXPECT_EQ(r.rank, n);
  std::vector<double> rhs(n);
  for (int i = 0; i < n; ++i) rhs[i] = u(gen);
  const std::vector<double> x = r.solve(rhs);
  for (int i = 0; i < n; ++i) {
    double ax = 0.0;
    for (int k = 0; k < n; ++k) ax += m[i][k] * x[k];
    ASSERT_NEAR(ax, rhs[i], 1e-11) << i;
  }
  ASSERT_EQ(r.call(61), 0);
  dense z(n, std::vector<double>(n));
  for (int i = 1; i <= n; ++i)
    for (std::int64_t p = r.m.ia(i); p < r.m.ia(i + 1); ++p)
      z[i - 1][r.m.ja(p) - 1] = z[r.m.ja(p) - 1][i - 1] = r.m.a(p);
  for (const int j : {0, 1, 777, 2100, n - 2, n - 1})
    for (int i = 0; i < n; ++i) {
      double za = 0.0;
      for (int k = 0; k < n; ++k) za += z[i][k] * m[k][j];
      ASSERT_NEAR(za, i == j ? 1.0 : 0.0, 1e-12) << i << "," << j;
    }
}

}  // namespace
}  // namespace mv::test
