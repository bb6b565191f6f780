// The records' residual blocks R_i at the edge of positive definiteness:
// the least variance at which R_i keeps a share of its largest eigenvalue,
// against a bisection on the eigenvalues of R_i itself, and the bounds the
// program takes from round 1's records, against every record of the data.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "matrix/dense_lu_eigen.h"
#include "reml/estimation/residual_edges.h"
#include "reml/settings.h"
#include "tests/app/downhill_models.h"
#include "tests/reml/round_fixture.h"

namespace mv {
namespace {

using test::downhill::kind;
using test::downhill::model_id;
using matrix = std::vector<std::vector<double>>;

// Smallest over largest eigenvalue of v I + o.
double share_at(const matrix& o, double v) {
  const auto n = static_cast<std::int64_t>(o.size());
  mat1<double> r(n, n, 0.0);
  for (std::int64_t j = 1; j <= n; ++j)
    for (std::int64_t i = 1; i <= n; ++i) r(i, j) = (i == j ? v : 0.0) + o[i - 1][j - 1];
  vec1<double> w;
  mat1<double> q;
  EXPECT_EQ(symmetric_eigen(r, w, q), 0);
  return w(1) / w(n);
}

// The variance at which v I + o has the given share, by bisection (the
// share rises with v).
double bisected_variance(const matrix& o, double share) {
  double lo = 0.0, hi = 1.0;
  while (share_at(o, hi) < share) hi *= 2.0;
  for (int i = 0; i < 200 && hi - lo > 1e-15 * hi; ++i) {
    const double mid = 0.5 * (lo + hi);
    (share_at(o, mid) < share ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

std::pair<double, double> spectrum(const matrix& o) {
  const auto n = static_cast<std::int64_t>(o.size());
  mat1<double> m(n, n, 0.0);
  for (std::int64_t j = 1; j <= n; ++j)
    for (std::int64_t i = 1; i <= n; ++i) m(i, j) = o[i - 1][j - 1];
  vec1<double> w;
  mat1<double> q;
  EXPECT_EQ(symmetric_eigen(m, w, q), 0);
  return {w(1), w(n)};
}

struct level_case {
  const char* name;
  std::vector<matrix> patterns;  // R's covariances over each pattern's traits
};
void PrintTo(const level_case& c, std::ostream* os) { *os << c.name; }

class ResidualLevel : public ::testing::TestWithParam<level_case> {};

TEST_P(ResidualLevel, IsTheLeastVarianceAtWhichEveryRiKeepsTheShare) {
  residual_bound b;
  for (const auto& o : GetParam().patterns) b.spectra.push_back(spectrum(o));
  for (const double share : {estimation::positive_definite_repair, estimation::boundary_floor, 0.1, 0.5}) {
    double expected = 0.0;
    for (const auto& o : GetParam().patterns) expected = std::max(expected, bisected_variance(o, share));
    EXPECT_NEAR(residual_level(b, share), std::log(expected), 1e-12) << "share " << share;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, ResidualLevel,
    ::testing::Values(level_case{"TwoTraits", {{{0.0, 0.3}, {0.3, 0.0}}}},
                      level_case{"TwoTraitsNegative", {{{0.0, -0.25}, {-0.25, 0.0}}}},
                      level_case{"ThreeTraitsMixedSigns", {{{0.0, 0.2, -0.1}, {0.2, 0.0, 0.05}, {-0.1, 0.05, 0.0}}}},
                      // A record without trait 3 and one with all: the larger
                      // bound holds for the key.
                      level_case{"TwoPatterns",
                                 {{{0.0, 0.02}, {0.02, 0.0}},
                                  {{0.0, 0.02, 0.3}, {0.02, 0.0, 0.3}, {0.3, 0.3, 0.0}}}}),
    [](const ::testing::TestParamInfo<level_case>& info) { return std::string(info.param.name); });

// The bounds of a three-trait model with missing observations, after round
// 1's records: one per class and key with records of two or more observed
// traits, each the largest over those records of the variance at which R_i
// keeps the floor's share.
TEST(ResidualBounds, HoldEveryRecordOfTwoOrMoreObservedTraits) {
  test::scratch_dir dir;
  const model_id id{kind::diagonal, 3, 2};
  sim::options o = id.options();
  o.missing_share = 0.3;
  o.residual_covariance = 0.2;
  const sim::data_set d = sim::generate(o);
  test::fresh_state();
  sim::write_files(d, ".");
  test::program prog(test::read_file("dialogue.txt"));
  ASSERT_TRUE(prog.round(1));
  const auto& bounds = prog.run->rd.residual_bounds;
  const double share = estimation::boundary_floor;
  std::map<std::pair<int, int>, double> expected;
  for (const auto& r : d.records) {
    if (!(r.weight > 0.0f)) continue;
    std::vector<int> observed;
    for (int t = 0; t < o.traits; ++t)
      if (r.y[static_cast<std::size_t>(t)] != 0.0f) observed.push_back(t);
    if (observed.size() < 2) continue;
    matrix cov(observed.size(), std::vector<double>(observed.size(), 0.0));
    for (std::size_t i = 0; i < observed.size(); ++i)
      for (std::size_t j = 0; j < observed.size(); ++j)
        if (i != j) cov[i][j] = o.residual_covariance;
    double& v = expected[{r.cls, r.key}];
    v = std::max(v, bisected_variance(cov, share));
  }
  ASSERT_FALSE(expected.empty());
  // The simulation's information vectors differ from key to key: no bound
  // is merged into another.
  ASSERT_EQ(bounds.size(), expected.size());
  for (const auto& b : bounds) {
    const auto it = expected.find({b.residual_class, b.key});
    ASSERT_NE(it, expected.end()) << b.residual_class << " " << b.key;
    EXPECT_NEAR(residual_level(b, share), std::log(it->second), 1e-12);
  }
}

}  // namespace
}  // namespace mv
