// The parameter map: every nonzero element of the starting G blocks and R
// is estimated, a zero (diagonal or not) is a structural zero; np leaves room
// for every position the round writes.
#include <gtest/gtest.h>

#include <vector>

#include "reml/reml_params.h"
#include "tests/reml/round_fixture.h"

namespace mv {
namespace {

struct map_case {
  int traits, group_effects;
  std::vector<double> g;  // block, column-major
  std::vector<double> r;  // R, column-major
  int classes, npar;
  int g_count, r_count, total;
};

class parameter_map_table : public ::testing::TestWithParam<map_case> {};

TEST_P(parameter_map_table, counts_and_positions) {
  const auto c = GetParam();
  round_test::fresh_state();
  auto& m = model();
  m.trait_count = c.traits;
  m.effect_count = c.group_effects;
  m.group_size.allocate(c.group_effects, 0);
  m.group_size(1) = c.group_effects;
  m.random_covariance.allocate(c.group_effects);
  const int q = c.traits * c.group_effects;
  for (int j = 1; j <= q; ++j)
    for (int i = 1; i <= q; ++i) m.random_covariance(1, i, j) = c.g[(i - 1) + (j - 1) * q];
  m.residual_covariance.allocate(c.traits, c.traits);
  for (int j = 1; j <= c.traits; ++j)
    for (int i = 1; i <= c.traits; ++i) m.residual_covariance(i, j) = c.r[(i - 1) + (j - 1) * c.traits];
  run_state rs;
  rs.group_block_order.allocate(c.group_effects, 0);
  rs.group_block_order(1) = q;
  rs.lactation_count = c.classes;
  rs.residual_parameter_count = c.npar;
  const auto map = parameter_map::from_start(rs);
  EXPECT_EQ(map.g_count, c.g_count);
  EXPECT_EQ(map.r_count, c.r_count);
  EXPECT_EQ(map.residual_count, c.classes * c.npar);
  EXPECT_EQ(map.total, c.total);
  // An element is a parameter when it is nonzero at the start.
  for (int i = 1; i <= q; ++i)
    for (int j = 1; j <= q; ++j)
      EXPECT_EQ(map.g_parameter(1, i, j), c.g[(i - 1) + (j - 1) * q] != 0.0);
  // The elements in parameter order are the map's count.
  int visited = 0;
  for_each_group_parameter(map, 1, [&](int r, int col, auto...) {
    EXPECT_LE(r, col);
    ++visited;
  });
  EXPECT_EQ(visited, c.g_count);
}

INSTANTIATE_TEST_SUITE_P(
    cases, parameter_map_table,
    ::testing::Values(
        // One trait, G = 0.3, R = 1, 2 classes x 3: 1 + 1 + 6 - 1.
        map_case{1, 1, {0.3}, {1.0}, 2, 3, 1, 1, 7},
        // Two traits, direct and maternal: full 4 x 4 G, R without covariance,
        // 1 class x 1: 10 + 2 + 1 - 1.
        map_case{2, 2,
                 {1, .1, .2, .3, .1, 1, .2, .3, .2, .2, 1, .3, .3, .3, .3, 1},
                 {1, 0, 0, 1}, 1, 1, 10, 2, 12},
        // No residual-function parameters: the two R elements of the EM
        // matrix still need positions 3 and 4 (the plain count gives 3).
        map_case{2, 1, {1, 0, 0, 1}, {1, 0, 0, 1}, 1, 0, 2, 2, 4},
        // A zero variance at the start is a structural zero: 1 + 3 + 4 - 1.
        map_case{2, 1, {0, 0, 0, 1}, {1, .5, .5, 1}, 2, 2, 1, 3, 7},
        // Three traits with the (1,3) covariance a structural zero, R with a
        // zero covariance: 5 + 5 + 1 - 1.
        map_case{3, 1, {.8, .2, 0, .2, .8, .2, 0, .2, .8}, {1, .1, 0, .1, 1, .1, 0, .1, 1}, 1, 1, 5, 5,
                 10}));

}  // namespace
}  // namespace mv
