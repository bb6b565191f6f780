// Solves for sparse right-hand sides along elimination-tree paths (modes 51,
// 52) and the solution check (mode 56), against dense results.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "factor/kelmu.h"
#include "factor/statistics_report.h"
#include "factor/solve/sparse_rhs.h"
#include "runtime/format.h"
#include "tests/factor/dense_reference.h"

namespace mv {
namespace {

using test::dense;

// The package driven directly, with unlimited words unless a test grants fewer.
struct package_run {
  kelmu_package pkg;
  kelmu_work work;
  sparse_ija m;
  std::int64_t words = 1 << 30;
  std::int64_t needed = 0;
  std::int32_t flag = 0, rank = 0;
  std::ostringstream messages;
  std::stringstream ordering_file;

  explicit package_run(const dense& d) : m(test::upper_ija(d)) {
    for (std::int32_t mode : {10, 20, 40}) {
      call(mode, {});
      EXPECT_EQ(flag, 0) << "mode " << mode;
    }
  }
  void call(std::int32_t mode, std::span<double> vec, const kelmu_paths& paths = {}) {
    double unused = 0;
    if (vec.empty()) vec = {&unused, 1};
    KELMU(pkg, mode, m.n, m.ia, m.ja, m.a, vec, flag, messages, &ordering_file, words, needed, work,
          paths, rank);
  }
  // Mode 52 for a right-hand side with values at fnodes, solution wanted at
  // bnodes (option 1: at fnodes).
  std::vector<double> sparse_solve(const std::vector<std::int32_t>& fnodes, const std::vector<double>& values,
                                   const std::vector<std::int32_t>& bnodes, std::int32_t option = 0) {
    std::vector<double> out(option == 1 ? fnodes.size() : bnodes.size(), -7.0);
    kelmu_paths p{fnodes, bnodes, std::int32_t(fnodes.size()), std::int32_t(bnodes.size()), values, option};
    call(52, out, p);
    return out;
  }
};

std::vector<std::int32_t> all_rows(int n) {
  std::vector<std::int32_t> r(n);
  for (int i = 0; i < n; ++i) r[i] = n - i;  // any order: the result follows it
  return r;
}

TEST(SparseRhs, AllRowsEqualTheFullSolve) {
  const dense d = test::random_spd(25, 17, 0.15);
  package_run run(d);
  run.call(51, {});
  ASSERT_EQ(run.flag, 0);
  std::vector<double> b(25);
  for (int i = 0; i < 25; ++i) b[i] = 1.0 + std::cos(i);
  std::vector<double> full = b;
  run.call(50, full);
  const auto rows = all_rows(25);
  std::vector<double> values(25);
  for (int i = 0; i < 25; ++i) values[i] = b[rows[i] - 1];
  const auto x = run.sparse_solve(rows, values, {}, 1);
  ASSERT_EQ(run.flag, 0);
  for (int i = 0; i < 25; ++i) EXPECT_NEAR(x[i], full[rows[i] - 1], 1e-12);
}

TEST(SparseRhs, UnitRightHandSidesGiveColumnsOfTheInverse) {
  const dense d = test::random_spd(30, 5, 0.1);
  const dense inv = test::dense_inverse(d);
  package_run run(d);
  run.call(51, {});
  const std::vector<std::int32_t> wanted = {3, 17, 30, 1, 17};
  for (std::int32_t k : {1, 9, 30}) {
    SCOPED_TRACE("column " + std::to_string(k));
    const auto x = run.sparse_solve({k}, {1.0}, wanted);  // several mode 52 after one mode 51
    ASSERT_EQ(run.flag, 0);
    for (std::size_t i = 0; i < wanted.size(); ++i) EXPECT_NEAR(x[i], inv[wanted[i] - 1][k - 1], 1e-12);
  }
  // Two nonzeros: the sum of the two columns.
  const auto x = run.sparse_solve({4, 22}, {2.0, -1.0}, wanted);
  for (std::size_t i = 0; i < wanted.size(); ++i)
    EXPECT_NEAR(x[i], 2.0 * inv[wanted[i] - 1][3] - inv[wanted[i] - 1][21], 1e-12);
}

TEST(SparseRhs, PathStatisticsAndReportOnATridiagonalMatrix) {
  // Ordering (3, 1, 2): new columns 1 and 2 (rows 3 and 1) have their only
  // entry in new row 3 (row 2), the root.
  package_run run({{2, -1, 0}, {-1, 2, -1}, {0, -1, 2}});
  run.call(51, {});
  // Column 3 of the inverse, 1/4 [[3,2,1],[2,4,2],[1,2,3]], at rows 1 and 2:
  // forward path 1 -> 3 (2 nodes), backward paths 2 -> 3 and 3 (2 nodes).
  const auto x = run.sparse_solve({3}, {1.0}, {1, 2});
  EXPECT_NEAR(x[0], 0.25, 1e-15);
  EXPECT_NEAR(x[1], 0.5, 1e-15);
  // A single nonzero at the root: one node on the forward path.
  const auto y = run.sparse_solve({2}, {1.0}, {2}, 1);
  EXPECT_NEAR(y[0], 1.0, 1e-15);
  const package_stats& s = run.pkg.stats;
  EXPECT_EQ(s.sparse_solve_calls, 2);
  EXPECT_EQ(s.fpath_length_sum, 3);
  EXPECT_EQ(s.bpath_length_sum, 3);
  EXPECT_EQ(s.max_path, 2);
  EXPECT_EQ(s.max_nodes, 2);
  EXPECT_EQ(s.fpath_nodes_sum, 2);
  EXPECT_EQ(s.bpath_nodes_sum, 3);  // the bpath_count passed, also under option 1
  std::ostringstream report;
  print_statistics(3, run.words, report, s, 3);
  const std::string text = report.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 30);
  EXPECT_NE(text.find("      AVG NO. NODES BPATH     =                    1.500\n"), std::string::npos);
}

TEST(SparseRhs, TreePathsSegments) {
  // Tree: 1 -> 2 -> 4, 3 -> 4, 4 root, 5 root.
  vec1<std::int32_t> parent(5), marks(5, 0);
  parent(1) = 2, parent(2) = 4, parent(3) = 4, parent(4) = 0, parent(5) = 0;
  struct path_case {
    std::vector<std::int32_t> starts;  // element 0 unused
    std::vector<std::int32_t> pointers, list;
  };
  const std::vector<path_case> cases = {
      {{0, 1, 2}, {0, 1, 4, 4}, {0, 1, 2, 4}},        // second start on the first path: empty segment
      {{0, 3, 1}, {0, 1, 3, 5}, {0, 3, 4, 1, 2}},     // second path ends where it meets the first
      {{0, 5, 4, 5}, {0, 1, 2, 3, 3}, {0, 5, 4}},
  };
  for (const auto& c : cases) {
    std::vector<std::int32_t> pointers, list;
    tree_paths(c.starts, pointers, list, parent, marks);
    EXPECT_EQ(pointers, c.pointers);
    EXPECT_EQ(list, c.list);
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(marks(i), 0);
  }
}

TEST(SparseRhs, RefusedStorageIsReportedSoThatGrowingToItSucceeds) {
  const dense d = test::random_spd(20, 3, 0.2);
  package_run run(d);
  const std::int64_t after_factor = run.pkg.stats.max_needed;
  run.words = after_factor;
  for (std::int32_t mode : {51, 52}) {
    int refusals = 0;
    for (;;) {
      if (mode == 51)
        run.call(51, {});
      else
        run.sparse_solve({1, 2, 3, 4, 5, 6, 7, 8}, std::vector<double>(8, 1.0), all_rows(20));
      if (run.flag != mode * 100 + 1) break;
      ASSERT_GT(run.needed, run.words);
      run.words = run.needed;  // grow to exactly what was asked for
      ASSERT_LE(++refusals, 2);
    }
    EXPECT_EQ(run.flag, 0) << "mode " << mode;
    EXPECT_GE(run.pkg.stats.max_needed, run.needed);
  }
}

TEST(SparseRhs, ShortCallerArraysAndBadNodesAreRefused) {
  package_run run(test::random_spd(5, 8, 0.5));
  run.call(51, {});
  struct bad_case {
    std::vector<std::int32_t> f;
    std::vector<double> values;
    std::vector<std::int32_t> b;
    std::size_t out_size;
    const char* message;
  };
  const std::vector<bad_case> cases = {
      {{1, 2}, {1.0}, {3}, 1, " sparse solve: rhs_values holds           1 values, needs           2\n"},
      {{1}, {1.0}, {3, 4}, 1, " sparse solve: vec holds           1 values, needs           2\n"},
      {{6}, {1.0}, {3}, 1, " sparse solve: node           6 outside 1 to           5\n"},
      {{1}, {1.0}, {0}, 1, " sparse solve: node           0 outside 1 to           5\n"},
  };
  for (const auto& c : cases) {
    run.messages.str("");
    std::vector<double> out(c.out_size, -7.0);
    kelmu_paths p{c.f, c.b, std::int32_t(c.f.size()), std::int32_t(c.b.size()), c.values, 0};
    run.call(52, out, p);
    EXPECT_EQ(run.flag, -3);
    EXPECT_EQ(run.messages.str(), c.message);
    EXPECT_EQ(out[0], -7.0);
  }
  // Mode 52 before mode 51 for this matrix.
  package_run fresh(test::random_spd(4, 8, 0.5));
  fresh.sparse_solve({1}, {1.0}, {1});
  EXPECT_EQ(fresh.flag, -3);
  // A negative count of wanted rows.
  run.messages.str("");
  std::vector<double> out(1, -7.0);
  const std::vector<std::int32_t> one = {1};
  const std::vector<double> value = {1.0};
  run.call(52, out, kelmu_paths{one, one, 1, -1, value, 0});
  EXPECT_EQ(run.flag, -3);
  EXPECT_EQ(run.messages.str(), " sparse solve: node count          -1 below 0\n");
}

TEST(SparseRhs, NoFactorOfThisOrderIsRefused) {
  // Modes 51 and 52 read the structure and the factor: without them (mode 51
  // after the ordering only; mode 52 after mode 20 of another matrix of the
  // same order, whose factor is not there) the call is refused, nothing read.
  kelmu_package pkg;
  kelmu_work work;
  sparse_ija m = test::upper_ija(test::random_spd(6, 2, 0.4));
  std::int64_t needed = 0;
  std::int32_t flag = 0, rank = 0;
  std::ostringstream messages;
  std::stringstream ordering_file;
  double unused = 0;
  auto call = [&](std::int32_t mode, std::span<double> vec, const kelmu_paths& paths) {
    KELMU(pkg, mode, m.n, m.ia, m.ja, m.a, vec, flag, messages, &ordering_file, 1 << 30, needed,
          work, paths, rank);
  };
  call(10, {&unused, 1}, {});
  ASSERT_EQ(flag, 0);
  call(51, {&unused, 1}, {});
  EXPECT_EQ(flag, -3);
  EXPECT_EQ(messages.str(), " sparse solve: no factor of this order\n");
  call(20, {&unused, 1}, {});
  ASSERT_EQ(flag, 0);
  call(51, {&unused, 1}, {});
  ASSERT_EQ(flag, 0);
  messages.str("");
  const std::vector<std::int32_t> one = {1};
  const std::vector<double> value = {1.0};
  std::vector<double> out(1, -7.0);
  call(52, out, kelmu_paths{one, one, 1, 1, value, 0});
  EXPECT_EQ(flag, -3);
  EXPECT_EQ(messages.str(), " sparse solve: no factor of this order\n");
  EXPECT_EQ(out[0], -7.0);
}

TEST(SolutionCheck, ExactAndPerturbedSolutions) {
  // Rows 1..10 of a tridiagonal matrix, row 10 without entries of its own
  // (its only entry is (9, 10), stored in row 9).
  dense d(10, std::vector<double>(10, 0.0));
  for (int i = 0; i < 9; ++i) d[i][i] = 3.0;
  for (int i = 0; i + 1 < 10; ++i) d[i][i + 1] = d[i + 1][i] = -1.0;
  sparse_ija m = test::upper_ija(d);
  // upper_ija always stores the diagonal: drop row 10's (0) to leave it empty.
  m.nel -= 1;
  m.ia(11) -= 1;
  std::vector<double> x(10), b;
  for (int i = 0; i < 10; ++i) x[i] = i + 1.0;
  b = test::dense_mult(d, x);
  struct check_case {
    int perturbed_row;  // 0: none
    double delta;
    std::int32_t flag;
    double deviation;
  };
  for (const check_case c : {check_case{0, 0.0, 0, 0.0}, check_case{4, 1.0, 1, 0.1},
                             check_case{10, 5.0, 0, 0.0}}) {
    std::vector<double> bb = b;
    if (c.perturbed_row) bb[c.perturbed_row - 1] += c.delta;
    std::ostringstream os;
    std::int32_t flag = 0;
    CHECKB(10, m.ia, m.ja, m.a, x, bb, 1e-8, os, flag);
    EXPECT_EQ(flag, c.flag);
    std::string expect;
    for (int i = 0; i < 10; ++i) expect += free_line(flist(std::int32_t(i + 1), b[i], bb[i])) + "\n";
    if (c.flag)
      expect += " ERROR in CHECKB: not accurate solution\n" +
                free_line(flist("observed deviation = ", c.deviation)) + "\n" +
                free_line(flist("maximum allowed    = ", 1e-8)) + "\n";
    EXPECT_EQ(os.str(), expect);
  }
}

}  // namespace
}  // namespace mv
