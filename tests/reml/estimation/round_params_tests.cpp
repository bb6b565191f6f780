// The parameter map: every nonzero element of the starting G blocks and R
// is estimated, a zero (diagonal or not) is a structural zero, and the rows
// of an effect absent for a trait in an additive pedigree group are held;
// np leaves room for every position the round writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reml/estimation/reml_params.h"
#include "tests/reml/round_fixture.h"

namespace mv {
namespace {

struct map_case {
  const char* name;
  int traits, group_effects;
  random_kind_code kind;
  std::vector<std::pair<int, int>> absent;  // (effect, trait) with effect column 0
  std::vector<double> g;  // block, column-major
  std::vector<double> r;  // R, column-major
  int classes, npar;
  int g_count, r_count, total;
};

void PrintTo(const map_case& c, std::ostream* os) { *os << c.name; }

class ParameterMapTable : public ::testing::TestWithParam<map_case> {};

TEST_P(ParameterMapTable, CountsAndPositions) {
  const auto c = GetParam();
  test::fresh_state();
  model_definition m;
  m.trait_count = c.traits;
  m.effect_count = c.group_effects;
  m.group_size.allocate(c.group_effects, 0);
  m.group_size(1) = c.group_effects;
  m.random_kind.allocate(c.group_effects, kind_fixed);
  m.random_kind(1) = c.kind;
  m.effect_column.allocate(c.group_effects, c.traits, 1);
  for (auto [e, t] : c.absent) m.effect_column(e, t) = 0;
  m.random_covariance.allocate(c.group_effects);
  const int q = c.traits * c.group_effects;
  for (int j = 1; j <= q; ++j)
    for (int i = 1; i <= q; ++i) m.random_covariance(1, i, j) = c.g[(i - 1) + (j - 1) * q];
  m.residual_covariance.allocate(c.traits, c.traits);
  for (int j = 1; j <= c.traits; ++j)
    for (int i = 1; i <= c.traits; ++i) m.residual_covariance(i, j) = c.r[(i - 1) + (j - 1) * c.traits];
  run_state rs{m};
  rs.point.random_covariance = m.random_covariance;
  rs.point.residual_covariance = m.residual_covariance;
  rs.group_block_order.allocate(c.group_effects, 0);
  rs.group_block_order(1) = q;
  rs.lactation_count = c.classes;
  rs.residual_parameter_count = c.npar;
  const auto map = parameter_map::from_start(rs);
  EXPECT_EQ(map.g_count, c.g_count);
  EXPECT_EQ(map.r_count, c.r_count);
  EXPECT_EQ(map.residual_count, c.classes * c.npar);
  EXPECT_EQ(map.total, c.total);
  // An element is a parameter when it is nonzero at the start and its row
  // and column are not held (an absent pair of an additive pedigree group).
  std::vector<bool> held(static_cast<std::size_t>(q), false);
  if (leaves_out_absent_pairs(c.kind))
    for (auto [e, t] : c.absent) held[static_cast<std::size_t>((e - 1) * c.traits + t - 1)] = true;
  for (int i = 1; i <= q; ++i)
    for (int j = 1; j <= q; ++j)
      EXPECT_EQ(map.g_parameter(1, i, j), c.g[(i - 1) + (j - 1) * q] != 0.0 && !held[i - 1] && !held[j - 1])
          << i << ", " << j;
  // The elements in parameter order are the map's count.
  int visited = 0;
  for_each_group_parameter(map, 1, [&](int r, int col, auto...) {
    EXPECT_LE(r, col);
    ++visited;
  });
  EXPECT_EQ(visited, c.g_count);
}

const std::vector<double> full4 = {1, .1, .2, .3, .1, 1, .2, .3, .2, .2, 1, .3, .3, .3, .3, 1};

INSTANTIATE_TEST_SUITE_P(
    Cases, ParameterMapTable,
    ::testing::Values(
        // One trait, G = 0.3, R = 1, 2 classes x 3: 1 + 1 + 6 - 1.
        map_case{"OneTrait", 1, 1, kind_add_animal, {}, {0.3}, {1.0}, 2, 3, 1, 1, 7},
        // Two traits, direct and maternal: full 4 x 4 G, R without covariance,
        // 1 class x 1: 10 + 2 + 1 - 1.
        map_case{"DirectMaternalFull", 2, 2, kind_add_animal, {}, full4, {1, 0, 0, 1}, 1, 1, 10, 2, 12},
        // The maternal effect absent for trait 2: row and column 4 are held
        // whatever they hold, 6 + 2 + 1 - 1.
        map_case{"MaternalAbsentForTrait2Held", 2, 2, kind_add_animal, {{2, 2}}, full4, {1, 0, 0, 1}, 1, 1, 6, 2, 8},
        // The same in a diagonal group, whose equations keep the absent pair:
        // every element is estimated.
        map_case{"DiagonalGroupKeepsAbsentPair", 2, 2, kind_diagonal, {{2, 2}}, full4, {1, 0, 0, 1}, 1, 1, 10, 2, 12},
        // No residual-function parameters: the two R elements of the EM
        // matrix still need positions 3 and 4 (the plain count gives 3).
        map_case{"NoResidualFunctionParameters", 2, 1, kind_add_animal, {}, {1, 0, 0, 1}, {1, 0, 0, 1}, 1, 0, 2, 2, 4},
        // A zero variance of an absent pair: 1 + 3 + 4 - 1.
        map_case{"ZeroVarianceOfAbsentPair", 2, 1, kind_add_animal, {{1, 1}}, {0, 0, 0, 1}, {1, .5, .5, 1}, 2, 2, 1, 3, 7},
        map_case{"ZeroVarianceOfAbsentPairDiagonal", 2, 1, kind_diagonal, {{1, 1}}, {0, 0, 0, 1}, {1, .5, .5, 1}, 2, 2, 1, 3, 7},
        // Three traits with the (1,3) covariance a structural zero, R with a
        // zero covariance: 5 + 5 + 1 - 1.
        map_case{"ThreeTraitsZeroCovariance", 3, 1, kind_add_animal, {}, {.8, .2, 0, .2, .8, .2, 0, .2, .8}, {1, .1, 0, .1, 1, .1, 0, .1, 1},
                 1, 1, 5, 5, 10}),
    [](const ::testing::TestParamInfo<map_case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mv
