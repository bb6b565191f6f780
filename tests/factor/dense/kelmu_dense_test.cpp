// The dense panel kernel of the numeric factorisation: narrow panels column
// by column, wide ones in blocks, with the pivot rule of the column algorithm
// (the same zeroed columns and rank, L to rounding) against a textbook
// elimination, dependent columns placed at and around block edges, and
// columns without a diagonal.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "factor/dense/dense_kernels.h"
#include "tests/factor/kelmu_fixture.h"

namespace mv {
namespace {

using test::dense;

struct panel_case {
  const char* name;
  int m;                       // rows of the panel (order of the whole matrix)
  int s;                       // columns of the panel
  std::vector<int> dependent;  // columns (0-based) that repeat earlier ones
  std::vector<int> no_diagonal = {};  // columns whose diagonal is 0, couplings kept
};
// The test runner's list shows a case by its name.
void PrintTo(const panel_case& c, std::ostream* os) { *os << c.name; }

// B'B with B square and random, except that each dependent column of B is a
// combination of the two before it (column 0: zero, so its diagonal is 0).
dense with_dependent_columns(int m, const std::vector<int>& dependent, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  dense b(m, std::vector<double>(m));
  for (auto& row : b)
    for (double& x : row) x = u(gen);
  for (const int j : dependent)
    for (int r = 0; r < m; ++r)
      b[r][j] = j == 0 ? 0.0 : j == 1 ? 2.0 * b[r][0] : b[r][j - 1] - 0.5 * b[r][j - 2];
  dense a(m, std::vector<double>(m, 0.0));
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int r = 0; r < m; ++r) s += b[r][i] * b[r][j];
      a[i][j] = a[j][i] = s;
    }
  return a;
}

class DensePanel : public testing::TestWithParam<panel_case> {};

TEST_P(DensePanel, SameZeroedColumnsAndFactorAsPlainElimination) {
  const panel_case& c = GetParam();
  dense a = with_dependent_columns(c.m, c.dependent, 17);
  for (const int j : c.no_diagonal) a[j][j] = 0.0;
  const test::plain_factor want = test::plain_cholesky(a, 1e-8);
  // The panel: the first s columns of the lower triangle, column-major.
  std::vector<double> b(static_cast<std::size_t>(c.m) * c.s, 0.0), ajj(c.s);
  for (int j = 0; j < c.s; ++j) {
    ajj[j] = a[j][j];
    for (int i = j; i < c.m; ++i) b[i + static_cast<std::size_t>(j) * c.m] = a[i][j];
  }
  const std::int32_t rank = dense_panel_cholesky(c.m, c.s, b.data(), c.m, ajj.data(), 1e-8);
  std::vector<int> dropped, want_dropped;
  for (const int j : want.dropped)
    if (j < c.s) want_dropped.push_back(j);
  for (int j = 0; j < c.s; ++j)
    if (b[j + static_cast<std::size_t>(j) * c.m] == 0.0) dropped.push_back(j);
  EXPECT_EQ(dropped, want_dropped);
  EXPECT_EQ(rank, c.s - static_cast<int>(want_dropped.size()));
  double worst = 0.0;
  for (int j = 0; j < c.s; ++j)
    for (int i = j; i < c.m; ++i)
      worst = std::max(worst, std::fabs(b[i + static_cast<std::size_t>(j) * c.m] - want.l[i][j]) /
                                  (1.0 + std::fabs(want.l[i][j])));
  EXPECT_LT(worst, 1e-9);
}

const panel_case panel_cases[] = {
    {"NarrowWithRowsBelow", 60, 20, {0, 7}},
    {"OneBlockWithRowsBelow", 90, 40, {1, 39}},
    {"SquareOverThreeBlocks", 420, 420, {0, 191, 192, 193, 383, 384, 419}},
    {"WideWithRowsBelow", 470, 400, {5, 190, 191, 192, 250, 399}},
    {"Regular", 300, 250, {}},
    // Zeroed by the absolute test, whatever the couplings below.
    {"ZeroDiagonalsWithCouplings", 470, 400, {}, {3, 200, 385}},
};

INSTANTIATE_TEST_SUITE_P(Cases, DensePanel, testing::ValuesIn(panel_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mv
