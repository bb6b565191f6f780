/*
 * Checks the Gauss-Seidel solvers of the four storage forms (dense, packed upper triangle, hash
 * table and ija) against each other, hand-worked rounds and dense LU solutions. four_forms builds
 * every form from one dense matrix, and solve picks one by index, 0 to 3. Solver settings are
 * changed through set_solver_defaults and last within a test; the fixture restores fresh settings
 * between tests. Printed round counts and criteria are compared as captured console text. The hash
 * solver's side effect of packing and sorting its table is checked as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "matrix/convert.h"
#include "matrix/dense_lu_eigen.h"
#include "matrix/gauss_seidel.h"
#include "matrix/hashm.h"
#include "storage_fixtures.h"
#include "storage_test_util.h"

namespace mv {
namespace {

using test::plain_stop_output;
using test::stop_output;
using StorageGaussSeidel = test::fresh_settings;

// Its solution for the right-hand side (1, 2) is (1/11, 7/11).
densem two_by_two() {  // [[4, 1], [1, 3]]
  densem a;
  init_densem(a, 2);
  a.x(1, 1) = 4, a.x(1, 2) = a.x(2, 1) = 1, a.x(2, 2) = 3;
  return a;
}

// Builds a vec1 from a list, filling it in order from element 1.
vec1<double> vec(std::initializer_list<double> v) {
  vec1<double> x(static_cast<std::int64_t>(v.size()));
  std::copy(v.begin(), v.end(), x.begin());
  return x;
}

// The same system in the four forms, solved by the form's routine.
struct four_forms {
  densem dense;
  densem_packed packed;
  sparse_hashm hash;
  sparse_ija ija;
  // The packed form is filled from the upper triangle only.
  explicit four_forms(const densem& d) : dense(d) {
    init_densem_packed(packed, d.n);
    for (int i = 1; i <= d.n; ++i)
      for (int j = i; j <= d.n; ++j) set_element_densem_packed(d.x(i, j), i, j, packed);
    convert_densem_to_hashm(hash, d);
    convert_densem_to_ija(ija, d);
  }
  // sol is a copy, so the caller's start vector is never changed; a form outside 0..3 returns the
  // start unchanged.
  vec1<double> solve(int form, const vec1<double>& rhs, vec1<double> sol) {
    if (form == 0) solve_densem(dense, rhs, sol);
    if (form == 1) solve_densem_packed(packed, rhs, sol);
    if (form == 2) solve_hashm(hash, rhs, sol);
    if (form == 3) solve_ija(ija, rhs, sol);
    return sol;
  }
};

TEST_F(StorageGaussSeidel, FirstRoundOfTheSmallExample) {
  // One round only; the start of 9 is ignored because zero_start is 1 by default.
  set_solver_defaults(std::nullopt, 1);
  four_forms f(two_by_two());
  for (int form = 0; form < 4; ++form) {
    console_capture cap;
    const vec1<double> sol = f.solve(form, vec({1, 2}), vec1<double>(2, 9.0));
    EXPECT_EQ(sol(1), 0.25);
    EXPECT_DOUBLE_EQ(sol(2), 1.75 / 3);
    // change and total are the same sums in round 1: ratio 1, no convergence.
    EXPECT_EQ(cap.out_text(),
              " solutions computed in            1 rounds of iteration\n"
              " round limit reached without convergence, last criterion     1.00000000000000    \n");
  }
}

TEST_F(StorageGaussSeidel, RelaxedFirstRound) {
  // relax 1.5: x1 = 1.5 (1 - 0) / 4 = 0.375, x2 = 1.5 (2 - 0.375) / 3 = 0.8125.
  set_solver_defaults(std::nullopt, 1, 1.5f);
  four_forms f(two_by_two());
  for (int form = 0; form < 4; ++form) {
    console_capture cap;
    const vec1<double> sol = f.solve(form, vec({1, 2}), vec1<double>(2));
    EXPECT_EQ(sol(1), 0.375) << form;
    EXPECT_EQ(sol(2), 0.8125) << form;
  }
}

// After 3 rounds x1 goes .25, .1041667, .0920139 and x2 goes .5833333, .6319444, .6359954.
TEST_F(StorageGaussSeidel, HashSolverRoundLines) {
  set_solver_defaults(std::nullopt, 3);
  four_forms f(two_by_two());
  console_capture cap;
  const vec1<double> sol = f.solve(2, vec({1, 2}), vec1<double>(2));
  // Rounds 1 and 2: ratios 1 and 0.0576064; round 3 ends the iteration.
  const std::string head =
      " round      1  convergence=   1.000    \n"
      " round      2  convergence=  0.5761E-01\n"
      " solutions computed in            3 rounds of iteration\n"
      " round limit reached without convergence, last criterion ";
  // Only the prefix is compared; the last criterion follows it.
  EXPECT_EQ(cap.out_text().substr(0, head.size()), head);
  EXPECT_NEAR(sol(1), 0.0920138888888888, 1e-15);
  EXPECT_NEAR(sol(2), 0.6359953703703705, 1e-15);
}

TEST_F(StorageGaussSeidel, SmallExampleConverges) {
  four_forms f(two_by_two());
  for (int form = 0; form < 4; ++form) {
    console_capture cap;
    const vec1<double> sol = f.solve(form, vec({1, 2}), vec1<double>(2));
    EXPECT_NEAR(sol(1), 1.0 / 11, 1e-6);
    EXPECT_NEAR(sol(2), 7.0 / 11, 1e-6);
    const std::string text = cap.out_text();
    EXPECT_NE(text.find(" reached convergence criterion "), std::string::npos) << text;
  }
}

// Relaxation 1.2 set once lasts through the loop, since later calls pass only rounds.
TEST_F(StorageGaussSeidel, FourFormsGiveTheSameIteratesAndTheLuSolution) {
  // A diagonally dominant symmetric matrix.
  const int n = 40;
  const densem d = test::dominant(n, 77, 1.0);
  const vec1<double> rhs = test::random_vector(n, 78);
  const vec1<double> lu = lu_solve_of(d.x, rhs);
  set_solver_defaults(std::nullopt, std::nullopt, 1.2f);
  for (int rounds : {1, 2, 5, 1000}) {
    set_solver_defaults(std::nullopt, rounds);
    four_forms f(d);
    console_capture cap;
    const vec1<double> ref = f.solve(0, rhs, vec1<double>(n));
    for (int form = 1; form < 4; ++form) {
      const vec1<double> sol = f.solve(form, rhs, vec1<double>(n));
      for (int i = 1; i <= n; ++i) ASSERT_NEAR(sol(i), ref(i), 1e-12) << form << " " << rounds;
    }
    if (rounds == 1000) {
      // The criterion bounds the squared change per round relative to the
      // solution, 1e-10: the iterate is within about 1e-6 of the solution.
      for (int i = 1; i <= n; ++i) ASSERT_NEAR(ref(i), lu(i), 1e-6);
    }
  }
}

TEST_F(StorageGaussSeidel, StartAtTheSolutionEndsAfterOneRound) {
  // zero_start 0 makes the solver begin from the caller's vector.
  set_solver_defaults(std::nullopt, std::nullopt, std::nullopt, 0);
  four_forms f(two_by_two());
  for (int form = 0; form < 4; ++form) {
    console_capture cap;
    // Starting at the exact solution, the first round already meets the criterion.
    f.solve(form, vec({1, 2}), vec({1.0 / 11, 7.0 / 11}));
    EXPECT_EQ(cap.out_text().substr(0, 56), " solutions computed in            1 rounds of iteration\n");
  }
}

TEST_F(StorageGaussSeidel, ZeroRightHandSideGivesZero) {
  four_forms f(two_by_two());
  for (int form = 0; form < 4; ++form) {
    console_capture cap;
    // The start of 5 is dropped (zero_start 1), and a zero right-hand side stops after 0 rounds
    // with criterion 0.
    const vec1<double> sol = f.solve(form, vec({0, 0}), vec1<double>(2, 5.0));
    EXPECT_EQ(sol(1), 0.0);
    EXPECT_EQ(sol(2), 0.0);
    EXPECT_EQ(cap.out_text(),
              " solutions computed in            0 rounds of iteration\n"
              " reached convergence criterion     0.00000000000000    \n");
  }
}

// With zero_start 0 the caller's start is where the iteration begins, also
// when the right-hand side is zero: from (5, 5) on [[4, 1], [1, 3]] the
// rounds give, by hand, x1 = -x2/4 and then x2 = -x1/3:
// (-1.25, 5/12), (-5/48, 5/144), (-5/576, 5/1728).
TEST_F(StorageGaussSeidel, ZeroRightHandSideIteratesFromTheCallersStart) {
  set_solver_defaults(std::nullopt, 3, std::nullopt, 0);
  four_forms f(two_by_two());
  for (int form = 0; form < 4; ++form) {
    console_capture cap;
    const vec1<double> sol = f.solve(form, vec({0, 0}), vec({5, 5}));
    EXPECT_NEAR(sol(1), -5.0 / 576, 1e-15) << form;
    EXPECT_NEAR(sol(2), 5.0 / 1728, 1e-15) << form;
    EXPECT_NE(cap.out_text().find(" solutions computed in            3 rounds"), std::string::npos);
  }
}

// A row with a zero diagonal is skipped and keeps the caller's value, also
// with a zero right-hand side; the other row is updated (to 0 here).
TEST_F(StorageGaussSeidel, ZeroDiagonalRowKeepsTheCallersValue) {
  set_solver_defaults(std::nullopt, 2, std::nullopt, 0);
  densem a;
  init_densem(a, 2);
  a.x(2, 2) = 2;
  four_forms f(a);
  for (int form = 0; form < 4; ++form) {
    console_capture cap;
    const vec1<double> sol = f.solve(form, vec({0, 0}), vec({7, 3}));
    EXPECT_EQ(sol(1), 7.0) << form;
    EXPECT_EQ(sol(2), 0.0) << form;
  }
}

// Both diagonals are zero, so both rows are skipped and nothing changes; the criterion prints as
// NaN, never meets the limit, and all 4 rounds run.
TEST_F(StorageGaussSeidel, ZeroDiagonalRunsToTheRoundLimit) {
  densem a;
  init_densem(a, 2);
  a.x(1, 2) = a.x(2, 1) = 1;
  sparse_ija j;
  convert_densem_to_ija(j, a);
  set_solver_defaults(std::nullopt, 4);
  vec1<double> sol(2);
  console_capture cap;
  solve_ija(j, vec({1, 1}), sol);
  EXPECT_EQ(cap.out_text(),
            " solutions computed in            4 rounds of iteration\n"
            " round limit reached without convergence, last criterion "
            "                     NaN\n");
}

// Solving packs the table and sorts it by row, then column, and leaves status 2.
TEST_F(StorageGaussSeidel, SolveHashmSortsTheTable) {
  four_forms f(two_by_two());
  EXPECT_EQ(f.hash.status, 1);
  console_capture cap;
  f.solve(2, vec({1, 2}), vec1<double>(2));
  EXPECT_EQ(f.hash.status, 2);
  // Packed and sorted: (1,1), (1,2), (2,2), then empty slots.
  EXPECT_EQ(f.hash.x(1, 1), 1.0);
  EXPECT_EQ(f.hash.x(2, 2), 2.0);
  EXPECT_EQ(f.hash.x(1, 3), 2.0);
  EXPECT_EQ(f.hash.x(1, 4), 0.0);
  // The solver also works on the table it already sorted.
  const vec1<double> again = f.solve(2, vec({1, 2}), vec1<double>(2));  // solves again
  EXPECT_NEAR(again(2), 7.0 / 11, 1e-6);
  // Element access refuses a sorted table.
  EXPECT_EQ(plain_stop_output([&] { get_element_hashm(1, 1, f.hash); }),
            " Structure sparse_hashm not ready; probably sorted\n");
  sparse_hashm never;
  vec1<double> sol(2);
  // A table that was never initialized has no known status.
  EXPECT_EQ(stop_output([&] { solve_hashm(never, vec({1, 2}), sol); }),
            " Unknown status of hash matrix\n");
}

TEST_F(StorageGaussSeidel, HashRowsWithoutElements) {
  // Order 4 with rows 1 and 3 empty (diagonal 0): they keep their value.
  sparse_hashm h = test::hashm_of(4, {{2.0, 2, 2}, {1.0, 2, 4}, {4.0, 4, 4}});
  set_solver_defaults(std::nullopt, std::nullopt, std::nullopt, 0);
  vec1<double> sol = vec({7, 0, 8, 0});
  console_capture cap;
  // Rows 1 and 3 have no elements and therefore a zero diagonal.
  solve_hashm(h, vec({0, 1, 0, 2}), sol);
  // [[2, 1], [1, 4]] (2, 4) = (1, 2): (2, 4) -> (2/7, 3/7)
  EXPECT_EQ(sol(1), 7.0);
  EXPECT_EQ(sol(3), 8.0);
  EXPECT_NEAR(sol(2), 2.0 / 7, 1e-6);
  EXPECT_NEAR(sol(4), 3.0 / 7, 1e-6);
}

// Defaults seen here: criterion 1e-10, 1000 rounds, zero_start 1; each argument left as nullopt
// keeps the current value.
TEST_F(StorageGaussSeidel, SetSolverDefaultsChangesOnlyWhatIsGiven) {
  set_solver_defaults(std::nullopt, std::nullopt, 1.5f);
  EXPECT_EQ(settings().relax_factor, 1.5f);
  EXPECT_EQ(settings().conv_criterion, 1e-10f);
  EXPECT_EQ(settings().max_rounds, 1000);
  EXPECT_EQ(settings().zero_start, 1);
  set_solver_defaults(1e-6f, 20, std::nullopt, 0);
  EXPECT_EQ(settings().conv_criterion, 1e-6f);
  EXPECT_EQ(settings().max_rounds, 20);
  EXPECT_EQ(settings().relax_factor, 1.5f);
  EXPECT_EQ(settings().zero_start, 0);
}

}  // namespace
}  // namespace mv
