// The program build/morvelantix as a user runs it: the shipped example with
// its exact output (clock readings masked) and exit status 0, and a stopped
// run with exit status 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <string>

#include "tests/app/program_dir.h"
#include "tools/simulate_data.h"

namespace {

namespace fs = std::filesystem;

using mv::test::read_file;

// A copy of the inputs of examples/ in a scratch directory.
struct example_dir : mv::test::program_dir {
  example_dir() : program_dir(mv::test::shipped_example(), "mv_app_") {}
};

// Clock readings replaced by "<clock>": the round-1 time lines, the
// durations of the sparse package's statistics report, of the data pass and
// of every round.
std::string mask_clock(const std::string& text) {
  static const std::regex lines[] = {
      std::regex(R"(( records in +)[-0-9.E+]+)"),
      std::regex(R"((finished peds in +)[-0-9.E+]+)"),
      std::regex(R"((TIME[^=\n]*= +)[-0-9.E+]+)"),
      // A duration takes the width of its free-format form: E or F.
      std::regex(R"(( took +)[-0-9.E+]+ *)"),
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

// A long run followed in a log (standard output a pipe or a file): each
// round's lines arrive when the round ends, not when an output buffer fills
// or the run ends. Rounds of 20,000 animals take about 0.1 s: no two
// rounds' lines arrive together.
TEST(Program, EachRoundArrivesOnAPipeWhenItEnds) {
  example_dir dir;
  mv::sim::options o;
  o.animals = 20000;
  o.seed = 3;
  mv::sim::write_files(mv::sim::generate(o), dir.path().string());
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    if (!std::freopen("dialogue.txt", "r", stdin) || !std::freopen("/dev/null", "w", stderr)) ::_exit(127);
    ::dup2(fds[1], 1);
    const std::string program = std::string(MV_BINARY_DIR) + "/morvelantix";
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  // Each read: the rounds whose end line it brings. Without a flush per
  // round the lines come in blocks of the output buffer, several rounds (the
  // last ones at the end of the run) at once.
  std::string text;
  int rounds_seen = 0, most_in_one_read = 0;
  auto round_ends = [](const std::string& t) {
    int n = 0;
    for (auto at = t.find(" took "); at != std::string::npos; at = t.find(" took ", at + 1))
      n += t.compare(t.rfind('\n', at) + 1, 7, " round ") == 0;
    return n;
  };
  char buffer[65536];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
    const int now = round_ends(text);
    most_in_one_read = std::max(most_in_one_read, now - rounds_seen);
    rounds_seen = now;
  }
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(text.find("solutions stored"), std::string::npos);
  EXPECT_GE(rounds_seen, 3);
  EXPECT_EQ(most_in_one_read, 1) << "rounds arrived together: held in a buffer";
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
