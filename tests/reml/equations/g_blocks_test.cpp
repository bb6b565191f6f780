#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "reml/equations/g_blocks.h"
#include "tests/reml/model_test_support.h"

namespace mv {
namespace {

// Two traits; effects 1 and 2 form one group (order 4), effect 3 a group of
// its own (order 2), effect 4 fixed.
class GBlocks : public ::testing::Test {
 protected:
  void read(const std::string& g12, const std::string& g3) {
    test::write_file("ped.txt", "1 0 0\n");
    const auto r = dir.read(test::model_text(
        2, "1 2", "", {"3 3 2 cross", "4 4 2 cross", "5 5 2 cross", "6 6 2 cross"}, "1 0 0 1",
        "RANDOM_GROUP\n1 2\nRANDOM_TYPE\nadd_animal\nFILE\nped.txt\n(CO)VARIANCES\n" + g12 +
            "\nRANDOM_GROUP\n3\nRANDOM_TYPE\ndiagonal\nFILE\nx\n(CO)VARIANCES\n" + g3 + "\n"));
    ASSERT_FALSE(r.stopped) << r.out;
    test::unit_residual_model(rs, 1);
    test::allocate_run(rs);
    rs.group_block_order.vec() = {4, 0, 2, 0};
  }
  std::vector<double> slab(int e) const {
    return std::vector<double>(rs.point.random_covariance.slab(e), rs.point.random_covariance.slab(e) + 2500);
  }
  test::model_dir dir;
  run_state& rs = dir.rs;
};

TEST_F(GBlocks, InversesGoToTheirOwnArrayAndTheBlocksStay) {
  read("4 1 2 0.5  1 3 0.5 1  2 0.5 5 1  0.5 1 1 2", "2 -1 -1 3");
  const std::vector<double> g1 = slab(1), g3 = slab(3);
  auto o = test::run_captured([&] { g_inverse_blocks(rs); });
  EXPECT_EQ(o.out, "");
  // [[2,-1],[-1,3]]^-1 = [[3,1],[1,2]]/5; slab 2 stays zero
  EXPECT_NEAR(rs.g_inverse(3, 1, 1), 0.6, 1e-15);
  EXPECT_NEAR(rs.g_inverse(3, 1, 2), 0.2, 1e-15);
  EXPECT_NEAR(rs.g_inverse(3, 2, 2), 0.4, 1e-15);
  EXPECT_EQ(std::vector<double>(rs.g_inverse.slab(2), rs.g_inverse.slab(2) + 2500), std::vector<double>(2500, 0.0));
  // the inverse of the order-4 block times the block is the identity
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) {
      double s = 0;
      for (int k = 1; k <= 4; ++k) s += rs.g_inverse(1, i, k) * g1[(k - 1) + (j - 1) * 50];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-14);
    }
  // The blocks themselves, bit for bit, however often the inverses are built.
  o = test::run_captured([&] { g_inverse_blocks(rs); });
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(slab(1), g1);
  EXPECT_EQ(slab(3), g3);
}

TEST_F(GBlocks, RepairIsWrittenOnceAndStays) {
  read("1 0 0 0  0 1 0 0  0 0 1 0  0 0 0 1", "1 2 2 1");
  auto o = test::run_captured([&] { g_inverse_blocks(rs); });
  EXPECT_EQ(o.out, " G not positive definite: fixed\n");
  o = test::run_captured([&] { g_inverse_blocks(rs); });
  EXPECT_EQ(o.out, "");
  // the repaired block: eigenvalues 3 and 3 x 1e-4 on (1,1) and (1,-1)
  EXPECT_NEAR(rs.point.random_covariance(3, 1, 1), 1.5 + 1.5e-4, 1e-9);
  EXPECT_NEAR(rs.point.random_covariance(3, 1, 2), 1.5 - 1.5e-4, 1e-9);
}

// A block whose eigenvalues span more than the repair's 1e-4: its inverse
// (eigenvalue 5e-5 of 1) is never repaired, as it would be if the block were
// inverted back from it, and the block stays as it is.
TEST_F(GBlocks, LargeVarianceRatioIsKept) {
  read("1 0 0 0  0 1 0 0  0 0 1 0  0 0 0 1", "2e4 0 0 1");
  for (int call = 0; call < 2; ++call) {
    const auto o = test::run_captured([&] { g_inverse_blocks(rs); });
    EXPECT_EQ(o.out, "");
  }
  EXPECT_EQ(rs.point.random_covariance(3, 1, 1), 2e4);
  EXPECT_EQ(rs.point.random_covariance(3, 2, 2), 1.0);
  EXPECT_NEAR(rs.g_inverse(3, 1, 1), 5e-5, 1e-20);
}

TEST(GBlocksWithoutGroups, NothingHappens) {
  test::model_dir dir;
  ASSERT_FALSE(dir.read(test::model_text(1, "1", "", {"2 2 cross"}, "1")).stopped);
  run_state& rs = dir.rs;
  rs.point.random_covariance = dir.md.random_covariance;
  const auto o = test::run_captured([&] { g_inverse_blocks(rs); });
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(rs.point.random_covariance.vec(), std::vector<double>(2500, 0.0));
}

}  // namespace
}  // namespace mv
