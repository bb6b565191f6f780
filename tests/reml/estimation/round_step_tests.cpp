// The AI/EM step search, the stop on estimates that are not finite numbers
// and the stop test's thresholds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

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
  model_definition md;
  run_state rs{md};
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
    auto& m = md;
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
    rs.point.random_covariance = m.random_covariance;
    rs.point.residual_covariance = m.residual_covariance;
    rs.group_block_order.allocate(effects, 0);
    rs.group_block_order(1) = q;
    rs.lactation_count = 1;
    rs.residual_parameter_count = 1;
    rs.record_count = 100;
    rs.round = 1;
    rs.point.residual_parameters.allocate(1, 0.0);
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
    rd.step.allocate(np);
    rd.step_curvature.allocate(np, 0.0);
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
  double gradient;        // of the variance; the AI matrix is the identity
  double theta_gradient;  // of the residual-function parameter (information vector 1)
  int accepted_k;         // first trial whose candidate is admissible
};

void PrintTo(const search_case& c, std::ostream* os) { *os << c.name; }

class StepSearch : public ::testing::TestWithParam<search_case> {};

TEST_P(StepSearch, AcceptsTheFirstAdmissibleMixture) {
  const auto c = GetParam();
  search_setup s(c.gradient);
  s.rd.gradient(2) = c.theta_gradient;
  s.rs.key_first = s.rs.key_last = 1;
  s.rs.info_vectors.allocate(1, 1, 1.0);
  console_capture cap;
  em_step_search(s.rs, s.rd);
  ASSERT_EQ(s.rd.map.total, 2);
  EXPECT_DOUBLE_EQ(s.rd.em_information(1, 1), 1000.0);
  EXPECT_DOUBLE_EQ(s.rd.em_information(2, 2), 100.0);

  // Each rejected trial: its line and the residual variance's message.
  std::string expected;
  for (int k = 0; k < c.accepted_k; ++k)
    expected += trial_line(k) +
                free_line(flist(std::string(
                    "residual variance exp(x'b) of class 1 at key 1 is not a finite positive number"))) +
                "\n";
  expected += trial_line(c.accepted_k);
  EXPECT_EQ(cap.out_text(), expected);
  EXPECT_TRUE(s.rd.search_accepted);
  EXPECT_EQ(s.rd.trials, c.accepted_k + 1);

  // The accepted step: parameter - gradient / ((1 - lambda) + lambda x E).
  const double lambda = c.accepted_k * static_cast<double>(0.001f);
  const double g_new = 0.1 - c.gradient / ((1.0 - lambda) + lambda * 1000.0);
  const double theta_new = -c.theta_gradient / ((1.0 - lambda) + lambda * 100.0);
  EXPECT_NEAR(s.rd.candidate_g(1, 1, 1), g_new, 1e-15);
  EXPECT_GT(s.rd.candidate_g(1, 1, 1), 0.0);
  EXPECT_NEAR(s.rs.new_residual_parameters(1), theta_new, 1e-12);
}

// With the AI matrix the identity, the AI step is the gradient itself: 0.05
// keeps G = 0.05 (pure AI accepted), as 0.099 keeps 0.001. A theta gradient
// of -800 would give a residual variance exp(800), beyond the largest
// double (exp(709.78)): (1 - lambda) + 100 lambda > 800 / 709.78 first at
// lambda = 0.002; -2000 first at lambda = 0.019.
INSTANTIATE_TEST_SUITE_P(Cases, StepSearch,
                         ::testing::Values(search_case{"AiStepAccepted", 0.05, 0.0, 0},
                                           search_case{"MixtureAfter19Rejections", 0.0, -2000.0, 19},
                                           search_case{"AiStepJustAboveZero", 0.099, 0.0, 0},
                                           search_case{"MixtureAfter2Rejections", 0.0, -800.0, 2}),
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
  EXPECT_TRUE(s.rd.search_accepted);
  for (int c = 1; c <= 4; ++c)
    for (int r = 1; r <= 4; ++r) EXPECT_EQ(s.rd.candidate_g(1, r, c), block[(r - 1) + (c - 1) * 4]);
}

// When no mixture is admissible, the last one (lambda = 1000 x 0.001) is
// halved towards the current point, which is: with the AI matrix the
// identity and a theta gradient of -1e6, every mixture's residual variance
// overflows (EM: exp(1e6 / 100.0000047)), and a sixteenth of the last one
// leaves theta = 625.
TEST(StepSearchHalving, NoAdmissibleMixtureIsHalvedUntilOneIs) {
  search_setup s(0.0);
  s.rd.gradient(2) = -1e6;
  s.rs.key_first = s.rs.key_last = 1;
  s.rs.info_vectors.allocate(1, 1, 1.0);
  console_capture cap;
  em_step_search(s.rs, s.rd);
  EXPECT_TRUE(s.rd.search_accepted);
  EXPECT_EQ(s.rd.trials, 1001);
  const double lambda = 1000 * static_cast<double>(0.001f);
  const double last = -1e6 / ((1.0 - lambda) + lambda * 100.0);
  EXPECT_NEAR(s.rd.step(2), last / 16.0, 1e-9);
  EXPECT_NEAR(s.rs.new_residual_parameters(1), -last / 16.0, 1e-9);
  EXPECT_EQ(s.rd.candidate_g(1, 1, 1), 0.1);
  // After the last mixture's rejection: halvings 1 to 3 rejected, 4 taken.
  const std::string text = cap.out_text();
  const std::string rejected =
      free_line(flist(std::string("residual variance exp(x'b) of class 1 at key 1 is not a finite positive number"))) +
      "\n";
  std::string tail = rejected;
  for (int h = 1; h <= 4; ++h)
    tail += free_line(flist("step halved towards the current parameters: length", std::ldexp(1.0, -h))) + "\n" +
            (h < 4 ? rejected : "");
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// A current G that is not positive definite itself (a starting block with a
// correlation above 1; eigenvalues -0.4 and 0.6, directions (1, -1) and
// (1, 1) over root 2): the step holds the first direction, below the floor
// already, at the least level 1.2e-4 x 0.6. With the AI matrix the identity
// and no gradient the step is -c mu, c = (0.5, -1, 0.5) the derivative of
// v'G v over (G11, G12, G22) and mu = (0.4 + 7.2e-5) / c'c; the candidate is
// taken at the first trial, with G11 - G12 = 7.2e-5.
TEST(StepSearchBoundary, ABlockBelowTheFloorIsHeldAtIt) {
  search_setup s(2, 1, {0.1, 0.5, 0.5, 0.1}, 0.0);
  console_capture cap;
  em_step_search(s.rs, s.rd);
  EXPECT_TRUE(s.rd.search_accepted);
  EXPECT_EQ(s.rd.trials, 1);
  const double mu = (0.4 + 1.2e-4 * 0.6) / 1.5;
  EXPECT_NEAR(s.rd.candidate_g(1, 1, 1), 0.1 + 0.5 * mu, 1e-14);
  EXPECT_NEAR(s.rd.candidate_g(1, 1, 2), 0.5 - mu, 1e-14);
  EXPECT_NEAR(s.rd.candidate_g(1, 2, 2), 0.1 + 0.5 * mu, 1e-14);
  EXPECT_NEAR(s.rd.candidate_g(1, 1, 1) - s.rd.candidate_g(1, 1, 2), 7.2e-5, 1e-14);
  EXPECT_EQ(s.rd.step(4), 0.0);
}

// A step that takes a block's smallest eigenvalue below the floor lands it
// there and moves the rest of the block as the constrained equations say:
// G = [1 0.5; 0.5 1] (eigenvalues 0.5, 1.5) and a gradient (0.3, 0, 0.3)
// on the variances: the free step would take both variances to 0.7 and the
// direction (1, -1) to 0.2; it stays (its floor 2e-4 x 1.5 is below it).
// With a gradient (0.3, -0.6, 0.3) the free step would take that direction
// to 0.5 - 0.9 < 0: held, the step lands it on a tenth of its value (above
// its floor): with the AI matrix the identity the step is the free one less
// c mu, c = (0.5, -1, 0.5) and mu = (0.9 - 0.5 + 0.05) / c'c.
TEST(StepSearchBoundary, AStepIsConstrainedOnlyWhereItCrossesTheFloor) {
  {
    // A lone variance is its block's largest direction, which a step never
    // holds: G = 0.1 and a gradient of 1 would give -0.9, and the search
    // mixes in EM, first admissible where (1 - lambda) + 1000 lambda > 10,
    // at lambda = 0.010. The gain the stop test reads holds it at 0: a step
    // of 0.1, a gain of 1 x 0.1 / 2.
    search_setup s(1.0);
    console_capture cap;
    em_step_search(s.rs, s.rd);
    EXPECT_EQ(s.rd.trials, 11);
    const double lambda = 10 * static_cast<double>(0.001f);
    EXPECT_NEAR(s.rd.candidate_g(1, 1, 1), 0.1 - 1.0 / ((1.0 - lambda) + lambda * 1000.0), 1e-15);
    EXPECT_NEAR(s.rd.ai_gain, 0.05, 1e-15);
  }
  {
    search_setup s(2, 1, {1.0, 0.5, 0.5, 1.0}, 0.3);
    s.rd.gradient(3) = 0.3;
    console_capture cap;
    em_step_search(s.rs, s.rd);
    EXPECT_EQ(s.rd.trials, 1);
    EXPECT_NEAR(s.rd.candidate_g(1, 1, 1), 0.7, 1e-15);
    EXPECT_NEAR(s.rd.candidate_g(1, 1, 2), 0.5, 1e-15);
  }
  {
    search_setup s(2, 1, {1.0, 0.5, 0.5, 1.0}, 0.3);
    s.rd.gradient(2) = -0.6;
    s.rd.gradient(3) = 0.3;
    console_capture cap;
    em_step_search(s.rs, s.rd);
    EXPECT_EQ(s.rd.trials, 1);
    const double g11 = s.rd.candidate_g(1, 1, 1), g12 = s.rd.candidate_g(1, 1, 2), g22 = s.rd.candidate_g(1, 2, 2);
    const double mu = (0.9 - 0.5 + 0.05) / 1.5;
    EXPECT_NEAR(g11, 0.7 + 0.5 * mu, 1e-14);
    EXPECT_NEAR(g12, 1.1 - mu, 1e-14);
    EXPECT_NEAR(g11, g22, 1e-15);
    EXPECT_NEAR(g11 - g12, 0.05, 1e-14);  // (1, -1)'G(1, -1) / 2
  }
}

// The held eigenvalue's fall through the step's coupling is made up.
// G = [0.505 0.495; 0.495 0.505] has eigenvalues 0.01 along v = (1, -1) /
// root 2 and 1 along u = (1, 1) / root 2; with the AI matrix the identity a
// gradient (0.6, 0, 0) over (G11, G12, G22) takes v'G v to 0.01 - 0.3.
// Held at a tenth of its value, 1e-3, the step is g - c mu, c = (0.5, -1,
// 0.5) and mu = (0.3 - 0.009) / 1.5; the candidate it gives, in the basis
// (u, v), is [A B; B 1e-3] with A = 1 - u's and B = u'dG v = -0.3: not
// positive definite. The curvature term adds v v' x with x = B^2 / A, so
// that the Schur complement is 1e-3 again, and the first trial is taken.
TEST(StepSearchBoundary, TheHeldEigenvaluesFallThroughCouplingIsMadeUp) {
  search_setup s(2, 1, {0.505, 0.495, 0.495, 0.505}, 0.6);
  console_capture cap;
  em_step_search(s.rs, s.rd);
  EXPECT_EQ(s.rd.trials, 1);
  const double mu = (0.3 - 0.009) / 1.5;
  const double step[] = {0.6 - 0.5 * mu, mu, -0.5 * mu}, vv[] = {0.5, -0.5, 0.5};
  const double a = 1.0 - (0.5 * step[0] + step[1] + 0.5 * step[2]), x = 0.09 / a;
  for (int p = 1; p <= 3; ++p) {
    EXPECT_NEAR(s.rd.step(p), step[p - 1], 1e-15) << p;
    EXPECT_NEAR(s.rd.step_curvature(p), -vv[p - 1] * x, 1e-15) << p;
  }
  const double g11 = s.rd.candidate_g(1, 1, 1), g12 = s.rd.candidate_g(1, 1, 2), g22 = s.rd.candidate_g(1, 2, 2);
  EXPECT_NEAR(0.5 * (g11 + g22) - g12, 1e-3 + x, 1e-15);  // v'G v
  EXPECT_NEAR(0.5 * (g11 + g22) + g12, a, 1e-15);         // u'G u unchanged
  // Schur complement v'Gv - B^2 / A at the floor.
  EXPECT_NEAR(0.5 * (g11 + g22) - g12 - 0.5 * 0.5 * (g11 - g22) * (g11 - g22) / a, 1e-3, 1e-15);
  // Without the curvature term: determinant below 0.
  const double f11 = 0.505 - step[0], f12 = 0.495 - step[1], f22 = 0.505 - step[2];
  EXPECT_LT(f11 * f22 - f12 * f12, 0.0);
  EXPECT_GT(g11 * g22 - g12 * g12, 0.0);
}

// Directions held together are released when their multiplier turns
// negative: G = diag(1, 0.01, 0.02) (its covariances structural zeros), the
// AI matrix coupling G22 and G33 by -0.5, and a gradient (0, -0.02, 0.06):
// the free step (0.0133, 0.0667) takes both small variances below a tenth
// of their values (b = 0.009 and 0.018 of room). Holding both, G22's
// multiplier is g2 - (H b)_2 = -0.02 < 0: the constraints hold it down. The
// step is the quadratic model's optimum over the bounds, found by trying
// every set of held bounds: G33 held at 0.002, G22 moved up to 0.021.
TEST(StepSearchBoundary, AHeldDirectionWhoseMultiplierTurnsNegativeIsReleased) {
  search_setup s(3, 1, {1.0, 0, 0, 0, 0.01, 0, 0, 0, 0.02}, 0.0);
  ASSERT_EQ(s.rd.map.g_count, 3);
  s.rs.ai_matrix_copy(2, 3) = s.rs.ai_matrix_copy(3, 2) = -0.5;
  s.rd.gradient(2) = -0.02;
  s.rd.gradient(3) = 0.06;
  console_capture cap;
  em_step_search(s.rs, s.rd);
  EXPECT_EQ(s.rd.trials, 1);
  // Brute force over the sets of held bounds on (G22, G33): the one whose
  // step keeps both within their room and whose multipliers are >= 0.
  const double h[2][2] = {{1.0, -0.5}, {-0.5, 1.0}}, g[2] = {-0.02, 0.06}, room[2] = {0.009, 0.018};
  const double det = h[0][0] * h[1][1] - h[0][1] * h[1][0];
  const double a[2][2] = {{h[1][1] / det, -h[0][1] / det}, {-h[1][0] / det, h[0][0] / det}};
  const double free[2] = {a[0][0] * g[0] + a[0][1] * g[1], a[1][0] * g[0] + a[1][1] * g[1]};
  double best[2] = {0.0, 0.0};
  int found = 0;
  for (int set = 0; set < 4; ++set) {
    double step[2] = {free[0], free[1]}, mu[2] = {0.0, 0.0};
    if (set == 1 || set == 2) {
      const int i = set - 1;
      mu[i] = (free[i] - room[i]) / a[i][i];
      for (int k = 0; k < 2; ++k) step[k] = free[k] - a[k][i] * mu[i];
    } else if (set == 3) {
      for (int k = 0; k < 2; ++k) mu[k] = h[k][0] * (free[0] - room[0]) + h[k][1] * (free[1] - room[1]);
      step[0] = room[0];
      step[1] = room[1];
    }
    if (mu[0] >= 0 && mu[1] >= 0 && step[0] <= room[0] + 1e-15 && step[1] <= room[1] + 1e-15) {
      best[0] = step[0];
      best[1] = step[1];
      ++found;
    }
  }
  ASSERT_EQ(found, 1);
  EXPECT_NEAR(best[0], -0.011, 1e-15);
  EXPECT_NEAR(s.rd.candidate_g(1, 2, 2), 0.01 - best[0], 1e-15);
  EXPECT_NEAR(s.rd.candidate_g(1, 3, 3), 0.02 - best[1], 1e-15);
  EXPECT_EQ(s.rd.candidate_g(1, 1, 1), 1.0);
}

// Two directions at a block's edge whose own multipliers are positive while
// their multipliers' matrix is not: G = [1 0 0; 0 2e-4 5e-5; 0 5e-5 2e-4]
// (eigenvalues 1.5e-4 along (0, 1, -1) and 2.5e-4 along (0, 1, 1) over root
// 2, both at the edge; G12 and G13 structural zeros), the AI matrix the
// identity, and a gradient that makes the free candidate's lower block
// diag(0.009, -0.011). Both eigen-directions fall below the margin and are
// held, each with a positive multiplier, but their coupling's multiplier
// holds the combination e2 down: turned to the multipliers' eigenvectors,
// e2 is released while e3 stays at the margin 1.2e-4, uncoupled. The
// candidate is the quadratic model's optimum over the lower blocks whose
// smallest eigenvalue is at least the margin, found by brute force over
// m I + t w w' (w at every angle, t at its best); holding both directions
// would leave the model 3.9e-5 above its optimum rather than at it.
TEST(StepSearchBoundary, ACombinationOfHeldDirectionsThatTheirCouplingHoldsDownIsReleased) {
  search_setup s(3, 1, {1.0, 0, 0, 0, 2e-4, 5e-5, 0, 5e-5, 2e-4}, 0.0);
  ASSERT_EQ(s.rd.map.g_count, 4);
  const double m = 1.2e-4, u22 = 0.009, u23 = 0.0, u33 = -0.011;
  for_each_g_parameter(s.rd.map, [&](std::int32_t, std::int32_t r, std::int32_t c, std::int32_t p) {
    if (r == 2 && c == 2) s.rd.gradient(p) = 2e-4 - u22;
    if (r == 2 && c == 3) s.rd.gradient(p) = 5e-5 - u23;
    if (r == 3 && c == 3) s.rd.gradient(p) = 2e-4 - u33;
  });
  console_capture cap;
  em_step_search(s.rs, s.rd);
  EXPECT_EQ(s.rd.trials, 1);
  const double g22 = s.rd.candidate_g(1, 2, 2), g23 = s.rd.candidate_g(1, 2, 3), g33 = s.rd.candidate_g(1, 3, 3);
  EXPECT_NEAR(s.rd.candidate_g(1, 1, 1), 1.0, 1e-15);
  // The model's value at a lower block T: half the squared distance of its
  // three parameters from the free candidate's.
  auto model = [&](double t22, double t23, double t33) {
    return 0.5 * ((u22 - t22) * (u22 - t22) + (u23 - t23) * (u23 - t23) + (u33 - t33) * (u33 - t33));
  };
  double best = std::numeric_limits<double>::infinity();
  const int angles = 100000;
  for (int k = 0; k < angles; ++k) {
    const double phi = std::numbers::pi * k / angles, w2 = std::cos(phi), w3 = std::sin(phi);
    const double a22 = w2 * w2, a23 = w2 * w3, a33 = w3 * w3;
    const double t = std::fmax(0.0, ((u22 - m) * a22 + u23 * a23 + (u33 - m) * a33) / (a22 * a22 + a23 * a23 + a33 * a33));
    best = std::fmin(best, model(m + t * a22, t * a23, m + t * a33));
  }
  EXPECT_NEAR(model(g22, g23, g33), best, 1e-12);
  EXPECT_GT(model(m, 0.0, m) - best, 3.9e-5);
  // The candidate's lower block: e2 at the free candidate's 0.009, e3 at the
  // margin, uncoupled.
  EXPECT_NEAR(g22, u22, 1e-15);
  EXPECT_NEAR(g23, 0.0, 1e-15);
  EXPECT_NEAR(g33, m, 1e-15);
}

// A share of a step follows its curve, point - t step - t^2 curvature,
// while that is admissible, else the line to the whole step's candidate.
// G = [1 0.1; 0.1 1], a step of 4 and a curvature of -3.5 on G22: the whole
// step leaves G22 = 0.5; a quarter of it, 1 - 1 + 3.5 / 16; half of it
// would give 1 - 2 + 3.5 / 4 < 0 on the curve, so it takes half of the
// line, 1 - (4 - 3.5) / 2.
TEST(StepSearchBoundary, AShareOfAStepLeavesItsCurveOnlyWhereThatIsNotAdmissible) {
  struct row {
    double length;
    bool curve;
    double g22;
  } rows[] = {{0.25, true, 3.5 / 16.0}, {0.5, false, 0.75}};
  for (const auto& r : rows) {
    search_setup s(2, 1, {1.0, 0.1, 0.1, 1.0}, 0.0);
    vec1<double> step(4, 0.0), curvature(4, 0.0);
    step(3) = 4.0;
    curvature(3) = -3.5;
    EXPECT_EQ(fill_share_of_candidate(s.rs, s.rd, step, curvature, r.length), r.curve) << r.length;
    EXPECT_NEAR(s.rd.candidate_g(1, 2, 2), r.g22, 1e-15) << r.length;
    EXPECT_EQ(s.rd.candidate_g(1, 1, 2), 0.1);
    EXPECT_EQ(step(3), r.curve ? 4.0 : 0.5);
    EXPECT_EQ(curvature(3), r.curve ? -3.5 : 0.0);
  }
}

// A current point with no admissible point near it: its residual variance
// exp(800) overflows, so every mixture and every halving towards it is
// rejected, and the round stops with one line.
TEST(StepSearchHalving, NoHalvingHelpsStopsTheRun) {
  search_setup s(0.0);
  s.rs.point.residual_parameters(1) = 800.0;
  s.rs.key_first = s.rs.key_last = 1;
  s.rs.info_vectors.allocate(1, 1, 1.0);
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
  ASSERT_TRUE(s.rd.search_accepted);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (c.g_row) s.rd.candidate_g(1, c.g_row, c.g_col) = s.rd.candidate_g(1, c.g_col, c.g_row) = nan;
  s.rs.new_residual_parameters(1) = c.new_theta;
  const auto g_before = s.rs.point.random_covariance.vec();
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
  EXPECT_EQ(s.rs.point.random_covariance.vec(), g_before);
  EXPECT_EQ(s.rs.point.residual_parameters(1), 0.0);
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

// The AI step's size relative to each parameter's scale: a variance's step
// over the variance, a covariance's over the root of the product of its
// variances, a log-variance's as it is; elements at or beyond `below` (a
// parameter running to its boundary) do not count. G = [0.01 0.002; 0.002
// 1] and the step (0.005, 1e-5, 2e-3) over (G11, G12, G22), 0.05 on the
// residual-function parameters: relative 0.5, 1e-4, 2e-3 and 0.05.
TEST(StopTest, RelativeStepSizeCountsTheParametersBelowTheBound) {
  search_setup s(2, 1, {0.01, 0.002, 0.002, 1.0}, 0.0);
  ASSERT_EQ(s.rd.map.g_count, 3);
  vec1<double> step(s.rd.map.total, 0.0);
  for_each_g_parameter(s.rd.map, [&](std::int32_t, std::int32_t r, std::int32_t c, std::int32_t p) {
    step(p) = r != c ? 1e-5 : r == 1 ? 0.005 : 2e-3;
  });
  for (std::int32_t k = 1; k <= s.rd.map.residual_count; ++k) step(s.rd.map.g_count + k) = 0.05;
  EXPECT_DOUBLE_EQ(relative_step_size(s.rs.point, s.rd.map, step), 0.5);
  EXPECT_DOUBLE_EQ(relative_step_size(s.rs.point, s.rd.map, step, 0.1), 0.05);
  EXPECT_DOUBLE_EQ(relative_step_size(s.rs.point, s.rd.map, step, 0.05), 2e-3);
  EXPECT_EQ(relative_step_size(s.rs.point, s.rd.map, step, 1e-4), 0.0);
}

TEST(StopTest, ThresholdsAreTheWidenedSinglePrecisionLimits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  using enum stop_test_result;
  struct row {
    double convergence, delta, residual;
    bool g_parameters;
    stop_test_result result;
    double gain = 0.0, converging_step = 0.0;
  } rows[] = {
      {10.0, 10.0, 0.0, true, goes_on},
      {4.9999998585903427e-10, 1.0, 0.0, true, goes_on},
      {std::nextafter(4.9999998585903427e-10, 0.0), 1.0, 0.0, true, converged},
      {5e-10, 1.0, 0.0, true, goes_on},
      {4e-10, 1.0, 0.0, true, converged},
      {1.0, 4.9999998736893758e-06, 0.0, true, goes_on},
      {1.0, std::nextafter(4.9999998736893758e-06, 0.0), 0.0, true, converged},
      {0.0, 1.0, 0.0, true, converged},
      // G has stopped but a residual variance still moves: not converged,
      // until its squared relative change is below the same limit.
      {1e-12, 1.0, 4.9999998585903427e-10, true, goes_on},
      {1e-12, 1.0, 1e-3, true, goes_on},
      {1e-12, 1.0, std::nextafter(4.9999998585903427e-10, 0.0), true, converged},
      // The mean absolute change decides alone.
      {1.0, 1e-7, 1e-3, true, converged},
      // Small steps with an AI step that would still gain a thousandth of
      // -2 log L or more (either sign: a held step may go up) are not
      // convergence.
      {1e-12, 1e-7, 0.0, true, goes_on, 1e-3},
      {1e-12, 1e-7, 0.0, true, goes_on, -2e-3},
      {1e-12, 1e-7, 0.0, true, converged, 0.99e-3},
      {nan, 1e-7, 0.0, false, goes_on, 1.0},
      // The mean absolute change alone is no convergence, at a point with
      // no direction at an edge, while the AI step would still move a
      // converging parameter by a thousandth of its scale or more (a
      // variance near 0 whose change it hardly sees); G's relative change
      // sees it.
      {1.0, 1e-7, 0.0, true, goes_on, 0.0, 1e-3},
      {1.0, 1e-7, 0.0, true, goes_on, 0.0, 1.25e-3},
      {1.0, 1e-7, 0.0, true, converged, 0.0, 0.99e-3},
      {nan, 1e-7, 0.0, false, goes_on, 0.0, 1e-3},
      {1e-12, 1e-7, 0.0, true, converged, 0.0, 0.5},
      // A measure that is not a number claims nothing: the run fails, also
      // when the other measure is below its limit.
      {1.0, nan, 0.0, true, delta_not_a_number},
      {nan, 1.0, 0.0, true, convergence_not_a_number},
      {nan, 1e-9, 0.0, true, convergence_not_a_number},
      {1e-12, nan, 0.0, true, delta_not_a_number},
      // Without G parameters the convergence measure is 0/0: the mean
      // absolute change alone decides.
      {nan, 1.0, 0.0, false, goes_on},
      {nan, 4.9999998736893758e-06, 0.0, false, goes_on},
      {nan, std::nextafter(4.9999998736893758e-06, 0.0), 0.0, false, converged},
      {1e-12, 1.0, 0.0, false, goes_on},
      {nan, nan, 0.0, false, delta_not_a_number},
  };
  for (const auto& r : rows)
    EXPECT_EQ(reml_stop_test({r.convergence, r.delta, r.residual, r.gain, r.converging_step}, r.g_parameters),
              r.result)
        << r.convergence << " " << r.delta << " " << r.residual << " " << r.g_parameters << " " << r.gain << " "
        << r.converging_step;
}

}  // namespace
}  // namespace mv
