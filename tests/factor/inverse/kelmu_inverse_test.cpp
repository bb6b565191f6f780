// The sparse inverse on the factor's pattern (modes 61 and 60).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>

#include "factor/inverse/inverse.h"
#include "tests/factor/kelmu_fixture.h"

namespace mv::test {
namespace {

// Runs mode 61 and returns, per stored entry, (row, column, value).
struct entry {
  int i, j;
  double v;
};
std::vector<entry> inverse_entries(kelmu_run& r) {
  EXPECT_EQ(r.call(61), 0);
  std::vector<entry> es;
  for (int i = 1; i <= r.n(); ++i)
    for (std::int64_t p = r.m.ia(i); p < r.m.ia(i + 1); ++p) es.push_back({i, r.m.ja(p), r.m.a(p)});
  return es;
}

// After mode 61 on a factorised matrix: the inverse of the principal
// submatrix of the kept equations at their entries, 0 at the dropped ones.
void expect_kept_inverse(kelmu_run& r, const dense& m, double rel) {
  const int n = r.n();
  const auto dropped = r.dropped();
  std::vector<int> keep, where(n, -1);
  for (int i = 0; i < n; ++i)
    if (!dropped.count(i)) {
      where[i] = static_cast<int>(keep.size());
      keep.push_back(i);
    }
  const dense z = dense_inverse(submatrix(m, keep));
  double scale = 0;
  for (const auto& row : z)
    for (double v : row) scale = std::max(scale, std::fabs(v));
  for (const entry& e : inverse_entries(r)) {
    const int a = where[e.i - 1], b = where[e.j - 1];
    if (a < 0 || b < 0) EXPECT_EQ(e.v, 0.0);
    else EXPECT_NEAR(e.v, z[a][b], rel * scale);
  }
}

TEST(KelmuInverse, StoredEntriesEqualTheDenseInverse) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    const dense m = seed % 2 ? random_spd(20 + 15 * static_cast<int>(seed), seed, 0.06)
                             : animal_model(5, 20 * static_cast<int>(seed), seed);
    kelmu_run r(upper_ija(m));
    const sparse_ija before = r.m;
    ASSERT_TRUE(r.factorize());
    const dense z = dense_inverse(m);
    const auto es = inverse_entries(r);
    ASSERT_EQ(es.size(), static_cast<std::size_t>(before.nel));
    for (const entry& e : es) {
      ASSERT_LE(e.i, e.j);
      EXPECT_NEAR(e.v, z[e.i - 1][e.j - 1], 1e-12) << e.i << "," << e.j;
    }
    // Same row starts, same entries per row.
    for (int i = 1; i <= r.n() + 1; ++i) EXPECT_EQ(r.m.ia(i), before.ia(i));
    EXPECT_EQ(r.pkg.stats.inverse_calls, 1.0);
  }
}

TEST(KelmuInverse, SingularMatricesGiveTheKeptSubmatrixInverse) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    const int n = 25 + 10 * static_cast<int>(seed);
    const dense m = random_rank(n, n - 2, seed);
    kelmu_run r(upper_ija(m));
    ASSERT_TRUE(r.factorize());
    expect_kept_inverse(r, m, 1e-9);
  }
}

TEST(KelmuInverse, DenseTrailingBlock) {
  // A dense pattern (one dense block) and a sparse one with a dense tail.
  for (unsigned seed = 1; seed <= 4; ++seed) {
    const int n = 80 + 10 * static_cast<int>(seed);
    const dense m = dense_tail_matrix(n, seed, 4);
    kelmu_run r(upper_ija(m));
    ASSERT_TRUE(r.factorize());
    expect_kept_inverse(r, m, 1e-9);
  }
}

TEST(KelmuInverse, SmallCases) {
  struct Case {
    dense m;
    std::vector<double> values;  // in the stored order after the inverse
  };
  const Case cases[] = {
      {{{4, 2}, {2, 2}}, {0.5, -0.5, 1}},
      {{{2, 0, 0}, {0, 0, 0}, {0, 0, 4}}, {0.5, 0, 0.25}},
      // Rank 1: 1 at the unknown eliminated first (2), 0 elsewhere.
      {{{1, 1}, {1, 1}}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    kelmu_run r(upper_ija(c.m));
    ASSERT_TRUE(r.factorize());
    std::vector<double> got;
    for (const entry& e : inverse_entries(r)) got.push_back(e.v);
    ASSERT_EQ(got.size(), c.values.size());
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], c.values[k], 1e-15);
  }
}

TEST(KelmuInverse, EntriesOfARowEliminatedLateMoveBehind) {
  // Arrow with hub 1: the hub is eliminated last, so its row comes back with
  // the diagonal first and the other entries after it in increasing column.
  dense m = diagonal({6, 5, 5, 5, 5});
  for (int j = 1; j < 5; ++j) m[0][j] = m[j][0] = 1.0;
  sparse_ija s = upper_ija(m);
  // Row 1 stored as columns 1, 4, 2, 5, 3.
  const int cols[] = {1, 4, 2, 5, 3};
  for (int k = 0; k < 5; ++k) {
    s.ja(k + 1) = cols[k];
    s.a(k + 1) = cols[k] == 1 ? 6.0 : 1.0;
  }
  kelmu_run r(s);
  ASSERT_TRUE(r.factorize());
  ASSERT_EQ(r.perm(5), 1);
  const dense z = dense_inverse(m);
  const auto es = inverse_entries(r);
  std::vector<int> row1;
  for (const entry& e : es)
    if (e.i == 1) row1.push_back(e.j);
  EXPECT_EQ(row1, (std::vector<int>{1, 2, 3, 4, 5}));
  for (const entry& e : es) EXPECT_NEAR(e.v, z[e.i - 1][e.j - 1], 1e-14);
  EXPECT_EQ(r.m.ia(2), 6);
}

TEST(KelmuInverse, EntriesOutsideTheMatrixAreIgnored) {
  // A coupling stored with column 4 in a matrix of order 3: every step
  // treats the matrix as if the entry were absent and leaves it alone.
  sparse_ija s = upper_ija({{4, -1, 0}, {-1, 4, -1}, {0, -1, 4}});
  s.ja(4) = 4;  // row 2's coupling to column 3
  const dense m = {{4, -1, 0}, {-1, 4, 0}, {0, 0, 4}};
  kelmu_run r(s);
  ASSERT_TRUE(r.factorize());
  EXPECT_EQ(r.rank, 3);
  const auto x = r.solve({3, 3, 4});
  EXPECT_NEAR(x[0], 1.0, 1e-14);
  EXPECT_NEAR(x[1], 1.0, 1e-14);
  EXPECT_NEAR(x[2], 1.0, 1e-14);
  EXPECT_NEAR(r.value(55), dense_logdet(m), 1e-13);
  ASSERT_EQ(r.call(61), 0);
  const dense z = dense_inverse(m);
  for (int i = 1; i <= 3; ++i)
    for (std::int64_t p = r.m.ia(i); p < r.m.ia(i + 1); ++p) {
      if (r.m.ja(p) == 4) {
        EXPECT_EQ(r.m.a(p), -1.0);
        continue;
      }
      EXPECT_NEAR(r.m.a(p), z[i - 1][r.m.ja(p) - 1], 1e-14);
    }
}

TEST(KelmuInverse, StorageNeed) {
  // E0 + 5n + nze: tridiagonal 3 x 3 has E0 = 27, n = 3, nze = 5 -> 47.
  kelmu_run r(upper_ija({{4, -1, 0}, {-1, 4, -1}, {0, -1, 4}}));
  ASSERT_TRUE(r.factorize());
  r.free_words = 46;
  EXPECT_EQ(r.call(61), 6101);
  EXPECT_EQ(r.needed, 47);
  r.free_words = 47;
  EXPECT_EQ(r.call(61), 0);
}

TEST(KelmuInverseNew, BothTrianglesOfThePattern) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    const dense m = seed == 1 ? dense{{4, -1, 0}, {-1, 4, -1}, {0, -1, 4}}
                              : animal_model(3, 15 * static_cast<int>(seed), seed);
    kelmu_run r(upper_ija(m));
    const std::int64_t nze = r.m.ia(r.n() + 1) - 1;
    ASSERT_TRUE(r.factorize());
    ASSERT_EQ(r.call(60), 0);
    EXPECT_EQ(r.m.ia(r.n() + 1) - 1, 2 * nze - r.n());
    const dense z = dense_inverse(m);
    for (int i = 1; i <= r.n(); ++i) {
      std::vector<int> cols;
      for (std::int64_t p = r.m.ia(i); p < r.m.ia(i + 1); ++p) {
        const int j = r.m.ja(p);
        EXPECT_NE(m[i - 1][j - 1], 0.0);
        EXPECT_NEAR(r.m.a(p), z[i - 1][j - 1], 1e-12);
        cols.push_back(j);
      }
      std::sort(cols.begin(), cols.end());
      EXPECT_EQ(std::adjacent_find(cols.begin(), cols.end()), cols.end());
    }
    // The factor stays usable.
    EXPECT_NEAR(r.value(55), dense_logdet(m), 1e-9);
  }
}

TEST(KelmuInverseNew, StorageNeed) {
  // Tridiagonal 3 x 3: E0 = 27, nnzl = 2: T0 = odd(E0 + nnzl + n) = 33,
  // U0 = T0 + 2(nnzl + n) = 43, V0 = U0 + 2n = 49,
  // W0 = odd(V0 + 4n + 1 + nnzl) = 65, need W0 + 2n = 71.
  kelmu_run r(upper_ija({{4, -1, 0}, {-1, 4, -1}, {0, -1, 4}}));
  ASSERT_TRUE(r.factorize());
  r.pkg.stats.max_needed = 0;
  r.free_words = 70;
  EXPECT_EQ(r.call(60), 6001);
  EXPECT_EQ(r.needed, 71);
  EXPECT_EQ(r.pkg.stats.max_needed, 71);
  EXPECT_EQ(r.m.ia(4), 6);  // nothing written
  r.free_words = 71;
  EXPECT_EQ(r.call(60), 0);
  EXPECT_EQ(r.m.ia(4), 8);
}

TEST(KelmuInverseNew, RowWithoutItsDiagonal) {
  // Tridiagonal 4 x 4 whose row 2 stores no diagonal: that equation is
  // dropped, and the result holds exactly both triangles of the stored
  // pattern (no diagonal in row 2) with the kept submatrix's inverse.
  sparse_ija s;
  s.n = 4;
  s.nel = 6;
  s.ia.allocate(5);
  s.ja.allocate(6);
  s.a.allocate(6);
  const std::int64_t starts[] = {1, 3, 4, 6, 7};
  const int cols[] = {1, 2, 3, 3, 4, 4};
  const double vals[] = {4, -1, -1, 4, -1, 4};
  for (int i = 0; i < 5; ++i) s.ia(i + 1) = starts[i];
  for (int k = 0; k < 6; ++k) {
    s.ja(k + 1) = cols[k];
    s.a(k + 1) = vals[k];
  }
  kelmu_run r(s);
  ASSERT_TRUE(r.factorize());
  ASSERT_EQ(r.rank, 3);
  ASSERT_EQ(r.call(60), 0);
  // Inverse of the equations 1, 3, 4: 1/4 and [[4, -1], [-1, 4]]^-1.
  const double z[4][4] = {{0.25, 0, 0, 0},
                          {0, 0, 0, 0},
                          {0, 0, 4.0 / 15, 1.0 / 15},
                          {0, 0, 1.0 / 15, 4.0 / 15}};
  const std::vector<std::vector<int>> pattern = {{1, 2}, {1, 3}, {2, 3, 4}, {3, 4}};
  ASSERT_EQ(r.m.ia(5), 10);
  for (int i = 1; i <= 4; ++i) {
    std::vector<int> got;
    for (std::int64_t p = r.m.ia(i); p < r.m.ia(i + 1); ++p) {
      got.push_back(r.m.ja(p));
      EXPECT_NEAR(r.m.a(p), z[i - 1][r.m.ja(p) - 1], 1e-15);
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, pattern[i - 1]) << "row " << i;
  }
}


struct selected_case {
  const char* name;
  std::function<dense()> matrix;
};

const selected_case selected_cases[] = {
    {"TwoByTwo", [] { return dense{{4, 2}, {2, 2}}; }},
    {"DiagonalWithZero", [] { return diagonal({2, 0, 3}); }},
    {"RankOnePair", [] { return dense{{1, 1}, {1, 1}}; }},
    {"RandomSpd", [] { return random_spd(70, 3, 0.08); }},
    {"RandomRankDeficient", [] { return random_rank(60, 52, 5); }},
    {"AnimalModel", [] { return animal_model(6, 150, 7); }},
    {"ThreeTraitAnimalModel",
     [] { return per_trait(animal_model(4, 60, 8), {{2, 0.5, 0.3}, {0.5, 1.5, 0.2}, {0.3, 0.2, 1}}); }},
    // The second trait repeats the first: a zeroed pivot inside every
    // supernode of the two traits.
    {"TwoEqualTraits", [] { return per_trait(animal_model(4, 50, 9), {{1, 1}, {1, 1}}); }},
    {"DenseTail", [] { return dense_tail_matrix(90, 1, 4); }},
    {"DenseTailRankDeficient", [] { return dense_tail_matrix(100, 2, 4); }},
    // A trailing block of several hundred columns reached by many narrow ones.
    {"WideTail", [] { return random_spd(700, 8, 0.006); }},
    // Subtrees that each reach a few of a trailing block's rows, fewer at
    // each level down: their steps read the block through kept copies.
    {"TailReachedByTrees",
     [] { return tail_reached_by_trees(400, {{3, 140}, {3, 60}, {10, 40}}, 11); }},
};

// Ways of taking the supernodes: from which width they go through BLAS
// (every supernode, the default, none but the trailing dense block, which
// the column form too takes as one dense inverse), and by relaxed blocks
// (symbolic/relax.h) forced on, which small factors do not use otherwise; and
// with the narrow columns' products with a trailing block of 16 columns and
// more by one dense product (from 2048 columns otherwise).
constexpr std::int32_t no_blas = 1 << 30;
struct inverse_way {
  const char* name;
  std::int32_t blas_width;
  relaxation relax;
  std::int32_t tail_width = 2048;
};
const inverse_way inverse_ways[] = {
    {"AllBlas", 1, relaxation::never},
    {"DefaultWidth", tuning::inverse_blas_width, relaxation::never},
    {"NoBlas", no_blas, relaxation::never},
    {"Relaxed", tuning::inverse_blas_width, relaxation::always},
    {"TailProducts", tuning::inverse_blas_width, relaxation::never, 16},
};

class SelectedInverse : public testing::TestWithParam<std::tuple<int, int>> {};

// The factor of a run, seen as the inverse forms take it, and a copy of its
// values for one of them to overwrite.
struct run_factor {
  const kelmu_run& r;
  const factor_reader f = view_of_factor(r.n(), r.work);

  struct values {
    std::vector<double> diag, values;
    // The factor's structure with these values.
    factor_view on(const factor_reader& f) {
      return {f.n, f.col_start, f.sub_start, f.subs, view1<double>(values.data()),
              view1<double>(diag.data())};
    }
  };
  values copy() const { return {r.work.diagonal.vec(), r.work.factor_values.vec()}; }
  // The inverse by supernodes on a copy of the factor.
  values by_supernodes(const inverse_way& way, std::int32_t threads) const {
    values z = copy();
    selected_inverse_by_supernodes(z.on(f), way.blas_width, nullptr, threads, way.relax,
                                   way.tail_width);
    return z;
  }
};

// The blocked form against the column form (the reference) on the same
// factor, and both against the dense inverse of the kept equations.
TEST_P(SelectedInverse, BlockedEqualsColumnsAndDenseInverse) {
  const auto [which, way] = GetParam();
  const std::int32_t width = inverse_ways[way].blas_width;
  const dense m = selected_cases[which].matrix();
  kelmu_run r(upper_ija(m));
  ASSERT_TRUE(r.factorize());
  const int n = r.n();
  const run_factor f{r};
  const view1<const std::int64_t> cs = f.f.col_start, ss = f.f.sub_start;
  const view1<const std::int32_t> sub = f.f.subs;
  auto by_columns = f.copy();
  selected_inverse_by_columns(by_columns.on(f.f));
  const auto& [col_diag, col_values] = by_columns;
  const auto [blk_diag, blk_values] = f.by_supernodes(inverse_ways[way], 0);

  // Z of P A P' from the dense inverse of the kept equations.
  std::vector<int> keep, where(n, -1);
  for (int k = 1; k <= n; ++k)
    if (r.work.diagonal(k) != 0.0) {
      where[k - 1] = static_cast<int>(keep.size());
      keep.push_back(r.perm(k) - 1);
    }
  const dense zk = dense_inverse(submatrix(m, keep));
  double scale = 0;
  for (const auto& row : zk)
    for (double v : row) scale = std::max(scale, std::fabs(v));
  auto z = [&](int k, int l) {
    const int a = where[k - 1], b = where[l - 1];
    return a < 0 || b < 0 ? 0.0 : zk[a][b];
  };
  auto check = [&](int i, int j, double blk, double col) {
    if (width == no_blas) {
      // Narrow supernodes follow the column form's order of operations.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(blk), std::bit_cast<std::uint64_t>(col))
          << i << "," << j << ": " << blk << " " << col;
    }
    if (where[i - 1] < 0 || where[j - 1] < 0) {
      // A zeroed pivot: zero in both forms.
      EXPECT_EQ(blk, 0.0) << i << "," << j;
      EXPECT_EQ(col, 0.0) << i << "," << j;
      return;
    }
    EXPECT_NEAR(blk, col, 1e-13 * scale) << i << "," << j;
    EXPECT_NEAR(blk, z(i, j), 1e-9 * scale) << i << "," << j;
  };
  for (int j = 1; j <= n; ++j) {
    check(j, j, blk_diag[j - 1], col_diag[j - 1]);
    for (std::int64_t p = cs[j]; p < cs[j + 1]; ++p)
      check(sub[ss[j] + p - cs[j]], j, blk_values[p - 1], col_values[p - 1]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectedInverse,
    testing::Combine(testing::Range(0, static_cast<int>(std::size(selected_cases))),
                     testing::Range(0, static_cast<int>(std::size(inverse_ways)))),
    [](const testing::TestParamInfo<SelectedInverse::ParamType>& info) {
      return std::string(selected_cases[std::get<0>(info.param)].name) +
             inverse_ways[std::get<1>(info.param)].name;
    });

// Independent subtrees on several threads: the same bits as on one, on the
// cases above and on an animal model large enough for a wide tree.
class SelectedInverseThreads : public testing::TestWithParam<int> {};

TEST_P(SelectedInverseThreads, SameBitsOnOneAndOnFourThreads) {
  const int which = GetParam();
  const dense m = which < static_cast<int>(std::size(selected_cases))
                      ? selected_cases[which].matrix()
                      : animal_model(30, 1500, 12);
  kelmu_run r(upper_ija(m));
  ASSERT_TRUE(r.factorize());
  const run_factor f{r};
  for (const inverse_way& way : inverse_ways) {
    if (way.blas_width == no_blas) continue;
    const auto one = f.by_supernodes(way, 1), four = f.by_supernodes(way, 4);
    EXPECT_EQ(one.diag, four.diag) << way.name;
    EXPECT_EQ(one.values, four.values) << way.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectedInverseThreads,
                         testing::Range(0, static_cast<int>(std::size(selected_cases)) + 1),
                         [](const testing::TestParamInfo<int>& info) {
                           return info.param < static_cast<int>(std::size(selected_cases))
                                      ? std::string(selected_cases[info.param].name)
                                      : std::string("LargeAnimalModel");
                         });

}  // namespace
}  // namespace mv::test
