/*
 * Checks matmul and matmul_transposed against hand-worked sums and against the independent
 * triple-loop product helper. It also covers the matrix-vector overload and writing into existing
 * storage of another shape. The second test gives non-conforming shapes and expects each call to
 * throw run_stopped, printing one message line on the console and STOP on standard error.
 */
#include "matrix/dense_product.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "runtime/console.h"
#include "runtime/stop.h"
#include "tests/matrix/dense_testing.h"

namespace mv {
namespace {

using namespace test;

TEST(MatrixProduct, AgreesWithTheTextbookSum) {
  // Worked by hand: row 1 gives 1*5 + 2*6 = 17 and row 2 gives 3*5 + 4*6 = 39. These are exact in
  // double, so the difference must be exactly 0.
  EXPECT_EQ(max_abs_diff(matmul(rows_of({{1, 2}, {3, 4}}), rows_of({{5}, {6}})),
                         rows_of({{17}, {39}})),
            0.0);
  // B is passed as its transpose, the 1 x 2 row (5, 6), so A B' is the same 2 x 1 column (17, 39).
  EXPECT_EQ(max_abs_diff(matmul_transposed(rows_of({{1, 2}, {3, 4}}), rows_of({{5, 6}})),
                         rows_of({{17}, {39}})),
            0.0);
  std::mt19937 gen(3);
  const mat1<double> a = random_matrix(3, 4, gen);
  const mat1<double> b = random_matrix(4, 5, gen);
  const mat1<double> bt = random_matrix(6, 4, gen);
  EXPECT_LE(max_abs_diff(matmul(a, b), product(a, b)), 1e-15);
  EXPECT_LE(max_abs_diff(matmul_transposed(a, bt), product(a, bt, true)), 1e-15);
  const mat1<double> vm = random_matrix(4, 1, gen);
  vec1<double> v(4);
  // The single random column is copied into a vector, so the matrix-vector overload and the matrix
  // product work on identical numbers.
  for (int i = 1; i <= 4; ++i) v(i) = vm(i, 1);
  const vec1<double> av = matmul(a, v);
  const mat1<double> avm = product(a, vm);
  ASSERT_EQ(av.size(), 3);
  for (int i = 1; i <= 3; ++i) EXPECT_NEAR(av(i), avm(i, 1), 1e-15);

  // into existing storage of another shape
  mat1<double> c(7, 7, 5.0);
  // The 7 x 7 target filled with 5.0 must come back reshaped to 3 x 5 and hold only the product,
  // with no trace of the old contents.
  matmul(a, b, c);
  EXPECT_EQ(c.rows(), 3);
  EXPECT_EQ(c.cols(), 5);
  EXPECT_LE(max_abs_diff(c, product(a, b)), 1e-15);
}

TEST(MatrixProduct, ShapeMismatchStops) {
  const mat1<double> a(2, 3, 1.0), b(4, 1, 1.0);
  const vec1<double> v(2, 1.0);
  struct Case {
    std::function<void()> call;
    const char* line;
  };
  // Each message shows the operand shapes as the call sees them. The vector v appears as 2 x 1,
  // and for matmul_transposed the 4 x 1 b appears as 1 x 4.
  const Case cases[] = {
      {[&] { matmul(a, b); },
       " matmul: shapes do not conform           2           3           4           1\n"},
      {[&] { matmul(a, v); },
       " matmul: shapes do not conform           2           3           2           1\n"},
      {[&] { matmul_transposed(a, b); },
       " matmul: shapes do not conform           2           3           1           4\n"},
  };
  for (const Case& c : cases) {
    // A fresh capture per case keeps the compared text to that one call's output.
    console_capture cap;
    EXPECT_THROW(c.call(), run_stopped);
    EXPECT_EQ(cap.out_text(), c.line);
    EXPECT_EQ(cap.err_text(), " STOP  \n");
  }
}

}  // namespace
}  // namespace mv
