/*
 * Exercises the link that copies a hash-table matrix into a row-compressed (ija) matrix, the
 * conversion of both triangles, block-wise solves over ija matrices and ADJUST_RHS_BLOCK. The
 * fixture releases the shared link returned by hash_link() around every test, so each test builds
 * its own link. link_hash_ija either only copies values or prints that it reinitialized, and the
 * tests tell these apart by captured console text. Block routines are checked against dense LU
 * solutions and against an explicit Kronecker-product matrix. Bad arguments are checked through
 * the stop messages they produce.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "matrix/convert.h"
#include "matrix/dense_lu_eigen.h"
#include "matrix/equation_links.h"
#include "matrix/gauss_seidel.h"
#include "matrix/hashm.h"
#include "storage_fixtures.h"
#include "storage_test_util.h"

namespace mv {
namespace {

using test::stop_output;

class StorageLinks : public test::fresh_settings {
 protected:
  void SetUp() override {
    fresh_settings::SetUp();
    // The link is held outside any one matrix, so releasing it here keeps a pattern linked in an
    // earlier test from being reused silently by the next one.
    hash_link().release();
  }
  void TearDown() override {
    hash_link().release();
    fresh_settings::TearDown();
  }
};

// Equal order, row pointers, column indices and values mean the same structure in the same order,
// not only the same matrix.
void expect_same(const sparse_ija& got, const sparse_ija& want) {
  EXPECT_EQ(got.n, want.n);
  EXPECT_EQ(got.ia.vec(), want.ia.vec());
  EXPECT_EQ(got.ja.vec(), want.ja.vec());
  EXPECT_EQ(got.a.vec(), want.a.vec());
}

// Links j to h, and converts h into want the plain way for comparison.
void link_and_convert(sparse_hashm& h, sparse_ija& j, sparse_ija& want) {
  link_hash_ija(h, j);
  convert_hashm_to_ija(want, h);
}

// The first link builds the mapping; later links on an unchanged pattern only copy values and
// print nothing.
TEST_F(StorageLinks, SecondLinkOnlyCopiesValues) {
  const densem d = test::random_symmetric(30, 0.2, 101);
  sparse_hashm h = test::upper_hashm(d, 102);
  sparse_ija j, want;
  link_and_convert(h, j, want);
  expect_same(j, want);
  // One link entry per ija element, and one hash element per ija element.
  EXPECT_EQ(hash_link().size(), j.nel);
  EXPECT_EQ(h.filled, j.nel);

  // New values on the same pattern.
  for (int i = 1; i <= 30; ++i) add_element_hashm(0.5 * i, i, i, h);
  add_element_hashm(3.0, 1, 1, h);
  console_capture cap;
  link_hash_ija(h, j);
  EXPECT_EQ(cap.out_text(), "");
  convert_hashm_to_ija(want, h);
  expect_same(j, want);
}

TEST_F(StorageLinks, NewElementRebuildsTheLink) {
  const densem d = test::random_symmetric(20, 0.1, 103);
  sparse_hashm h = test::upper_hashm(d, 104);
  sparse_ija j, want;
  link_hash_ija(h, j);
  // Scans row 1 for the first column holding nothing, so the add below makes a new element and the
  // old link no longer fits.
  int c = 2;
  while (get_element_hashm(1, c, h) != 0.0) ++c;
  add_element_hashm(5.0, 1, c, h);
  console_capture cap;
  link_hash_ija(h, j);
  EXPECT_EQ(cap.out_text(), "  link_hash_ija: reinitialized\n");
  convert_hashm_to_ija(want, h);
  expect_same(j, want);
  EXPECT_EQ(hash_link().size(), j.nel);
}

TEST_F(StorageLinks, MovedSlotsRebuildInsteadOfCopyingWrongValues) {
  // Solving packs and sorts H: the same number of elements in other slots.
  const densem d = test::random_symmetric(20, 0.3, 105);
  sparse_hashm h = test::upper_hashm(d, 106);
  sparse_ija j, want;
  link_and_convert(h, j, want);
  const std::vector<double> values = want.a.vec();
  console_capture cap;
  // Level 0 keeps the solver quiet, so the captured text holds only the link's message.
  settings().solver_print_level = 0;
  vec1<double> sol(20);
  // The solution is not checked; the solve matters only because it packs and sorts h, setting
  // status 2.
  solve_hashm(h, vec1<double>(20, 0.0), sol);
  ASSERT_EQ(h.status, 2);
  link_hash_ija(h, j);
  EXPECT_EQ(cap.out_text(), "  link_hash_ija: reinitialized\n");
  // Relinking also brings the table back to status 1.
  EXPECT_EQ(h.status, 1);
  // Same elements, now in the rows of the sorted table: compare as dense.
  densem got, ref;
  convert_ija_to_densem(got, j);
  convert_ija_to_densem(ref, want);
  EXPECT_EQ(got.x.vec(), ref.x.vec());
}

TEST_F(StorageLinks, BothTrianglesConversion) {
  sparse_hashm h = test::hashm_of(3, {{4.0, 1, 1}, {2.0, 1, 3}, {5.0, 3, 3}});
  sparse_ija j;
  // The full conversion records in settings that the ija matrix holds both triangles.
  convert_hashm_to_ija_full(j, h);
  EXPECT_EQ(settings().ija_both_triangles, 1);
  EXPECT_EQ(j.ja.vec(), (std::vector<std::int32_t>{1, 3, 2, 3, 1}));
  // The mirrored element (3,1) has no slot of its own in the upper table.
  sparse_ija linked;
  // Linking this table to an ija copy needs a hash slot for every ija element, so it stops.
  EXPECT_EQ(stop_output([&] { link_hash_ija(h, linked); }),
            " link_hash_ija: hash conversion problem\n");
}

// 23 equations in blocks of 5, the last block being 21..23; each block is solved and then updated
// in turn, and 60 sweeps must reach the LU solution to 1e-12.
TEST_F(StorageLinks, BlockSweepsConvergeToTheDenseSolution) {
  const int n = 23, nb = 5;
  const densem d = test::dominant(n, 111);
  sparse_ija a;
  convert_densem_to_ija(a, d);
  const vec1<double> rhs = test::random_vector(n, 112);
  const vec1<double> want = lu_solve_of(d.x, rhs);
  vec1<double> sol(n, 0.0);
  for (int sweep = 0; sweep < 60; ++sweep) {
    vec1<double> r = rhs;  // a fresh copy for every sweep
    for (int first = 1; first <= n; first += nb) {
      // Clamps the last block, e.g. first 21 gives 25, cut to 23, so m is 3 by 3.
      const int last = std::min(first + nb - 1, n);
      mat1<double> m(last - first + 1, last - first + 1);
      // The second call's trailing spaces show that the word is matched with trailing blanks
      // allowed.
      block_solve(a, r, sol, first, last, m, "solve");
      block_solve(a, r, sol, first, last, m, "update  ");
    }
  }
  for (int i = 1; i <= n; ++i) EXPECT_NEAR(sol(i), want(i), 1e-12) << i;
}

// A single block over all equations makes block_solve a direct dense solve.
TEST_F(StorageLinks, OneBlockIsTheDenseSolve) {
  const int n = 6;
  const densem d = test::dominant(n, 113);
  sparse_ija a;
  convert_densem_to_ija(a, d);
  vec1<double> rhs = test::random_vector(n, 114), sol(n, 0.0);
  const vec1<double> want = lu_solve_of(d.x, rhs);
  mat1<double> m(n, n);
  block_solve(a, rhs, sol, 1, n, m, "solve");
  for (int i = 1; i <= n; ++i) EXPECT_NEAR(sol(i), want(i), 1e-12);
  // M holds the block with both triangles.
  EXPECT_EQ(m.vec(), d.x.vec());
}

TEST_F(StorageLinks, BlockSolveWordsAndEmptyRanges) {
  const densem d = test::dominant(4, 115);
  sparse_ija a;
  convert_densem_to_ija(a, d);
  const vec1<double> rhs0 = test::random_vector(4, 116);
  vec1<double> rhs = rhs0, sol(4, 1.0);
  mat1<double> m(2, 2, 7.0);
  // last below first is an empty range, and "Solve" and "solver" are not recognized words; none of
  // these three calls changes rhs, sol or m.
  block_solve(a, rhs, sol, 3, 2, m, "update");
  block_solve(a, rhs, sol, 1, 2, m, "Solve");
  block_solve(a, rhs, sol, 1, 2, m, "solver");
  EXPECT_EQ(rhs.vec(), rhs0.vec());
  EXPECT_EQ(sol.vec(), std::vector<double>(4, 1.0));
  EXPECT_EQ(m.vec(), std::vector<double>(4, 7.0));
  // Equations 3..5 exceed the order 4, and the message gives first, last and the order.
  EXPECT_EQ(stop_output([&] { block_solve(a, rhs, sol, 3, 5, m, "solve"); }),
            " block_solve: equations outside the system:           3           5           4\n");
  // Equations 1..3 need a 3 by 3 m, but m is 2 by 2.
  EXPECT_EQ(stop_output([&] { block_solve(a, rhs, sol, 1, 3, m, "solve"); }),
            " block_solve: block matrix of wrong size:           2           2           3\n");
}

// Dense reference of a block system: K = (A's stored elements, placed at the
// offsets) Kronecker M, and rhs - K x.
struct kron_case {
  // n is A's order, k the order of M (block size), p the block row adjusted, roff and coff the
  // block offsets of A's rows and columns.
  int n, k, p, roff, coff;
};

TEST_F(StorageLinks, AdjustRhsBlockAgainstTheKroneckerProduct) {
  const kron_case cases[] = {{5, 3, 4, 1, 0}, {5, 2, 3, 0, 0}, {4, 3, 6, 2, 2}, {6, 1, 2, 0, 1}};
  unsigned seed = 120;
  for (const kron_case& c : cases) {
    const densem da = test::random_symmetric(c.n, 0.6, ++seed);
    sparse_ija a;
    convert_densem_to_ija(a, da);
    std::mt19937 rng(++seed);
    std::uniform_real_distribution<double> u(-1, 1);
    mat1<double> m(c.k, c.k);
    for (double& v : m.vec()) v = u(rng);
    // Enough blocks for the largest offset plus A's order; e.g. {5, 3, 4, 1, 0} gives 6 blocks of
    // 3, big 18.
    const int blocks = std::max(c.roff, c.coff) + c.n;
    const vec1<double> x = test::random_vector(blocks * c.k, ++seed);
    const vec1<double> rhs0 = test::random_vector(blocks * c.k, ++seed);
    // K(block r + roff, block col + coff) = (stored A(r, col)) M
    const int big = blocks * c.k;
    mat1<double> kron(big, big);
    // Only A's upper triangle (col from r) goes into K, matching what the routine uses from the
    // ija matrix.
    for (int r = 1; r <= c.n; ++r)
      for (int col = r; col <= c.n; ++col)
        for (int s = 1; s <= c.k; ++s)
          for (int l = 1; l <= c.k; ++l)
            kron((r + c.roff - 1) * c.k + s, (col + c.coff - 1) * c.k + l) = da.x(r, col) * m(s, l);
    vec1<double> rhs = rhs0;
    // diag starts at ones, so the check below sees what the routine added to it.
    mat1<double> diag(c.k, c.k, 1.0);
    ADJUST_RHS_BLOCK(c.p, a, m, rhs, x, diag, c.roff, c.coff);
    for (int s = 1; s <= c.k; ++s) {
      const int row = (c.p - 1) * c.k + s;
      double kx = 0;
      for (int l = 1; l <= big; ++l) kx += kron(row, l) * x(l);
      EXPECT_NEAR(rhs(row), rhs0(row) - kx, 1e-12);
    }
    for (int i = 1; i <= big; ++i)
      if (i <= (c.p - 1) * c.k || i > c.p * c.k) {
        ASSERT_EQ(rhs(i), rhs0(i));
      }
    // diag takes A's coefficient of block (p, p), if any, times M.
    const int r = c.p - c.roff, col = c.p - c.coff;
    const double coef = (col >= r && col <= c.n) ? da.x(r, col) : 0.0;
    for (int s = 1; s <= c.k; ++s)
      for (int l = 1; l <= c.k; ++l) EXPECT_NEAR(diag(s, l), 1.0 + coef * m(s, l), 1e-15);
    vec1<double> rhs2 = rhs0;
    // The overload without diag must give the same right-hand side.
    ADJUST_RHS_BLOCK(c.p, a, m, rhs2, x, c.roff, c.coff);
    EXPECT_EQ(rhs2.vec(), rhs.vec());
  }
}

TEST_F(StorageLinks, AdjustRhsBlockEdgesAndChecks) {
  const densem da = test::random_symmetric(3, 1.0, 130);
  sparse_ija a;
  convert_densem_to_ija(a, da);
  mat1<double> m(2, 2, 1.0), diag(2, 2), diag3(3, 3);
  const vec1<double> x(8, 1.0);
  vec1<double> rhs(8, 0.0);
  // p 1 with row offset 1 means A's row 0, so nothing is subtracted.
  ADJUST_RHS_BLOCK(1, a, m, rhs, x, diag, 1, 0);  // p not beyond the row offset
  EXPECT_EQ(rhs.vec(), std::vector<double>(8, 0.0));
  // ia 2, 2 makes row 2 empty; row 1 holds columns 1 and 3.
  const sparse_ija empty_row = test::make_ija({1, 2, 2, 3}, {1, 3}, {1, 1});
  ADJUST_RHS_BLOCK(2, empty_row, m, rhs, x, diag, 0, 0);  // row 2 holds nothing
  EXPECT_EQ(rhs.vec(), std::vector<double>(8, 0.0));
  // Neither call above put anything into diag.
  EXPECT_EQ(diag.vec(), std::vector<double>(4, 0.0));
  // x of 3 values cannot cover A's columns shifted by the offsets.
  EXPECT_EQ(stop_output([&] { ADJUST_RHS_BLOCK(2, a, m, rhs, vec1<double>(3), diag, 1, 0); }),
            " ADJUST_RHS_BLOCK: matrix with offsets too large\n");
  // diag is 3 by 3 but m is 2 by 2.
  EXPECT_EQ(stop_output([&] { ADJUST_RHS_BLOCK(2, a, m, rhs, x, diag3, 0, 0); }),
            " ADJUST_RHS_BLOCK: v and diag have different dimensions\n");
  // x holds 8 values: column 3 + offset 2 = block 5 needs 10.
  EXPECT_EQ(stop_output([&] { ADJUST_RHS_BLOCK(1, a, m, rhs, x, diag, 0, 2); }),
            " ADJUST_RHS_BLOCK: matrix with offsets too large\n");
}

}  // namespace
}  // namespace mv
