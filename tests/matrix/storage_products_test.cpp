/*
 * Checks matrix-vector products on hash, row-compressed and dense storage against a plain dense
 * reference. The sparse forms hold only the upper triangle of a symmetric matrix and are
 * multiplied as if full, while the dense form uses every entry. Scaling is checked in place on
 * each form.
 */
#include <gtest/gtest.h>

#include "matrix/convert.h"
#include "matrix/hashm.h"
#include "matrix/products.h"
#include "storage_fixtures.h"
#include "storage_test_util.h"

namespace mv {
namespace {

using test::stop_output;
using StorageProducts = test::fresh_settings;

// The reference product A x over the full array, using the 1-based indexing of `vec1` and
// `densem`.
vec1<double> dense_times(const densem& a, const vec1<double>& x) {
  vec1<double> y(a.n, 0.0);
  for (int i = 1; i <= a.n; ++i)
    for (int j = 1; j <= a.n; ++j) y(i) += a.x(i, j) * x(j);
  return y;
}

void expect_near(const vec1<double>& got, const vec1<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  // The index is printed on failure, and the first mismatch ends the check.
  for (std::int64_t i = 1; i <= got.size(); ++i) ASSERT_NEAR(got(i), want(i), 1e-12) << i;
}

TEST_F(StorageProducts, SmallHashProduct) {
  // The stored upper triangle stands for [2 3; 3 4], so with x all ones the rows sum to 2+3=5 and
  // 3+4=7.
  sparse_hashm h = test::hashm_of(2, {{2, 1, 1}, {3, 1, 2}, {4, 2, 2}});
  const vec1<double> x(2, 1.0);
  vec1<double> y = mult_hashm_vector(h, x);
  EXPECT_EQ(y(1), 5.0);
  EXPECT_EQ(y(2), 7.0);
  add_element_hashm(9, 2, 1, h, "full");  // below the diagonal: no contribution
  y = mult_vector_hashm(x, h);
  EXPECT_EQ(y(1), 5.0);
  EXPECT_EQ(y(2), 7.0);
}

TEST_F(StorageProducts, SparseProductsAgainstDense) {
  const int n = 45;
  const densem d = test::random_symmetric(n, 0.2, 91);
  const vec1<double> x = test::random_vector(n, 92);
  // Every sparse product and the dense one must match this full product to within 1e-12.
  const vec1<double> want = dense_times(d, x);
  const sparse_hashm h = test::upper_hashm(d, 93);
  sparse_ija upper, both;
  convert_hashm_to_ija(upper, h);
  convert_hashm_to_ija_opt(both, h, 1);
  expect_near(mult_hashm_vector(h, x), want);
  expect_near(mult_vector_hashm(x, h), want);
  expect_near(mult_ija_vector(upper, x), want);
  expect_near(mult_vector_ija(x, upper), want);
  expect_near(mult_ija_vector(both, x), want);
  expect_near(mult_densem_vector(d, x), want);
}

TEST_F(StorageProducts, EmptyHashGivesZeros) {
  sparse_hashm h;
  init_hashm(h, 3);
  const vec1<double> y = mult_hashm_vector(h, vec1<double>(3, 1.0));
  // With no filled slots every row sum stays at its starting zero.
  EXPECT_EQ(y.vec(), std::vector<double>(3, 0.0));
}

TEST_F(StorageProducts, DenseProductsUseTheFullArray) {
  densem a;
  init_densem(a, 2);
  a.x(1, 1) = 1, a.x(1, 2) = 2, a.x(2, 1) = 3, a.x(2, 2) = 4;
  vec1<double> v(2);
  v(1) = 1, v(2) = 10;
  // Row by row, 1*1+2*10=21 and 3*1+4*10=43.
  EXPECT_EQ(mult_densem_vector(a, v).vec(), (std::vector<double>{21, 43}));  // A v
  // Column by column, 1*1+10*3=31 and 1*2+10*4=42.
  EXPECT_EQ(mult_vector_densem(v, a).vec(), (std::vector<double>{31, 42}));  // v' A
  const vec1<double> v3(3, 1.0);
  // A vector of length 3 against order 2 stops the run after writing a message on standard output.
  EXPECT_NE(stop_output([&] { mult_densem_vector(a, v3); }), "");
  EXPECT_NE(stop_output([&] { mult_vector_densem(v3, a); }), "");
}

TEST_F(StorageProducts, Scaling) {
  const densem d = test::random_symmetric(10, 0.4, 5);
  sparse_hashm h = test::upper_hashm(d, 6);
  const sparse_hashm before = h;
  // Scaling by zero keeps every occupied slot; index rows 1 and 2 and the fill count are
  // unchanged, and only the value row 3 becomes 0.
  scale_hashm(h, 0.0);
  EXPECT_EQ(h.filled, before.filled);
  for (std::int64_t k = 1; k <= h.hsize; ++k) {
    ASSERT_EQ(h.x(1, k), before.x(1, k));
    ASSERT_EQ(h.x(2, k), before.x(2, k));
    ASSERT_EQ(h.x(3, k), 0.0);
  }
  sparse_ija j;
  convert_densem_to_ija(j, d);
  scale_ija(j, -2.0);
  densem back;
  convert_ija_to_densem(back, j);
  densem s = d;
  scale_densem(s, -2.0);
  // Exact equality holds because multiplying by -2 only flips the sign and changes the exponent.
  for (int i = 1; i <= 10; ++i)
    for (int c = 1; c <= 10; ++c) {
      ASSERT_EQ(back.x(i, c), -2.0 * d.x(i, c));
      ASSERT_EQ(s.x(i, c), -2.0 * d.x(i, c));
    }
}

}  // namespace
}  // namespace mv
