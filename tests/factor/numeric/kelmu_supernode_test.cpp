// The supernodal factorisation against textbook dense elimination with the
// dependent-equation rule, on patterns that form real supernodes (columns
// sharing their rows), some with dependent columns inside a supernode; by
// supernodes and by relaxed blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <random>

#include "factor/numeric/supernodal.h"
#include "factor/symbolic/supernodes.h"
#include "tests/factor/kelmu_fixture.h"

namespace mv::test {
namespace {

// Dense blocks of `size` equations, each block G'G + a chain coupling it
// to the next block; block b has `size - deficit(b)` rows in G and, when
// deficient, two equal columns: the block's dependencies lie inside its
// supernode.
dense coupled_blocks(int blocks, int size, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int n = blocks * size;
  dense m(n, std::vector<double>(n, 0.0));
  for (int b = 0; b < blocks; ++b) {
    const int o = b * size, rows = b % 3 == 1 ? size - 8 : size + 2;
    for (int r = 0; r < rows; ++r) {
      std::vector<double> g(size);
      for (auto& x : g) x = u(gen);
      if (b % 3 == 1) g[7] = g[6];
      for (int i = 0; i < size; ++i)
        for (int j = 0; j < size; ++j) m[o + i][o + j] += g[i] * g[j];
    }
    if (b + 1 < blocks) {
      // Couples the block's last equation with the next block's first ones
      // (positive definite addition).
      for (int k = 0; k < 3; ++k) {
        const int i = o + size - 1, j = o + size + k;
        m[i][i] += 1.0;
        m[j][j] += 1.0;
        m[i][j] += 0.5;
        m[j][i] += 0.5;
      }
    }
  }
  return m;
}

// Widest supernode that does not end at the last column.
int widest_inner_supernode(const kelmu_run& r) {
  const auto first = find_supernodes(view_of_factor(r.n(), r.work));
  int widest = 0;
  for (std::size_t s = 0; s + 2 < first.size(); ++s)
    widest = std::max(widest, first[s + 1] - first[s]);
  return widest;
}

struct sn_case {
  const char* name;
  dense m;
};

TEST(KelmuSupernode, SameRankDroppedPivotsAndValuesAsDenseElimination) {
  std::vector<sn_case> cases;
  cases.push_back({"coupled blocks", coupled_blocks(9, 14, 1)});
  cases.push_back({"coupled blocks 2", coupled_blocks(7, 20, 2)});
  cases.push_back({"random rank", random_rank(110, 90, 3)});
  cases.push_back({"animal model", animal_model(12, 150, 4)});
  const dense g3 = {{2, 0.5, 0.3}, {0.5, 1.5, 0.2}, {0.3, 0.2, 1}};
  cases.push_back({"three traits", per_trait(animal_model(4, 120, 22), g3)});
  // The second trait repeats the first: a zeroed pivot in every supernode of
  // two columns, inside relaxed blocks too.
  cases.push_back({"two equal traits", per_trait(animal_model(4, 100, 23), {{1, 1}, {1, 1}})});
  // A trailing block of several hundred columns updated by many supernodes.
  cases.push_back({"wide tail", random_spd(700, 8, 0.006)});
  // Subtrees that each reach few of the trailing block's rows: their updates
  // of it are summed by subtree first.
  cases.push_back({"tail reached by trees",
                   tail_reached_by_trees(400, {{3, 140}, {3, 60}, {10, 40}}, 11)});
  {
    // A zero diagonal row inside a block: dropped by the absolute test.
    dense m = coupled_blocks(6, 12, 5);
    for (int j = 0; j < static_cast<int>(m.size()); ++j) m[30][j] = m[j][30] = 0.0;
    cases.push_back({"zero row", m});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.m.size());
    kelmu_run r(upper_ija(c.m));
    ASSERT_EQ(r.call(10), 0);
    ASSERT_EQ(r.call(20), 0);
    if (std::string(c.name).find("blocks") != std::string::npos) {
      EXPECT_GE(widest_inner_supernode(r), 4);
    }
    const dense pm = permuted(r, c.m);
    // Load P A P' into the factor's structure.
    const view1<const std::int64_t> cs = r.work.col_start.view(), ss = r.work.sub_start.view();
    const view1<const std::int32_t> sub = r.work.subscripts.view();
    std::vector<double> diag0(n + 1), values0(std::max<std::int64_t>(cs[n + 1] - 1, 1) + 1);
    for (int j = 1; j <= n; ++j) {
      diag0[j] = pm[j - 1][j - 1];
      for (std::int64_t p = cs[j]; p < cs[j + 1]; ++p)
        values0[p] = pm[sub[ss[j] + p - cs[j]] - 1][j - 1];
    }
    const plain_factor f = plain_cholesky(pm, 1e-8);
    // By supernodes as they are, and by relaxed blocks (forced on); the
    // updates that cover much of a panel scattered, or through the dense
    // product from panels of 16 columns on.
    for (const auto& [relax, dense_width] :
         {std::pair{relaxation::never, 1 << 30}, std::pair{relaxation::always, 1 << 30},
          std::pair{relaxation::never, 16}, std::pair{relaxation::always, 16}}) {
      SCOPED_TRACE(relax == relaxation::always ? "relaxed" : "supernodes");
      SCOPED_TRACE(dense_width);
      dense_area area;
      std::vector<double> diag = diag0, values = values0;
      // The factor on those copies (element 0 unused).
      auto on = [&](std::vector<double>& v, std::vector<double>& d) {
        return factor_view{n, cs, ss, sub, view1<double>(v.data() + 1), view1<double>(d.data() + 1)};
      };
      const int rank = supernodal_cholesky(on(values, diag), 1e-8, area, 1,
                                           tuning::large_dense_flops, relax, dense_width);
      // On four threads the same bits: subtrees side by side below the top
      // supernodes (all of them, or those from the first with 2e4
      // multiply-adds), the wide top panels' updates by column blocks.
      for (const double top : {2e8, 2e4}) {
        SCOPED_TRACE(top);
        std::vector<double> diag4 = diag0, values4 = values0;
        EXPECT_EQ(supernodal_cholesky(on(values4, diag4), 1e-8, area, 4, top, relax, dense_width),
                  rank);
        EXPECT_EQ(diag4, diag);
        EXPECT_EQ(values4, values);
      }
      EXPECT_EQ(rank, f.rank);
      std::vector<int> dropped;
      for (int j = 1; j <= n; ++j)
        if (diag[j] == 0.0) dropped.push_back(j - 1);
      EXPECT_EQ(dropped, f.dropped);
      // Every entry of L: the stored structure holds all nonzeros of L.
      double worst = 0.0;
      for (int j = 1; j <= n; ++j) {
        worst = std::max(worst, std::fabs(diag[j] - f.l[j - 1][j - 1]));
        for (std::int64_t p = cs[j]; p < cs[j + 1]; ++p) {
          const int i = sub[ss[j] + p - cs[j]];
          worst = std::max(worst, std::fabs(values[p] - f.l[i - 1][j - 1]));
          if (diag[j] == 0.0) {
            EXPECT_EQ(values[p], 0.0);
          }
        }
      }
      EXPECT_LT(worst, 1e-9);
    }
  }
}

TEST(KelmuSupernode, InverseOfSupernodalFactorMatchesDenseInverse) {
  // Through the package: the factor of a positive definite pattern of wide
  // blocks (dense enough for the supernodal path), then mode 61, against
  // the Gauss-Jordan inverse on the stored entries.
  const dense m = coupled_blocks(3, 150, 7);
  {
    // As given the middle block is singular: same rank and dropped pivots
    // as dense elimination in the package's order.
    kelmu_run r(upper_ija(m));
    ASSERT_TRUE(r.factorize());
    const plain_factor f = plain_cholesky(permuted(r, m), 1e-8);
    EXPECT_EQ(r.rank, f.rank);
    EXPECT_LT(r.rank, r.n());
    std::vector<int> dropped;
    for (int k = 1; k <= r.n(); ++k)
      if (r.work.diagonal(k) == 0.0) dropped.push_back(k - 1);
    EXPECT_EQ(dropped, f.dropped);
  }
  dense spd = m;
  for (std::size_t j = 0; j < spd.size(); ++j) spd[j][j] += 0.5;  // regular
  kelmu_run r(upper_ija(spd));
  ASSERT_TRUE(r.factorize());
  EXPECT_EQ(r.rank, r.n());
  ASSERT_EQ(r.call(61), 0);
  const dense inv = dense_inverse(spd);
  for (std::int32_t i = 1; i <= r.n(); ++i)
    for (std::int64_t k = r.m.ia(i); k < r.m.ia(i + 1); ++k)
      ASSERT_NEAR(r.m.a(k), inv[i - 1][r.m.ja(k) - 1], 1e-9) << i << " " << r.m.ja(k);
}

}  // namespace
}  // namespace mv::test
