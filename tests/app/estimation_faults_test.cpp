// Models that cannot be estimated and estimations that degenerate, on the
// shipped example's inputs as a user runs them: each ends with one line
// saying what went wrong, exit status 1 and no "solutions", never with a
// claimed convergence.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/program_dir.h"

namespace {

namespace fs = std::filesystem;
using mv::test::last_line;
using mv::test::read_file;

// The example's input files, and only those, in a scratch folder.
struct example_run : mv::test::program_dir {
  example_run() : program_dir(mv::test::shipped_example(), "mv_estimation_fault_") {}
};

struct estimation_fault {
  const char* name;
  std::function<void(const example_run&)> arrange;
  std::string line;  // the last line of standard output
};

void PrintTo(const estimation_fault& f, std::ostream* os) { *os << f.name; }

// The example's starting G (0.5) replaced by another value.
std::function<void(const example_run&)> starting_g(const std::string& value) {
  return [value](const example_run& dir) { dir.replace_line("parameters", "0.5", value); };
}

class EstimationFaults : public ::testing::TestWithParam<estimation_fault> {};

TEST_P(EstimationFaults, StopWithOneLineStatus1AndNoSolutions) {
  const estimation_fault& f = GetParam();
  example_run dir;
  f.arrange(dir);
  EXPECT_EQ(dir.run("dialogue.txt"), 1);
  EXPECT_EQ(last_line(dir.out()), f.line);
  EXPECT_EQ(dir.err(), " STOP  \n");
  EXPECT_EQ(dir.out().find("solutions stored"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path() / "solutions"));
}

const estimation_fault faults[] = {
    // A zero variance would make the animal effect a fixed one.
    {"ZeroStartingVarianceOfAPresentEffect", starting_g("0"),
     " starting variance of effect 2 for trait 1 is zero: only an effect absent for the trait may have zero"},
    // Variances beyond what the inverse of the block keeps (its pivot
    // tolerance is 1e-18) come back as a zero block: the derivatives of the
    // first round give a step matrix without rank, and no step.
    {"StartingVariance1eMinus300", starting_g("1e-300"), " step matrix of round 1 has rank 0 for 2 parameters"},
    {"StartingVariance1e308", starting_g("1e308"), " step matrix of round 1 has rank 0 for 2 parameters"},
    // exp(x'b) overflows at the starting parameters: the first record of key 2.
    {"ResidualVarianceOverflows",
     [](const example_run& dir) {
       dir.replace_line("infovectors", "1.000000 -0.777778", "1.000000 1e300");
       dir.replace_line("dialogue.txt", "0.0 0.0", "0.0 0.5");
     },
     " residual variance exp(x'b) of class 1 at key 2 is not a finite positive number"},
    // At parameters 0 the variance is 1, but the derivatives overflow: a
    // step of 0 would look converged.
    {"InformationVectorOutOfScale",
     [](const example_run& dir) {
       dir.replace_line("infovectors", "1.000000 -0.777778", "1.000000 1e300");
     },
     " derivatives of round 1 are not finite numbers: average information"},
};

INSTANTIATE_TEST_SUITE_P(Program, EstimationFaults, ::testing::ValuesIn(faults),
                         [](const auto& info) { return std::string(info.param.name); });

// The animal effect absent for the one trait: the group's block is held at
// 0.5 and holds no parameter, so the convergence measure is 0/0 and the mean
// absolute change of the residual-function parameters alone ends the run.
TEST(EstimationWithoutGParameters, ConvergesOnTheMeanAbsoluteChange) {
  example_run dir;
  dir.replace_line("parameters", "2 200 cross", "0 200 cross");
  ASSERT_EQ(dir.run("dialogue.txt"), 0) << dir.out();
  EXPECT_EQ(dir.err(), "");
  const std::string out = dir.out();
  // R(1,1) and the four residual-function parameters, less one.
  EXPECT_NE(out.find(" # parameters=           4\n"), std::string::npos);
  int rounds = 0;
  for (auto at = out.find(" new G\n"); at != std::string::npos; at = out.find(" new G\n", at + 1), ++rounds)
    EXPECT_EQ(out.substr(at + 7, 14), "  0.50000    \n");
  EXPECT_GE(rounds, 2);
  EXPECT_NE(out.find("convergence=                     NaN"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir.path() / "solutions"));
}

}  // namespace

namespace {

// The last printed residual-function parameters (both classes, two each)
// and the last G of a run's output.
std::vector<double> last_estimates(const std::string& out) {
  std::vector<double> v;
  auto at = out.rfind(" new parameters for residual variance for lactation::           1\n");
  std::istringstream in(out.substr(at));
  std::string word;
  for (int l = 0; l < 2; ++l) {
    std::getline(in, word);
    double a = 0, b = 0;
    in >> a >> b;
    v.push_back(a);
    v.push_back(b);
    std::getline(in, word);
  }
  std::getline(in, word);  // " new G"
  double g = 0;
  in >> g;
  v.push_back(g);
  return v;
}

// Information vectors whose second element is 1e30 times the example's (a
// raw polynomial of a key of a few hundred reaches such sizes): the model is
// the example's with theta_2 / 1e30, and the run must end at the example's
// estimates so scaled. Unscaled, the step matrix's entries of order 1e60
// would drop the other parameters' pivots and give them a step of 0.
TEST(EstimationScale, BadlyScaledInformationVectorsReachTheSameEstimates) {
  example_run plain, scaled;
  {
    std::ifstream in(scaled.path() / "infovectors");
    std::string out;
    for (double a = 0, b = 0; in >> a >> b;) {
      char line[64];
      std::snprintf(line, sizeof line, "%.6f %.6fe30\n", a, b);
      out += line;
    }
    in.close();
    std::ofstream(scaled.path() / "infovectors") << out;
  }
  ASSERT_EQ(plain.run("dialogue.txt"), 0) << plain.out();
  ASSERT_EQ(scaled.run("dialogue.txt"), 0) << scaled.out();
  const auto want = last_estimates(plain.out()), got = last_estimates(scaled.out());
  const double factor[] = {1.0, 1e30, 1.0, 1e30, 1.0};
  for (int i = 0; i < 5; ++i)
    EXPECT_NEAR(got[i] * factor[i], want[i], 1e-4 * std::fabs(want[i])) << "estimate " << i + 1;
}

}  // namespace
