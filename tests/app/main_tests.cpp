// The program build/morvelantix as a user runs it: the shipped example with
// its exact output (clock readings masked) and exit status 0, and a stopped
// run with exit status 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>

#include "tests/app/program_dir.h"

namespace {

namespace fs = std::filesystem;

using mv::test::read_file;

// A copy of the inputs of examples/ in a scratch directory.
struct example_dir : mv::test::program_dir {
  example_dir() : program_dir(mv::test::shipped_example(), "mv_app_") {}
};

// Clock readings replaced by "<clock>": the round-1 time lines and the
// durations of the sparse package's statistics report.
std::string mask_clock(const std::string& text) {
  static const std::regex lines[] = {
      std::regex(R"(( records in +)[-0-9.E+]+)"),
      std::regex(R"((finished peds in +)[-0-9.E+]+)"),
      std::regex(R"((TIME[^=\n]*= +)[-0-9.E+]+)"),
  };
  std::string s = text;
  for (const auto& re : lines) s = std::regex_replace(s, re, "$1<clock>");
  return s;
}

// main_example_output.txt is the program's standard output on examples/ with
// mask_clock applied; its estimates agree with the dense REML maximum of the
// same model (the round tests check such runs against the dense reference).
TEST(Program, ShippedExampleOutputIsExact) {
  example_dir dir;
  ASSERT_EQ(dir.run("dialogue.txt"), 0);
  EXPECT_EQ(dir.err(), "");
  const std::string expected =
      read_file(fs::path(MV_SOURCE_DIR) / "tests/app/main_example_output.txt");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(mask_clock(dir.out()), expected);
  const std::string solutions = read_file(dir.path() / "solutions");
  EXPECT_EQ(solutions.substr(0, 29), "trait/effect level  solution\n");
  // One line per equation: 16 herd-years and 200 animals.
  EXPECT_EQ(std::count(solutions.begin(), solutions.end(), '\n'), 1 + 16 + 200);
}

TEST(Program, AStoppedRunExitsWithStatus1) {
  example_dir dir;
  mv::test::write_file(dir.path() / "bad_dialogue.txt",
                       "4\n1 10\n2\n5\n2\nno_such_file\n0 0\n0 0\nparameters\n");
  EXPECT_EQ(dir.run("bad_dialogue.txt"), 1);
  EXPECT_NE(dir.out().find("no_such_file"), std::string::npos);
  EXPECT_EQ(dir.err().substr(0, 5), " STOP");
}

}  // namespace
