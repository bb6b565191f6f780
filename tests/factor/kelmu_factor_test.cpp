// Symbolic (mode 20) and numeric (mode 40) factorisation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "factor/dense/dense_kernels.h"
#include "factor/tuning.h"
#include "tests/factor/graph_fixtures.h"
#include "tests/factor/kelmu_fixture.h"

namespace mv::test {
namespace {

// Rows of column k of the factor, from the compressed subscripts.
std::vector<int> factor_rows(const kelmu_run& r, int k) {
  std::vector<int> rows;
  const auto& w = r.work;
  for (std::int64_t p = w.col_start(k); p < w.col_start(k + 1); ++p)
    rows.push_back(w.subscripts(w.sub_start(k) + p - w.col_start(k)));
  return rows;
}

// The factor's pattern by a boolean dense elimination of the permuted pattern.
std::vector<std::vector<int>> eliminated_pattern(const kelmu_run& r, const dense& m) {
  const int n = r.n();
  std::vector<std::vector<char>> f(n + 1, std::vector<char>(n + 1, 0));
  for (int k = 1; k <= n; ++k)
    for (int l = 1; l <= n; ++l) f[k][l] = m[r.perm(k) - 1][r.perm(l) - 1] != 0.0;
  std::vector<std::vector<int>> cols(n + 1);
  for (int k = 1; k <= n; ++k) {
    for (int i = k + 1; i <= n; ++i)
      if (f[i][k]) cols[k].push_back(i);
    for (int i : cols[k])
      for (int j : cols[k]) f[i][j] = 1;
  }
  return cols;
}

std::vector<dense> fixtures() {
  std::vector<dense> ms;
  for (unsigned seed = 1; seed <= 8; ++seed) ms.push_back(random_spd(20 + 25 * seed, seed, 0.04));
  for (unsigned seed = 1; seed <= 8; ++seed) ms.push_back(animal_model(2 + seed, 30 * seed, seed));
  return ms;
}

TEST(KelmuSymbolic, StructureEqualsDenseBooleanElimination) {
  for (const dense& m : fixtures()) {
    kelmu_run r(upper_ija(m));
    ASSERT_EQ(r.call(10), 0);
    const std::int64_t bound = r.pkg.stats.subscript_count;
    ASSERT_EQ(r.call(20), 0);
    const auto cols = eliminated_pattern(r, m);
    std::int64_t nnzl = 0;
    for (int k = 1; k <= r.n(); ++k) {
      EXPECT_EQ(factor_rows(r, k), cols[k]) << "n " << r.n() << " column " << k;
      nnzl += static_cast<std::int64_t>(cols[k].size());
    }
    EXPECT_EQ(r.pkg.stats.factor_nonzeros, nnzl);
    EXPECT_LE(r.pkg.stats.subscript_count, bound);
    EXPECT_EQ(r.work.sub_start(r.n() + 1), r.work.sub_start(r.n()));
  }
}

// George and Liu's symbolic factorisation transcribed literally (linear
// insertion into the reach list, linear search of the last segment), as the
// reference for the package's compressed subscripts. Arrays 1-based.
struct literal_symbolic {
  std::vector<std::int64_t> xlnz, xnzsub;
  std::vector<int> nzsub;
  std::int64_t maxsub = 0;
};
// capacity: room for the subscripts (the ordering's bound suffices).
literal_symbolic smbfct(int n, const std::vector<std::vector<int>>& adj, const kelmu_run& r,
                        std::int64_t capacity) {
  literal_symbolic out;
  auto& xlnz = out.xlnz;
  auto& xnzsub = out.xnzsub;
  auto& nzsub = out.nzsub;
  xlnz.assign(n + 2, 0);
  xnzsub.assign(n + 2, 0);
  nzsub.assign(static_cast<std::size_t>(capacity) + 2, 0);
  std::vector<int> rchlnk(n + 2, 0), mrglnk(n + 2, 0), marker(n + 2, 0);
  std::int64_t nzbeg = 1, nzend = 0;
  xlnz[1] = 1;
  const int np1 = n + 1;
  for (int k = 1; k <= n; ++k) {
    std::int64_t knz = 0;
    const int mrgk = mrglnk[k];
    bool mrkflg = false;
    marker[k] = mrgk != 0 ? marker[mrgk] : k;
    xnzsub[k] = nzend;
    const int node = r.perm(k);
    if (!adj[node].empty()) {
      rchlnk[k] = np1;
      for (const int a : adj[node]) {
        const int nabor = r.inv_perm(a);
        if (nabor <= k) continue;
        int rchm = k, m;
        do {
          m = rchm;
          rchm = rchlnk[m];
        } while (rchm <= nabor);
        ++knz;
        rchlnk[m] = nabor;
        rchlnk[nabor] = rchm;
        if (marker[nabor] != marker[k]) mrkflg = true;
      }
      std::int64_t lmax = 0;
      bool done = false;
      if (!mrkflg && mrgk != 0 && mrglnk[mrgk] == 0) {
        xnzsub[k] = xnzsub[mrgk] + 1;
        knz = xlnz[mrgk + 1] - (xlnz[mrgk] + 1);
        done = true;
      }
      if (!done) {
        for (int i = mrglnk[k]; i != 0; i = mrglnk[i]) {
          const std::int64_t inz = xlnz[i + 1] - (xlnz[i] + 1);
          const std::int64_t jstrt = xnzsub[i] + 1, jstop = xnzsub[i] + inz;
          if (inz > lmax) {
            lmax = inz;
            xnzsub[k] = jstrt;
          }
          int rchm = k;
          for (std::int64_t j = jstrt; j <= jstop; ++j) {
            const int nabor = nzsub[j];
            int m;
            do {
              m = rchm;
              rchm = rchlnk[m];
            } while (rchm < nabor);
            if (rchm == nabor) continue;
            ++knz;
            rchlnk[m] = nabor;
            rchlnk[nabor] = rchm;
            rchm = nabor;
          }
        }
        if (knz == lmax) done = true;
      }
      if (!done && nzbeg <= nzend) {
        int i = rchlnk[k];
        std::int64_t jstrt = nzbeg;
        for (; jstrt <= nzend && nzsub[jstrt] < i; ++jstrt) {
        }
        if (jstrt <= nzend && nzsub[jstrt] == i) {
          xnzsub[k] = jstrt;
          bool differs = false;
          for (std::int64_t j = jstrt; j <= nzend && !done; ++j) {
            if (nzsub[j] != i) {
              differs = true;
              break;
            }
            i = rchlnk[i];
            if (i > n) done = true;
          }
          if (!done && !differs) nzend = jstrt - 1;
        }
      }
      if (!done) {
        nzbeg = nzend + 1;
        nzend += knz;
        int i = k;
        for (std::int64_t j = nzbeg; j <= nzend; ++j) {
          i = rchlnk[i];
          nzsub[j] = i;
          marker[i] = k;
        }
        xnzsub[k] = nzbeg;
        marker[k] = k;
      }
      if (knz > 1) {
        const int i = nzsub[xnzsub[k]];
        mrglnk[k] = mrglnk[i];
        mrglnk[i] = k;
      }
    }
    xlnz[k + 1] = xlnz[k] + knz;
  }
  out.maxsub = xnzsub[n];
  return out;
}

// Orders and factorises s symbolically through the package and compares
// the structure with the literal routine's on the same ordering.
void expect_literal_structure(const sparse_ija& s, const std::string& name) {
  kelmu_run r(s);
  ASSERT_EQ(r.call(10), 0) << name;
  const std::int64_t bound = r.pkg.stats.subscript_count;
  ASSERT_EQ(r.call(20), 0) << name;
  const int n = r.n();
  std::vector<std::vector<int>> adj(n + 1);
  for (int i = 1; i <= n; ++i)
    for (std::int64_t k = r.m.ia(i); k < r.m.ia(i + 1); ++k)
      if (r.m.ja(k) != i) {
        adj[i].push_back(r.m.ja(k));
        adj[r.m.ja(k)].push_back(i);
      }
  const literal_symbolic want = smbfct(n, adj, r, bound);
  ASSERT_EQ(r.pkg.stats.subscript_count, want.maxsub) << name << " n " << n;
  for (int k = 1; k <= n; ++k) {
    ASSERT_EQ(r.work.sub_start(k), want.xnzsub[k]) << name << " column " << k;
    ASSERT_EQ(r.work.col_start(k + 1), want.xlnz[k + 1]) << name << " column " << k;
  }
  for (std::int64_t j = 1; j <= want.maxsub; ++j)
    ASSERT_EQ(r.work.subscripts(j), want.nzsub[j]) << name << " subscript " << j;
}

TEST(KelmuSymbolic, CompressedSubscriptsOfTheLiteralRoutine) {
  int k = 0;
  for (const dense& m : fixtures()) expect_literal_structure(upper_ija(m), "fixture " + std::to_string(k++));
  for (const auto& [name, s] : named_graphs()) expect_literal_structure(s, name);
}

TEST(KelmuSymbolic, SmallPatterns) {
  // Diagonal: nothing stored, every column starts at 0.
  kelmu_run d(upper_ija(diagonal({1, 2, 3})));
  ASSERT_EQ(d.call(10), 0);
  ASSERT_EQ(d.call(20), 0);
  EXPECT_EQ(d.pkg.stats.factor_nonzeros, 0);
  EXPECT_EQ(d.pkg.stats.subscript_count, 0);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(d.work.sub_start(k), 0);

  // Dense 3 x 3: 3 entries, 2 stored subscripts, column 2 shares column 1's.
  kelmu_run f(upper_ija({{4, 1, 1}, {1, 4, 1}, {1, 1, 4}}));
  ASSERT_EQ(f.call(10), 0);
  ASSERT_EQ(f.call(20), 0);
  EXPECT_EQ(f.pkg.stats.factor_nonzeros, 3);
  EXPECT_EQ(f.pkg.stats.subscript_count, 2);
  EXPECT_EQ(factor_rows(f, 1), (std::vector<int>{2, 3}));
  EXPECT_EQ(f.work.sub_start(2), f.work.sub_start(1) + 1);

  // Arrow: every leaf column holds the hub only, stored once.
  dense a = diagonal({5, 5, 5, 5, 5, 5, 5});
  for (int j = 1; j < 7; ++j) a[0][j] = a[j][0] = 1.0;
  kelmu_run r(upper_ija(a));
  ASSERT_EQ(r.call(10), 0);
  ASSERT_EQ(r.call(20), 0);
  EXPECT_EQ(r.pkg.stats.factor_nonzeros, 6);
  EXPECT_EQ(r.pkg.stats.subscript_count, 1);
  for (int k = 1; k < 7; ++k) EXPECT_EQ(factor_rows(r, k), (std::vector<int>{7}));
}

TEST(KelmuSymbolic, StorageNeedAndOverflow) {
  // Tridiagonal 3 x 3: n 3, nsub 2, nze 5: 8n + nsub + 2nze + 4 = 40.
  dense m = {{4, -1, 0}, {-1, 4, -1}, {0, -1, 4}};
  for (const std::int64_t words : {40, 39}) {
    kelmu_run r(upper_ija(m));
    ASSERT_EQ(r.call(10), 0);
    r.free_words = words;
    EXPECT_EQ(r.call(20), words == 40 ? 0 : 2001);
    EXPECT_EQ(r.needed, 40);
  }
  // A bound too small for the structure (one subscript is needed).
  kelmu_run r(upper_ija(m));
  ASSERT_EQ(r.call(10), 0);
  r.pkg.stats.subscript_count = 0;
  EXPECT_EQ(r.call(20), 1);
}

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
  for (const dense& m : fixtures()) {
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

TEST(KelmuStorage, WordCountsBeyondFourBytes) {
  // Positions and needs of a factor with 3e9 subscripts and 2e9 entries.
  package_stats s;
  s.subscript_count = 3000000000;
  s.factor_nonzeros = 2000000000;
  const kelmu_layout l = factor_layout(10000000, s);
  EXPECT_EQ(l.D0, 3040000003);  // odd(4n + 3 + nsub)
  EXPECT_EQ(l.L0, 3060000003);
  EXPECT_EQ(l.E0, 7060000003);
  EXPECT_EQ(odd_word(8), 9);
  EXPECT_EQ(odd_word(9), 9);
  std::int32_t flag = 0;
  EXPECT_FALSE(check_storage(40, l.E0, s, 4000000000, flag));
  EXPECT_EQ(flag, 4001);
  EXPECT_EQ(s.max_needed, 7060000003);
  flag = 0;
  EXPECT_TRUE(check_storage(40, l.E0, s, l.E0, flag));
  EXPECT_EQ(flag, 0);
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
