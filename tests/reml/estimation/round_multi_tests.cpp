// Derivatives of -2 log L with respect to the elements of G blocks of order
// 2 (two traits; a direct and a maternal effect in one group) against
// central differences of the -2 log L the program prints for perturbed
// starting blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/reml/round_fixture.h"

namespace mv {
namespace {

using test::scratch_dir;
using test::write_file;

struct block_case {
  const char* name;
  int traits;
  bool maternal;  // one trait, group of animal and dam effects
};

void PrintTo(const block_case& c, std::ostream* os) { *os << c.name; }

// The model: herd-year fixed; the animal group (two traits, or animal and
// dam); R with a covariance for two traits.
std::string parameters(const block_case& c, std::int64_t herd_years, std::int64_t animals,
                       const std::vector<double>& g) {
  std::ostringstream f;
  f.precision(17);
  f << "DATAFILE\ndata\nNUMBER_OF_TRAITS\n" << c.traits << "\nNUMBER_OF_EFFECTS\n"
    << (c.maternal ? 3 : 2) << "\nOBSERVATION(S)\n" << (c.traits == 2 ? "7 8" : "7")
    << "\nWEIGHT(S)\n\nEFFECTS:\n";
  const char* two = c.traits == 2 ? " " : "";
  f << "1" << two << (c.traits == 2 ? "1" : "") << ' ' << herd_years << " cross\n";
  f << "2" << two << (c.traits == 2 ? "2" : "") << ' ' << animals << " cross\n";
  if (c.maternal) f << "8 " << animals << " cross\n";
  f << "RANDOM_RESIDUAL\n" << (c.traits == 2 ? "1.0 0.2\n0.2 1.0\n" : "1.0\n");
  f << "RANDOM_GROUP\n" << (c.maternal ? "2 3" : "2")
    << "\nRANDOM_TYPE\nadd_animal\nFILE\npedigree\n(CO)VARIANCES\n";
  f << g[0] << ' ' << g[1] << '\n' << g[1] << ' ' << g[2] << '\n';
  return f.str();
}

// -2 log L and the gradient of round 1 for the starting block g.
struct round_one {
  double m2logl;
  std::vector<double> gradient;
};

round_one run_round_one(const block_case& c, const sim::data_set& d, const std::vector<double>& g) {
  test::fresh_state();
  write_file("parameters", parameters(c, d.herd_years, d.opt.animals, g));
  test::program prog(test::dialogue(d, {0.1, -0.2, 0.05, 0.3}));
  EXPECT_TRUE(prog.round(1));
  round_one out{prog.run->rd.m2logl, {}};
  for (int p = 1; p <= 3; ++p) out.gradient.push_back(prog.run->rd.gradient(p));
  return out;
}

class GroupBlockGradient : public ::testing::TestWithParam<block_case> {};

TEST_P(GroupBlockGradient, EqualsCentralDifferences) {
  const auto c = GetParam();
  scratch_dir dir;
  sim::options o;
  o.animals = 150;
  o.generations = 3;
  o.herd_size = 25;
  o.traits = c.traits;
  o.seed = 31;
  auto d = sim::generate(o);
  sim::write_files(d, ".");
  if (c.maternal) {
    // Column 8: the dam of the record's animal (0 when unknown: the maternal
    // effect is then absent from the record).
    std::istringstream old(test::read_file("data"));
    std::ostringstream text;
    std::string line;
    for (const auto& r : d.records) {
      std::getline(old, line);
      text << line << ' ' << d.dam[r.animal] << '\n';
    }
    write_file("data", text.str());
  }
  const std::vector<double> g = {0.5, 0.2, 0.4};
  const auto at = run_round_one(c, d, g);
  for (int p = 0; p < 3; ++p) {
    const double h = 1e-4;
    auto up = g, down = g;
    up[p] += h;
    down[p] -= h;
    const double cd = (run_round_one(c, d, up).m2logl - run_round_one(c, d, down).m2logl) / (2 * h);
    EXPECT_NEAR(at.gradient[p], cd, 1e-5 * (1.0 + std::fabs(cd))) << c.name << " parameter " << p + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, GroupBlockGradient,
                         ::testing::Values(block_case{"TwoTraits", 2, false},
                                           block_case{"DirectAndMaternal", 1, true}),
                         [](const ::testing::TestParamInfo<block_case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace mv
