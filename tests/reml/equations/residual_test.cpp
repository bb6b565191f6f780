#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "reml/equations/residual.h"
#include "tests/reml/model_test_support.h"

namespace mv {
namespace {

using test::model_dir;

// Records: column 1 and 2 the traits, column 3 the class, column 4 the key.
class RecordResidual : public ::testing::Test {
 protected:
  void read(std::int32_t traits, const std::string& residual) {
    const std::string effect = traits == 2 ? "3 3 2 cross" : "3 2 cross";
    ASSERT_FALSE(
        dir.read(test::model_text(traits, traits == 1 ? "1" : "1 2", "", {effect}, residual))
            .stopped);
    rs.key_column = 4;
    rs.key_first = 3;
    rs.key_last = 8;
    rs.lactation_count = 2;
    rs.lactation_column = 3;
    rs.residual_parameter_count = 2;
    test::allocate_run(rs);
  }
  void record(std::vector<float> values) {
    rs.record.values.vec() = values;
    record_observations(rs);
  }
  const mat1<double>& ri() const { return rs.record.residual_inverse; }
  model_dir dir;
  run_state& rs = dir.rs;
};

TEST_F(RecordResidual, VarianceIsExpOfInformationVectorTimesClassParameters) {
  read(1, "1");
  // class 2 parameters (0.5, -1.0) at positions 3, 4; key 7 vector (1, 0.25)
  rs.point.residual_parameters.vec() = {9.0, 9.0, 0.5, -1.0};
  rs.info_vectors(1, 7) = 1.0;
  rs.info_vectors(2, 7) = 0.25;
  rs.info_vectors(1, 5) = 2.0;
  struct Case {
    std::vector<float> values;
    std::int32_t key, lactation;
    double ri;
  };
  const Case cases[] = {
      {{3.0f, 0, 2, 7}, 7, 2, 1.0 / std::exp(0.25)},
      {{3.0f, 0, 2, 5}, 5, 2, 1.0 / std::exp(1.0)},
      {{0.0f, 0, 2, 7}, 7, 2, 0.0},                      // missing observation
  };
  for (const Case& c : cases) {
    record(c.values);
    set_record_residual(rs);
    EXPECT_EQ(rs.record.key, c.key);
    EXPECT_EQ(rs.record.residual_class, c.lactation);
    EXPECT_NEAR(ri()(1, 1), c.ri, 1e-15);
  }
}

TEST_F(RecordResidual, CovariancesStayAndMissingTraitsDropOut) {
  read(2, "4 1 1 9");
  rs.point.residual_parameters.vec() = {std::log(2.0), 0.0, 0.0, 0.0};
  rs.info_vectors(1, 3) = 1.0;
  struct Case {
    std::vector<float> values;
    std::vector<double> ri;  // by columns
  };
  // [[2, 1], [1, 2]]^-1 = [[2, -1], [-1, 2]] / 3
  const Case cases[] = {
      {{1, 1, 1, 3}, {2.0 / 3, -1.0 / 3, -1.0 / 3, 2.0 / 3}},
      {{1, 0, 1, 3}, {0.5, 0, 0, 0}},
      {{0, 1, 1, 3}, {0, 0, 0, 0.5}},
      {{0, 0, 1, 3}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    record(c.values);
    // The eigen variant inverts complete records only: it raises a missing
    // trait's zero eigenvalue instead of leaving it out.
    const bool complete = c.values[0] != 0 && c.values[1] != 0;
    for (int variant = 0; variant < (complete ? 2 : 1); ++variant) {
      const auto r = test::run_captured([&] {
        if (variant == 0) set_record_residual(rs);
        else set_record_residual_eigen(rs);
      });
      EXPECT_EQ(r.out, "");
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(ri().vec()[k], c.ri[k], 1e-14) << variant << " " << k;
    }
  }
}

TEST_F(RecordResidual, MatrixNotPositiveDefiniteIsRepairedForEveryRecord) {
  // variances 2 with a covariance 3: eigenvalues 5 and -1
  read(2, "4 3 3 9");
  rs.point.residual_parameters.vec() = {std::log(2.0), 0.0, 0.0, 0.0};
  rs.info_vectors(1, 3) = 1.0;
  record({1, 1, 1, 3});
  const auto r = test::run_captured([&] {
    set_record_residual(rs);
    set_record_residual(rs);
  });
  EXPECT_EQ(r.out, " R not positive definite: fixed\n R not positive definite: fixed\n");
  // Repaired: 5 vv' + 5e-14 ww', v = (1,1)/sqrt2, w = (1,-1)/sqrt2; inverse
  // vv'/5 + ww'/5e-14.
  const double big = 1.0 / 5e-14 / 2, small = 1.0 / 5 / 2;
  // (the inverse of a matrix of condition 1e14 holds about two digits)
  EXPECT_NEAR(ri()(1, 1) / (small + big), 1.0, 2e-2);
  EXPECT_NEAR(ri()(1, 2) / (small - big), 1.0, 2e-2);
}

TEST_F(RecordResidual, KeyOrClassOutOfRangeOrNotWholeStops) {
  read(1, "1");
  struct Case {
    std::vector<float> values;
    std::string out;
  };
  const Case cases[] = {
      {{1, 0, 3, 7}, " class 3 out of range in file  line 0\n"},
      {{1, 0, 0.5f, 7}, " class 0.5 out of range in file  line 0\n"},
      {{1, 0, 1, 9}, " key value 9 out of range in file  line 0\n"},
      {{1, 0, 1, 2.9f}, " key value 2.9000001 out of range in file  line 0\n"},
      // a class or key is a whole number: 2.5 and 5.9 are no index
      {{1, 0, 1.5f, 7}, " class 1.5 not a whole number in file  line 0\n"},
      {{1, 0, 1, 5.9f}, " key value 5.9 not a whole number in file  line 0\n"},
  };
  for (const Case& c : cases) {
    record(c.values);
    const auto r = test::run_captured([&] { set_record_residual(rs); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, c.out);
  }
}

// Twenty traits (more than the repair test keeps on the stack): R_i is the
// inverse of the kept traits' matrix, computed here by Gauss-Jordan, with
// zero rows and columns for the missing traits 3 and 17.
TEST(RecordResidualManyTraits, InverseOfTheKeptTraitsAgainstGaussJordan) {
  constexpr int ntr = 20;
  model_dir dir;
  std::string columns, residual;
  for (int t = 1; t <= ntr; ++t) columns += std::to_string(t) + " ";
  std::string effect;
  for (int t = 1; t <= ntr; ++t) effect += "21 ";
  // off the diagonal 0.5^|i-j|; the diagonal is replaced by exp(s) = 2
  std::ostringstream r_values;
  r_values.precision(17);
  for (int j = 1; j <= ntr; ++j)
    for (int i = 1; i <= ntr; ++i) r_values << (i == j ? 7.0 : std::pow(0.5, std::abs(i - j))) << ' ';
  residual = r_values.str();
  ASSERT_FALSE(dir.read(test::model_text(ntr, columns, "", {effect + "2 cross"}, residual)).stopped);
  run_state& rs = dir.rs;
  rs.key_column = 23;
  rs.key_first = rs.key_last = 1;
  rs.lactation_count = 1;
  rs.lactation_column = 22;
  rs.residual_parameter_count = 1;
  test::allocate_run(rs);
  rs.info_vectors(1, 1) = 1.0;
  rs.point.residual_parameters(1) = std::log(2.0);
  std::vector<float> values(23, 1.0f);
  values[2] = values[16] = 0.0f;  // traits 3 and 17 missing
  rs.record.values.vec() = values;
  record_observations(rs);

  std::vector<int> kept;
  for (int t = 1; t <= ntr; ++t)
    if (values[t - 1] != 0.0f) kept.push_back(t);
  const int m = static_cast<int>(kept.size());
  // [A | I] reduced to [I | A^-1]
  std::vector<std::vector<double>> g(m, std::vector<double>(2 * m, 0.0));
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < m; ++j) g[i][j] = i == j ? 2.0 : std::pow(0.5, std::abs(kept[i] - kept[j]));
    g[i][m + i] = 1.0;
  }
  for (int c = 0; c < m; ++c) {
    const double pivot = g[c][c];
    for (double& x : g[c]) x /= pivot;
    for (int r = 0; r < m; ++r)
      if (r != c) {
        const double f = g[r][c];
        for (int k = 0; k < 2 * m; ++k) g[r][k] -= f * g[c][k];
      }
  }
  mat1<double> expected(ntr, ntr, 0.0);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) expected(kept[i], kept[j]) = g[i][m + j];

  const auto r = test::run_captured([&] { set_record_residual(rs); });
  ASSERT_FALSE(r.stopped);
  EXPECT_EQ(r.out, "");
  for (int i = 1; i <= ntr; ++i)
    for (int j = 1; j <= ntr; ++j)
      EXPECT_NEAR(rs.record.residual_inverse(i, j), expected(i, j), 1e-13) << i << "," << j;

  // A covariance too large for the variances: repaired, with the message.
  rs.point.residual_covariance(1, 2) = rs.point.residual_covariance(2, 1) = 5.0;
  const auto bad = test::run_captured([&] { set_record_residual(rs); });
  EXPECT_EQ(bad.out, " R not positive definite: fixed\n");
}

}  // namespace
}  // namespace mv
