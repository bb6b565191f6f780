/*
 * Checks LU-based inverse and solve and the symmetric eigen-decomposition, along with the LA_GESV
 * and LA_SYEV wrappers under them. Random non-symmetric matrices with a strengthened diagonal
 * check the residuals, and check that the _of forms leave their inputs unchanged. 4-byte members
 * must equal the rounded 8-byte result computed from the same rounded input. Failures either stop
 * with the LAPACK_90 lines or return a status, and direct wrapper calls check shape errors, status
 * values and silence.
 */
#include "matrix/dense_lu_eigen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "matrix/lapack.h"
#include "runtime/console.h"
#include "runtime/stop.h"
#include "tests/matrix/dense_testing.h"

namespace mv {
namespace {

using namespace test;

TEST(LuInverse, RowExchangeAndRandomMatrices) {
  mat1<double> p = rows_of({{0, 1}, {1, 0}});
  // The first pivot is 0, so a row exchange is needed; the swap matrix is its own inverse and
  // comes back exactly.
  lu_inverse(p);
  EXPECT_EQ(max_abs_diff(p, rows_of({{0, 1}, {1, 0}})), 0.0);

  for (int n : {1, 3, 17, 50}) {
    SCOPED_TRACE(n);
    std::mt19937 gen(n);
    mat1<double> a = random_matrix(n, n, gen);  // not symmetric
    // Adding 2 to the diagonal keeps these random matrices away from singularity.
    for (int i = 1; i <= n; ++i) a(i, i) += 2.0;
    const mat1<double> a0 = a;
    const mat1<double> x = lu_inverse_of(a);
    EXPECT_EQ(max_abs_diff(a, a0), 0.0);
    EXPECT_LE(max_abs_diff(product(x, a), identity(n)), 1e-12 * n);

    const mat1<double> bm = random_matrix(n, 1, gen);
    vec1<double> b(n);
    for (int i = 1; i <= n; ++i) b(i) = bm(i, 1);
    const vec1<double> b0 = b;
    const vec1<double> s = lu_solve_of(a, b);
    EXPECT_EQ(max_abs_diff(a, a0), 0.0);
    EXPECT_EQ(max_abs_diff(b, b0), 0.0);
    mat1<double> sm(n, 1);
    for (int i = 1; i <= n; ++i) sm(i, 1) = s(i);
    EXPECT_LE(max_abs_diff(product(a, sm), bm), 1e-12 * n);

    // 4-byte members: 8-byte work, results rounded.
    mat1<float> a4(n, n);
    for (std::int64_t k = 0; k < a.size(); ++k) a4.data()[k] = static_cast<float>(a.data()[k]);
    mat1<double> a4d(n, n);
    // a4d holds the float entries widened exactly, so x4 must equal the rounded x4d bit for bit.
    for (std::int64_t k = 0; k < a.size(); ++k) a4d.data()[k] = a4.data()[k];
    const mat1<double> x4d = lu_inverse_of(a4d);
    const mat1<float> x4 = lu_inverse_of(a4);
    for (std::int64_t k = 0; k < x4.size(); ++k)
      EXPECT_EQ(x4.data()[k], static_cast<float>(x4d.data()[k]));
  }
}

TEST(LuInverse, SingularMatrixStopsWithTheInterfaceLines) {
  console_capture cap;
  // Row 2 is twice row 1: after pivoting on the 2, the elimination leaves U(2,2) = 0, so INFO = 2.
  mat1<double> a = rows_of({{1, 2}, {2, 4}});
  EXPECT_THROW(lu_inverse(a), run_stopped);
  EXPECT_EQ(cap.out_text(),
            " Program terminated in LAPACK_90 subroutine LA_GESV\n"
            " Error indicator, INFO =            2\n");
  EXPECT_EQ(cap.err_text(), " STOP  \n");
}

TEST(LaGesv, ShapeErrors) {
  struct Case {
    std::int64_t ar, ac, br, bc;
    std::int32_t info;
  };
  // Non-square A gives -1, a B with a mismatched row count gives -2, and empty matrices give 0.
  const Case cases[] = {{2, 3, 2, 1, -1}, {2, 2, 3, 1, -2}, {0, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    mat1<double> a(c.ar, c.ac, 1.0), b(c.br, c.bc, 1.0);
    // Preset to 99 so that an unwritten status fails.
    std::int32_t info = 99;
    LA_GESV(a, b, nullptr, &info);
    EXPECT_EQ(info, c.info);
  }
  console_capture cap;
  mat1<double> a(2, 3), b(2, 1);
  // Without a status pointer the same shape error stops and prints instead of returning.
  EXPECT_THROW(LA_GESV(a, b), run_stopped);
  EXPECT_EQ(cap.out_text(),
            " Program terminated in LAPACK_90 subroutine LA_GESV\n"
            " Error indicator, INFO =           -1\n");
}

TEST(SymmetricEigen, SmallCaseAndUpperTriangleOnly) {
  // Lower triangle rubbish: the matrix is the one of the upper triangle.
  const mat1<double> a = rows_of({{2, 1}, {-50, 2}});
  vec1<double> w;
  mat1<double> v;
  EXPECT_EQ(symmetric_eigen(a, w, v), 0);
  EXPECT_NEAR(w(1), 1.0, 1e-15);
  EXPECT_NEAR(w(2), 3.0, 1e-15);
  const double h = std::sqrt(0.5);
  EXPECT_NEAR(std::fabs(v(1, 1)), h, 1e-15);
  EXPECT_NEAR(std::fabs(v(2, 2)), h, 1e-15);
  EXPECT_NEAR(v(1, 1), -v(2, 1), 1e-15);
  EXPECT_NEAR(v(1, 2), v(2, 2), 1e-15);
  EXPECT_EQ(a(2, 1), -50.0);

  vec1<float> w4;
  mat1<float> v4;
  EXPECT_EQ(symmetric_eigen(rows_of<float>({{2, 1}, {1, 2}}), w4, v4), 0);
  EXPECT_NEAR(w4(1), 1.0f, 1e-6);
  EXPECT_NEAR(w4(2), 3.0f, 1e-6);
}

TEST(SymmetricEigen, RandomMatricesDecompose) {
  for (int n : {1, 4, 20, 50}) {
    SCOPED_TRACE(n);
    std::mt19937 gen(900 + n);
    mat1<double> a = random_matrix(n, n, gen);
    for (int j = 1; j <= n; ++j)
      for (int i = j + 1; i <= n; ++i) a(i, j) = a(j, i);
    vec1<double> w(n);
    mat1<double> v(n, n);
    EXPECT_EQ(symmetric_eigen(a, w, v), 0);
    // Eigenvalues come back in ascending order.
    for (int k = 2; k <= n; ++k) EXPECT_LE(w(k - 1), w(k));
    mat1<double> vd(n, n);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) vd(i, j) = v(i, j) * w(j);
    // A V = V diag(w), column by column.
    EXPECT_LE(max_abs_diff(product(a, v), vd), 1e-13 * n);
    mat1<double> vt(n, n);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) vt(i, j) = v(j, i);
    // The eigenvectors are orthonormal: V' V = I.
    EXPECT_LE(max_abs_diff(product(vt, v), identity(n)), 1e-13 * n);
  }
}

TEST(SymmetricEigen, EmptyMatrix) {
  console_capture cap;
  mat1<double> a(0, 0), v(0, 0);
  vec1<double> w(0);
  EXPECT_EQ(symmetric_eigen(a, w, v), 0);
  mat1<double> e(0, 0);
  // Inverting an empty matrix is accepted silently and leaves it empty.
  lu_inverse(e);
  EXPECT_EQ(e.size(), 0);
  EXPECT_EQ(cap.out_text(), "");
}

TEST(SymmetricEigen, FailedDecompositionIsReported) {
  // values of the wrong length: LA_SYEV refuses without calling dsyev, the
  // vectors hold the copy of A and the values are unchanged.
  console_capture cap;
  const mat1<double> a = rows_of({{2, 1}, {1, 2}});
  vec1<double> w(3, 7.0);
  mat1<double> v(2, 2);
  // The status is both returned and printed.
  EXPECT_EQ(symmetric_eigen(a, w, v), -2);
  EXPECT_EQ(cap.out_text(), " Eigen-decomposition failed in LA_SYEV, INFO =           -2\n");
  EXPECT_EQ(max_abs_diff(v, a), 0.0);
  EXPECT_EQ(max_abs_diff(w, vec1<double>(3, 7.0)), 0.0);
}

TEST(LaSyev, ValuesOnlyAndStatusWithoutReport) {
  console_capture cap;
  mat1<double> a = rows_of({{2, 1}, {1, 2}});
  vec1<double> w(2);
  LA_SYEV(a, w);  // job 'N'
  EXPECT_NEAR(w(1), 1.0, 1e-15);
  EXPECT_NEAR(w(2), 3.0, 1e-15);
  mat1<double> b = rows_of({{2, 1}, {1, 2}});
  std::int32_t info = 0;
  // An unrecognised job letter gives -3 through the status pointer, and nothing is printed.
  LA_SYEV(b, w, 'x', 'U', &info);
  EXPECT_EQ(info, -3);
  mat1<double> c(2, 3);
  LA_SYEV(c, w, 'v');
  EXPECT_EQ(cap.out_text(), "");
}

}  // namespace
}  // namespace mv
