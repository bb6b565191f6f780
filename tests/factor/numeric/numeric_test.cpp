// The numeric factorisation (mode 40).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "factor/dense/dense_kernels.h"
#include "factor/tuning.h"
#include "tests/factor/kelmu_fixture.h"

namespace mv::test {
namespace {

// P A P' rebuilt from the stored form L1 D L1' (L1 = I - values, D = 1/diag).
dense rebuilt(const kelmu_run& r) {
  const int n = r.n();
  dense l(n, std::vector<double>(n, 0.0));
  std::vector<double> d(n);
  const auto& w = r.work;
  for (int j = 1; j <= n; ++j) {
    l[j - 1][j - 1] = 1.0;
    d[j - 1] = w.diagonal(j) == 0.0 ? 0.0 : 1.0 / w.diagonal(j);
    for (std::int64_t p = w.col_start(j); p < w.col_start(j + 1); ++p)
      l[w.subscripts(w.sub_start(j) + p - w.col_start(j)) - 1][j - 1] = -w.factor_values(p);
  }
  dense m(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) m[i][j] += l[i][k] * d[k] * l[j][k];
  return m;
}

TEST(KelmuNumeric, StoredFormReproducesPositiveDefiniteMatrices) {
  for (const dense& m : spd_fixtures()) {
    kelmu_run r(upper_ija(m));
    ASSERT_TRUE(r.factorize());
    EXPECT_EQ(r.rank, r.n());
    const dense b = rebuilt(r);
    double worst = 0.0;
    for (int i = 1; i <= r.n(); ++i)
      for (int j = 1; j <= r.n(); ++j) {
        const double want = m[r.perm(i) - 1][r.perm(j) - 1];
        worst = std::max(worst, std::fabs(b[i - 1][j - 1] - want));
      }
    EXPECT_LT(worst, 1e-12 * (r.n() + 10)) << "n " << r.n();
  }
}

TEST(KelmuNumeric, DenseTrailingBlock) {
  // Patterns whose factor ends in a dense block of at least tuning::dense_tail_min
  // columns (handled by the dense kernels); regular and of known rank.
  for (unsigned seed = 1; seed <= 4; ++seed) {
    const int n = 70 + 20 * static_cast<int>(seed);
    const dense m = dense_tail_matrix(n, seed, 5);
    kelmu_run r(upper_ija(m));
    ASSERT_TRUE(r.factorize());
    ASSERT_LE(dense_tail_start(n, r.work.col_start.view()), n - tuning::dense_tail_min + 1);
    if (seed % 2) {
      EXPECT_EQ(r.rank, n);
      const dense b = rebuilt(r);
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j)
          ASSERT_NEAR(b[i - 1][j - 1], m[r.perm(i) - 1][r.perm(j) - 1], 1e-10);
    } else {
      EXPECT_EQ(r.rank, n - 5);
      std::vector<int> keep;
      for (int i = 0; i < n; ++i)
        if (!r.dropped().count(i)) keep.push_back(i);
      const double ldet = dense_logdet(submatrix(m, keep));
      EXPECT_NEAR(r.value(55), ldet, 1e-8 * std::fabs(ldet));
    }
  }
}

// A = C + G'G: C tridiagonal and positive definite on the first `chain`
// equations, G dense on the last `block` equations and the chain's last
// one, with `rows` rows (fewer than block + 1) and two equal columns. A is
// positive semi-definite of rank chain + rows; the chain is eliminated first
// and the block, where every dependency lies, is the factor's dense tail.
dense chain_and_singular_block(int chain, int block, int rows, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int n = chain + block;
  dense m(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < chain; ++i) {
    m[i][i] = 4.0;
    if (i + 1 < chain) m[i][i + 1] = m[i + 1][i] = -1.0;
  }
  dense g(rows, std::vector<double>(n, 0.0));
  for (auto& row : g) {
    for (int j = chain - 1; j < n; ++j) row[j] = u(gen);
    row[chain + 7] = row[chain + 3];
  }
  for (int i = chain - 1; i < n; ++i)
    for (int j = chain - 1; j < n; ++j)
      for (int k = 0; k < rows; ++k) m[i][j] += g[k][i] * g[k][j];
  return m;
}

// A dense pattern (zeros stored) with few nonzero couplings and diagonals
// at the limits of the absolute test; equations 0 and 1 have no couplings.
dense sparse_values_on_dense_pattern(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> mag(0.1, 0.5), coin(0.0, 1.0), diag(1.0, 2.0);
  dense m(n, std::vector<double>(n, 0.0));
  for (int i = 2; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (coin(gen) < 0.04) m[i][j] = m[j][i] = coin(gen) < 0.5 ? mag(gen) : -mag(gen);
  for (int i = 0; i < n; ++i) m[i][i] = diag(gen);
  const double tiny = 9.99999993922529e-09;
  m[0][0] = tiny;                        // no couplings: d = ajj = tiny
  m[1][1] = std::nextafter(tiny, 0.0);   // no couplings, below the limit
  m[5][5] = 5e-9;
  m[6][6] = 0.0;
  m[7][7] = std::numeric_limits<double>::quiet_NaN();
  return m;
}

TEST(KelmuNumeric, DenseTailDropsThePivotsOfPlainColumnElimination) {
  struct Case {
    const char* name;
    dense m;
    bool full_pattern;
    double tol;
  };
  const Case cases[] = {
      {"dense B'B of rank n-6", random_rank(130, 124, 3), false, 1e-8},
      {"chain then singular block", chain_and_singular_block(30, 110, 100, 4), false, 1e-8},
      {"limits of the absolute test", sparse_values_on_dense_pattern(120, 5), true, 1e-8},
      // Tolerance 1: a pivot is kept only when no update lowered it (d equal
      // to ajj, the equality that is accepted).
      {"equality kept", sparse_values_on_dense_pattern(120, 6), true, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kelmu_run r(c.full_pattern ? full_upper_ija(c.m) : upper_ija(c.m));
    r.pkg.pivot_tol = c.tol;
    ASSERT_TRUE(r.factorize());
    const int n = r.n();
    const std::int32_t f = dense_tail_start(n, r.work.col_start.view());
    ASSERT_LE(f, n - 100 + 1);  // a tail of more than one 96-column block
    const plain_factor want = plain_cholesky(permuted(r, c.m), c.tol);
    std::vector<int> dropped;
    for (int k = 1; k <= n; ++k)
      if (r.work.diagonal(k) == 0.0) dropped.push_back(k - 1);
    EXPECT_EQ(r.rank, want.rank);
    EXPECT_EQ(dropped, want.dropped);
    ASSERT_FALSE(want.dropped.empty());
    EXPECT_GE(want.dropped.front() + 1, f);  // every dependency in the tail
    // Stored form of the kept columns: 1/L_jj^2 and -L_ij/L_jj.
    for (int j = 1; j <= n; ++j) {
      const double ljj = want.l[j - 1][j - 1];
      if (ljj == 0.0) continue;
      EXPECT_NEAR(r.work.diagonal(j) * ljj * ljj, 1.0, 1e-9) << "column " << j;
      const auto& w = r.work;
      for (std::int64_t p = w.col_start(j); p < w.col_start(j + 1); ++p) {
        const int i = w.subscripts(w.sub_start(j) + p - w.col_start(j));
        EXPECT_NEAR(-w.factor_values(p), want.l[i - 1][j - 1] / ljj,
                    1e-9 * (1.0 + std::fabs(want.l[i - 1][j - 1] / ljj)));
      }
    }
  }
}

TEST(KelmuNumeric, PivotRule) {
  const double tiny = 9.99999993922529e-09;  // 1e-8 in single precision
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double ajj, d;
    bool accepted;
  };
  const Case cases[] = {
      {1.0, 1.0, true},
      {tiny, tiny, true},                             // the absolute boundary itself
      {std::nextafter(tiny, 0.0), 1.0, false},        // just below it
      {5e-9, 5e-9, false},
      {1e-8, 1e-8, true},                             // 8-byte 1e-8 is above the boundary
      {1.0, 1e-8, true},                              // d equal to ajj * 1e-8
      {1.0, std::nextafter(1e-8, 0.0), false},
      {4.0, 4e-8, true},
      {1.0, 0.0, false},
      {1.0, -1.0, false},
      {-1.0, -1.0, false},
      {nan, 1.0, false},
      {1.0, nan, true},                               // no comparison holds for NaN
  };
  for (const Case& c : cases)
    EXPECT_EQ(pivot_accepted(c.ajj, c.d, 1e-8), c.accepted) << c.ajj << " " << c.d;
}

TEST(KelmuNumeric, DependentEquations) {
  struct Case {
    dense m;
    int rank;
  };
  const Case cases[] = {
      {{{1, 1}, {1, 1}}, 1},
      {{{1, 2}, {2, 1}}, 1},  // negative second pivot
      {{{5e-9}}, 0},
      {{{2, 0, 0}, {0, 0, 0}, {0, 0, 3}}, 2},
      {{{0, 1, 1}, {1, 4, 1}, {1, 1, 4}}, 2},  // no information on row 1
  };
  for (const Case& c : cases) {
    kelmu_run r(upper_ija(c.m));
    ASSERT_TRUE(r.factorize());
    EXPECT_EQ(r.rank, c.rank);
    for (int k = 1; k <= r.n(); ++k) {
      if (r.work.diagonal(k) != 0.0) continue;
      for (std::int64_t p = r.work.col_start(k); p < r.work.col_start(k + 1); ++p)
        EXPECT_EQ(r.work.factor_values(p), 0.0);
    }
  }
  // [[1, 1], [1, 1]]: eliminated 2 then 1; stored diagonal (1, 0), multiplier -1.
  kelmu_run r(upper_ija({{1, 1}, {1, 1}}));
  ASSERT_TRUE(r.factorize());
  EXPECT_EQ(r.perm(1), 2);
  EXPECT_EQ(r.work.diagonal(1), 1.0);
  EXPECT_EQ(r.work.diagonal(2), 0.0);
  EXPECT_EQ(r.work.factor_values(1), -1.0);
  // Row 1 without information is dropped whatever its couplings.
  kelmu_run z(upper_ija({{0, 1, 1}, {1, 4, 1}, {1, 1, 4}}));
  ASSERT_TRUE(z.factorize());
  EXPECT_EQ(z.dropped(), (std::set<int>{0}));
}

TEST(KelmuNumeric, EveryAcceptedPivotIsStoredInverted) {
  // With a relative tolerance of 1e-4 the second pivot d = 1e-6 - l^2
  // (about 1e-9) is accepted although sqrt(d) is below the tolerance: it
  // must still be stored as 1/d with multipliers -m.
  const double l = 0.0009995;
  const dense m = {{1e-6, l}, {l, 1.0}};
  kelmu_run r(upper_ija(m));
  r.pkg.pivot_tol = 1e-4;
  ASSERT_TRUE(r.factorize());
  ASSERT_EQ(r.perm(2), 1);
  EXPECT_EQ(r.rank, 2);
  const double d = 1e-6 - l * l;
  EXPECT_NEAR(r.work.diagonal(2) * d, 1.0, 1e-6);
  const auto x = r.solve({1.0, 2.0});
  const auto ax = dense_mult(m, x);
  EXPECT_NEAR(ax[0], 1.0, 1e-6);
  EXPECT_NEAR(ax[1], 2.0, 1e-6);
  EXPECT_NEAR(r.value(55), std::log(d), 1e-6);
}

TEST(KelmuNumeric, RankOfProductsOfKnownRank) {
  for (unsigned seed = 1; seed <= 10; ++seed) {
    const int n = 10 + static_cast<int>(seed) * 9, rk = n - 1 - static_cast<int>(seed % 7);
    kelmu_run r(upper_ija(random_rank(n, rk, seed)));
    ASSERT_TRUE(r.factorize());
    EXPECT_EQ(r.rank, rk) << "seed " << seed;
    EXPECT_EQ(static_cast<int>(r.dropped().size()), n - rk);
  }
}

TEST(KelmuNumeric, StorageNeeds) {
  // Two checks: G0 + 2n first (held in max_needed), then E0 + 4n.
  dense m = {{4, -1, 0}, {-1, 4, -1}, {0, -1, 4}};
  kelmu_run r(upper_ija(m));
  ASSERT_EQ(r.call(10), 0);
  ASSERT_EQ(r.call(20), 0);
  // n 3, nsub 1, nnzl 2, nze 5: D0 = odd(4n+3+nsub) = 17, L0 = 23, E0 = 27,
  // F0 = odd(E0+n+1+nze) = 37, G0 = 47; first need 53, second E0+4n = 39.
  ASSERT_EQ(r.pkg.stats.subscript_count, 1);
  r.pkg.stats.max_needed = 0;
  r.free_words = 52;
  EXPECT_EQ(r.call(40), 4001);
  EXPECT_EQ(r.needed, 53);
  r.free_words = 53;
  EXPECT_EQ(r.call(40), 0);
  EXPECT_EQ(r.needed, 39);
  EXPECT_EQ(r.pkg.stats.max_needed, 53);
  EXPECT_EQ(r.pkg.stats.numeric_calls, 1.0);
}

}  // namespace
}  // namespace mv::test
