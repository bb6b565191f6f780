// The single-precision factorisation, the empty-row check and the vector copy.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "factor/reference/kelmu_alt.h"
#include "tests/factor/dense_reference.h"

namespace mv {
namespace {

using test::dense;

// Dense structure of order 3 (column 1 rows 2, 3; column 2 row 3, sharing
// column 1's subscripts) loaded with the lower triangle of m.
struct single_factor {
  vec1<std::int64_t> col_start{4}, sub_start{4};
  vec1<std::int32_t> subscripts{2};
  vec1<float> values{3}, diagonal{3}, accumulator{3};
  vec1<std::int32_t> links{3};
  vec1<std::int64_t> next{3};
  std::int32_t flag = -1;
  explicit single_factor(const dense& m) {
    col_start(1) = 1, col_start(2) = 3, col_start(3) = 4, col_start(4) = 4;
    sub_start(1) = 1, sub_start(2) = 2, sub_start(3) = 2, sub_start(4) = 2;
    subscripts(1) = 2, subscripts(2) = 3;
    values(1) = float(m[1][0]), values(2) = float(m[2][0]), values(3) = float(m[2][1]);
    for (int j = 1; j <= 3; ++j) diagonal(j) = float(m[j - 1][j - 1]);
    numeric_factor_single(3, col_start, values, sub_start, subscripts, diagonal, links, next,
                          accumulator, flag);
  }
};

TEST(NumericFactorSingle, ReproducesTheCholeskyFactorInSinglePrecision) {
  const dense m = {{4, 2, -2}, {2, 10, 1}, {-2, 1, 9}};
  single_factor f(m);
  EXPECT_EQ(f.flag, 0);
  // Dense Cholesky by the textbook recurrences.
  double l[3][3] = {};
  for (int j = 0; j < 3; ++j) {
    double s = m[j][j];
    for (int k = 0; k < j; ++k) s -= l[j][k] * l[j][k];
    l[j][j] = std::sqrt(s);
    for (int i = j + 1; i < 3; ++i) {
      double t = m[i][j];
      for (int k = 0; k < j; ++k) t -= l[i][k] * l[j][k];
      l[i][j] = t / l[j][j];
    }
  }
  for (int j = 1; j <= 3; ++j) EXPECT_NEAR(f.diagonal(j), l[j - 1][j - 1], 1e-6);
  EXPECT_NEAR(f.values(1), l[1][0], 1e-6);
  EXPECT_NEAR(f.values(2), l[2][0], 1e-6);
  EXPECT_NEAR(f.values(3), l[2][1], 1e-6);
}

TEST(NumericFactorSingle, NonPositivePivotSetsTheFlag) {
  {  // [[1, 2], [2, 1]]: the second pivot is 1 - 4 < 0
    vec1<std::int64_t> col_start(3), sub_start(3);
    col_start(1) = 1, col_start(2) = 2, col_start(3) = 2;
    sub_start(1) = 1, sub_start(2) = 1, sub_start(3) = 1;
    vec1<std::int32_t> subscripts(1, 2), links(2);
    vec1<float> values(1, 2.0f), diagonal(2, 1.0f), acc(2);
    vec1<std::int64_t> next(2);
    std::int32_t flag = 0;
    numeric_factor_single(2, col_start, values, sub_start, subscripts, diagonal, links, next, acc,
                          flag);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(diagonal(1), 1.0f);  // the first column was factorised
  }
  single_factor zero_pivot({{1, 1, 0}, {1, 1, 0}, {0, 0, 1}});  // d = 0 at column 2
  EXPECT_EQ(zero_pivot.flag, 1);
}

TEST(NumericFactorSingle, NotANumberPivotIsNotRefused) {
  // Only d <= 0 ends the factorisation: a NaN pivot runs on (flag 0) and
  // leaves a NaN diagonal; the columns before it are exact
  // (L11 = 2, L21 = 2/2 = 1, L22 = sqrt(10 - 1) = 3).
  single_factor f({{4, 2, 0}, {2, 10, 0}, {0, 0, NAN}});
  EXPECT_EQ(f.flag, 0);
  EXPECT_EQ(f.diagonal(1), 2.0f);
  EXPECT_EQ(f.values(1), 1.0f);
  EXPECT_EQ(f.diagonal(2), 3.0f);
  EXPECT_TRUE(std::isnan(f.diagonal(3)));
}

TEST(KelmuUtilities, CountEmptyRowsAndCopy) {
  struct rows_case {
    std::vector<std::int64_t> ia;
    std::vector<std::int32_t> ja;
    std::int64_t off_diagonal;
    const char* out;
  };
  const std::vector<rows_case> cases = {
      // every row holds its diagonal: no line, nze - n
      {{1, 3, 5, 6}, {1, 2, 2, 3, 3}, 2, ""},
      // rows 2 and 4 empty
      {{1, 3, 3, 4, 4}, {1, 3, 3}, 1, " WARNING!            2 empty rows\n"},
  };
  for (const auto& c : cases) {
    const std::int32_t n = static_cast<std::int32_t>(c.ia.size()) - 1;
    vec1<std::int64_t> ia(n + 1);
    vec1<std::int32_t> ja(static_cast<std::int64_t>(c.ja.size()));
    for (std::int32_t i = 1; i <= n + 1; ++i) ia(i) = c.ia[i - 1];
    for (std::size_t k = 0; k < c.ja.size(); ++k) ja(k + 1) = c.ja[k];
    std::ostringstream os;
    EXPECT_EQ(count_empty_rows(n, ia, ja, os), c.off_diagonal);
    EXPECT_EQ(os.str(), c.out);
  }
  vec1<double> x(4), y(5, -1.0);
  for (int i = 1; i <= 4; ++i) x(i) = i * 0.5;
  copy_reals(3, x, y);
  EXPECT_EQ(y(1), 0.5);
  EXPECT_EQ(y(3), 1.5);
  EXPECT_EQ(y(4), -1.0);
}

}  // namespace
}  // namespace mv
