// Models with a parameter that the data cannot inform, on the shipped
// example's inputs as a user runs them: each stops before round 1's
// estimates with one line naming the parameter and why, exit status 1 and no
// "solutions"; the same inputs written sensibly still reach their solutions.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "tests/app/program_dir.h"

namespace {

namespace fs = std::filesystem;
using mv::test::last_line;
using mv::test::read_file;
using mv::test::write_file;

// The example's input files, and only those, in a scratch folder.
struct example_run : mv::test::program_dir {
  example_run() : program_dir(mv::test::shipped_example(), "mv_unidentified_") {}
  // The first n lines of the data file only.
  void keep_records(int n) const {
    std::istringstream in(read_file(path() / "data"));
    std::string out, l;
    for (int k = 0; k < n && std::getline(in, l); ++k) out += l + "\n";
    write_file(path() / "data", out);
  }
};

struct model_case {
  const char* name;
  std::function<void(const example_run&)> arrange;
  std::string line;  // the last line of standard output; empty: the run reaches its solutions
};

void PrintTo(const model_case& c, std::ostream* os) { *os << c.name; }

// The example's dialogue with `classes` residual classes, starting at 0 0.
std::string dialogue(int classes) {
  std::string text = "4\n1 10\n" + std::to_string(classes) + "\n5\n2\ninfovectors\n";
  for (int l = 0; l < classes; ++l) text += "0.0 0.0\n";
  return text + "parameters\n";
}

// The parameter file with `from` replaced by `to` (each occurs once).
void edit_parameters(const example_run& dir, const std::string& from, const std::string& to) {
  std::string text = read_file(dir.path() / "parameters");
  text.replace(text.find(from), from.size(), to);
  write_file(dir.path() / "parameters", text);
}

// A diagonal random effect after the example's two: `effect` is its line of
// EFFECTS:, its starting variance 0.3.
std::function<void(const example_run&)> diagonal_effect(const std::string& effect) {
  return [effect](const example_run& dir) {
    edit_parameters(dir, "NUMBER_OF_EFFECTS\n2\n", "NUMBER_OF_EFFECTS\n3\n");
    edit_parameters(dir, "2 200 cross\n", "2 200 cross\n" + effect + "\n");
    write_file(dir.path() / "parameters", read_file(dir.path() / "parameters") +
                                              "RANDOM_GROUP\n3\nRANDOM_TYPE\ndiagonal\nFILE\nx\n(CO)VARIANCES\n0.3\n");
  };
}

class Unidentified : public ::testing::TestWithParam<model_case> {};

TEST_P(Unidentified, StopsNamingTheParameterOrReachesTheSolutions) {
  const model_case& c = GetParam();
  example_run dir;
  c.arrange(dir);
  const int status = dir.run("dialogue.txt");
  const std::string out = dir.out();
  if (c.line.empty()) {
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(dir.err(), "");
    EXPECT_NE(out.find("solutions stored"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir.path() / "solutions"));
    return;
  }
  EXPECT_EQ(status, 1);
  EXPECT_EQ(last_line(out), c.line);
  EXPECT_EQ(dir.err(), " STOP  \n");
  // Nothing was estimated: no round's estimates, no solutions.
  EXPECT_EQ(out.find("new parameters"), std::string::npos);
  EXPECT_EQ(out.find("new G"), std::string::npos);
  EXPECT_EQ(out.find("solutions stored"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path() / "solutions"));
}

const model_case cases[] = {
    // Before: the four residual-function parameters printed 0 0 as "new
    // parameters". Every record's x'theta is 0 whatever theta is.
    {"EveryInformationVectorZero",
     [](const example_run& dir) {
       std::string zeros;
       for (int k = 0; k < 10; ++k) zeros += "0 0\n";
       write_file(dir.path() / "infovectors", zeros);
     },
     " residual parameters of class 1 cannot be estimated: the information vectors of its records have rank 0 for 2 "
     "parameters"},
    // The vectors span one direction of the two parameters.
    {"InformationVectorsOfRankOne",
     [](const example_run& dir) {
       std::string same;
       for (int k = 0; k < 10; ++k) same += "1.0 -2.0\n";
       write_file(dir.path() / "infovectors", same);
     },
     " residual parameters of class 1 cannot be estimated: the information vectors of its records have rank 1 for 2 "
     "parameters"},
    // Before: class 3's parameters counted in "# parameters=" and printed 0 0.
    {"ClassWithoutRecords", [](const example_run& dir) { write_file(dir.path() / "dialogue.txt", dialogue(3)); },
     " residual parameters of class 3 cannot be estimated: the class has no observed value of positive weight in data "
     "file: data"},
    // Before: G 0.47945 and class 1's -3.0956 printed as estimates, class 2
    // (no record) 0 0.
    {"TwoRecordsInOneOfTwoClasses", [](const example_run& dir) { dir.keep_records(2); },
     " residual parameters of class 2 cannot be estimated: the class has no observed value of positive weight in data "
     "file: data"},
    // Two records of herd-year 1 in one class: one degree of freedom for G
    // and the class's two parameters.
    {"TwoRecordsOneClass",
     [](const example_run& dir) {
       dir.keep_records(2);
       write_file(dir.path() / "dialogue.txt", dialogue(1));
     },
     " 3 parameters cannot be estimated: 2 observed values less rank 1 of the fixed effects leave 1"},
    // Before: after 26 rounds G(2,2) = 0.39174 and a genetic correlation of
    // -0.425. Column 3 of the data is 0, the missing code, in every record.
    {"TraitWithoutObservedValue",
     [](const example_run& dir) {
       edit_parameters(dir, "NUMBER_OF_TRAITS\n1\n", "NUMBER_OF_TRAITS\n2\n");
       edit_parameters(dir, "OBSERVATION(S)\n7\n", "OBSERVATION(S)\n7 3\n");
       edit_parameters(dir, "1 16 cross", "1 1 16 cross");
       edit_parameters(dir, "2 200 cross", "2 2 200 cross");
       edit_parameters(dir, "RANDOM_RESIDUAL\n1\n", "RANDOM_RESIDUAL\n1 0\n0 1\n");
       edit_parameters(dir, "(CO)VARIANCES\n0.5", "(CO)VARIANCES\n0.5 0.1\n0.1 0.5");
     },
     " (co)variances of trait 2 cannot be estimated: the trait has no observed value of positive weight in data file: "
     "data"},
    // Before: its variance stayed at its start 0.30000 for 56 rounds and was
    // printed as the estimate. Column 6 is 1 in every record: the effect's
    // one level is the sum of the herd-years.
    {"DiagonalEffectWithOneLevel", diagonal_effect("6 1 cross"),
     " variance of effect 3 for trait 1 cannot be estimated: its columns lie in the space of the fixed effects"},
    // The herd-year, fixed, again as a random effect: every column of it is
    // a fixed effect's.
    {"DiagonalEffectConfounded", diagonal_effect("1 16 cross"),
     " variance of effect 3 for trait 1 cannot be estimated: its columns lie in the space of the fixed effects"},
    // The animal effect twice in its group, read from one column: each is
    // informed, their difference is not.
    {"TwoEffectsOfOneColumn",
     [](const example_run& dir) {
       edit_parameters(dir, "NUMBER_OF_EFFECTS\n2\n", "NUMBER_OF_EFFECTS\n3\n");
       edit_parameters(dir, "2 200 cross\n", "2 200 cross\n2 200 cross\n");
       edit_parameters(dir, "RANDOM_GROUP\n2\n", "RANDOM_GROUP\n2 3\n");
       edit_parameters(dir, "(CO)VARIANCES\n0.5", "(CO)VARIANCES\n0.5 0.1\n0.1 0.5");
     },
     " (co)variances of effect 2 for trait 1 and effect 3 for trait 1 cannot be estimated: a combination of their "
     "columns lies in the space of the fixed effects"},
    // Written sensibly: the example itself, and the herd-year random beside
    // a fixed mean (column 6, 1 in every record).
    {"Example", [](const example_run&) {}, ""},
    {"HerdYearRandomBesideAFixedMean",
     [](const example_run& dir) {
       edit_parameters(dir, "1 16 cross\n", "6 1 cross\n");
       diagonal_effect("1 16 cross")(dir);
     },
     ""},
};

INSTANTIATE_TEST_SUITE_P(Program, Unidentified, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
