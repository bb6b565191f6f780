// The REML round against an independent dense computation on small
// simulated data sets: single trait, an add_animal group beside a diagonal
// group, a herd-year fixed effect, two classes with two residual-function
// parameters each, with and without record weights.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "tests/reml/round_dense_reference.h"
#include "tests/reml/round_fixture.h"

namespace mv {
namespace {

using test::program;
using test::scratch_dir;

const std::vector<double> start_theta = {0.1, -0.2, 0.05, 0.3};

// Starting parameters in the program's order: animal, diagonal, theta.
std::vector<double> start_params(const sim::data_set& d) {
  std::vector<double> x = {d.opt.start_genetic, d.opt.start_diagonal};
  x.insert(x.end(), start_theta.begin(), start_theta.end());
  return x;
}

double relative(double a, double b) { return std::fabs(a - b) / std::max(std::fabs(b), 1e-300); }

struct weight_case {
  const char* name;
  bool weights;
  std::uint64_t seed;
  int missing;  // records whose observation is set missing (0)
};

void PrintTo(const weight_case& c, std::ostream* os) { *os << c.name; }

class RoundVsDense : public ::testing::TestWithParam<weight_case> {};

TEST_P(RoundVsDense, M2loglGradientAndAiOfRoundOne) {
  scratch_dir dir;
  auto d = test::dense_ref::small_simulation(GetParam().weights, GetParam().seed);
  // Missing records are in the data file but not in the likelihood; each is
  // taken from a herd-year that keeps other records.
  std::map<std::int64_t, int> per_level;
  for (const auto& r : d.records) ++per_level[r.herd_year];
  for (int i = 0, left = GetParam().missing; left > 0; ++i)
    if (per_level[d.records[i].herd_year]-- > 2) {
      d.records[i].y[0] = 0.0f;
      --left;
    }
  auto m = test::dense_ref::from_simulation(d);
  auto x = start_params(d);
  auto ref = test::dense_ref::evaluate(m, x);

  program prog(d, start_theta);
  ASSERT_TRUE(prog.round(1));
  const auto& rd = prog.run->rd;
  const auto& rs = prog.run->rs;

  // -2 log L = ln|V| + ln|X'V^-1 X| + y'P y.
  EXPECT_LT(relative(rd.m2logl, ref.m2logl), 1e-9) << rd.m2logl << " vs " << ref.m2logl;

  // Gradient: central differences of the dense -2 log L.
  ASSERT_EQ(rd.map.total, m.parameters());
  for (int p = 0; p < m.parameters(); ++p) {
    const double cd = test::dense_ref::central_difference(m, x, p, 1e-5);
    EXPECT_NEAR(rd.gradient(p + 1), cd, 1e-5 * (1.0 + std::fabs(cd))) << "parameter " << p + 1;
    EXPECT_NEAR(rd.gradient(p + 1), ref.gradient[p], 1e-7 * (1.0 + std::fabs(ref.gradient[p])))
        << "parameter " << p + 1;
  }

  // Average information y'P V_p P V_q P y.
  for (int p = 0; p < m.parameters(); ++p)
    for (int q = 0; q < m.parameters(); ++q)
      EXPECT_NEAR(rs.ai_matrix_copy(p + 1, q + 1), ref.ai(p, q),
                  1e-8 * (1.0 + std::fabs(ref.ai(p, q))))
          << "element " << p + 1 << ", " << q + 1;
}

INSTANTIATE_TEST_SUITE_P(Weights, RoundVsDense,
                         ::testing::Values(weight_case{"Unweighted", false, 11, 0},
                                           weight_case{"Weighted", true, 12, 0},
                                           weight_case{"WeightedWithMissingRecords", true, 14, 3}),
                         [](const ::testing::TestParamInfo<weight_case>& info) {
                           return std::string(info.param.name);
                         });

// A step with the EM information alone, for the variance of a single-trait
// group: sigma^2 - gradient / E = (u'A^-1 u + tr(A^-1 C^uu)) / n.
TEST(RoundEm, EmStepOfASingleVarianceIsTheEmUpdate) {
  scratch_dir dir;
  auto d = test::dense_ref::small_simulation(false, 13);
  auto m = test::dense_ref::from_simulation(d);
  auto x = start_params(d);
  program prog(d, start_theta);
  ASSERT_TRUE(prog.round(1));
  const auto& rd = prog.run->rd;
  for (int k = 0; k < 2; ++k) {
    const double levels = k == 0 ? d.opt.animals : d.opt.diagonal_levels;
    EXPECT_LT(relative(rd.em_information(k + 1, k + 1), levels / (x[k] * x[k])), 1e-12);
    const double em = x[k] - rd.gradient(k + 1) / rd.em_information(k + 1, k + 1);
    EXPECT_LT(relative(em, test::dense_ref::em_update(m, x, k)), 1e-9) << "group " << k + 1;
  }
}

// The whole run converges to the maximum of the dense REML likelihood.
TEST(RoundFullRun, ConvergesToTheDenseRemlMaximum) {
  scratch_dir dir;
  sim::options o;
  o.animals = 200;
  o.generations = 3;
  o.herd_size = 25;
  o.diagonal_levels = 10;
  o.seed = 21;
  auto d = sim::generate(o);
  auto m = test::dense_ref::from_simulation(d);
  auto best = test::dense_ref::maximise(m, start_params(d));

  program prog(d, start_theta);
  int rounds = 0;
  while (rounds < estimation::max_rounds && prog.round(rounds + 1)) ++rounds;
  ASSERT_LT(rounds, estimation::max_rounds);
  prog.run->finish(true);
  const auto& g = prog.run->rs.point.random_covariance;
  std::vector<double> got = {g(2, 1, 1), g(3, 1, 1)};
  for (int s = 1; s <= 4; ++s) got.push_back(prog.run->rs.point.residual_parameters(s));
  for (std::size_t p = 0; p < best.size(); ++p)
    EXPECT_LT(std::fabs(got[p] - best[p]), 1e-4 * std::max(std::fabs(best[p]), 0.1))
        << "parameter " << p + 1 << ": " << got[p] << " vs " << best[p];
}

}  // namespace
}  // namespace mv
