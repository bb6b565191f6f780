// The AI/EM step search and the stop test's thresholds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "reml/reml_round.h"
#include "runtime/format.h"
#include "tests/reml/round_fixture.h"

namespace mv {
namespace {

using round_test::program;
using round_test::scratch_dir;

// One trait, one random group of 10 levels with G = 0.1, R = 1, one class
// with one residual-function parameter, 100 records: np = 2, the EM
// information is diag(10 / 0.1^2, 100 / 1) = diag(1000, 100).
struct search_setup {
  run_state rs;
  reml_round_data rd;

  explicit search_setup(double g_gradient) {
    round_test::fresh_state();
    auto& m = model();
    m.trait_count = 1;
    m.effect_count = 1;
    m.group_size.allocate(1, 1);
    m.effect_levels.allocate(1, 10);
    m.random_covariance.allocate(1);
    m.random_covariance(1, 1, 1) = 0.1;
    m.residual_covariance.allocate(1, 1, 1.0);
    rs.group_block_order.allocate(1, 1);
    rs.lactation_count = 1;
    rs.residual_parameter_count = 1;
    rs.record_count = 100;
    rs.residual_parameters.allocate(1, 0.0);
    rs.new_residual_parameters.allocate(1, 0.0);
    rs.residual_correlation.allocate(1, 1);
    rd.map = parameter_map::from_start(rs);
    const std::int32_t np = rd.map.total;
    rs.ai_matrix.allocate(np, np, 0.0);
    rs.ai_matrix_copy.allocate(np, np, 0.0);
    for (int i = 1; i <= np; ++i) rs.ai_matrix_copy(i, i) = 1.0;
    rd.gradient.allocate(np, 0.0);
    rd.gradient(1) = g_gradient;
    rd.em_information.allocate(np, np);
    rd.ai_step.allocate(np);
    rd.candidate_g.allocate(1);
  }
};

std::string trial_line(int k) {
  const double lambda = k * static_cast<double>(0.001f);
  char text[64];
  std::snprintf(text, sizeof text, "combination ai - emreml    %5.3f %5.3f\n", 1.0 - lambda, lambda);
  return text;
}

struct search_case {
  double gradient;  // of the variance; the AI matrix is the identity
  int accepted_k;   // first trial whose G is positive definite
};

class step_search : public ::testing::TestWithParam<search_case> {};

TEST_P(step_search, accepts_the_first_positive_definite_mixture) {
  const auto c = GetParam();
  search_setup s(c.gradient);
  console_capture cap;
  em_step_search(s.rs, s.rd);
  ASSERT_EQ(s.rd.map.total, 2);
  EXPECT_DOUBLE_EQ(s.rd.em_information(1, 1), 1000.0);
  EXPECT_DOUBLE_EQ(s.rd.em_information(2, 2), 100.0);

  // Each rejected trial: its line, the empty line of the repair, the message.
  std::string expected;
  const std::string repair = free_line(flist(std::string())) + "\n";
  for (int k = 0; k < c.accepted_k; ++k)
    expected += trial_line(k) + repair +
                free_line(flist("G matrix for effect ", 1, " is not positive definite")) + "\n";
  expected += trial_line(c.accepted_k);
  EXPECT_EQ(cap.out_text(), expected);
  EXPECT_TRUE(s.rd.accepted);
  EXPECT_EQ(s.rd.trials, c.accepted_k + 1);

  // The accepted step: G - gradient / ((1 - lambda) + lambda x 1000).
  const double lambda = c.accepted_k * static_cast<double>(0.001f);
  const double g_new = 0.1 - c.gradient / ((1.0 - lambda) + lambda * 1000.0);
  EXPECT_NEAR(s.rd.candidate_g(1, 1, 1), g_new, 1e-15);
  EXPECT_GT(s.rd.candidate_g(1, 1, 1), 0.0);
  EXPECT_EQ(s.rs.new_residual_parameters(1), 0.0);
}

// With the AI matrix the identity, the AI step is the gradient itself: 0.05
// keeps G = 0.05 (pure AI accepted); 1.0 would give -0.9 and needs
// (1 - lambda) + 1000 lambda > 10, first at lambda = 0.010.
INSTANTIATE_TEST_SUITE_P(cases, step_search,
                         ::testing::Values(search_case{0.05, 0}, search_case{1.0, 10},
                                           search_case{0.099, 0}, search_case{0.2, 2}));

TEST(stop_test, thresholds_are_the_widened_single_precision_limits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct row {
    double convergence, delta;
    bool goes_on;
  } rows[] = {
      {10.0, 10.0, true},
      {4.9999998585903427e-10, 1.0, true},
      {std::nextafter(4.9999998585903427e-10, 0.0), 1.0, false},
      {5e-10, 1.0, true},
      {4e-10, 1.0, false},
      {1.0, 4.9999998736893758e-06, true},
      {1.0, std::nextafter(4.9999998736893758e-06, 0.0), false},
      {1.0, nan, false},
      {nan, 1.0, false},
      {0.0, 1.0, false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(reml_goes_on(r.convergence, r.delta), r.goes_on) << r.convergence << " " << r.delta;
}

}  // namespace
}  // namespace mv
