// The program on real outside data: examples/gryphon (birth weight of the
// gryphon teaching pedigree, sex fixed, additive animal effect, residual
// variance exp(parameter)) run to convergence, against an independent dense
// REML of the same model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/program_dir.h"
#include "tests/app/trial_dense_reml.h"

namespace {

namespace fs = std::filesystem;

const fs::path gryphon = fs::path(MV_SOURCE_DIR) / "examples" / "gryphon";

using mv::test::read_file;

// A scratch copy of the inputs of examples/gryphon in which the program runs.
struct gryphon_dir : mv::test::program_dir {
  gryphon_dir() : program_dir(mv::test::gryphon_example(), "mv_trial_") {}
};

// What a single-trait run reports, round by round.
struct run_report {
  std::vector<double> minus2logl;          // "-2logL = " of every round
  std::vector<double> genetic_variance;    // the line after " new G"
  std::vector<double> residual_parameter;  // the line after "new parameters ..."
};

run_report parse(const std::string& out) {
  run_report r;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(" -2logL = ", 0) == 0) {
      r.minus2logl.push_back(std::stod(line.substr(10)));
    } else if (line == " new G") {
      std::getline(in, line);
      r.genetic_variance.push_back(std::stod(line));
    } else if (line.find("new parameters for residual variance for lactation::") != std::string::npos) {
      std::getline(in, line);
      r.residual_parameter.push_back(std::stod(line));
    }
  }
  return r;
}

// The program builds A-inverse with the single-precision constant 4/3 for an
// animal with one known parent; the dense model takes the same factor.
const double one_parent_k = static_cast<double>(4.0f / 3.0f);

TEST(TrialGryphon, BirthWeightConvergesToTheDenseRemlOptimum) {
  gryphon_dir dir;
  ASSERT_EQ(dir.run("dialogue.txt"), 0);
  EXPECT_EQ(dir.err(), "");
  const run_report r = parse(dir.out());
  ASSERT_GE(r.minus2logl.size(), 2u);
  ASSERT_EQ(r.genetic_variance.size(), r.minus2logl.size());
  ASSERT_EQ(r.residual_parameter.size(), r.minus2logl.size());
  EXPECT_LT(r.minus2logl.size(), 20u);  // converged by the stop test, not the round limit

  const auto dense = mv_trial::load_gryphon((gryphon / "data_bwt").string(),
                                            (gryphon / "pedigree").string(), one_parent_k);
  ASSERT_EQ(dense.records(), 854);
  ASSERT_EQ(dense.fixed_rank(), 2);
  ASSERT_EQ(dense.parent_inbreeding(), 0.0);  // Henderson's rules without inbreeding are exact
  const auto [sigma_a2, sigma_e2] = dense.optimum();

  // Round 1 at the starting values sigma_a^2 = 1, parameter 0 (sigma_e^2 = 1):
  // -2 log L up to (n - p) ln(2 pi).
  EXPECT_NEAR(r.minus2logl.front(), dense.minus2logl(1.0, 1.0), 1e-11 * r.minus2logl.front());
  // The converged estimates ("new G" has five significant digits).
  EXPECT_NEAR(r.genetic_variance.back(), sigma_a2, 1e-4 * sigma_a2);
  EXPECT_NEAR(std::exp(r.residual_parameter.back()), sigma_e2, 1e-4 * sigma_e2);
  // The last round starts next to the optimum, where -2 log L is flat.
  EXPECT_NEAR(r.minus2logl.back(), dense.minus2logl(sigma_a2, sigma_e2), 1e-6);
  // -2 log L never rises from round to round.
  for (std::size_t k = 1; k < r.minus2logl.size(); ++k)
    EXPECT_LE(r.minus2logl[k], r.minus2logl[k - 1] + 1e-9) << "round " << k + 1;

  // One solution per sex and per animal of the pedigree: the BLUEs and BLUPs
  // at the optimum (four decimals; the last solve used the previous round's
  // variances, within 1e-5 of the optimum).
  std::istringstream solutions(read_file(dir.path() / "solutions"));
  std::string header;
  std::getline(solutions, header);
  EXPECT_EQ(header, "trait/effect level  solution");
  const auto blup = dense.solutions(sigma_a2, sigma_e2);
  int trait = 0, effect = 0, level = 0, lines = 0;
  double value = 0.0, largest_error = 0.0;
  while (solutions >> trait >> effect >> level >> value) {
    ++lines;
    ASSERT_EQ(trait, 1);
    const double expected = effect == 1 ? blup.fixed.at(level - 1) : blup.animal.at(level - 1);
    largest_error = std::max(largest_error, std::fabs(value - expected));
  }
  EXPECT_EQ(lines, 2 + 1309);
  EXPECT_LT(largest_error, 2e-4);
}

TEST(TrialGryphon, TheDenseRemlMatchesThePublishedEstimates) {
  // The published animal model of birth weight with the overall mean as the
  // only fixed effect: V_A = 3.40, V_R = 3.83 (Wilson et al. 2010), exact A.
  const auto dense = mv_trial::load_gryphon((gryphon / "data_bwt").string(),
                                            (gryphon / "pedigree").string(), 4.0 / 3.0, false);
  ASSERT_EQ(dense.fixed_rank(), 1);
  const auto [sigma_a2, sigma_e2] = dense.optimum();
  EXPECT_NEAR(sigma_a2, 3.40, 0.01);
  EXPECT_NEAR(sigma_e2, 3.83, 0.01);
  // The REML optimum: -2 log L rises in every direction.
  const double best = dense.minus2logl(sigma_a2, sigma_e2);
  for (const auto& [da, de] : {std::pair{1.001, 1.0}, {0.999, 1.0}, {1.0, 1.001}, {1.0, 0.999}})
    EXPECT_GT(dense.minus2logl(sigma_a2 * da, sigma_e2 * de), best);
}

}  // namespace
