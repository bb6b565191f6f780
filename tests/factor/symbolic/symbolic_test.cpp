// The symbolic factorisation (mode 20).
#include <gtest/gtest.h>

#include "tests/factor/graph_fixtures.h"
#include "tests/factor/kelmu_fixture.h"

namespace mv::test {
namespace {

// Rows of column k of the factor, from the compressed subscripts.
std::vector<int> factor_rows(const kelmu_run& r, int k) {
  // Column k's entries run from col_start(k) to col_start(k+1) - 1, but its row subscripts begin
  // at sub_start(k) in the shared compressed array. The p-th entry's row is therefore read at
  // offset p - col_start(k) from there, because columns may share stored subscripts.
  std::vector<int> rows;
  const auto& w = r.work;
  for (std::int64_t p = w.col_start(k); p < w.col_start(k + 1); ++p)
    rows.push_back(w.subscripts(w.sub_start(k) + p - w.col_start(k)));
  return rows;
}

// The factor's pattern by a boolean dense elimination of the permuted pattern.
std::vector<std::vector<int>> eliminated_pattern(const kelmu_run& r, const dense& m) {
  // Builds a 1-based boolean copy of the pattern in the permuted order, so f[k][l] marks entry
  // (perm(k), perm(l)) of m; row and column 0 are unused.
  const int n = r.n();
  std::vector<std::vector<char>> f(n + 1, std::vector<char>(n + 1, 0));
  for (int k = 1; k <= n; ++k)
    for (int l = 1; l <= n; ++l) f[k][l] = m[r.perm(k) - 1][r.perm(l) - 1] != 0.0;
  std::vector<std::vector<int>> cols(n + 1);
  for (int k = 1; k <= n; ++k) {
    // Eliminating column k joins every pair of its rows below the diagonal, so the fill reaches
    // later columns before they are read. Both (i, j) and (j, i) are set, which keeps f symmetric.
    for (int i = k + 1; i <= n; ++i)
      if (f[i][k]) cols[k].push_back(i);
    for (int i : cols[k])
      for (int j : cols[k]) f[i][j] = 1;
  }
  return cols;
}


TEST(KelmuSymbolic, StructureEqualsDenseBooleanElimination) {
  for (const dense& m : spd_fixtures()) {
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
    // factor_nonzeros counts the entries below the diagonal only, which is the sum of the column
    // lengths.
    EXPECT_EQ(r.pkg.stats.factor_nonzeros, nnzl);
    EXPECT_LE(r.pkg.stats.subscript_count, bound);
    EXPECT_EQ(r.work.sub_start(r.n() + 1), r.work.sub_start(r.n()));
  }
}

// George and Liu's symbolic factorisation transcribed literally (linear
// insertion into the reach list, linear search of the last segment), as the
// reference for the package's compressed subscripts. Arrays 1-based.
struct literal_symbolic {
  // xlnz holds each column's first entry in the factor, and xnzsub holds where its subscripts
  // begin in nzsub. maxsub takes xnzsub[n] and is compared with the package's subscript count.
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
  // rchlnk is column k's sorted reach list, linked from k and ended by n + 1. mrglnk chains the
  // earlier columns whose first row below the diagonal is a given column. marker tags each row
  // with the column whose stored segment last held it.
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
      // With a single merging column and every row tagged by it, column k's rows are that column's
      // minus its first row, which is k itself. For example, in a dense 3 x 3 matrix column 2
      // reuses column 1's {2, 3} starting from the 3, as SmallPatterns checks.
      if (!mrkflg && mrgk != 0 && mrglnk[mrgk] == 0) {
        xnzsub[k] = xnzsub[mrgk] + 1;
        knz = xlnz[mrgk + 1] - (xlnz[mrgk] + 1);
        done = true;
      }
      if (!done) {
        // Each merging column's segment, without its first subscript, is merged into the sorted
        // reach list, resuming the walk from the row last inserted. xnzsub[k] points at the
        // longest segment's tail in case that segment alone covers every row.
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
      // Otherwise the latest stored segment, nzbeg to nzend, is searched for k's first row. If the
      // segment matches the reach list from there up to the list's end, its tail is reused.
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
          // Here the segment ran out while still matching, so its tail is a prefix of k's list.
          // Writing k's list from jstrt rewrites those same values and extends them, leaving the
          // older column's subscripts intact.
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
      // Columns with two or more rows join the merge list of their first row, their parent. A
      // merging column's first subscript is skipped, so a one-row column would add nothing there.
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
  // Builds a symmetric adjacency from the upper pattern: each off-diagonal entry is stored once
  // and is added at both of its ends.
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
  for (const dense& m : spd_fixtures()) expect_literal_structure(upper_ija(m), "fixture " + std::to_string(k++));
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
  // The ordering puts the hub last, so each leaf column holds only row 7. The first leaf stores
  // that row, and each later leaf finds it in the latest segment, which leaves one subscript for
  // six entries.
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
    // free_words limits the storage offered to the symbolic step. needed reports 40 whether or not
    // the step fits, and one word short gives status 2001.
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

}  // namespace
}  // namespace mv::test
