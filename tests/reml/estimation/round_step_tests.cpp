// The AI/EM step search, the stop on estimates that are not finite numbers
// and the stop test's thresholds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "reml/estimation/reml_em_step.h"
#include "reml/estimation/reml_update.h"
#include "runtime/format.h"
#include "tests/reml/round_fixture.h"

namespace mv {
namespace {

using test::program;
using test::scratch_dir;

// One random group of 10 levels starting at effect 1 with the given block
// (column-major; order traits x effects), R = I, one class with one
// residual-function parameter, 100 records; the AI matrix is the identity
// and the gradient of the first parameter is g_gradient, the others 0.
struct search_setup {
  run_state rs;
  reml_round_data rd;

  // One trait, G = 0.1: np = 2, the EM information is diag(10 / 0.1^2, 100)
  // = diag(1000, 100): the residual-function parameter's is the sum of x x'
  // over 100 observed records of information vector 1.
  explicit search_setup(double g_gradient) : search_setup(1, 1, {0.1}, g_gradient) {}

  // An add_animal group; absent: the (effect, trait) pairs whose effect
  // column is 0.
  search_setup(int traits, int effects, const std::vector<double>& block, double g_gradient,
               const std::vector<std::pair<int, int>>& absent = {}) {
    test::fresh_state();
    auto& m = model();
    const int q = traits * effects;
    m.trait_count = traits;
    m.effect_count = effects;
    m.group_size.allocate(effects, 0);
    m.group_size(1) = effects;
    m.random_kind.allocate(effects, kind_fixed);
    m.random_kind(1) = kind_add_animal;
    m.effect_column.allocate(effects, traits, 1);
    for (auto [e, t] : absent) m.effect_column(e, t) = 0;
    m.effect_levels.allocate(effects, 10);
    m.random_covariance.allocate(effects);
    for (int c = 1; c <= q; ++c)
      for (int r = 1; r <= q; ++r) m.random_covariance(1, r, c) = block[(r - 1) + (c - 1) * q];
    m.residual_covariance.allocate(traits, traits, 0.0);
    for (int t = 1; t <= traits; ++t) m.residual_covariance(t, t) = 1.0;
    rs.group_block_order.allocate(effects, 0);
    rs.group_block_order(1) = q;
    rs.lactation_count = 1;
    rs.residual_parameter_count = 1;
    rs.record_count = 100;
    rs.round = 1;
    rs.residual_parameters.allocate(1, 0.0);
    rs.new_residual_parameters.allocate(1, 0.0);
    rs.residual_correlation.allocate(traits, traits);
    rd.map = parameter_map::from_start(rs);
    const std::int32_t np = rd.map.total;
    rs.ai_matrix.allocate(np, np, 0.0);
    rs.ai_matrix_copy.allocate(np, np, 0.0);
    for (int i = 1; i <= np; ++i) rs.ai_matrix_copy(i, i) = 1.0;
    rd.gradient.allocate(np, 0.0);
    rd.gradient(1) = g_gradient;
    rd.em_information.allocate(np, np);
    rd.residual_em_information.allocate(1, 1, 100.0);
    rd.ai_step.allocate(np);
    rd.candidate_g.allocate(effects);
  }
};

std::string trial_line(int k) {
  const double lambda = k * static_cast<double>(0.001f);
  char text[64];
  std::snprintf(text, sizeof text, "combination ai - emreml    %5.3f %5.3f\n", 1.0 - lambda, lambda);
  return text;
}

struct search_case {
  const char* name;
  double gradient;  // of the variance; the AI matrix is the identity
  int accepted_k;   // first trial whose G is positive definite
};

void PrintTo(const search_case& c, std::ostream* os) { *os << c.name; }

class StepSearch : public ::testing::TestWithParam<search_case> {};

TEST_P(StepSearch, AcceptsTheFirstPositiveDefiniteMixture) {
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
INSTANTIATE_TEST_SUITE_P(Cases, StepSearch,
                         ::testing::Values(search_case{"AiStepAccepted", 0.05, 0},
                                           search_case{"MixtureAfter10Rejections", 1.0, 10},
                                           search_case{"AiStepJustAboveZero", 0.099, 0},
                                           search_case{"MixtureAfter2Rejections", 0.2, 2}),
                         [](const ::testing::TestParamInfo<search_case>& info) {
                           return std::string(info.param.name);
                         });

// A block with a zero variance (row 3 all zero: effect 2 is absent for
// trait 1) whose other rows are positive definite: its decomposition gives
// the zero eigenvalue as -1.1e-16. The candidate of a zero step is the block
// itself and is taken at once: the test of the candidate leaves the zero row
// out.
TEST(StepSearchZeroRow, AStructuralZeroVarianceDoesNotRejectTheStep) {
  const std::vector<double> block = {0.6, 0, 0, -0.1, 0, 1.1, 0, -0.2, 0, 0, 0, 0, -0.1, -0.2, 0, 0.9};
  search_setup s(2, 2, block, 0.0, {{2, 1}});
  ASSERT_EQ(s.rd.map.g_count, 5);
  console_capture cap;
  em_step_search(s.rs, s.rd);
  EXPECT_EQ(cap.out_text(), trial_line(0));
  EXPECT_TRUE(s.rd.accepted);
  for (int c = 1; c <= 4; ++c)
    for (int r = 1; r <= 4; ++r) EXPECT_EQ(s.rd.candidate_g(1, r, c), block[(r - 1) + (c - 1) * 4]);
}

// When no mixture keeps G positive definite, the last one (lambda = 1000 x
// 0.001) is halved towards the current G, which is: with the AI matrix the
// identity and a gradient of 1000, every mixture's step exceeds 0.1 (EM:
// 1000 / 1000.0000475), and a sixteenth of the last one leaves G = 0.0375.
TEST(StepSearchHalving, NoPositiveDefiniteMixtureIsHalvedUntilOneIs) {
  search_setup s(1000.0);
  console_capture cap;
  em_step_search(s.rs, s.rd);
  EXPECT_TRUE(s.rd.accepted);
  EXPECT_EQ(s.rd.trials, 1001);
  const double lambda = 1000 * static_cast<double>(0.001f);
  const double last = 1000.0 / ((1.0 - lambda) + lambda * 1000.0);
  EXPECT_NEAR(s.rd.ai_step(1), last / 16.0, 1e-15);
  EXPECT_NEAR(s.rd.candidate_g(1, 1, 1), 0.1 - last / 16.0, 1e-15);
  // After the last mixture's rejection: halvings 1 to 3 rejected, 4 taken.
  const std::string text = cap.out_text();
  const std::string repair = free_line(flist(std::string())) + "\n";
  const std::string rejected = repair + free_line(flist("G matrix for effect ", 1, " is not positive definite")) + "\n";
  std::string tail = rejected;
  for (int h = 1; h <= 4; ++h)
    tail += free_line(flist("step halved towards the current parameters: length", std::ldexp(1.0, -h))) + "\n" +
            (h < 4 ? rejected : "");
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// A current G that is not positive definite itself (a starting block with a
// correlation above 1) has no positive definite point near it: no halving
// helps, and the round stops with one line.
TEST(StepSearchHalving, NoHalvingHelpsStopsTheRun) {
  search_setup s(2, 1, {0.1, 0.5, 0.5, 0.1}, 0.0);
  s.rs.round = 4;
  console_capture cap;
  int status = 0;
  try {
    em_step_search(s.rs, s.rd);
  } catch (const run_stopped& stop) {
    status = stop.status;
  }
  EXPECT_EQ(status, 1);
  const std::string line = free_line(flist(std::string("no positive definite step in round 4"))) + "\n";
  const std::string text = cap.out_text();
  ASSERT_GE(text.size(), line.size());
  EXPECT_EQ(text.substr(text.size() - line.size()), line);
  EXPECT_EQ(cap.err_text(), " STOP  \n");
}

// New parameters that are not finite numbers stop the run in the round's
// update, before anything is stored or reported: one line naming the round
// and the block.
struct nonfinite_case {
  const char* name;
  int g_row, g_col;     // a G element set to NaN (0: none)
  double new_theta;     // the new residual-function parameter
  const char* line;
};

void PrintTo(const nonfinite_case& c, std::ostream* os) { *os << c.name; }

class NonfiniteEstimates : public ::testing::TestWithParam<nonfinite_case> {};

TEST_P(NonfiniteEstimates, StopWithOneLine) {
  const auto c = GetParam();
  // Two traits: G with a covariance, every element a parameter.
  search_setup s(2, 1, {0.5, 0.1, 0.1, 0.5}, 0.0);
  s.rs.round = 3;
  {
    console_capture quiet;
    em_step_search(s.rs, s.rd);
  }
  ASSERT_TRUE(s.rd.accepted);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (c.g_row) s.rd.candidate_g(1, c.g_row, c.g_col) = s.rd.candidate_g(1, c.g_col, c.g_row) = nan;
  s.rs.new_residual_parameters(1) = c.new_theta;
  const auto g_before = model().random_covariance.vec();
  console_capture cap;
  int status = 0;
  try {
    update_parameters(s.rs, s.rd);
  } catch (const run_stopped& stop) {
    status = stop.status;
  }
  EXPECT_EQ(status, 1);
  EXPECT_EQ(cap.out_text(), free_line(flist(std::string(c.line))) + "\n");
  EXPECT_EQ(cap.err_text(), " STOP  \n");
  EXPECT_EQ(model().random_covariance.vec(), g_before);
  EXPECT_EQ(s.rs.residual_parameters(1), 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NonfiniteEstimates,
    ::testing::Values(
        nonfinite_case{"GCovariance", 1, 2, 0.0,
                       "estimates of round 3 are not finite numbers: G block of effect 1"},
        nonfinite_case{"GBeforeTheta", 2, 2, std::numeric_limits<double>::infinity(),
                       "estimates of round 3 are not finite numbers: G block of effect 1"},
        nonfinite_case{"ResidualParameter", 0, 0, std::numeric_limits<double>::quiet_NaN(),
                       "estimates of round 3 are not finite numbers: residual-function parameters of class 1"},
        // A finite parameter whose variance exp(theta) overflows.
        nonfinite_case{"ResidualMatrix", 0, 0, 710.0,
                       "estimates of round 3 are not finite numbers: residual (co)variance matrix R"}),
    [](const ::testing::TestParamInfo<nonfinite_case>& info) { return std::string(info.param.name); });

TEST(StopTest, ThresholdsAreTheWidenedSinglePrecisionLimits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  using enum stop_test_result;
  struct row {
    double convergence, delta;
    bool g_parameters;
    stop_test_result result;
  } rows[] = {
      {10.0, 10.0, true, goes_on},
      {4.9999998585903427e-10, 1.0, true, goes_on},
      {std::nextafter(4.9999998585903427e-10, 0.0), 1.0, true, converged},
      {5e-10, 1.0, true, goes_on},
      {4e-10, 1.0, true, converged},
      {1.0, 4.9999998736893758e-06, true, goes_on},
      {1.0, std::nextafter(4.9999998736893758e-06, 0.0), true, converged},
      {0.0, 1.0, true, converged},
      // A measure that is not a number claims nothing: the run fails, also
      // when the other measure is below its limit.
      {1.0, nan, true, delta_not_a_number},
      {nan, 1.0, true, convergence_not_a_number},
      {nan, 1e-9, true, convergence_not_a_number},
      {1e-12, nan, true, delta_not_a_number},
      // Without G parameters the convergence measure is 0/0: the mean
      // absolute change alone decides.
      {nan, 1.0, false, goes_on},
      {nan, 4.9999998736893758e-06, false, goes_on},
      {nan, std::nextafter(4.9999998736893758e-06, 0.0), false, converged},
      {1e-12, 1.0, false, goes_on},
      {nan, nan, false, delta_not_a_number},
  };
  for (const auto& r : rows)
    EXPECT_EQ(reml_stop_test(r.convergence, r.delta, r.g_parameters), r.result)
        << r.convergence << " " << r.delta << " " << r.g_parameters;
}

}  // namespace
}  // namespace mv
