/*
 * Tests block extraction, traces, block traces and quadratic forms on three symmetric storage
 * forms, comparing each with plain loops over a dense copy. The forms are dense densem, the hash
 * table sparse_hashm and the row-compressed sparse_ija. A grid describes a square block picked
 * with a fixed step from a first row and first column. random_grids supplies 40 random grids
 * inside the matrix plus the whole matrix and its corner grid. The last test expects each
 * ill-formed call to stop with one line naming the routine.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "matrix/blocks.h"
#include "matrix/convert.h"
#include "matrix/hashm.h"
#include "storage_fixtures.h"
#include "storage_test_util.h"

namespace mv {
namespace {

using test::stop_output;
using StorageBlocks = test::fresh_settings;

// An m x m block: local row k comes from source row r1 + step(k-1) and local column l from c1 +
// step(l-1). r2 and c2 are the last source row and column. For example, r1 = 1, step 3, m = 3
// picks rows 1, 4 and 7.
struct grid {
  int r1, c1, step, m;
  int r2() const { return r1 + step * (m - 1); }
  int c2() const { return c1 + step * (m - 1); }
  int row(int k) const { return r1 + step * (k - 1); }
  int col(int l) const { return c1 + step * (l - 1); }
};

// Random blocks inside an order-n matrix, with r1 <= c1.
std::vector<grid> random_grids(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<grid> g;
  while (g.size() < 40) {
    // Step is drawn from 1 to 4 and m from 1 to 8. The span is the distance from the first to the
    // last picked row.
    const int step = 1 + rng() % 4, m = 1 + rng() % 8;
    const int span = step * (m - 1);
    // Grids whose span reaches n are drawn again. Then r1 = 1 + rng % (n - span) is at most n -
    // span, so the last row r1 + span is at most n.
    if (span >= n) continue;
    int r1 = 1 + rng() % (n - span), c1 = 1 + rng() % (n - span);
    // Swapping keeps r1 <= c1, so the block's first element is on or above the diagonal.
    if (r1 > c1) std::swap(r1, c1);
    g.push_back({r1, c1, step, m});
  }
  // Two fixed grids are always added: the whole matrix, and the 2 x 2 grid of its four corners
  // (step n - 1 picks rows and columns 1 and n).
  g.push_back({1, 1, 1, n});
  g.push_back({1, 1, n - 1, 2});
  return g;
}

TEST_F(StorageBlocks, BlockDensemStrided) {
  densem a;
  init_densem(a, 10);
  for (int j = 1; j <= 10; ++j)
    for (int i = 1; i <= 10; ++i) a.x(i, j) = 100 * i + j;
  densem b;
  // Rows 1, 4, 7 and columns 2, 5, 8; the expected vector lists the block column by column.
  BLOCK_DENSEM(b, a, 1, 9, 2, 10, 3);
  EXPECT_EQ(b.n, 3);
  EXPECT_EQ(b.x.vec(), (std::vector<double>{102, 402, 702, 105, 405, 705, 108, 408, 708}));
}

TEST_F(StorageBlocks, SparseBlocksAgainstDenseLoops) {
  const int n = 30;
  const auto [d, h, j] = test::random_forms_of(n, 0.3, 21);
  for (const grid& g : random_grids(n, 23)) {
    // Expected: block elements whose source lies in the upper triangle and
    // is stored (nonzero, or on the diagonal for the row-compressed form).
    std::map<std::pair<int, int>, double> want_ija, want_hash;
    for (int k = 1; k <= g.m; ++k)
      for (int l = 1; l <= g.m; ++l) {
        const int i = g.row(k), c = g.col(l);
        // Sources below the diagonal are skipped, because the expectation covers only the upper
        // triangle held by the sparse forms.
        if (i > c) continue;
        // A source diagonal element is expected even when it is 0, because the row-compressed form
        // keeps every diagonal element. This applies even if the element lands off the block's own
        // diagonal.
        if (d.x(i, c) != 0.0 || i == c) want_ija[{k, l}] = d.x(i, c);
        // The hash block keeps only nonzeros at or above its own diagonal, k <= l. Its nonzeros
        // below that diagonal are dropped, as the off-diagonal test shows.
        if (d.x(i, c) != 0.0 && k <= l) want_hash[{k, l}] = d.x(i, c);
      }
    sparse_ija bj;
    BLOCK_IJA(bj, j, g.r1, g.r2(), g.c1, g.c2(), g.step);
    ASSERT_EQ(bj.n, g.m);
    // nel must equal the count of expected elements, so extra or missing positions fail even when
    // the values that are present agree.
    ASSERT_EQ(bj.nel, static_cast<std::int64_t>(want_ija.size()));
    for (int k = 1; k <= g.m; ++k)
      for (std::int64_t p = bj.ia(k); p < bj.ia(k + 1); ++p)
        ASSERT_EQ(bj.a(p), (want_ija[{k, bj.ja(p)}]));
    sparse_hashm bh;
    BLOCK_HASHM(bh, h, g.r1, g.r2(), g.c1, g.c2(), g.step);
    ASSERT_EQ(bh.n, g.m);
    ASSERT_EQ(bh.filled, static_cast<std::int64_t>(want_hash.size()));
    for (auto [kl, v] : want_hash) ASSERT_EQ(get_element_hashm(kl.first, kl.second, bh), v);
    densem bd;
    BLOCK_DENSEM(bd, d, g.r1, g.r2(), g.c1, g.c2(), g.step);
    // The dense block has no storage rules: every element equals its source.
    for (int k = 1; k <= g.m; ++k)
      for (int l = 1; l <= g.m; ++l) ASSERT_EQ(bd.x(k, l), d.x(g.row(k), g.col(l)));
  }
}

TEST_F(StorageBlocks, WholeIjaBlockReproducesTheRows) {
  const densem d = test::random_symmetric(25, 0.3, 5);
  sparse_ija j, b;
  convert_hashm_to_ija(j, test::upper_hashm(d, 6));
  // Taking all 25 rows and columns without a step argument must give arrays identical to the
  // source.
  BLOCK_IJA(b, j, 1, 25, 1, 25);
  EXPECT_EQ(b.nel, j.nel);
  EXPECT_EQ(std::vector<std::int64_t>(b.ia.begin(), b.ia.end()),
            std::vector<std::int64_t>(j.ia.begin(), j.ia.end()));
  EXPECT_EQ(std::vector<std::int32_t>(b.ja.begin(), b.ja.end()),
            std::vector<std::int32_t>(j.ja.begin(), j.ja.end()));
  EXPECT_EQ(std::vector<double>(b.a.begin(), b.a.end()), std::vector<double>(j.a.begin(), j.a.end()));
}

TEST_F(StorageBlocks, OffDiagonalHashBlockDropsItsLowerHalf) {
  sparse_hashm a, b;
  init_hashm(a, 4);
  add_element_hashm(13, 1, 3, a);
  add_element_hashm(14, 1, 4, a);
  add_element_hashm(23, 2, 3, a);
  add_element_hashm(24, 2, 4, a);
  // Block rows 1-2 against columns 3-4. Local (2,1) comes from source (2,3) and lies below the
  // block's diagonal, so it is dropped and three elements remain.
  BLOCK_HASHM(b, a, 1, 2, 3, 4);
  EXPECT_EQ(b.filled, 3);
  EXPECT_EQ(get_element_hashm(1, 1, b), 13.0);
  EXPECT_EQ(get_element_hashm(1, 2, b), 14.0);
  EXPECT_EQ(get_element_hashm(2, 2, b), 24.0);
}

double dense_trace(const densem& a, const densem& b) {  // tr(AB) = sum A(i,j) B(j,i)
  double t = 0;
  for (int i = 1; i <= a.n; ++i)
    for (int j = 1; j <= a.n; ++j) t += a.x(i, j) * b.x(j, i);
  return t;
}

TEST_F(StorageBlocks, TracesAgainstDense) {
  const densem da = test::random_symmetric(40, 0.2, 31);
  const densem db = test::random_symmetric(40, 0.4, 32);
  const double want = dense_trace(da, db);
  const sparse_hashm ha = test::upper_hashm(da, 1), hb = test::upper_hashm(db, 2);
  // The hash trace is checked in both argument orders.
  EXPECT_NEAR(TRACE_DENSEM(da, db), want, 1e-12);
  EXPECT_NEAR(TRACE_HASHM(ha, hb), want, 1e-12);
  EXPECT_NEAR(TRACE_HASHM(hb, ha), want, 1e-12);
  sparse_ija ja, jb;
  console_capture cap;
  convert_hashm_to_ija(ja, ha);
  convert_hashm_to_ija(jb, hb);
  EXPECT_NEAR(TRACE_IJA(ja, jb), want, 1e-12);
  convert_hashm_to_ija_opt(ja, ha, 1);
  convert_hashm_to_ija(jb, hb);
  // After ja is rebuilt with both triangles stored, the trace must not change, and no console text
  // may appear.
  EXPECT_NEAR(TRACE_IJA(ja, jb), want, 1e-12);
  EXPECT_EQ(cap.out_text(), "");
}

TEST_F(StorageBlocks, InconsistentTraceIsReportedAndSummed) {
  // lower part 1 x 1, upper part 1 x 2: inconsistent halves.
  auto two_by_two = [](double upper, double lower) {
    // Row 1 stores only (1,2) = upper and row 2 stores only (2,1) = lower; there are no diagonal
    // elements.
    return test::make_ija({1, 2, 3}, {2, 1}, {upper, lower});
  };
  const sparse_ija a = two_by_two(1, 1), b = two_by_two(2, 1);
  console_capture cap;
  // The lower parts give 1*1 = 1 and the upper parts 1*2 = 2, with diagonal 0. The halves
  // disagree, so a message is printed, and the returned 3 is the sum 1 + 0 + 2.
  EXPECT_EQ(TRACE_IJA(a, b), 3.0);
  EXPECT_EQ(cap.out_text(),
            " TRACE_IJA: inconsistent trace value: tr[lower,diag,upper]=     1.00000000000000    "
            "    0.00000000000000        2.00000000000000    \n");
}

TEST_F(StorageBlocks, BlockTracesAgainstDenseLoops) {
  const int n = 30;
  const auto [db, hb, jb] = test::random_forms_of(n, 0.4, 41);
  unsigned seed = 50;
  for (const grid& g : random_grids(n, 43)) {
    // Each grid gets its own random symmetric block of order m as the first operand. The expected
    // value is the sum over k, l of S(k,l) B(row k, col l).
    const densem ds = test::random_symmetric(g.m, 0.5, ++seed);
    double want = 0;
    for (int k = 1; k <= g.m; ++k)
      for (int l = 1; l <= g.m; ++l) want += ds.x(k, l) * db.x(g.row(k), g.col(l));
    const sparse_hashm hs = test::upper_hashm(ds, seed);
    sparse_ija js;
    convert_hashm_to_ija(js, hs);
    EXPECT_NEAR(BLOCKTRACE_DENSEM(ds, db, g.r1, g.r2(), g.c1, g.c2(), g.step), want, 1e-12);
    EXPECT_NEAR(BLOCKTRACE_HASHM(hs, hb, g.r1, g.r2(), g.c1, g.c2(), g.step), want, 1e-12);
    EXPECT_NEAR(BLOCKTRACE_IJA(js, jb, g.r1, g.r2(), g.c1, g.c2(), g.step), want, 1e-12);
  }
}

TEST_F(StorageBlocks, BlockTraceOfOneElement) {
  const densem db = test::random_symmetric(10, 0.5, 7);
  sparse_ija jb, js;
  convert_densem_to_ija(jb, db);
  densem s;
  init_densem(s, 1);
  s.x(1, 1) = 2.5;
  convert_densem_to_ija(js, s);
  // Rows and columns 3 to 3 and 7 to 7 make a one-element block at (3,7), so the trace is 2.5
  // times that element.
  EXPECT_EQ(BLOCKTRACE_IJA(js, jb, 3, 3, 7, 7), 2.5 * db.x(3, 7));
}

TEST_F(StorageBlocks, QuadraticFormsAgainstDense) {
  const int n = 35;
  const densem d = test::random_symmetric(n, 0.25, 61);
  const vec1<double> x = test::random_vector(n, 62), y = test::random_vector(n, 63);
  double want = 0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) want += x(i) * d.x(i, j) * y(j);
  const sparse_hashm h = test::upper_hashm(d, 64);
  sparse_ija j;
  convert_hashm_to_ija(j, h);
  EXPECT_NEAR(QUADR_DENSEM(x, d, y), want, 1e-12);
  EXPECT_NEAR(QUADR_HASHM(x, h, y), want, 1e-12);
  EXPECT_NEAR(QUADR_IJA(x, j, y), want, 1e-12);
  convert_hashm_to_ija_opt(j, h, 1);  // the mirrored elements are ignored
  EXPECT_NEAR(QUADR_IJA(x, j, y), want, 1e-12);
}

TEST_F(StorageBlocks, SmallQuadraticForm) {
  densem d;
  init_densem(d, 2);
  // Only the upper triangle is set, yet with x = (1, 1) the form counts (1,2) twice: 1 + 2 + 2 + 3
  // = 8.
  d.x(1, 1) = 1, d.x(1, 2) = 2, d.x(2, 2) = 3;
  sparse_ija j;
  convert_densem_to_ija(j, d);
  vec1<double> x(2, 1.0);
  EXPECT_EQ(QUADR_IJA(x, j, x), 8.0);
}

TEST_F(StorageBlocks, RelativeDifference) {
  // The 0, 0 case expects 0 rather than a division by zero.
  const struct { double a, b, want; } cases[] = {{0, 0, 0}, {1, 2, 0.5}, {-2, 2, 2}, {3, 3, 0}};
  for (const auto& c : cases) EXPECT_EQ(relative_difference(c.a, c.b), c.want);
}

TEST_F(StorageBlocks, FailedChecksNameTheRoutine) {
  densem a, b, s;
  init_densem(a, 3);
  init_densem(b, 2);
  init_densem(s, 2);
  sparse_hashm h, h2;
  init_hashm(h, 3);
  init_hashm(h2, 2);
  sparse_ija j, j2;
  convert_densem_to_ija(j, a);
  convert_densem_to_ija(j2, b);
  // The shapes are chosen to conflict: a and h are order 3, b, h2, s and j2 are order 2, and x3
  // and x4 differ in length.
  vec1<double> x3(3), x4(4);
  const struct {
    std::function<void()> call;
    const char* line;
  } cases[] = {
      {[&] { BLOCK_DENSEM(b, a, 1, 2, 1, 3); }, " BLOCK_DENSEM: matrix not square\n"},
      {[&] { BLOCK_HASHM(h2, h, 1, 2, 2, 2); }, " BLOCK_HASHM: matrix not square\n"},
      {[&] { BLOCK_IJA(j2, j, 1, 3, 1, 2); }, " BLOCK_IJA: matrix not square\n"},
      {[&] { TRACE_DENSEM(a, b); }, " TRACE_DENSEM: Matrices of different size\n"},
      {[&] { TRACE_HASHM(h, h2); }, " TRACE_HASHM: Matrices of different size\n"},
      {[&] { TRACE_IJA(j, j2); }, " TRACE_IJA: Matrices of different size\n"},
      {[&] { BLOCKTRACE_DENSEM(s, a, 1, 2, 1, 1); }, " BLOCKTRACE_DENSEM: ranges not equal\n"},
      {[&] { BLOCKTRACE_HASHM(h2, h, 1, 2, 1, 1); }, " BLOCKTRACE_HASHM: ranges not equal\n"},
      {[&] { BLOCKTRACE_IJA(j2, j, 1, 2, 1, 1); }, " BLOCKTRACE_IJA: ranges not equal\n"},
      {[&] { BLOCKTRACE_DENSEM(s, a, 1, 3, 1, 3); }, " BLOCKTRACE_DENSEM: Matrices of different size\n"},
      {[&] { QUADR_DENSEM(x3, a, x4); }, " QUADR_DENSEM: incompatible dimensions\n"},
      {[&] { QUADR_HASHM(x4, h, x3); }, " QUADR_HASHM: incompatible dimensions\n"},
      {[&] { QUADR_IJA(x3, j, x4); }, " QUADR_IJA: incompatible dimensions\n"},
      // Blocks reaching outside the source stop instead of reading outside it.
      {[&] { BLOCK_DENSEM(b, a, 2, 4, 2, 4); }, " BLOCK_DENSEM: block outside the matrix\n"},
      {[&] { BLOCK_IJA(j2, j, 0, 1, 1, 2); }, " BLOCK_IJA: block outside the matrix\n"},
      {[&] { BLOCKTRACE_DENSEM(s, a, 1, 5, 1, 5, 4); },
       " BLOCKTRACE_DENSEM: block outside the matrix\n"},
      {[&] { BLOCKTRACE_IJA(j2, j2, 2, 3, 2, 3); }, " BLOCKTRACE_IJA: block outside the matrix\n"},
      {[&] { BLOCK_DENSEM(b, a, 1, 3, 1, 3, 0); }, " BLOCK_DENSEM: step below 1\n"},
  };
  // Each call's stop output must be exactly its one line naming the routine.
  for (const auto& c : cases) EXPECT_EQ(stop_output(c.call), c.line);
}

}  // namespace
}  // namespace mv
