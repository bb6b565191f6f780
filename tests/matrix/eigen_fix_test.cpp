// The eigen-based repair and inverse of symmetric matrices, on 2 x 2
// matrices with known eigenvalues.
#include "matrix/eigen_fix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/captured.h"

namespace mv {
namespace {

mat1<double> matrix2(double a11, double a12, double a22) {
  mat1<double> a(2, 2);
  a(1, 1) = a11;
  a(1, 2) = a(2, 1) = a12;
  a(2, 2) = a22;
  return a;
}

TEST(EigenFix, Cases) {
  const double r = 1.0 / 2;  // v v' and w w' of v = (1,1)/sqrt2, w = (1,-1)/sqrt2
  struct Case {
    mat1<double> a;
    std::optional<std::string_view> message;
    std::vector<double> expected;  // by columns
    std::int32_t flag;
    std::string out;
  };
  const Case cases[] = {
      // positive semi-definite: unchanged
      {matrix2(0, 0, 1), "fixed", {0, 0, 0, 1}, 0, ""},
      // eigenvalues 3 and -1: -1 becomes 3e-4, eigenvectors kept
      {matrix2(1, 2, 1), "fixed", {r * 3 + r * 3e-4, r * 3 - r * 3e-4, r * 3 - r * 3e-4, r * 3 + r * 3e-4}, 1, " fixed\n"},
      // the round's empty message writes an empty line
      {matrix2(1, 2, 1), "", {r * 3 + r * 3e-4, r * 3 - r * 3e-4, r * 3 - r * 3e-4, r * 3 + r * 3e-4}, 1, " \n"},
      {matrix2(1, 2, 1), std::nullopt, {r * 3 + r * 3e-4, r * 3 - r * 3e-4, r * 3 - r * 3e-4, r * 3 + r * 3e-4}, 1, ""},
      // all negative: wmax x factor is negative too
      {matrix2(-1, 0, -2), std::nullopt, {-1e-4, 0, 0, -1e-4}, 1, ""},
  };
  for (const Case& c : cases) {
    mat1<double> a = c.a;
    std::int32_t flag = -7;
    const auto o = test::run_captured([&] { eigen_fix(a, c.message, flag); });
    EXPECT_FALSE(o.stopped);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(flag, c.flag);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(a.vec()[k], c.expected[k], 1e-12) << k;
  }
}

TEST(EigenInverse, Cases) {
  struct Case {
    mat1<double> a;
    std::vector<double> expected;
    std::int32_t flag;
    std::string out;
  };
  const Case cases[] = {
      // 1e-50 is raised to 4 x 1e-40 first
      {matrix2(4, 0, 1e-50), {0.25, 0, 0, 2.5e39}, 1, " raised\n"},
      {matrix2(2, 1, 2), {2.0 / 3, -1.0 / 3, -1.0 / 3, 2.0 / 3}, 0, ""},
      // all zero: stays zero
      {matrix2(0, 0, 0), {0, 0, 0, 0}, 1, " raised\n"},
  };
  for (const Case& c : cases) {
    mat1<double> a = c.a;
    std::int32_t flag = -7;
    const auto o = test::run_captured([&] { eigen_inverse(a, "raised", 1e-40, flag); });
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(flag, c.flag);
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(a.vec()[k], c.expected[k], 1e-12 * std::max(1.0, std::fabs(c.expected[k]))) << k;
  }
}

}  // namespace
}  // namespace mv
