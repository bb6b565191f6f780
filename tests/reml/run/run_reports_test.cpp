/*
 * Checks the run's printed reports against exact text: count_parameters' five counts and group
 * block orders for several models, the R and G correlation matrices, and the "solutions" file from
 * write_solutions. Each test reads or starts a model through test::model_dir, captures standard
 * output with run_captured and compares the captured text whole.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reml/run/correlations.h"
#include "reml/run/count_parameters.h"
#include "reml/run/solutions_file.h"
#include "tests/reml/model_test_support.h"

namespace mv {
namespace {

// Each case pairs a model with its class count and residual-function parameter count, the expected
// printed counts and the block orders; the first traces as 1 G element + 1 R element + 2 x 3
// residual parameters - 1 = 7.
TEST(CountParameters, FiveCountsAndBlockOrders) {
  struct Case {
    std::string model;
    std::int32_t classes, npar;
    std::string out;
    std::vector<std::int32_t> orders;
  };
  // group1 is one diagonal random group with variance 0.3; group2 puts effects 1 and 2 of two
  // traits in one 4 x 4 block.
  const std::string group1 = "RANDOM_GROUP\n1\nRANDOM_TYPE\ndiagonal\nFILE\nx\n(CO)VARIANCES\n0.3\n";
  const std::string group2 =
      "RANDOM_GROUP\n1 2\nRANDOM_TYPE\ndiagonal\nFILE\nx\n(CO)VARIANCES\n"
      "4 1 1 1  1 4 1 1  1 1 4 1  1 1 1 4\n";
  const Case cases[] = {
      // 1 + 1 + 2 x 3 - 1
      {test::model_text(1, "1", "", {"2 5 cross"}, "1", group1), 2, 3,
       " # parameters=           7\n # random effects=           1\n # elements for random effects=           1\n"
       " # maximum (ntrait*random)**2=           1\n # (co)variance matrices=           1\n",
       {1}},
      // 10 G elements and 1 residual-function parameter (R's diagonal is
      // exp(x'theta), its covariance not estimated); 2 x 2 x 3 / 2 elements
      {test::model_text(2, "1 2", "", {"3 3 5 cross", "4 4 5 cross", "5 5 2 cross"}, "1 0 0 1", group2), 1, 1,
       " # parameters=          11\n # random effects=           2\n # elements for random effects=           6\n"
       " # maximum (ntrait*random)**2=          16\n # (co)variance matrices=           1\n",
       {4, 0, 0}},
      // a zero variance of an effect absent for a trait (column 0) is a
      // structural zero: 1 G element and 1 residual-function parameter
      {test::model_text(2, "1 2", "", {"3 0 5 cross"}, "1 0 0 1",
                        "RANDOM_GROUP\n1\nRANDOM_TYPE\ndiagonal\nFILE\nx\n(CO)VARIANCES\n4 0 0 0\n"),
       1, 1,
       " # parameters=           2\n # random effects=           1\n # elements for random effects=           3\n"
       " # maximum (ntrait*random)**2=           4\n # (co)variance matrices=           1\n",
       {2}},
      // no residual-function parameters: R(1,1) stays exp(0) = 1 and only
      // the G element is estimated
      {test::model_text(1, "1", "", {"2 5 cross"}, "1", group1), 1, 0,
       " # parameters=           1\n # random effects=           1\n # elements for random effects=           1\n"
       " # maximum (ntrait*random)**2=           1\n # (co)variance matrices=           1\n",
       {1}},
      {test::model_text(1, "1", "", {"2 5 cross"}, "2"), 1, 1,
       " # parameters=           1\n # random effects=           0\n # elements for random effects=           0\n"
       " # maximum (ntrait*random)**2=           0\n # (co)variance matrices=           0\n",
       {0}},
  };
  for (const Case& c : cases) {
    test::model_dir dir;
    // The model text must be read without stopping before its counts mean anything.
    ASSERT_FALSE(dir.read(c.model).stopped);
    run_state& rs = dir.rs;
    test::unit_residual_model(rs, 1);
    // The counts that the dialogue would give are set by hand, after the residual model and before
    // allocate_run.
    rs.lactation_count = c.classes;
    rs.residual_parameter_count = c.npar;
    test::allocate_run(rs);
    const auto o = test::run_captured([&] { count_parameters(rs); });
    EXPECT_EQ(o.out, c.out);
    // One block order per effect: in the second case effect 1 leads the 4 x 4 block and effects 2
    // and 3 hold 0.
    EXPECT_EQ(rs.group_block_order.vec(), c.orders);
  }
}

TEST(Correlations, ResidualAndGroupMatrices) {
  test::model_dir dir;
  // R: trait 3 has variance 0; G of effect 2: a negative variance
  run_state& rs = dir.rs;
  ASSERT_TRUE(dir.start(
                   test::model_text(3, "1 2 3", "", {"4 4 4 2 cross", "5 5 5 2 cross"}, "4 2 0  2 9 1  0 1 0",
                                    "RANDOM_GROUP\n2\nRANDOM_TYPE\ndiagonal\nFILE\nx\n(CO)VARIANCES\n"
                                    "-4 2 0  2 9 0  0 0 1\n"), 1));
  // Effect 2 gets a 3 x 3 block; effect 1, not random, holds 0.
  rs.group_block_order.vec() = {0, 3};
  const auto o = test::run_captured([&] {
    print_r_correlation(rs);
    print_g_correlations(rs);
  });
  // R(1,2) traces as 2 / sqrt(4 x 9) = 0.33333; trait 3, with variance 0, prints 0 on its whole
  // row, diagonal included, and the negative G variance prints -1 on the diagonal.
  EXPECT_EQ(o.out,
            " R correlation matrix\n"
            "   1.0000      0.33333       0.0000    \n"
            "  0.33333       1.0000       0.0000    \n"
            "   0.0000       0.0000       0.0000    \n"
            " G correlation matrix\n"
            "  -1.0000       0.0000       0.0000    \n"
            "   0.0000       1.0000       0.0000    \n"
            "   0.0000       0.0000       1.0000    \n");
  EXPECT_NEAR(rs.residual_correlation(1, 2), 1.0 / 3.0, 1e-16);
  EXPECT_EQ(rs.residual_correlation(3, 3), 0.0);
}

// Without RANDOM_GROUP, print_g_correlations adds nothing and the single residual variance 40
// prints as correlation 1.
TEST(Correlations, OneTraitWithoutGroupsPrintsOnlyTheResidualValue) {
  test::model_dir dir;
  run_state& rs = dir.rs;
  ASSERT_TRUE(dir.start(test::model_text(1, "1", "", {"2 2 cross"}, "40"), 1));
  const auto o = test::run_captured([&] {
    print_r_correlation(rs);
    print_g_correlations(rs);
  });
  EXPECT_EQ(o.out, " R correlation matrix\n   1.0000    \n");
}

TEST(SolutionsFile, LinesOfTraitEffectLevelAndSolution) {
  test::model_dir dir;
  run_state& rs = dir.rs;
  ASSERT_TRUE(dir.start(test::model_text(2, "1 2", "", {"3 3 2 cross", "4 4 1 cross"}, "1 0 0 1"), 1));
  // Six values, one per trait at each of the 2 + 1 levels, the trait running fastest.
  rs.solution.vec() = {1.5, -0.25, 10, 2.5, 1e9, -123456.78901};
  const auto o = test::run_captured([&] { write_solutions(rs); });
  EXPECT_EQ(o.out, " solutions stored in file: \"solutions\"\n");
  // Each line is trait, effect, level and solution with four decimals in 12 columns; 1e9 does not
  // fit and prints as asterisks, while -123456.78901 just fills the field.
  EXPECT_EQ(test::read_file("solutions"),
            "trait/effect level  solution\n"
            "  1  1       1      1.5000\n"
            "  2  1       1     -0.2500\n"
            "  1  1       2     10.0000\n"
            "  2  1       2      2.5000\n"
            "  1  2       1************\n"
            "  2  2       1-123456.7890\n");
}

}  // namespace
}  // namespace mv
