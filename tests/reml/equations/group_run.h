// Test support: a model whose effect 1 starts a random group of a given kind
// read from the file "ped.txt", with the group's part of the equations
// built as in round 1.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "matrix/hashm.h"
#include "reml/equations/g_blocks.h"
#include "reml/equations/random_effects.h"
#include "tests/reml/model_test_support.h"

namespace mv::test {

// One trait; effect 1 a random group of the kind over n levels, G = 0.5
// (inverted to 2.0 as at the start of a round).
struct group_run {
  model_dir dir;
  run_state& rs = dir.rs;
  outcome out;

  group_run(const std::string& kind, int n, const std::string& pedigree, const std::string& g = "0.5",
            const std::vector<std::string>& effects = {}, int traits = 1) {
    write_file("ped.txt", pedigree);
    std::vector<std::string> lines = effects;
    if (lines.empty()) lines = {"2 " + std::to_string(n) + " cross", "3 2 cross"};
    const auto r = dir.read(model_text(
        traits, traits == 1 ? "1" : "1 1", "", lines, traits == 1 ? "1" : "1 0 0 1",
        "RANDOM_GROUP\n1" + std::string(effects.size() == 2 ? " 2" : "") + "\nRANDOM_TYPE\n" + kind +
            "\nFILE\nped.txt\n(CO)VARIANCES\n" + g + "\n"));
    EXPECT_FALSE(r.stopped) << r.out;
    unit_residual_model(rs, 1);
    allocate_run(rs);
    init_hashm(rs.mme_hash, static_cast<std::int32_t>(rs.equation_count));
    g_inverse_blocks(rs);
    out = run_captured([&] { add_random_effects(rs); });
  }
  double lhs(int i, int j) const { return get_element_hashm(std::min(i, j), std::max(i, j), rs.mme_hash); }
  double a_inverse(int i, int j) const {
    return get_element_hashm(std::min(i, j), std::max(i, j), rs.relationship_inverse_hash(1));
  }
};

}  // namespace mv::test
