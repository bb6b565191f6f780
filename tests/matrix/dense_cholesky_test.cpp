/*
 * Checks the dense Cholesky family (factor, generalized inverse, solve and determinant) in
 * full-matrix, packed-vector and 4-byte forms. Hand-worked singular and borderline cases are run
 * through every form, which must agree on the factor, the rank and the inverse. Random
 * positive-definite and semidefinite matrices of known rank are checked by residuals, and their
 * determinants against the product of eigenvalues from symmetric_eigen. A clearly negative pivot
 * must print the row message, write " STOP  " to the error stream and throw run_stopped, while
 * tiny pivots of either sign are dropped silently.
 */
#include "matrix/dense_cholesky.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "matrix/dense_lu_eigen.h"
#include "matrix/dense_util.h"
#include "runtime/console.h"
#include "runtime/stop.h"
#include "tests/matrix/dense_testing.h"

namespace mv {
namespace {

using namespace test;

// Used as a pivot to show that a NaN diagonal element is dropped like a zero one, not carried into
// the results.
const double nan = std::numeric_limits<double>::quiet_NaN();

// det A = product of the eigenvalues (LAPACK's symmetric eigen-solver).
double eigen_determinant(const mat1<double>& a) {
  vec1<double> w;
  mat1<double> v;
  symmetric_eigen(a, w, v);
  double det = 1.0;
  // The product starts at 1, so an eigenvalue vector with no elements gives 1, the same
  // determinant the empty edge case expects.
  for (std::int64_t i = 1; i <= w.size(); ++i) det *= w(i);
  return det;
}

// The singular and borderline cases with their hand-worked results.
struct EdgeCase {
  const char* name;
  mat1<double> a;
  // Expected lower-triangular factor; the row and column of each dropped pivot are zero.
  mat1<double> factor;
  // Number of kept pivots.
  std::int32_t rank;
  // Inverse of the kept rows and columns, placed back at their positions, with zeros in every
  // dropped row and column.
  mat1<double> ginv;
  // Determinant of the kept block, that is the product of the squared kept pivots; 1 when nothing
  // is kept.
  double det;
};

std::vector<EdgeCase> edge_cases() {
  // Worked example for "dependent middle row": pivot 1 is 2 and L21 = L31 = 1; pivot 2 is 1 - 1 =
  // 0, so row 2 is dropped; pivot 3 is sqrt(3 - 1) = sqrt(2). The kept block [[4,2],[2,3]] has
  // determinant 8 and inverse [[3,-2],[-2,4]]/8. The pivots 1e-11 and -1e-11 are dropped without
  // stopping.
  return {
      {"ones", rows_of({{1, 1}, {1, 1}}), rows_of({{1, 0}, {0, 0}}), 1, rows_of({{1, 0}, {0, 0}}), 1},
      {"second pivot zero", rows_of({{4, 2}, {2, 1}}), rows_of({{2, 0}, {0, 0}}), 1,
       rows_of({{0.25, 0}, {0, 0}}), 4},
      {"tiny first pivot", rows_of({{1e-11, 0}, {0, 5}}), rows_of({{0, 0}, {0, std::sqrt(5.0)}}), 1,
       rows_of({{0, 0}, {0, 0.2}}), 5},
      {"pivot -1e-11", rows_of({{-1e-11}}), rows_of({{0}}), 0, rows_of({{0}}), 1},
      {"zero matrix", rows_of({{0, 0}, {0, 0}}), rows_of({{0, 0}, {0, 0}}), 0,
       rows_of({{0, 0}, {0, 0}}), 1},
      {"NaN pivot", rows_of({{nan, 0}, {0, 4}}), rows_of({{0, 0}, {0, 2}}), 1,
       rows_of({{0, 0}, {0, 0.25}}), 4},
      {"dependent middle row", rows_of({{4, 2, 2}, {2, 1, 1}, {2, 1, 3}}),
       rows_of({{2, 0, 0}, {0, 0, 0}, {1, 0, std::sqrt(2.0)}}), 2,
       rows_of({{0.375, 0, -0.25}, {0, 0, 0}, {-0.25, 0, 0.5}}), 8},
      {"empty", mat1<double>(0, 0), mat1<double>(0, 0), 0, mat1<double>(0, 0), 1},
  };
}

TEST(CholeskyFamily, EdgeCasesFullAndPacked) {
  for (const EdgeCase& c : edge_cases()) {
    SCOPED_TRACE(c.name);
    console_capture cap;
    mat1<double> f = c.a;
    // Preset to -1 so that a call which never writes the rank fails the check below.
    std::int32_t rank = -1;
    cholesky_factor(f, &rank);
    EXPECT_LE(max_abs_diff(f, c.factor), 1e-15);
    EXPECT_EQ(rank, c.rank);
    // The _of form works on a copy of the const input and returns the result, so it must match the
    // in-place call exactly.
    EXPECT_LE(max_abs_diff(cholesky_factor_of(c.a), c.factor), 1e-15);

    mat1<double> g = c.a;
    rank = -1;
    generalized_inverse(g, &rank);
    EXPECT_LE(max_abs_diff(g, c.ginv), 1e-15);
    EXPECT_EQ(rank, c.rank);
    EXPECT_LE(max_abs_diff(generalized_inverse_of(c.a), c.ginv), 1e-15);
    // All expected determinants here are positive, so the tolerance stays positive.
    EXPECT_NEAR(cholesky_determinant(c.a), c.det, 1e-14 * c.det);

    // Packed: the factor comes back as L' by rows, the inverse packed.
    const auto n = static_cast<std::int32_t>(c.a.rows());
    // A packed symmetric matrix of order n holds n(n+1)/2 elements, for example 6 for order 3 and
    // none for the empty case.
    vec1<double> p(n * (n + 1) / 2), pf(p.size()), pg(p.size());
    pack_symmetric(c.a, p);
    mat1<double> ft(n, n);
    for (std::int32_t i = 1; i <= n; ++i)
      for (std::int32_t j = 1; j <= n; ++j) ft(i, j) = c.factor(i, j);
    pack_symmetric(ft, pf);
    pack_symmetric(c.ginv, pg);
    // The in-place packed calls work on q, so p stays the original input for the _of calls and for
    // the determinant.
    vec1<double> q = p;
    rank = -1;
    cholesky_factor(q, &rank);
    EXPECT_LE(max_abs_diff(q, pf), 1e-15);
    EXPECT_EQ(rank, c.rank);
    EXPECT_LE(max_abs_diff(cholesky_factor_of(p), pf), 1e-15);
    q = p;
    generalized_inverse(q, &rank);
    EXPECT_LE(max_abs_diff(q, pg), 1e-15);
    EXPECT_LE(max_abs_diff(generalized_inverse_of(p), pg), 1e-15);
    EXPECT_NEAR(cholesky_determinant(p), c.det, 1e-14 * c.det);

    // 4-byte members on the same cases.
    mat1<float> a4(n, n), f4;
    // Both matrices have the same shape, so casting element by element over the raw storage
    // converts every entry.
    for (std::int64_t k = 0; k < a4.size(); ++k) a4.data()[k] = static_cast<float>(c.a.data()[k]);
    f4 = cholesky_factor_of(a4);
    for (std::int64_t k = 0; k < f4.size(); ++k) EXPECT_NEAR(f4.data()[k], c.factor.data()[k], 1e-6);
    mat1<float> g4 = generalized_inverse_of(a4);
    for (std::int64_t k = 0; k < g4.size(); ++k) EXPECT_NEAR(g4.data()[k], c.ginv.data()[k], 1e-6);
    EXPECT_NEAR(cholesky_determinant(a4), c.det, 1e-6 * c.det);
    // None of these cases comes near the stop threshold, so nothing may be printed.
    EXPECT_EQ(cap.out_text(), "");
  }
}

TEST(CholeskyFamily, SolveKeepsDroppedComponentsZero) {
  mat1<double> a = rows_of({{1, 1}, {1, 1}});
  vec1<double> b = vec_of({2, 2});
  std::int32_t rank = -1;
  // Factor [[1,0],[0,0]] drops pivot 2, so x2 is forced to 0 and x1 = 2 solves the kept equation 1
  // * x1 = 2.
  cholesky_solve(a, b, &rank);
  EXPECT_EQ(b(1), 2.0);
  EXPECT_EQ(b(2), 0.0);
  EXPECT_EQ(rank, 1);
  EXPECT_EQ(a(1, 1), 1.0);  // A became its factor
  EXPECT_EQ(a(2, 1), 0.0);

  // Dependent middle row: the kept rows 1 and 3 are solved exactly.
  const mat1<double> m = rows_of({{4, 2, 2}, {2, 1, 1}, {2, 1, 3}});
  const vec1<double> r = vec_of({8, 4, 8});
  const vec1<double> expect = vec_of({1, 0, 2});  // [[4,2],[2,3]] x = (8,8)
  // Check: 4*1 + 2*2 = 8 and 2*1 + 3*2 = 8; the dropped row 2 gets 0.
  EXPECT_LE(max_abs_diff(cholesky_solve_of(m, r), expect), 1e-15);
  // Filled with 9 so that every element, including the dropped one, must be written by the solve.
  vec1<double> x(3, 9.0);
  // The copying form writes the solution into x and must leave m untouched, as the next checks
  // confirm.
  cholesky_solve_copy(m, r, x, &rank);
  EXPECT_LE(max_abs_diff(x, expect), 1e-15);
  EXPECT_EQ(rank, 2);
  EXPECT_EQ(max_abs_diff(m, rows_of({{4, 2, 2}, {2, 1, 1}, {2, 1, 3}})), 0.0);

  vec1<double> p(6);
  pack_symmetric(m, p);
  const vec1<double> p0 = p;
  vec1<double> xp(3, 9.0);
  // With a separate output vector the packed solve leaves its packed matrix unchanged.
  cholesky_solve(p, r, xp, &rank);
  EXPECT_LE(max_abs_diff(xp, expect), 1e-15);
  EXPECT_EQ(max_abs_diff(p, p0), 0.0);
  EXPECT_LE(max_abs_diff(cholesky_solve_of(p, r), expect), 1e-15);

  mat1<float> m4 = rows_of<float>({{4, 2, 2}, {2, 1, 1}, {2, 1, 3}});
  vec1<float> r4 = vec_of<float>({8, 4, 8});
  const vec1<float> x4 = cholesky_solve_of(m4, r4);
  EXPECT_EQ(x4(1), 1.0f);
  EXPECT_EQ(x4(2), 0.0f);
  EXPECT_EQ(x4(3), 2.0f);
}

TEST(CholeskyFamily, PackedOrderFromLength) {
  // Length 5 is read as order 2; its last two elements are left alone.
  vec1<double> p = vec_of({4, 2, 5, 77, 88});
  std::int32_t rank = -1;
  cholesky_factor(p, &rank);
  EXPECT_EQ(max_abs_diff(p, vec_of({2, 1, 2, 77, 88})), 0.0);
  EXPECT_EQ(rank, 2);
  vec1<float> p4 = vec_of<float>({4, 2, 5});
  cholesky_factor(p4);
  EXPECT_EQ(max_abs_diff(p4, vec_of<float>({2, 1, 2})), 0.0);
  EXPECT_EQ(packed_order(6), 3);
  EXPECT_EQ(packed_order(5), 2);
  EXPECT_EQ(packed_order(0), 0);
  // 50 * 51 / 2 = 1275.
  EXPECT_EQ(packed_order(1275), 50);
}

TEST(CholeskyFamily, ClearlyNegativePivotStopsEveryMember) {
  // -1e-9 lies below -1e-10, so it stops instead of being dropped, and the message names row 2.
  const mat1<double> a = rows_of({{2, 0}, {0, -1e-9}});
  vec1<double> p(3);
  pack_symmetric(a, p);
  mat1<float> a4 = rows_of<float>({{2, 0}, {0, -1e-9}});
  const vec1<double> b = vec_of({1, 1});
  const std::string line = "  Matrix not semipositive-definite, row            2\n";
  // One call per member and storage form: full, packed and 4-byte, factor, inverse, solve and
  // determinant.
  const std::function<void()> calls[] = {
      [&] { mat1<double> c = a; cholesky_factor(c); },
      [&] { generalized_inverse_of(a); },
      [&] { cholesky_solve_of(a, b); },
      [&] { cholesky_determinant(a); },
      [&] { cholesky_factor_of(p); },
      [&] { cholesky_solve_of(p, b); },
      [&] { cholesky_determinant(p); },
      [&] { cholesky_factor_of(a4); },
      [&] { cholesky_determinant(a4); },
  };
  for (const auto& call : calls) {
    // A fresh capture per call, so each call alone must print exactly the one line.
    console_capture cap;
    EXPECT_THROW(call(), run_stopped);
    EXPECT_EQ(cap.out_text(), line);
    EXPECT_EQ(cap.err_text(), " STOP  \n");
  }
}

TEST(CholeskyFamily, PivotToleranceBoundaries) {
  // |d| < 1e-10 drops, so d = 1e-10 is kept; d <= -1e-10 stops, so -1e-10 stops.
  console_capture cap;
  mat1<double> a = rows_of({{1e-10}});
  std::int32_t rank = -1;
  generalized_inverse(a, &rank);
  EXPECT_EQ(rank, 1);
  // 1 / 1e-10 = 1e10; the absolute tolerance 1e-5 is a relative one of 1e-15.
  EXPECT_NEAR(a(1, 1), 1e10, 1e-5);
  EXPECT_NEAR(cholesky_determinant(rows_of({{4, 0}, {0, 1e-10}})), 4e-10, 1e-24);
  EXPECT_EQ(cap.out_text(), "");
  EXPECT_THROW(cholesky_factor_of(rows_of({{3, 0}, {0, -1e-10}})), run_stopped);
  // The capture is shared, but the earlier calls printed nothing, so the whole text is this one
  // message.
  EXPECT_EQ(cap.out_text(), "  Matrix not semipositive-definite, row            2\n");
}

TEST(CholeskyFamily, FourBytePivotTestIsOnTheUnroundedDifference) {
  // d = c - b^2 = 9.999999993e-11 in 8 bytes (dropped), but it rounds to the
  // 4-byte 1.0000000134e-10, which a test on the rounded value would keep.
  const float b = 1.000199972622795e-05f, c = 2.0003999845474851e-10f;
  mat1<float> a(2, 2);
  a(1, 1) = 1.0f;
  a(2, 1) = a(1, 2) = b;
  a(2, 2) = c;
  std::int32_t rank = -1;
  // Dropping the second pivot also zeroes the element below the diagonal in row 2.
  cholesky_factor(a, &rank);
  EXPECT_EQ(rank, 1);
  EXPECT_EQ(a(2, 2), 0.0f);
  EXPECT_EQ(a(2, 1), 0.0f);
}

class CholeskyRandom : public ::testing::TestWithParam<int> {};

TEST_P(CholeskyRandom, PositiveDefiniteFactorSolveInverseDeterminant) {
  const int n = GetParam();
  // One fixed seed per order, so every run sees the same matrices.
  std::mt19937 gen(1000 + n);
  const mat1<double> a = random_spd(n, gen);
  // Residual tolerances grow linearly with the order.
  const double scale = static_cast<double>(n);

  mat1<double> l = cholesky_factor_of(a);
  for (int j = 2; j <= n; ++j)
    for (int i = 1; i < j; ++i) EXPECT_EQ(l(i, j), 0.0);
  // L L' must reproduce A; the strictly upper part of L was checked above to be exactly zero.
  EXPECT_LE(max_abs_diff(product(l, l, true), a), 1e-13 * scale);

  const mat1<double> bm = random_matrix(n, 1, gen);
  vec1<double> b(n);
  for (int i = 1; i <= n; ++i) b(i) = bm(i, 1);
  const vec1<double> x = cholesky_solve_of(a, b);
  mat1<double> xm(n, 1);
  for (int i = 1; i <= n; ++i) xm(i, 1) = x(i);
  EXPECT_LE(max_abs_diff(product(a, xm), bm), 1e-13 * scale);

  const mat1<double> g = generalized_inverse_of(a);
  // For a positive-definite A the generalized inverse is the ordinary inverse, and its symmetry is
  // required to be exact.
  EXPECT_LE(max_abs_diff(product(g, a), identity(n)), 1e-13 * scale);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) EXPECT_EQ(g(i, j), g(j, i));

  const double det = eigen_determinant(a);
  EXPECT_NEAR(cholesky_determinant(a), det, 1e-12 * std::fabs(det));

  // The 4-byte members agree to 4-byte precision.
  mat1<float> a4(n, n);
  for (std::int64_t k = 0; k < a.size(); ++k) a4.data()[k] = static_cast<float>(a.data()[k]);
  const mat1<float> l4 = cholesky_factor_of(a4);
  // The float factor is compared with the double one to an absolute 1e-5.
  for (std::int64_t k = 0; k < l.size(); ++k) EXPECT_NEAR(l4.data()[k], l.data()[k], 1e-5);
  const mat1<float> g4 = generalized_inverse_of(a4);
  for (std::int64_t k = 0; k < g.size(); ++k) EXPECT_NEAR(g4.data()[k], g.data()[k], 1e-5);
}

TEST_P(CholeskyRandom, SemidefiniteRankAndGeneralizedInverse) {
  const int n = GetParam();
  // Rank r steps by n/3, at least 1: order 12 tries 0, 4, 8, 12, and order 50 tries 0, 16, 32, 48,
  // so full rank is not reached there.
  for (int r = 0; r <= n; r += std::max(1, n / 3)) {
    SCOPED_TRACE(r);
    std::mt19937 gen(77 * n + r);
    const mat1<double> a = random_psd(n, r, gen);
    mat1<double> g = a;
    std::int32_t rank = -1;
    generalized_inverse(g, &rank);
    EXPECT_EQ(rank, r);
    // Residuals of A G A = A and G A G = G.
    const auto res = generalized_inverse_residuals(a, g);
    EXPECT_LE(res.aga, 1e-11);
    EXPECT_LE(res.gag, 1e-11);
    // The generic kept rows are the first r: the determinant is theirs.
    mat1<double> s(r, r);
    for (int j = 1; j <= r; ++j)
      for (int i = 1; i <= r; ++i) s(i, j) = a(i, j);
    // L L' reproduces the kept block; the dropped rows of L are zero.
    const mat1<double> l = cholesky_factor_of(a);
    const mat1<double> ll = product(l, l, true);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) {
        if (i <= r && j <= r) {
          EXPECT_NEAR(ll(i, j), a(i, j), 1e-12 * n);
        } else {
          EXPECT_EQ(l(i, j), 0.0);
        }
      }
    // With r = 0 the kept block is empty, so there is no determinant to compare.
    if (r > 0) {
      const double det = eigen_determinant(s);
      EXPECT_NEAR(cholesky_determinant(a), det, 1e-10 * std::fabs(det));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CholeskyRandom, ::testing::Values(1, 2, 5, 12, 50),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // Gives test names such as Order12.
                           return "Order" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace mv
