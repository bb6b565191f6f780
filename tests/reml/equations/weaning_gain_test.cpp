// The animal model of the weaning-gain example of Mrode's textbook (8
// animals, 5 records, a sex effect, additive variance 20 and residual
// variance 40) built from its files, solved by the sparse package and
// written to "solutions".
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "factor/kelmu90/kelmu90.h"
#include "matrix/convert.h"
#include "matrix/hashm.h"
#include "reml/equations/g_blocks.h"
#include "reml/equations/mme_data.h"
#include "reml/equations/random_effects.h"
#include "reml/run/solutions_file.h"
#include "tests/reml/model_test_support.h"

namespace mv {
namespace {

TEST(WeaningGainExample, PublishedSolutionsAndSolutionsFile) {
  test::model_dir dir;
  // weaning gain, sex, calf, and the column of the key and class (1)
  test::write_file("data.txt", "4.5 1 4 1\n2.9 2 5 1\n3.9 2 6 1\n3.5 1 7 1\n5.0 1 8 1\n");
  test::write_file("ped.txt", "1 0 0\n2 0 0\n3 0 0\n4 1 0\n5 3 2\n6 1 2\n7 4 5\n8 3 6\n");
  run_state& rs = dir.rs;
  ASSERT_TRUE(dir.start(test::model_text(1, "1", "", {"2 2 cross", "3 8 cross"}, "40",
                                                      "RANDOM_GROUP\n2\nRANDOM_TYPE\nadd_animal\nFILE\n"
                                                      "ped.txt\n(CO)VARIANCES\n20\n"), 4));
  rs.info_vectors(1, 1) = 1.0;
  rs.point.residual_parameters(1) = std::log(40.0);  // residual variance exp(ln 40)
  ASSERT_TRUE(rs.data_file.open("data.txt"));

  kelmu90_state package;
  std::int64_t rank = 0;
  const auto o = test::run_captured([&] {
    g_inverse_blocks(rs);
    init_hashm(rs.mme_hash, static_cast<std::int32_t>(rs.equation_count));
    data_pass(rs);
    add_random_effects(rs);
    convert_hashm_to_ija(rs.mme_ija, rs.mme_hash);
    KELMU90(package, "factorize", rs.mme_ija);
    KELMU90(package, "solve", rs.mme_ija, {.rank = &rank, .rs8 = rs.right_hand_side, .sol8 = rs.solution});
    write_solutions(rs);
  });
  ASSERT_FALSE(o.stopped) << o.out;
  EXPECT_EQ(rs.record_count, 5);
  EXPECT_EQ(rank, 10);
  const double published[] = {4.359, 3.404, 0.098, -0.019, -0.041, -0.009, -0.186, 0.177, -0.249, 0.183};
  for (int i = 1; i <= 10; ++i) EXPECT_NEAR(rs.solution(i), published[i - 1], 5e-4) << i;
  EXPECT_EQ(test::read_file("solutions"),
            "trait/effect level  solution\n"
            "  1  1       1      4.3585\n"
            "  1  1       2      3.4044\n"
            "  1  2       1      0.0984\n"
            "  1  2       2     -0.0188\n"
            "  1  2       3     -0.0411\n"
            "  1  2       4     -0.0087\n"
            "  1  2       5     -0.1857\n"
            "  1  2       6      0.1769\n"
            "  1  2       7     -0.2495\n"
            "  1  2       8      0.1826\n");
}

}  // namespace
}  // namespace mv
