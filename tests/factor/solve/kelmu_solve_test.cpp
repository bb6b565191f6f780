// Solves, determinants and the products with the factor (modes 50-100).
#include <gtest/gtest.h>

#include <cmath>

#include "tests/factor/kelmu_fixture.h"

namespace mv::test {
namespace {

// Draws n values uniformly from [-2, 2) with a generator seeded by `seed`, so every seed gives the
// same vector on every run; the tests use it both as a right-hand side and as a solution whose
// product makes a consistent one.
std::vector<double> random_vector(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  std::vector<double> v(n);
  for (double& x : v) x = u(gen);
  return v;
}

// Odd seeds take a random sparse matrix of order 30 + 20 * seed (seed 1: 50, seed 11: 250), even
// seeds the animal model; each seed builds a fresh run, so its counters start at zero.
TEST(KelmuSolve, ResidualsAndDeterminantsOfRegularSystems) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    const dense m = seed % 2 ? random_spd(30 + 20 * static_cast<int>(seed), seed, 0.05)
                             : animal_model(4, 25 * static_cast<int>(seed), seed);
    kelmu_run r(upper_ija(m));
    ASSERT_TRUE(r.factorize());
    const auto b = random_vector(r.n(), seed);
    const auto x = r.solve(b);
    const auto ax = dense_mult(m, x);
    for (int i = 0; i < r.n(); ++i) EXPECT_NEAR(ax[i], b[i], 1e-10 * (1 + std::fabs(b[i])));
    const double ldet = dense_logdet(m);
    // The absolute 1e-10 term keeps a bound when the log-determinant is near zero.
    EXPECT_NEAR(r.value(55), ldet, 1e-10 * std::fabs(ldet) + 1e-10);
    EXPECT_NEAR(std::log(r.value(54)), ldet, 1e-10 * std::fabs(ldet) + 1e-10);
    // One `solve` and the two `value` calls (modes 54 and 55) are all this run made.
    EXPECT_EQ(r.pkg.stats.solve_calls, 1.0);
    EXPECT_EQ(r.pkg.stats.det_calls, 2.0);
  }
}

TEST(KelmuSolve, SmallCases) {
  struct Case {
    dense m;
    std::vector<double> b, x;
    double det, ldet;
  };
  // Case 1: 4 * 0.5 = 2 and 2 * 0.5 = 1, det 4 * 2 - 2 * 2 = 4; in cases 2 and 3 the determinant
  // is the product of the kept pivots only (1, and 2 * 3 = 6), not 0.
  const Case cases[] = {
      {{{4, 2}, {2, 2}}, {2, 1}, {0.5, 0}, 4, std::log(4.0)},
      // Second pivot zeroed: the unknown eliminated first (2) takes the value.
      {{{1, 1}, {1, 1}}, {2, 2}, {0, 2}, 1, 0},
      {{{2, 0, 0}, {0, 0, 0}, {0, 0, 3}}, {4, 5, 9}, {2, 0, 3}, 6, std::log(6.0)},
  };
  for (const Case& c : cases) {
    kelmu_run r(upper_ija(c.m));
    ASSERT_TRUE(r.factorize());
    const auto x = r.solve(c.b);
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], c.x[i], 1e-14);
    EXPECT_NEAR(r.value(54), c.det, 1e-14);
    EXPECT_NEAR(r.value(55), c.ldet, 1e-14);
  }
}

// With no pivots the determinant is the empty product, 1, and its log is 0.
TEST(KelmuSolve, EmptyMatrix) {
  sparse_ija s;
  s.ia.allocate(1, 1);
  s.ja.allocate(0);
  s.a.allocate(0);
  kelmu_run r(s);
  ASSERT_TRUE(r.factorize());
  EXPECT_EQ(r.value(54), 1.0);
  EXPECT_EQ(r.value(55), 0.0);
}

// Seed 1: n = 30 with rank 27, so three equations are dropped; the log-determinant then matches
// that of the kept rows and columns alone.
TEST(KelmuSolve, SingularSystemsKeepTheIndependentEquations) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    const int n = 20 + 10 * static_cast<int>(seed), rk = n - 3;
    const dense m = random_rank(n, rk, seed);
    kelmu_run r(upper_ija(m));
    ASSERT_TRUE(r.factorize());
    ASSERT_EQ(r.rank, rk);
    const auto dropped = r.dropped();
    std::vector<int> keep;
    for (int i = 0; i < n; ++i)
      if (!dropped.count(i)) keep.push_back(i);
    const double ldet = dense_logdet(submatrix(m, keep));
    EXPECT_NEAR(r.value(55), ldet, 1e-8 * std::fabs(ldet) + 1e-8);
    // A consistent right-hand side: the solution is 0 at the dropped rows
    // and solves every equation.
    const auto b = dense_mult(m, random_vector(n, seed));
    const auto x = r.solve(b);
    for (int i : dropped) EXPECT_EQ(x[i], 0.0);
    const auto ax = dense_mult(m, x);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(ax[i], b[i], 1e-8 * (1 + std::fabs(b[i])));
  }
}

// Diagonal stores 1/d, so the root is sqrt(d); factor_values holds -m, and a column's subscripts
// start at sub_start(j) and are offset by the entry's place in the column.
TEST(KelmuSolve, ProductsWithTheFactor) {
  // The Cholesky factor L of P A P' built densely from the stored form:
  // L_jj = sqrt(d_j), L_ij = m_ij sqrt(d_j); checked by L L' = P A P'.
  const dense m = animal_model(3, 40, 5);
  kelmu_run r(upper_ija(m));
  ASSERT_TRUE(r.factorize());
  const int n = r.n();
  const auto& w = r.work;
  dense l(n, std::vector<double>(n, 0.0));
  for (int j = 1; j <= n; ++j) {
    const double root = std::sqrt(1.0 / w.diagonal(j));
    l[j - 1][j - 1] = root;
    for (std::int64_t p = w.col_start(j); p < w.col_start(j + 1); ++p)
      l[w.subscripts(w.sub_start(j) + p - w.col_start(j)) - 1][j - 1] = -w.factor_values(p) * root;
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0;
      for (int k = 0; k < n; ++k) s += l[i][k] * l[j][k];
      // Row i of P A P' is original row perm(i), so L L' is compared with m at (perm(i), perm(j)).
      ASSERT_NEAR(s, m[r.perm(i + 1) - 1][r.perm(j + 1) - 1], 1e-12);
    }
  const auto x = random_vector(n, 9);
  std::vector<double> px(n);
  // px is x in elimination order: original unknown i sits at position inv_perm(i); mode 100
  // returns its result in original order, read back through perm(k).
  for (int i = 1; i <= n; ++i) px[r.inv_perm(i) - 1] = x[i - 1];
  // Mode 100: L x.
  auto lx = x;
  r.call(100, lx);
  for (int k = 1; k <= n; ++k) {
    double s = 0;
    for (int j = 0; j < n; ++j) s += l[k - 1][j] * px[j];
    EXPECT_NEAR(lx[r.perm(k) - 1], s, 1e-12);
  }
  // Mode 90: y with L' y = x.
  auto y = x;
  // Mode 90 works in elimination order too: column k of L against y read through perm gives px(k).
  r.call(90, y);
  for (int k = 1; k <= n; ++k) {
    double s = 0;
    for (int i = 0; i < n; ++i) s += l[i][k - 1] * y[r.perm(i + 1) - 1];
    EXPECT_NEAR(s, px[k - 1], 1e-11);
  }
}

// Pivot 4e8 stores 1/d = 2.5e-9; a dense Cholesky of the permuted matrix with tolerance 1e-8 is
// the reference, and the tolerance scales with s since entries reach about sqrt(4e8) = 2e4.
TEST(KelmuSolve, ProductWithTheFactorSkipsOnlyDroppedPivots) {
  // Equation 2 has no information (dropped); equation 1's pivot 4e8 is kept
  // although its stored 1/d lies below 1e-8, and enters the product.
  const dense m = {{4e8, 0, 1e4}, {0, 0, 1}, {1e4, 1, 3}};
  kelmu_run r(upper_ija(m));
  ASSERT_TRUE(r.factorize());
  ASSERT_EQ(r.rank, 2);
  const plain_factor want = plain_cholesky(permuted(r, m), 1e-8);
  ASSERT_EQ(want.rank, 2);
  const std::vector<double> x = {0.5, -2.0, 1.5};
  std::vector<double> px(3);
  for (int i = 1; i <= 3; ++i) px[r.inv_perm(i) - 1] = x[i - 1];
  auto lx = x;
  r.call(100, lx);
  for (int k = 1; k <= 3; ++k) {
    double s = 0;
    for (int j = 0; j < 3; ++j) s += want.l[k - 1][j] * px[j];
    EXPECT_NEAR(lx[r.perm(k) - 1], s, 1e-9 * (1 + std::fabs(s))) << "row " << r.perm(k);
  }
}

}  // namespace
}  // namespace mv::test
