// Relaxed supernodes, forced on for small matrices: the blocks are chains of
// the supernodal elimination tree whose lower members' rows lie in the
// block; the factorisation on them against textbook dense elimination with
// the dependent-equation rule, the inverse against the column form and the
// dense inverse, and 1 against 4 threads bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>

#include "factor/kelmu_inverse.h"
#include "factor/kelmu_relax.h"
#include "factor/kelmu_supernode.h"
#include "tests/factor/kelmu_fixture.h"

namespace mv::test {
namespace {

const dense three_traits = {{2, 0.5, 0.3}, {0.5, 1.5, 0.2}, {0.3, 0.2, 1}};

struct relax_case {
  const char* name;
  std::function<dense()> matrix;
};

const relax_case relax_cases[] = {
    {"AnimalModel", [] { return animal_model(6, 300, 21); }},
    {"ThreeTraitAnimalModel", [] { return per_trait(animal_model(4, 120, 22), three_traits); }},
    // The second trait repeats the first: a zeroed pivot in every supernode,
    // inside the merged blocks too.
    {"TwoEqualTraits", [] { return per_trait(animal_model(4, 100, 23), {{1, 1}, {1, 1}}); }},
    {"RandomRankDeficient", [] { return random_rank(150, 130, 24); }},
    {"DenseTail", [] { return per_trait(animal_model(3, 90, 25), {{2, 1}, {1, 2}}); }},
};

// The factor's structure of a matrix after ordering and symbolic steps.
struct structure {
  kelmu_run r;
  const std::int64_t* cs;
  const std::int64_t* ss;
  const std::int32_t* sub;
  std::vector<std::int32_t> first;

  explicit structure(const dense& m) : r(upper_ija(m)) {
    EXPECT_EQ(r.call(10), 0);
    EXPECT_EQ(r.call(20), 0);
    cs = r.work.col_start.data() - 1;
    ss = r.work.sub_start.data() - 1;
    sub = r.work.subscripts.data() - 1;
    first = find_supernodes(r.n(), cs, ss, sub);
  }
  // Rows of column j below its diagonal.
  std::vector<int> rows(int j) const {
    return {sub + ss[j], sub + ss[j] + (cs[j + 1] - cs[j])};
  }
  int supernode_of(int j) const {
    return static_cast<int>(std::upper_bound(first.begin(), first.end(), j) - first.begin()) - 1;
  }
};

class RelaxedBlocks : public testing::TestWithParam<int> {};

TEST_P(RelaxedBlocks, ChainsWhoseRowsLieInTheBlock) {
  const structure st(relax_cases[GetParam()].matrix());
  const relaxed_supernodes b = relax_supernodes(st.cs, st.ss, st.sub, st.first, 0.0);
  const int ns = static_cast<int>(st.first.size()) - 1;
  // Every supernode once; blocks in the order of their tops.
  std::vector<int> seen(ns, 0);
  for (int k = 0; k < b.count(); ++k) {
    if (k > 0) {
      EXPECT_LT(b.top(k - 1), b.top(k));
    }
    for (int x = b.start[k]; x < b.start[k + 1]; ++x) ++seen[b.members[x]];
  }
  EXPECT_EQ(seen, std::vector<int>(ns, 1));
  EXPECT_LT(b.count(), ns) << "no supernodes merged";
  for (int k = 0; k < b.count(); ++k) {
    std::vector<std::int32_t> cols;
    b.columns(k, st.first, cols);
    const std::vector<int> below = st.rows(st.first[b.top(k) + 1] - 1);
    for (int x = b.start[k]; x + 1 < b.start[k + 1]; ++x) {
      const int s = b.members[x], last = st.first[s + 1] - 1;
      // The next member is the parent: it holds the first row below.
      const std::vector<int> rows = st.rows(last);
      ASSERT_FALSE(rows.empty());
      EXPECT_EQ(st.supernode_of(rows[0]), b.members[x + 1]);
      // Every row below lies among the block's columns or its rows below.
      for (const int i : rows)
        EXPECT_TRUE(std::binary_search(cols.begin(), cols.end(), i) ||
                    std::binary_search(below.begin(), below.end(), i))
            << "row " << i << " of column " << last;
    }
  }
  // Below the size threshold every supernode is its own block.
  const relaxed_supernodes none = relax_supernodes(st.cs, st.ss, st.sub, st.first);
  EXPECT_EQ(none.count(), ns);
}

// The supernodal factorisation on relaxed blocks against dense elimination
// of P A P', with the same zeroed pivots; the same bits on 4 threads.
TEST_P(RelaxedBlocks, FactorAsDenseElimination) {
  const dense m = relax_cases[GetParam()].matrix();
  structure st(m);
  const int n = st.r.n();
  const dense pm = permuted(st.r, m);
  std::vector<double> diag(n + 1), values(std::max<std::int64_t>(st.cs[n + 1] - 1, 1) + 1);
  for (int j = 1; j <= n; ++j) {
    diag[j] = pm[j - 1][j - 1];
    for (std::int64_t p = st.cs[j]; p < st.cs[j + 1]; ++p)
      values[p] = pm[st.sub[st.ss[j] + p - st.cs[j]] - 1][j - 1];
  }
  dense_area area;
  const std::vector<double> diag0 = diag, values0 = values;
  const int rank = supernodal_cholesky(n, st.cs, values.data(), st.ss, st.sub, diag.data(), 1e-8,
                                       area, 1, large_dense_flops, 0.0);
  for (const double top : {2e8, 2e4}) {
    SCOPED_TRACE(top);
    std::vector<double> diag4 = diag0, values4 = values0;
    EXPECT_EQ(supernodal_cholesky(n, st.cs, values4.data(), st.ss, st.sub, diag4.data(), 1e-8,
                                  area, 4, top, 0.0),
              rank);
    EXPECT_EQ(diag4, diag);
    EXPECT_EQ(values4, values);
  }
  const plain_factor f = plain_cholesky(pm, 1e-8);
  EXPECT_EQ(rank, f.rank);
  std::vector<int> dropped;
  for (int j = 1; j <= n; ++j)
    if (diag[j] == 0.0) dropped.push_back(j - 1);
  EXPECT_EQ(dropped, f.dropped);
  double worst = 0.0, scale = 0.0;
  for (int j = 1; j <= n; ++j) {
    scale = std::max(scale, std::fabs(f.l[j - 1][j - 1]));
    worst = std::max(worst, std::fabs(diag[j] - f.l[j - 1][j - 1]));
    for (std::int64_t p = st.cs[j]; p < st.cs[j + 1]; ++p) {
      const int i = st.sub[st.ss[j] + p - st.cs[j]];
      worst = std::max(worst, std::fabs(values[p] - f.l[i - 1][j - 1]));
      if (diag[j] == 0.0) {
        EXPECT_EQ(values[p], 0.0) << i << "," << j;
      }
    }
  }
  EXPECT_LT(worst, 1e-10 * scale);
}

// The inverse on the factor's pattern by relaxed blocks against the column
// form on the same factor and against the dense inverse of the kept
// equations; exact zeros at zeroed pivots; the same bits on 4 threads.
TEST_P(RelaxedBlocks, InverseAsColumnFormAndDenseInverse) {
  const dense m = relax_cases[GetParam()].matrix();
  kelmu_run r(upper_ija(m));
  ASSERT_TRUE(r.factorize());
  const int n = r.n();
  const std::int64_t* cs = r.work.col_start.data() - 1;
  const std::int64_t* ss = r.work.sub_start.data() - 1;
  const std::int32_t* sub = r.work.subscripts.data() - 1;
  std::vector<double> col_diag = r.work.diagonal.vec(), col_values = r.work.factor_values.vec();
  selected_inverse_by_columns(n, cs, ss, sub, col_values.data() - 1, col_diag.data() - 1);
  auto relaxed = [&](std::int32_t threads) {
    std::pair z{r.work.diagonal.vec(), r.work.factor_values.vec()};
    selected_inverse_by_supernodes(n, cs, ss, sub, z.second.data() - 1, z.first.data() - 1,
                                   inverse_blas_width, nullptr, threads, 0.0);
    return z;
  };
  const auto [diag, values] = relaxed(1);
  const auto four = relaxed(4);
  EXPECT_EQ(four.first, diag);
  EXPECT_EQ(four.second, values);

  std::vector<int> keep, where(n, -1);
  for (int k = 1; k <= n; ++k)
    if (r.work.diagonal(k) != 0.0) {
      where[k - 1] = static_cast<int>(keep.size());
      keep.push_back(r.perm(k) - 1);
    }
  const dense zk = dense_inverse(submatrix(m, keep));
  double scale = 0;
  for (const auto& row : zk)
    for (double x : row) scale = std::max(scale, std::fabs(x));
  auto check = [&](int i, int j, double got, double col) {
    if (where[i - 1] < 0 || where[j - 1] < 0) {
      EXPECT_EQ(got, 0.0) << i << "," << j;
      return;
    }
    EXPECT_NEAR(got, col, 1e-10 * scale) << i << "," << j;
    EXPECT_NEAR(got, zk[where[i - 1]][where[j - 1]], 1e-9 * scale) << i << "," << j;
  };
  for (int j = 1; j <= n; ++j) {
    check(j, j, diag[j - 1], col_diag[j - 1]);
    for (std::int64_t p = cs[j]; p < cs[j + 1]; ++p)
      check(sub[ss[j] + p - cs[j]], j, values[p - 1], col_values[p - 1]);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RelaxedBlocks,
                         testing::Range(0, static_cast<int>(std::size(relax_cases))),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(relax_cases[info.param].name);
                         });

}  // namespace
}  // namespace mv::test
