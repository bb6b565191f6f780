// The quotient minimum degree ordering against the multiple minimum degree
// ordering of the package, by the fill of a boolean elimination.
#include <gtest/gtest.h>

#include <set>

#include "factor/reference/kelmu_alt.h"
#include "factor/ordering/ordering.h"
#include "tests/factor/dense_reference.h"

namespace mv {
namespace {

using test::dense;
using test::upper_ija;

// Below-diagonal entries of the Cholesky factor of P A P' for the pattern of
// m, by boolean elimination: eliminating a node joins all its later
// neighbours into a clique.
std::int64_t factor_fill(const dense& m, const std::vector<std::int32_t>& perm) {
  const int n = static_cast<int>(m.size());
  std::vector<int> pos(n + 1);
  for (int k = 1; k <= n; ++k) pos[perm[k]] = k;
  std::vector<std::set<int>> adj(n + 1);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (i != j && m[i][j] != 0.0) adj[pos[i + 1]].insert(pos[j + 1]);
  std::int64_t fill = 0;
  for (int k = 1; k <= n; ++k) {
    std::vector<int> later;
    for (int v : adj[k])
      if (v > k) later.push_back(v);
    fill += static_cast<std::int64_t>(later.size());
    for (int a : later)
      for (int b : later)
        if (a != b) adj[a].insert(b);
  }
  return fill;
}

struct ordering {
  std::vector<std::int32_t> perm, inv_perm;
  std::int64_t subscript_count = 0;
};

// The ordering of m's graph by the quotient (qmd) or the multiple (mmd)
// minimum degree method.
ordering order_of(const dense& m, bool qmd) {
  const sparse_ija s = upper_ija(m);
  const std::int32_t n = s.n;
  std::vector<std::int64_t> xadj;
  std::vector<std::int32_t> adjncy;
  build_adjacency(n, s.ia, s.ja, xadj, adjncy);
  ordering o;
  o.perm.assign(n + 1, 0);
  o.inv_perm.assign(n + 1, 0);
  if (qmd) {
    std::vector<std::int32_t> deg(n + 1), marker(n + 1), rchset(n + 1), nbrhd(n + 1),
        qsize(n + 1), qlink(n + 1);
    qmd_order(n, xadj, adjncy, o.perm, o.inv_perm, deg, marker, rchset, nbrhd, qsize, qlink,
              o.subscript_count);
  } else {
    mmd_order(n, xadj, adjncy, view1<std::int32_t>(o.inv_perm.data() + 1),
              view1<std::int32_t>(o.perm.data() + 1), 0, mmd_maxint(n), o.subscript_count);
  }
  return o;
}
ordering qmd_of(const dense& m) { return order_of(m, true); }
ordering mmd_of(const dense& m) { return order_of(m, false); }

dense grid(int k) {
  const int n = k * k;
  dense m(n, std::vector<double>(n, 0.0));
  for (int r = 0; r < k; ++r)
    for (int c = 0; c < k; ++c) {
      const int i = r * k + c;
      m[i][i] = 4.5;
      if (c + 1 < k) m[i][i + 1] = m[i + 1][i] = -1.0;
      if (r + 1 < k) m[i][i + k] = m[i + k][i] = -1.0;
    }
  return m;
}

dense arrow(int n, int hub) {
  dense m = test::diagonal(std::vector<double>(n, double(n)));
  for (int i = 0; i < n; ++i)
    if (i != hub) m[i][hub] = m[hub][i] = 1.0;
  return m;
}

void expect_permutation(const ordering& o, int n) {
  std::vector<int> seen(n + 1, 0);
  for (int k = 1; k <= n; ++k) {
    ASSERT_GE(o.perm[k], 1);
    ASSERT_LE(o.perm[k], n);
    ++seen[o.perm[k]];
    EXPECT_EQ(o.inv_perm[o.perm[k]], k);
  }
  for (int i = 1; i <= n; ++i) EXPECT_EQ(seen[i], 1);
}

TEST(QuotientMinimumDegree, ValidPermutationWithFillCloseToMultipleMinimumDegree) {
  struct fill_case {
    const char* name;
    dense m;
  };
  const std::vector<fill_case> cases = {
      {"grid 12 x 12", grid(12)},
      {"grid 7 x 7", grid(7)},
      {"random sparse 150", test::random_spd(150, 5, 0.03)},
      {"random sparse 80", test::random_spd(80, 9, 0.08)},
      {"arrow", arrow(30, 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.m.size());
    const ordering q = qmd_of(c.m), d = mmd_of(c.m);
    expect_permutation(q, n);
    const std::int64_t fq = factor_fill(c.m, q.perm), fd = factor_fill(c.m, d.perm);
    EXPECT_LE(fq, fd + fd / 4 + 2) << "qmd " << fq << " mmd " << fd;
  }
}

TEST(QuotientMinimumDegree, ArrowLeavesTheHubToTheEndAndGridBeatsNaturalOrder) {
  // The hub keeps the largest degree until only it and one spoke are left.
  const ordering a = qmd_of(arrow(20, 6));
  EXPECT_GE(a.inv_perm[7], 19);
  EXPECT_EQ(factor_fill(arrow(20, 6), a.perm), 19);
  EXPECT_EQ(a.subscript_count, 19);  // one subscript (the hub) per spoke
  const dense g = grid(12);
  std::vector<std::int32_t> natural(145);
  for (int k = 0; k <= 144; ++k) natural[k] = k;
  EXPECT_LT(factor_fill(g, qmd_of(g).perm), factor_fill(g, natural) * 3 / 4);
  const ordering diag = qmd_of(test::diagonal(std::vector<double>(6, 1.0)));
  expect_permutation(diag, 6);
  EXPECT_EQ(diag.subscript_count, 0);
}

}  // namespace
}  // namespace mv
