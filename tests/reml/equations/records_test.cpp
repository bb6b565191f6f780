#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "matrix/hashm.h"
#include "reml/equations/mme_data.h"
#include "reml/equations/records.h"
#include "tests/reml/model_test_support.h"

namespace mv {
namespace {

using test::model_dir;

TEST(Records, EquationNumbering) {
  model_dir dir;
  run_state& rs = dir.rs;
  ASSERT_TRUE(dir.start(test::model_text(2, "1 2", "", {"3 3 3 cross", "4 4 4 cross"}, "1 0 0 1"), 1));
  EXPECT_EQ(rs.equation_count, 14);
  struct Case {
    std::int32_t e, l, t;
    std::int64_t eq;
  };
  // trait fastest, then level, then effect: 2 x (levels before + l - 1) + t
  const Case cases[] = {{1, 1, 1, 1}, {1, 1, 2, 2}, {1, 3, 2, 6}, {2, 1, 1, 7}, {2, 1, 2, 8}, {2, 4, 2, 14}};
  for (const Case& c : cases) EXPECT_EQ(equation_number(rs, c.e, c.l, c.t), c.eq) << c.e << c.l << c.t;
}

// One trait (column 1); effect 1 cross-classified (column 2, 3 levels),
// effect 2 a plain covariable (column 3), effect 3 the same covariable
// nested within column 4 (5 levels); weight column 5; key and class 6.
class RecordDecoding : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.read(test::model_text(1, "1", "5", {"2 3 cross", "3 1 cov", "3 5 cov 4"}, "1"))
                     .stopped);
    test::unit_residual_model(rs, 6);
    test::allocate_run(rs);
  }
  model_dir dir;
  run_state& rs = dir.rs;
};

TEST_F(RecordDecoding, AddressesMultipliersWeightAndObservation) {
  EXPECT_EQ(rs.record_length, 6);
  struct Case {
    std::vector<float> record;
    std::vector<std::int64_t> address;  // effects 1, 2, 3; row 4 untouched
    std::vector<float> value;
    float weight;
  };
  // equations: effect 1 at 1..3, effect 2 at 4, effect 3 at 5..9
  const Case cases[] = {
      // level 2; a covariable of 0 is present; nested level 3
      {{10, 2, 0.0f, 3, 2, 1}, {2, 4, 7}, {1, 0, 0}, 2},
      // class 0: effect missing; nesting class 0: covariable missing
      {{10, 0, 1.5f, 0, 1, 1}, {1, 4, 1}, {0, 1.5f, 0}, 1},
      // nested covariable 1.5 at level 3; weight 0
      {{0, 3, 1.5f, 3, 0, 1}, {3, 4, 7}, {1, 1.5f, 1.5f}, 0},
  };
  for (const Case& c : cases) {
    rs.record.values.vec() = c.record;
    rs.record.address.fill(-5);
    record_observations(rs);
    record_addresses(rs);
    EXPECT_EQ(rs.record.weight, c.weight);
    EXPECT_EQ(rs.record.observations(1), c.record[0]);
    for (int e = 1; e <= 3; ++e) {
      EXPECT_EQ(rs.record.address(e, 1), c.address[e - 1]) << e;
      EXPECT_EQ(rs.record.multiplier(e, 1), c.value[e - 1]) << e;
    }
  }
}

TEST(RecordDecodingFailures, StopAtTheFirstBadRecord) {
  struct Case {
    std::vector<std::string> effects;
    std::string data, out;
  };
  const Case cases[] = {
      {{"2 3 cross"}, "5 1\n5 4\n", " level of effect 1 4 out of range in file data.txt line 2\n"},
      {{"2 3 cross"}, "5 0.5\n", " level of effect 1 0.5 out of range in file data.txt line 1\n"},
      {{"2 3 cross"}, "5 -1\n", " level of effect 1 -1 out of range in file data.txt line 1\n"},
      {{"2 3 cross"}, "5 1e30\n", " level of effect 1 1.00000002e+30 out of range in file data.txt line 1\n"},
      {{"2 2 cov 3"}, "5 1 3\n", " level of effect 1 3 out of range in file data.txt line 1\n"},
      // levels are whole numbers: 2.0 is level 2, 2.7 and 6.9 are no level
      {{"2 3 cross"}, "5 2.0\n5 2.7\n", " level of effect 1 2.7 not a whole number in file data.txt line 2\n"},
      {{"2 9 cov 3"}, "5 1 6.9\n", " level of effect 1 6.9 not a whole number in file data.txt line 1\n"},
      {{"2 2 cov -1"}, "5 1\n", " wrong description of nested covariable\n"},
      {{"2 3 cross", "2 3 other"}, "5 0\n5 1\n", " Unknown type of effect: other\n unimplemented effect            2\n"},
      {{"2 3 cross"}, "5 1\n5 x\n", " bad value in data.txt line 2: x\n"},
  };
  for (const Case& c : cases) {
    model_dir dir;
    const auto read = dir.read(test::model_text(1, "1", "", c.effects, "1"));
    ASSERT_FALSE(read.stopped);
    run_state& rs = dir.rs;
    test::unit_residual_model(rs, 1);
    test::allocate_run(rs);
    rs.point.residual_parameters(1) = -10.0;  // column 1 holds 5: no out-of-range key
    rs.key_last = rs.lactation_count = 5;
    rs.key_first = 5;
    rs.info_vectors.allocate(1, 5, 0.0);
    test::write_file("data.txt", c.data);
    ASSERT_TRUE(rs.data_file.open("data.txt"));
    init_hashm(rs.mme_hash, static_cast<std::int32_t>(rs.equation_count));
    const auto r = test::run_captured([&] { data_pass(rs); });
    EXPECT_TRUE(r.stopped) << c.data;
    EXPECT_EQ(read.out.substr(24) + r.out, c.out) << c.data;
    EXPECT_EQ(r.err, " STOP  \n");
  }
}

TEST(RecordLength, LargestColumnOfEveryKind) {
  struct Case {
    std::string weight;
    std::vector<std::string> effects;
    std::int32_t key_column, length;
  };
  const Case cases[] = {
      {"", {"2 3 cross"}, 1, 2},
      {"9", {"2 3 cross"}, 1, 9},
      {"", {"2 3 cov 11"}, 1, 11},
      {"", {"2 3 cross"}, 12, 12},
  };
  for (const Case& c : cases) {
    model_dir dir;
    ASSERT_FALSE(dir.read(test::model_text(1, "1", c.weight, c.effects, "1")).stopped);
    run_state& rs = dir.rs;
    test::unit_residual_model(rs, c.key_column);
    EXPECT_EQ(data_record_length(rs), c.length);
  }
  // A column that addresses no value; an effect without a level (a missing
  // effect addresses equation 1, a plain covariable its level 1).
  struct Bad {
    std::string observation;
    std::vector<std::string> effects;
    std::string out, groups;
  };
  const Bad bad[] = {
      {"0", {"2 3 cross"}, " data column out of range:           0\n"},
      {"1", {"2 0 cross"}, " number of levels of effect           1 out of range:           0\n"},
      {"1", {"2 3 cross", "2 0 cov"}, " number of levels of effect           2 out of range:           0\n"},
      {"1", {"2 -5 cross", "3 9 cross"}, " number of levels of effect           1 out of range:          -5\n"},
      // a maternal effect with fewer levels than the animal effect of its group
      {"1", {"2 3 cross", "3 9 cross", "4 8 cross", "2 5 cross"},
       " number of levels of effect           3 below that of effect           2 of its random group\n",
       "RANDOM_GROUP\n2 3\nRANDOM_TYPE\ndiagonal\nFILE\nx\n(CO)VARIANCES\n1 0 0 1\n"},
  };
  for (const Bad& b : bad) {
    model_dir dir;
    ASSERT_FALSE(dir.read(test::model_text(1, b.observation, "", b.effects, "1", b.groups)).stopped);
    run_state& rs = dir.rs;
    test::unit_residual_model(rs, 1);
    const auto r = test::run_captured([&] { data_record_length(rs); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, b.out);
  }
}

}  // namespace
}  // namespace mv
