// The package entry: unknown modes, refused calls, the counts every call
// keeps, and the needs that the vector steps report without checking.
#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>

#include "tests/factor/kelmu_fixture.h"

namespace mv::test {
namespace {

const dense tridiagonal = {{4, -1, 0}, {-1, 4, -1}, {0, -1, 4}};

TEST(KelmuEntry, UnknownModeWritesOneLineAndFlagsMinusNinetyNine) {
  kelmu_run r(upper_ija(tridiagonal));
  for (const std::int32_t mode : {30, 0, -5, 2000000000}) {
    r.messages.str("");
    EXPECT_EQ(r.call(mode), -99);
    std::ostringstream want;
    want << " option no. " << std::setw(12) << mode << " not implemented\n";
    EXPECT_EQ(r.messages.str(), want.str());
  }
  EXPECT_EQ(r.pkg.stats.matrix_nonzeros, 5);
}

TEST(KelmuEntry, RefusedCallAddsNoTime) {
  kelmu_run r(upper_ija(tridiagonal));
  ASSERT_TRUE(r.factorize());
  r.pkg.stats.total_time = 12.5;
  r.pkg.stats.inverse_time = 1.5;
  r.free_words = 10;
  EXPECT_EQ(r.call(61), 6101);
  EXPECT_EQ(r.pkg.stats.total_time, 12.5);
  EXPECT_EQ(r.pkg.stats.inverse_time, 1.5);
  EXPECT_EQ(r.pkg.stats.inverse_calls, 0.0);
}

TEST(KelmuEntry, MatrixNonzerosFollowTheLatestCall) {
  kelmu_run r(upper_ija(tridiagonal));
  ASSERT_TRUE(r.factorize());
  EXPECT_EQ(r.pkg.stats.matrix_nonzeros, 5);
  kelmu_run d(upper_ija(diagonal({1, 2})));
  d.pkg = r.pkg;
  EXPECT_EQ(d.call(80), 0);
  EXPECT_EQ(d.pkg.stats.matrix_nonzeros, 2);
}

TEST(KelmuEntry, VectorStepsSetTheirNeedWithoutChecking) {
  // Tridiagonal 3 x 3: E0 = 27; modes 50 and 90 need E0 + 2n = 33, mode 100
  // E0 + 4n = 39; none is refused with a smaller store.
  kelmu_run r(upper_ija(tridiagonal));
  ASSERT_TRUE(r.factorize());
  r.free_words = 20;
  struct Case {
    std::int32_t mode;
    std::int64_t need;
  };
  for (const Case c : {Case{50, 33}, Case{90, 33}, Case{100, 39}}) {
    std::vector<double> v = {1, 2, 3};
    r.needed = 0;
    EXPECT_EQ(r.call(c.mode, v), 0);
    EXPECT_EQ(r.needed, c.need) << "mode " << c.mode;
  }
  // Determinants set no need and count once each.
  r.needed = 0;
  EXPECT_NEAR(r.value(54), 56.0, 1e-12);
  EXPECT_NEAR(r.value(55), std::log(56.0), 1e-14);
  EXPECT_EQ(r.needed, 0);
  EXPECT_EQ(r.pkg.stats.det_calls, 2.0);
  EXPECT_EQ(r.pkg.stats.solve_calls, 1.0);
}

}  // namespace
}  // namespace mv::test
