#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "matrix/hashm.h"
#include "reml/equations/mme_data.h"
#include "tests/reml/model_test_support.h"

namespace mv {
namespace {

using test::model_dir;

// Runs one round-1 data pass over data.txt holding data.
test::outcome run_data_pass(run_state& rs, const std::string& data) {
  test::write_file("data.txt", data);
  EXPECT_TRUE(rs.data_file.open("data.txt"));
  init_hashm(rs.mme_hash, static_cast<std::int32_t>(rs.equation_count));
  rs.right_hand_side.fill(0.0);
  rs.record_count = 0;
  return test::run_captured([&] { data_pass(rs); });
}

// A one-trait model (observation in column 1, R = 1) with the given effects,
// its key and class in column key_column, and the run's arrays; false when
// reading the model stops.
bool one_trait_run(test::test_model& t, const std::vector<std::string>& effects, std::int32_t key_column) {
  return t.start(test::model_text(1, "1", "", effects, "1"), key_column);
}

std::string masked_clock(const std::string& s) {
  return std::regex_replace(s, std::regex("records in .{15} s,"), "records in T s,");
}

// One entry of a record's incidence: trait t, equation, multiplier.
struct incidence {
  int t, eq;
  double x;
};

// Two traits (columns 1, 2); effect 1 cross-classified in column 3 for both
// traits (2 levels, equations 1..4); effect 2 a covariable in column 4 for
// trait 1 only, nested within column 5 (2 levels, equations 5..8); weight in
// column 6; key and class in column 7. R = [[4, 1], [1, 9]] and every
// variance exp(ln 2) = 2, so a complete record has R_i = [[2, 1], [1, 2]].
TEST(DataPass, EquationsEqualDenseXtWRinvXAndXtWRinvY) {
  model_dir dir;
  run_state& rs = dir.rs;
  ASSERT_TRUE(dir.start(
                   test::model_text(2, "1 2", "6", {"3 3 2 cross", "4 0 2 cov 5 5"}, "4 1 1 9"), 7));
  rs.info_vectors(1, 1) = 1.0;
  rs.point.residual_parameters(1) = std::log(2.0);
  const double e2 = std::exp(std::log(2.0));
  // R_i^-1 by hand: complete, trait 1 missing, trait 2 missing.
  const double det = e2 * e2 - 1.0;
  const std::vector<double> full = {e2 / det, -1.0 / det, -1.0 / det, e2 / det};
  const std::vector<double> only2 = {0, 0, 0, 1 / e2}, only1 = {1 / e2, 0, 0, 0};
  struct Case {
    std::string line;
    std::vector<double> y;
    double w;
    std::vector<double> ri;  // by columns
    std::vector<incidence> x;
  };
  const Case cases[] = {
      // complete record; covariable 1.5 at nesting level 2
      {"3 5 1 1.5 2 1 1", {3, 5}, 1, full, {{1, 1, 1}, {1, 7, 1.5}, {2, 2, 1}}},
      // trait 1 missing, weight 2.5
      {"0 4 2 2 1 2.5 1", {0, 4}, 2.5, only2, {{1, 3, 1}, {1, 5, 2}, {2, 4, 1}}},
      // nesting class missing: the covariable drops out
      {"1 2 1 0.5 0 1 1", {1, 2}, 1, full, {{1, 1, 1}, {2, 2, 1}}},
      // trait 2 missing; a covariable of 0 is present with multiplier 0
      {"2 0 2 0 2 1 1", {2, 0}, 1, only1, {{1, 3, 1}, {1, 7, 0}, {2, 4, 1}}},
      // values beyond the record length are ignored; the record counts once
      {"1 1 1 1 1 1 1 99 98", {1, 1}, 1, full, {{1, 1, 1}, {1, 5, 1}, {2, 2, 1}}},
      // blank lines before a record hold no record
      {"\n \t\n1 1 1 1 1 1 1", {1, 1}, 1, full, {{1, 1, 1}, {1, 5, 1}, {2, 2, 1}}},
  };
  std::string data;
  mat1<double> lhs(8, 8, 0.0);
  vec1<double> rhs(8, 0.0);
  for (const Case& c : cases) {
    data += c.line + "\n";
    auto ri = [&](int a, int b) { return c.ri[static_cast<std::size_t>((a - 1) + 2 * (b - 1))]; };
    for (const incidence& p : c.x) {
      for (const incidence& q : c.x) lhs(p.eq, q.eq) += c.w * p.x * q.x * ri(p.t, q.t);
      for (int t2 = 1; t2 <= 2; ++t2) rhs(p.eq) += c.w * p.x * ri(p.t, t2) * c.y[t2 - 1];
    }
  }
  const auto r = run_data_pass(rs, data);
  ASSERT_FALSE(r.stopped) << r.out;
  EXPECT_EQ(rs.record_count, 6);
  for (int i = 1; i <= 8; ++i) {
    EXPECT_NEAR(rs.right_hand_side(i), rhs(i), 1e-12) << i;
    for (int j = i; j <= 8; ++j) EXPECT_NEAR(get_element_hashm(i, j, rs.mme_hash), lhs(i, j), 1e-12) << i << "," << j;
  }
}

TEST(DataPass, OneTraitThreeLevels) {
  model_dir dir;
  run_state& rs = dir.rs;
  ASSERT_TRUE(one_trait_run(dir, {"2 3 cross"}, 3));
  const auto r = run_data_pass(rs, "2.0 1 1\n4.0 1 1\n5.0 3 1\n");
  EXPECT_EQ(masked_clock(r.out), " read            3 records in T s,             2 nonzeroes\n");
  EXPECT_EQ(get_element_hashm(1, 1, rs.mme_hash), 2.0);
  EXPECT_EQ(get_element_hashm(3, 3, rs.mme_hash), 1.0);
  EXPECT_EQ(rs.right_hand_side.vec(), (std::vector<double>{6.0, 0.0, 5.0}));
}

TEST(DataPass, MissingEffectAddsZerosThatCountAsNonzeroes) {
  model_dir dir;
  run_state& rs = dir.rs;
  ASSERT_TRUE(one_trait_run(dir, {"2 3 cross", "3 2 cross"}, 4));
  const auto r = run_data_pass(rs, "2.0 3 0 1\n");
  // (3,3) = 1 and the zeros at (1,3) and (1,1) of the missing effect
  EXPECT_EQ(masked_clock(r.out), " read            1 records in T s,             3 nonzeroes\n");
  EXPECT_EQ(rs.mme_hash.filled, 3);
}

// Round 1 reports the records read; a file without records, or without an
// observed value, leaves nothing to estimate and stops the run after it.
TEST(DataPass, NothingToEstimateStopsAndLaterRoundsAreSilent) {
  model_dir dir;
  run_state& rs = dir.rs;
  ASSERT_TRUE(one_trait_run(dir, {"2 3 cross"}, 3));
  const auto empty = run_data_pass(rs, "");
  EXPECT_TRUE(empty.stopped);
  EXPECT_EQ(masked_clock(empty.out),
            " read            0 records in T s,             0 nonzeroes\n no records in data file: data.txt\n");
  const auto missing = run_data_pass(rs, "0 1 1\n0.0 2 1\n\n");
  EXPECT_TRUE(missing.stopped);
  EXPECT_EQ(masked_clock(missing.out),
            " read            2 records in T s,             2 nonzeroes\n"
            " no observed value in data file: data.txt\n");
  EXPECT_EQ(masked_clock(run_data_pass(rs, "2.0 1 1\n").out), " read            1 records in T s,             1 nonzeroes\n");
  rs.round = 2;
  EXPECT_EQ(run_data_pass(rs, "2.0 1 1\n").out, "");
  EXPECT_EQ(rs.record_count, 1);
  // Observed values only in records of weight 0 (weight in column 4): a
  // record of weight 0 is no part of the likelihood.
  test::test_model weighted_model;
  run_state& weighted = weighted_model.rs;
  ASSERT_TRUE(weighted_model.start(test::model_text(1, "1", "4", {"2 3 cross"}, "1"), 3));
  const auto weightless = run_data_pass(weighted, "2.5 1 1 0\n0 2 1 1\n");
  EXPECT_TRUE(weightless.stopped);
  EXPECT_EQ(masked_clock(weightless.out),
            " read            2 records in T s,             2 nonzeroes\n"
            " no observed value in data file: data.txt\n");
  EXPECT_FALSE(run_data_pass(weighted, "2.5 1 1 0\n0 2 1 1\n1.5 2 1 0.5\n").stopped);
}

// One record is one line: a line that holds fewer values than a record
// reads stops the run with the file, the line and both counts (values on a
// line beyond the record are ignored; blank lines hold no record).
TEST(DataPass, ShortLineStopsWithBothCounts) {
  struct Case {
    const char* name;
    std::string data, last_line;
  };
  const Case cases[] = {
      {"ObservationDropped", "2.0 1 1\n1 1\n5.0 3 1\n", " data line 2 holds 2 values, a record reads 3: data.txt"},
      {"RecordOverTwoLines", "2.0 1\n1\n", " data line 1 holds 2 values, a record reads 3: data.txt"},
      {"OneValue", "\n\n4\n", " data line 3 holds 1 value, a record reads 3: data.txt"},
      {"NullValueAlone", "2.0 1 1\n,\n", " data line 2 holds 1 value, a record reads 3: data.txt"},
      {"CutAtTheEnd", "2.0 1 1\n2.0 1", " data line 2 holds 2 values, a record reads 3: data.txt"},
  };
  for (const Case& c : cases) {
    model_dir dir;
    run_state& rs = dir.rs;
    ASSERT_TRUE(one_trait_run(dir, {"2 3 cross"}, 3));
    const auto r = run_data_pass(rs, c.data);
    EXPECT_TRUE(r.stopped) << c.name;
    EXPECT_EQ(r.out, c.last_line + "\n") << c.name;
    EXPECT_EQ(r.err, " STOP  \n") << c.name;
  }
}

}  // namespace
}  // namespace mv
