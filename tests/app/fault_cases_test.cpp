// Faults of the machine and sizes at their edges, on the program as a user
// runs it (a copy of examples/): a full device under "solutions", standard
// output or the ordering file, a file-size limit, allocations that cannot be
// held, an address-space limit, a model without equations, t1 below 1. Each
// ends with exit status 1 and one line saying what went wrong, and the
// previous "solutions" stays as it was. A model without residual-function
// parameters is a working model.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/program_dir.h"
#include "tests/app/trial_dense_reml.h"

namespace {

namespace fs = std::filesystem;

using mv::test::last_line;
using mv::test::read_file;

const std::string previous_solutions = "solutions of an earlier run\n";

// A copy of the inputs of examples/ with the "solutions" of an earlier run.
struct example_dir : mv::test::program_dir {
  example_dir() : program_dir(mv::test::shipped_example(), "mv_fault_") {
    mv::test::write_file(path() / "solutions", previous_solutions);
  }
  void write(const std::string& name, const std::string& text) const {
    mv::test::write_file(path() / name, text);
  }
  // The parameter file with line `line` (1-based) replaced by `text`.
  void parameters_with(int line, const std::string& text, const std::string& name) const {
    std::istringstream in(read_file(path() / "parameters"));
    std::string out, l;
    for (int k = 1; std::getline(in, l); ++k) out += (k == line ? text : l) + "\n";
    write(name, out);
  }
  // Files of the folder besides the example's own and the run's.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path())) {
      const std::string n = e.path().filename().string();
      if (n.rfind("solutions.", 0) == 0) names.push_back(n);
    }
    return names;
  }
};

enum class standard_output { captured, full_device };

struct run_result {
  int status = -1;     // -1 when the program did not exit by itself
  bool ended = false;  // within the watchdog's time
  std::string out, err;
};

// What the program is run under, as a shell's ulimit -f and -v set it.
struct run_limits {
  long file_bytes = 0;     // largest file the program may write (0: no limit)
  long address_bytes = 0;  // its address space (0: no limit)
  const char* blas_threads = nullptr;  // OPENBLAS_NUM_THREADS (nullptr: not set)
};

// A run that has not ended by then is killed: it hangs.
constexpr auto watchdog = std::chrono::seconds(60);

// Runs the program in dir on the dialogue file, standard output captured
// through a pipe or sent to /dev/full, under the limits; the signals keep
// the dispositions a shell gives them (SIGXFSZ ends a process unless it
// ignores it).
run_result run(const example_dir& dir, const std::string& dialogue, standard_output target,
               const run_limits& limits = {}) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const std::string program = std::string(MV_BINARY_DIR) + "/morvelantix";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    const int in = ::open(dialogue.c_str(), O_RDONLY);
    const int out = target == standard_output::full_device ? ::open("/dev/full", O_WRONLY) : pipe_fds[1];
    const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::close(pipe_fds[0]);
    std::signal(SIGXFSZ, SIG_DFL);
    ::unsetenv("OPENBLAS_NUM_THREADS");
    ::unsetenv("OMP_NUM_THREADS");
    if (limits.blas_threads != nullptr) ::setenv("OPENBLAS_NUM_THREADS", limits.blas_threads, 1);
    for (const auto& [resource, bytes] : {std::pair{RLIMIT_FSIZE, limits.file_bytes},
                                          std::pair{RLIMIT_AS, limits.address_bytes}}) {
      const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
      if (bytes > 0 && ::setrlimit(resource, &limit) != 0) ::_exit(127);
    }
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  run_result r;
  const auto deadline = std::chrono::steady_clock::now() + watchdog;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{pipe_fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) break;
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    r.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  // Standard output closed: the process ends, or hangs, from here.
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      r.err = read_file(dir.path() / "stderr.txt");
      return r;
    }
    ::usleep(10000);
  }
  r.ended = true;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = read_file(dir.path() / "stderr.txt");
  return r;
}

const std::string dialogue_head = "4\n1 10\n2\n5\n";  // key column, t1 t2, classes, class column

struct fault_case {
  const char* name;
  std::function<void(const example_dir&)> prepare;  // writes "run_dialogue"
  standard_output target;
  long file_limit;  // bytes, 0 for none
  std::string out_line;  // last line of standard output ("" when standard output fails)
  std::string err;       // standard error
};

void PrintTo(const fault_case& c, std::ostream* os) { *os << c.name; }

void with_dialogue(const example_dir& dir, const std::string& dialogue) {
  dir.write("run_dialogue", dialogue);
}
void example_dialogue(const example_dir& dir) {
  dir.write("run_dialogue", read_file(dir.path() / "dialogue.txt"));
}
// The example's dialogue with another parameter file.
void parameters_line(const example_dir& dir, int line, const std::string& text) {
  dir.parameters_with(line, text, "faulty_parameters");
  with_dialogue(dir, dialogue_head + "2\ninfovectors\n0 0\n0 0\nfaulty_parameters\n");
}

const std::string blank_stop = " STOP  \n";

class FaultCases : public ::testing::TestWithParam<fault_case> {};

TEST_P(FaultCases, StopWithOneLineAndKeepThePreviousSolutions) {
  const fault_case& c = GetParam();
  example_dir dir;
  c.prepare(dir);
  const run_result r = run(dir, "run_dialogue", c.target, {.file_bytes = c.file_limit});
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.status, 1);
  if (c.target == standard_output::captured) {
    EXPECT_EQ(last_line(r.out), c.out_line);
  }
  EXPECT_EQ(r.out.find("solutions stored in file"), std::string::npos);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(read_file(dir.path() / "solutions"), previous_solutions);
  EXPECT_TRUE(dir.leftovers().empty());
}

// The example's files: kelmu90.ord takes 3,094 bytes and "solutions" 5,861,
// so a limit of 4 KB (ulimit -f 4) lets the ordering file through and cuts
// "solutions"; standard output goes through a pipe, which has no limit.
INSTANTIATE_TEST_SUITE_P(
    Program, FaultCases,
    ::testing::Values(
        fault_case{"SolutionsBeyondAFileSizeLimit", example_dialogue, standard_output::captured, 4096,
                   std::string(" cannot write file solutions: ") + std::strerror(EFBIG), blank_stop},
        fault_case{"StandardOutputOnAFullDevice", example_dialogue, standard_output::full_device, 0,
                   "",
                   std::string(" cannot write standard output: ") + std::strerror(ENOSPC) + "\n" +
                       blank_stop},
        fault_case{"OrderingFileOnAFullDevice",
                   [](const example_dir& dir) {
                     example_dialogue(dir);
                     fs::create_symlink("/dev/full", dir.path() / "kelmu90.ord");
                   },
                   standard_output::captured, 0,
                   std::string(" cannot write file kelmu90.ord: ") + std::strerror(ENOSPC), blank_stop},
        // Sizes no machine holds: refused at once, before anything is zero-filled
        // (a million traits: before anything is sized by the count, by the
        // observation line, which cannot hold so many columns).
        fault_case{"AMillionTraits",
                   [](const example_dir& dir) { parameters_line(dir, 5, "1000000"); },
                   standard_output::captured, 0,
                   " name of parameter file?      1000000 numbers expected after OBSERVATION(S)",
                   blank_stop},
        fault_case{"T2Of2e9Keys",
                   [](const example_dir& dir) {
                     with_dialogue(dir, "4\n1 2000000000\n2\n5\n1000\ninfovectors\n");
                   },
                   standard_output::captured, 0,
                   " cannot allocate information vectors and residual-function parameters "
                   "(16000000032000 bytes)", blank_stop},
        fault_case{"2e9Classes",
                   [](const example_dir& dir) {
                     with_dialogue(dir, "4\n1 10\n2000000000\n5\n1000\ninfovectors\n");
                   },
                   standard_output::captured, 0,
                   " cannot allocate information vectors and residual-function parameters "
                   "(32000000080000 bytes)", blank_stop},
        fault_case{"MoreEquationsThanThePackageNumbers",
                   [](const example_dir& dir) { parameters_line(dir, 13, "1 2147483647 cross"); },
                   standard_output::captured, 0,
                   " the model has too many equations: traits x levels of all effects =  2147483847",
                   blank_stop},
        fault_case{"NoEffects",
                   [](const example_dir& dir) {
                     dir.write("no_effects",
                               "DATAFILE\ndata\nNUMBER_OF_TRAITS\n1\nNUMBER_OF_EFFECTS\n0\n"
                               "OBSERVATION(S)\n7\nWEIGHT(S)\n\nEFFECTS:\nRANDOM_RESIDUAL\n1\n");
                     with_dialogue(dir, dialogue_head + "2\ninfovectors\n0 0\n0 0\nno_effects\n");
                   },
                   standard_output::captured, 0,
                   " the model has no equations: traits x levels of all effects =           0",
                   blank_stop},
        fault_case{"T1Below1",
                   [](const example_dir& dir) {
                     with_dialogue(dir, "4\n0 10\n2\n5\n2\ninfovectors\n0 0\n0 0\nparameters\n");
                   },
                   standard_output::captured, 0,
                   " t1 0 out of range in file standard input line 2", blank_stop}),
    [](const ::testing::TestParamInfo<fault_case>& info) { return std::string(info.param.name); });

// Under an address-space limit (ulimit -v) the run ends within seconds: with
// its results where the limit holds what the example needs (about 165 MB),
// else with the line of the failed allocation and exit status 1, keeping the
// previous "solutions". Where BLAS threads are granted, their workers may
// be unable to get their buffers and never end: the stop does not wait for
// them.
enum class outcome { results, stop, either };

struct memory_case {
  const char* name;
  long address_kb;
  const char* blas_threads;
  outcome expected;
};

void PrintTo(const memory_case& c, std::ostream* os) { *os << c.name; }

class MemoryLimits : public ::testing::TestWithParam<memory_case> {};

TEST_P(MemoryLimits, EndWithinSecondsWithTheirLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves terabytes of address space at start: "
                  "no run of it fits under an address-space limit";
#endif
  const memory_case& c = GetParam();
  example_dir dir;
  example_dialogue(dir);
  const run_result r = run(dir, "run_dialogue", standard_output::captured,
                           {.address_bytes = c.address_kb * 1024, .blas_threads = c.blas_threads});
  ASSERT_TRUE(r.ended) << "no end within " << watchdog.count() << " s:\n" << r.out << r.err;
  const bool results = r.status == 0;
  if (c.expected != outcome::either) EXPECT_EQ(results, c.expected == outcome::results) << r.out;
  if (results) {
    EXPECT_EQ(last_line(r.out), " solutions stored in file: \"solutions\"");
    EXPECT_EQ(r.err, "");
    EXPECT_NE(read_file(dir.path() / "solutions"), previous_solutions);
  } else {
    EXPECT_EQ(r.status, 1);
    // The step's line (or, for a sized array, its name and size).
    static const std::regex allocation_line(
        " cannot allocate (memory while (reading the model|(building|factorising) the "
        "equations of round [0-9]+|estimating the parameters of round [0-9]+|writing the "
        "results)|.+ \\([0-9]+ bytes\\))");
    EXPECT_TRUE(std::regex_match(last_line(r.out), allocation_line)) << last_line(r.out);
    EXPECT_EQ(r.err, blank_stop);
    EXPECT_EQ(read_file(dir.path() / "solutions"), previous_solutions);
  }
  EXPECT_TRUE(dir.leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Program, MemoryLimits,
    ::testing::Values(
        memory_case{"Limit60Mb", 60'000, nullptr, outcome::stop},
        memory_case{"Limit130Mb", 130'000, nullptr, outcome::stop},
        memory_case{"Limit400Mb", 400'000, nullptr, outcome::results},
        memory_case{"Limit1Gb", 1'000'000, nullptr, outcome::results},
        // Granted threads: OpenBLAS starts its workers at load, each with a
        // buffer of 64 MB; beside them the run may not fit. (Under a limit
        // too small for the workers themselves, OpenBLAS ends the process
        // before the program starts.)
        memory_case{"Limit1Gb8BlasThreads", 1'000'000, "8", outcome::either}),
    [](const ::testing::TestParamInfo<memory_case>& info) { return std::string(info.param.name); });

// Without residual-function parameters (npar 0, negative, or a null value in
// the dialogue) every record's residual variance is exp(0) = 1 and only the
// additive variance is estimated: the run ends where the dense REML of the
// example with sigma_e^2 = 1 has its minimum in sigma_a^2.
TEST(NoResidualParameters, AWorkingModelAtTheDenseOptimum) {
  std::vector<int> herd_year, animal, sire, dam;
  std::vector<float> y;
  {
    std::istringstream data(read_file(fs::path(MV_SOURCE_DIR) / "examples" / "data"));
    for (std::string line; std::getline(data, line);) {
      std::istringstream f(line);
      float c[7];
      for (float& v : c) f >> v;
      herd_year.push_back(static_cast<int>(c[0]));
      animal.push_back(static_cast<int>(c[1]));
      y.push_back(c[6]);
    }
    std::istringstream ped(read_file(fs::path(MV_SOURCE_DIR) / "examples" / "pedigree"));
    for (int a = 0, s = 0, d = 0; ped >> a >> s >> d;) {
      ASSERT_EQ(a, static_cast<int>(sire.size()) + 1);
      sire.push_back(s);
      dam.push_back(d);
    }
  }
  const mv_trial::dense_reml dense(herd_year, animal, y, sire, dam, static_cast<double>(4.0f / 3.0f));
  // Golden-section search of -2 log L in sigma_a^2 with sigma_e^2 = 1.
  double lo = 1e-3, hi = 10.0;
  const double g = (std::sqrt(5.0) - 1) / 2;
  while (hi - lo > 1e-9) {
    const double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
    if (dense.minus2logl(a, 1.0) < dense.minus2logl(b, 1.0))
      hi = b;
    else
      lo = a;
  }
  const double sigma_a2 = (lo + hi) / 2;

  std::string solutions;
  for (const char* npar : {"0", "-3", ","}) {
    example_dir dir;
    with_dialogue(dir, dialogue_head + npar + "\ninfovectors\n\n\nparameters\n");
    const run_result r = run(dir, "run_dialogue", standard_output::captured);
    ASSERT_EQ(r.status, 0) << npar << "\n" << r.out;
    EXPECT_EQ(r.err, "");
    // The last " new G" line holds the estimate (five significant digits).
    const auto at = r.out.rfind(" new G\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NEAR(std::stod(r.out.substr(at + 7)), sigma_a2, 1e-4 * sigma_a2) << npar;
    // Empty parameter lines for both classes.
    EXPECT_NE(r.out.find("lactation::           2\n \n"), std::string::npos);
    const std::string s = read_file(dir.path() / "solutions");
    EXPECT_NE(s, previous_solutions);
    if (solutions.empty()) solutions = s;
    EXPECT_EQ(s, solutions) << npar;
  }
}

}  // namespace
