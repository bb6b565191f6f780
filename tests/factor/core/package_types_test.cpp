// The accounting of the work storage in words.
#include <gtest/gtest.h>

#include "tests/factor/kelmu_fixture.h"

namespace mv::test {
namespace {

TEST(KelmuStorage, WordCountsBeyondFourBytes) {
  // Positions and needs of a factor with 3e9 subscripts and 2e9 entries.
  package_stats s;
  s.subscript_count = 3000000000;
  s.factor_nonzeros = 2000000000;
  const kelmu_layout l = factor_layout(10000000, s);
  EXPECT_EQ(l.D0, 3040000003);  // odd(4n + 3 + nsub)
  EXPECT_EQ(l.L0, 3060000003);
  EXPECT_EQ(l.E0, 7060000003);
  EXPECT_EQ(odd_word(8), 9);
  EXPECT_EQ(odd_word(9), 9);
  std::int32_t flag = 0;
  EXPECT_FALSE(check_storage(40, l.E0, s, 4000000000, flag));
  EXPECT_EQ(flag, 4001);
  EXPECT_EQ(s.max_needed, 7060000003);
  flag = 0;
  EXPECT_TRUE(check_storage(40, l.E0, s, l.E0, flag));
  EXPECT_EQ(flag, 0);
}

}  // namespace
}  // namespace mv::test
