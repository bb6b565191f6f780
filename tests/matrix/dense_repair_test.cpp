#include "matrix/dense_repair.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "runtime/console.h"
#include "tests/matrix/dense_testing.h"

namespace mv {
namespace {

using namespace test;

// u u' / (u'u) for the eigenvector direction u (hand-worked rebuilds).
mat1<double> projector(double u1, double u2) {
  const double s = u1 * u1 + u2 * u2;
  return rows_of({{u1 * u1 / s, u1 * u2 / s}, {u1 * u2 / s, u2 * u2 / s}});
}

mat1<double> combine(double e1, const mat1<double>& p1, double e2, const mat1<double>& p2) {
  mat1<double> r(2, 2);
  for (std::int64_t k = 0; k < 4; ++k) r.data()[k] = e1 * p1.data()[k] + e2 * p2.data()[k];
  return r;
}

struct RepairCase {
  const char* name;
  mat1<double> a;
  std::optional<double> tol;
  mat1<double> expect;
  std::int32_t repaired;
};

TEST(ForcePositiveDefinite, EigenvalueFloors) {
  const RepairCase cases[] = {
      {"small eigenvalue raised to a fraction of the largest",
       rows_of({{4, 0}, {0, 0.00001}}), 1e-4, rows_of({{4, 0}, {0, 4e-4}}), 1},
      {"floor is the fraction, not tol", rows_of({{4, 0}, {0, 0.001}}), 1e-2,
       rows_of({{4, 0}, {0, 0.04}}), 1},
      {"repair triggered, nothing floored", rows_of({{0.5, 0}, {0, 0.4}}), 0.6,
       rows_of({{0.5, 0}, {0, 0.4}}), 1},
      {"negative eigenvalue", rows_of({{1, 2}, {2, 1}}), 1e-4,
       combine(3, projector(1, 1), 3e-4, projector(1, -1)), 1},
      {"all negative: rebuilt unchanged", rows_of({{-1, 0}, {0, -2}}), 1e-4,
       rows_of({{-1, 0}, {0, -2}}), 1},
      {"largest eigenvalue 0: all eigenvalues 0", rows_of({{-1, 1}, {1, -1}}), 1e-4,
       rows_of({{0, 0}, {0, 0}}), 1},
      {"default floor is the 4-byte 1e-5", rows_of({{1, 0}, {0, 1e-6}}), std::nullopt,
       rows_of({{1, 0}, {0, 9.999999747378752e-06}}), 1},
      {"zero middle row left out", rows_of({{4, 0, 0}, {0, 0, 0}, {0, 0, 0.00001}}), 1e-4,
       rows_of({{4, 0, 0}, {0, 0, 0}, {0, 0, 4e-4}}), 1},
      {"smallest eigenvalue equal to tol: no repair", rows_of({{1, 0}, {0, 1e-4}}), 1e-4,
       rows_of({{1, 0}, {0, 1e-4}}), 0},
      {"zero matrix", rows_of({{0, 0}, {0, 0}}), 1e-4, rows_of({{0, 0}, {0, 0}}), 0},
      {"empty", mat1<double>(0, 0), 1e-4, mat1<double>(0, 0), 0},
  };
  for (const RepairCase& c : cases) {
    SCOPED_TRACE(c.name);
    console_capture cap;
    mat1<double> a = c.a;
    std::int32_t repaired = -1;
    force_positive_definite(a, "fixed it", c.tol, &repaired);
    EXPECT_EQ(repaired, c.repaired);
    EXPECT_LE(max_abs_diff(a, c.expect), 1e-15);
    EXPECT_EQ(cap.out_text(), c.repaired ? " fixed it\n" : "");
    // the zero row stays exactly zero
    if (a.rows() == 3) {
      for (int k = 1; k <= 3; ++k) EXPECT_TRUE(a(2, k) == 0.0 && a(k, 2) == 0.0);
    }
  }
}

TEST(ForcePositiveDefinite, SubmatrixIsExaminedAgainForZeroRows) {
  // A row with a NaN is inactive; leaving it out can leave a further row
  // that is zero on the remaining columns, which is left out in turn.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    mat1<double> a, expect;
    std::int32_t repaired;
  };
  const Case cases[] = {
      // rows 1 and 2 active, then row 1 zero on column 1 alone: nothing left
      {"nothing left to repair", rows_of({{0, 1}, {1, nan}}), rows_of({{0, 1}, {1, nan}}), 0},
      // rows 1-3 active, then row 1 zero on rows 1-3: diag(4, 1e-5) repaired
      // to diag(4, 4e-4); row 1 and the NaN row keep their elements
      {"repair two levels down",
       rows_of({{0, 0, 0, 1}, {0, 4, 0, 0}, {0, 0, 0.00001, 0}, {1, 0, 0, nan}}),
       rows_of({{0, 0, 0, 1}, {0, 4, 0, 0}, {0, 0, 4e-4, 0}, {1, 0, 0, nan}}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_capture cap;
    mat1<double> a = c.a;
    std::int32_t repaired = -1;
    force_positive_definite(a, "fixed it", 1e-4, &repaired);
    EXPECT_EQ(repaired, c.repaired);
    EXPECT_EQ(cap.out_text(), c.repaired ? " fixed it\n" : "");
    for (std::int64_t k = 0; k < a.size(); ++k) {
      const double x = a.data()[k], y = c.expect.data()[k];
      if (std::isnan(y)) {
        EXPECT_TRUE(std::isnan(x)) << k;
      } else {
        EXPECT_NEAR(x, y, 1e-15) << k;
      }
    }
  }
}

TEST(ForcePositiveDefinite, PositiveDefiniteMatrixUntouchedBitForBit) {
  std::mt19937 gen(4);
  for (int n : {1, 3, 10}) {
    mat1<double> a = random_spd(n, gen);
    const mat1<double> a0 = a;
    console_capture cap;
    std::int32_t repaired = -1;
    force_positive_definite(a, "msg", 1e-4, &repaired);
    EXPECT_EQ(std::memcmp(a.data(), a0.data(), sizeof(double) * a.size()), 0);
    EXPECT_EQ(repaired, 0);
    EXPECT_EQ(cap.out_text(), "");
    force_positive_definite(a);
    EXPECT_EQ(std::memcmp(a.data(), a0.data(), sizeof(double) * a.size()), 0);
  }
}

TEST(ForcePositiveDefinite, RepairedMatrixHasTheFlooredSpectrum) {
  // A random indefinite matrix: afterwards every eigenvalue is at least
  // emax * tol, and no message without a message argument.
  std::mt19937 gen(8);
  const int n = 12;
  mat1<double> a = random_matrix(n, n, gen);
  for (int j = 1; j <= n; ++j)
    for (int i = j + 1; i <= n; ++i) a(i, j) = a(j, i);
  console_capture cap;
  std::int32_t repaired = 0;
  force_positive_definite(a, std::nullopt, 1e-3, &repaired);
  EXPECT_EQ(repaired, 1);
  EXPECT_EQ(cap.out_text(), "");
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) EXPECT_NEAR(a(i, j), a(j, i), 1e-14);
  // positive definite now: a second pass with a tolerance below the floor
  // changes nothing
  const mat1<double> a1 = a;
  force_positive_definite(a, std::nullopt, 1e-9, &repaired);
  EXPECT_EQ(repaired, 0);
  EXPECT_EQ(max_abs_diff(a, a1), 0.0);
}

}  // namespace
}  // namespace mv
