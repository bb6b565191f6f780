// Faults of the input files, run on a copy of the inputs of examples/ as a
// user meets them: each stops with exit status 1 and one line naming the
// file, and nothing is written as if the run had succeeded (no "solutions").
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <functional>
#include <string>

#include "tests/app/input_fault_support.h"
#include "runtime/text_in.h"
#include "tests/app/program_dir.h"

namespace {

namespace fs = std::filesystem;
using mv::test::append;
using mv::test::case_name;
using mv::test::fault;
using mv::test::fresh;
using mv::test::InputFaults;
using mv::test::last_line;
using mv::test::line_replaced;
using mv::test::pipe_in_place;
using mv::test::read_file;
using mv::test::replace_in_every_line;
using mv::test::replace_value;
using mv::test::write_file;

// The example's model with a weight (column 6, all 1) and a covariable
// (column 3, all 0), so that every kind of data value is read and used.
const char* const weighted_model =
    "DATAFILE\ndata\nNUMBER_OF_TRAITS\n1\nNUMBER_OF_EFFECTS\n3\nOBSERVATION(S)\n7\n"
    "WEIGHT(S)\n6\nEFFECTS:\n1 16 cross\n2 200 cross\n3 1 cov\nRANDOM_RESIDUAL\n1\n"
    "RANDOM_GROUP\n2\nRANDOM_TYPE\nadd_animal\nFILE\npedigree\n(CO)VARIANCES\n0.5\n";

void with_value(const fs::path& d, int column, const std::string& value) {
  write_file(d / "parameters", weighted_model);
  replace_value(d / "data", 3, column, value);
}


TEST_P(InputFaults, StopWithOneLineAndStatus1) {
  const fault& f = GetParam();
  mv::test::program_dir dir(mv::test::shipped_example(), "mv_input_fault_");
  pipe_in_place pipe;
  f.arrange(dir.path(), pipe);
  if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped()) return;
  EXPECT_EQ(dir.run("dialogue.txt"), 1);
  EXPECT_EQ(last_line(dir.out()), f.line);
  EXPECT_EQ(dir.err(), " STOP  \n");
  EXPECT_FALSE(fs::exists(dir.path() / "solutions"));
}

const fault faults[] = {
    {"DataFileIsADirectory",
     [](const fs::path& d, pipe_in_place&) {
       fs::remove(d / "data");
       fs::create_directory(d / "data");
     },
     " read error in data after line 0"},
    {"DataFileCannotBeRewound", [](const fs::path& d, pipe_in_place& p) { p.make(d / "data"); },
     " cannot rewind file: data"},
    {"PedigreeFileCannotBeRewound",
     [](const fs::path& d, pipe_in_place& p) { p.make(d / "pedigree"); },
     " cannot rewind file: pedigree"},
    {"PedigreeFileIsADirectory",
     [](const fs::path& d, pipe_in_place&) {
       fs::remove(d / "pedigree");
       fs::create_directory(d / "pedigree");
     },
     " read error in pedigree after line 0"},
    // Reading the memory of the process at address 0 fails with an I/O
    // error: a read error that the test can arrange without privileges.
    {"DataFileReadError",
     [](const fs::path& d, pipe_in_place&) {
       if (!fs::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem";
       std::string par = read_file(d / "parameters");
       par.replace(par.find("\ndata\n"), 6, "\n/proc/self/mem\n");
       write_file(d / "parameters", par);
     },
     " read error in /proc/self/mem after line 0"},
    // The shell opens a directory for reading; reading it fails (EISDIR).
    {"StandardInputIsADirectory",
     [](const fs::path& d, pipe_in_place&) {
       fs::remove(d / "dialogue.txt");
       fs::create_directory(d / "dialogue.txt");
     },
     " read error in standard input after line 0"},
    {"ObservationNan", [](const fs::path& d, pipe_in_place&) { with_value(d, 7, "nan"); },
     " bad value in data line 3: nan"},
    {"ObservationBeyond4ByteRange", [](const fs::path& d, pipe_in_place&) { with_value(d, 7, "3.5e38"); },
     " bad value in data line 3: 3.5e38"},
    {"WeightInf", [](const fs::path& d, pipe_in_place&) { with_value(d, 6, "inf"); },
     " bad value in data line 3: inf"},
    {"CovariableMinusInfinity", [](const fs::path& d, pipe_in_place&) { with_value(d, 3, "-Infinity"); },
     " bad value in data line 3: -Infinity"},
    {"CovariableBeyond4ByteRange", [](const fs::path& d, pipe_in_place&) { with_value(d, 3, "-1e39"); },
     " bad value in data line 3: -1e39"},
    {"InformationVectorNan",
     [](const fs::path& d, pipe_in_place&) { replace_value(d / "infovectors", 2, 2, "NaN"); },
     " bad value in infovectors line 2: NaN"},
    {"RecordCutByTheEndOfTheDataFile",
     [](const fs::path& d, pipe_in_place&) { append(d / "data", "1 1 3\n"); },
     " data line 185 holds 3 values, a record reads 7: data"},
    {"RecordOverTwoLinesCutByTheEnd",
     [](const fs::path& d, pipe_in_place&) { append(d / "data", "1 1 0 9\n1 1\n"); },
     " data line 185 holds 4 values, a record reads 7: data"},
    {"PedigreeLineCutByTheEndOfItsFile",
     [](const fs::path& d, pipe_in_place&) { append(d / "pedigree", "201 1\n"); },
     " unexpected end of pedigree after line 201"},
};

INSTANTIATE_TEST_SUITE_P(Program, InputFaults, ::testing::ValuesIn(faults),
                         case_name);

// The checks of models that cannot be estimated, one table per kind of
// input.
// A data file without records, or without one observed value, leaves nothing
// to estimate: the run stops after round 1's data pass, before solving.
const fault nothing_to_estimate[] = {
    {"EmptyDataFile", fresh([](const fs::path& d) { write_file(d / "data", ""); }),
     " no records in data file: data"},
    {"BlankLinesOnly", fresh([](const fs::path& d) { write_file(d / "data", "\n  \n\n"); }),
     " no records in data file: data"},
    {"DevNull", fresh([](const fs::path& d) { replace_value(d / "parameters", 3, 1, "/dev/null"); }),
     " no records in data file: /dev/null"},
    {"EveryObservationMissing", fresh([](const fs::path& d) { replace_in_every_line(d / "data", 7, "0.0"); }),
     " no observed value in data file: data"},
};
INSTANTIATE_TEST_SUITE_P(NothingToEstimate, InputFaults, ::testing::ValuesIn(nothing_to_estimate),
                         case_name);

// The example's model with the animal effect twice in one group (a direct
// and a "maternal" effect on the same column), so that G has off-diagonals.
const char* const two_effect_group =
    "DATAFILE\ndata\nNUMBER_OF_TRAITS\n1\nNUMBER_OF_EFFECTS\n3\nOBSERVATION(S)\n7\nWEIGHT(S)\n\n"
    "EFFECTS:\n1 16 cross\n2 200 cross\n2 200 cross\nRANDOM_RESIDUAL\n1\nRANDOM_GROUP\n2 3\nRANDOM_TYPE\n"
    "add_animal\nFILE\npedigree\n(CO)VARIANCES\n";

// Starting (co)variances and dialogue values that are not finite numbers.
const fault not_finite_start[] = {
    {"ResidualVarianceNan", fresh([](const fs::path& d) { replace_value(d / "parameters", 16, 1, "nan"); }),
     " name of parameter file? bad value in parameters line 16: nan"},
    {"GVarianceInf", fresh([](const fs::path& d) { replace_value(d / "parameters", 24, 1, "inf"); }),
     " name of parameter file? bad value in parameters line 24: inf"},
    {"GVarianceBeyondTheRange", fresh([](const fs::path& d) { replace_value(d / "parameters", 24, 1, "1e309"); }),
     " name of parameter file? bad value in parameters line 24: 1e309"},
    {"GCovarianceNan",
     fresh([](const fs::path& d) { write_file(d / "parameters", std::string(two_effect_group) + "0.5 nan\nnan 0.5\n"); }),
     " name of parameter file? bad value in parameters line 24: nan"},
    {"StartingParameterNan", fresh([](const fs::path& d) { replace_value(d / "dialogue.txt", 7, 2, "nan"); }),
     " bad value in standard input line 7: nan"},
    {"StartingParameterMinusInf",
     fresh([](const fs::path& d) { replace_value(d / "dialogue.txt", 8, 1, "-inf"); }),
     " bad value in standard input line 8: -inf"},
};
INSTANTIATE_TEST_SUITE_P(NotFiniteStart, InputFaults, ::testing::ValuesIn(not_finite_start),
                         case_name);

// The pedigree file as the issue met it: each of these ran to "convergence"
// with other estimates; now each stops with the file, the line and the level.
const fault pedigree_structure[] = {
    {"Cycle",
     fresh([](const fs::path& d) {
       replace_value(d / "pedigree", 1, 2, "2");
       replace_value(d / "pedigree", 2, 2, "1");
     }),
     " pedigree level 1 is its own ancestor in file pedigree line 1"},
    {"AnimalItsOwnParent", fresh([](const fs::path& d) { replace_value(d / "pedigree", 51, 2, "51"); }),
     " pedigree level 51 is its own parent in file pedigree line 51"},
    {"150Of200Lines",
     fresh([](const fs::path& d) {
       const std::string ped = read_file(d / "pedigree");
       std::size_t end = 0;
       for (int n = 0; n < 150; ++n) end = ped.find('\n', end) + 1;
       write_file(d / "pedigree", ped.substr(0, end));
     }),
     " pedigree level 151 with records has no line of its own in file pedigree"},
    {"ParentWithoutALine",
     fresh([](const fs::path& d) {
       const std::string ped = read_file(d / "pedigree");
       write_file(d / "pedigree", ped.substr(ped.find('\n') + 1));  // animal 1, sire of 51
     }),
     " pedigree level 1 named as a parent has no line of its own in file pedigree line 50"},
    {"LineRepeated", fresh([](const fs::path& d) { append(d / "pedigree", "3 0 0\n"); }),
     " pedigree level 3 has a second line in file pedigree line 201"},
    {"FactorKZero",
     fresh([](const fs::path& d) {
       replace_value(d / "parameters", 20, 1, "add_an_upginb");
       std::string ped;
       std::istringstream in(read_file(d / "pedigree"));
       for (std::string line; std::getline(in, line);) ped += line + " 1000\n";
       write_file(d / "pedigree", ped);
       replace_value(d / "pedigree", 51, 4, "0");
     }),
     " factor k of pedigree level 51 not positive in file pedigree line 51: 0"},
};
INSTANTIATE_TEST_SUITE_P(PedigreeStructure, InputFaults, ::testing::ValuesIn(pedigree_structure),
                         case_name);

// Integer words of the parameter file are read whole and within the 4-byte
// range (no wrapped levels, no digits taken from "200abc" or "2e2"). Faults
// of the parameter file stop on the line of its prompt, which does not end.
const fault parameter_words[] = {
    {"LevelsThatWrap", fresh([](const fs::path& d) { replace_value(d / "parameters", 14, 2, "4294967496"); }),
     " name of parameter file? bad value in parameters line 14: 4294967496"},
    {"DigitsThenLetters", fresh([](const fs::path& d) { replace_value(d / "parameters", 14, 2, "200abc"); }),
     " name of parameter file? bad value in parameters line 14: 200abc"},
    {"Exponent", fresh([](const fs::path& d) { replace_value(d / "parameters", 14, 2, "2e2"); }),
     " name of parameter file? bad value in parameters line 14: 2e2"},
    {"ElevenDigitEffectCount", fresh([](const fs::path& d) { replace_value(d / "parameters", 7, 1, "12345678901"); }),
     " name of parameter file? bad value in parameters line 7: 12345678901"},
};
INSTANTIATE_TEST_SUITE_P(ParameterWords, InputFaults, ::testing::ValuesIn(parameter_words),
                         case_name);

// Data values: a NUL byte inside a number, control bytes and binary (printed
// escaped), a negative weight.
const fault data_values[] = {
    {"NulInsideANumber",
     fresh([](const fs::path& d) { with_value(d, 7, std::string("1\0002", 3)); }),
     " bad value in data line 3: 1\\02"},
    {"ControlAndBinaryBytes",
     fresh([](const fs::path& d) { with_value(d, 7, "9\x01\x1b[2J\xff"); }),
     " bad value in data line 3: 9\\x01\\x1b[2J\\xff"},
    {"NegativeWeight", fresh([](const fs::path& d) { with_value(d, 6, "-1.0"); }),
     " bad value in data line 3: -1"},
    {"NegativeFractionalWeight", fresh([](const fs::path& d) { with_value(d, 6, "-.25"); }),
     " bad value in data line 3: -0.25"},
};
INSTANTIATE_TEST_SUITE_P(DataValues, InputFaults, ::testing::ValuesIn(data_values),
                         case_name);

// A word of 11 characters is read whole (it no longer keeps an earlier
// line's value), and file names longer than 40 characters are used whole:
// with a file of the name's first 40 characters beside it (a data file
// without records, which would stop the run), the runs give the example's
// solutions, and the echo prints the whole names.
TEST(InputFaults, LongWordsAndNamesAreUsedWhole) {
  mv::test::program_dir plain(mv::test::shipped_example(), "mv_input_plain_");
  mv::test::program_dir named(mv::test::shipped_example(), "mv_input_named_");
  const std::string data = "data_of_the_shipped_example_with_a_long_name.txt";
  const std::string ped = "pedigree_of_the_shipped_example_with_a_long_name.txt";
  const std::string par = "parameters_of_the_shipped_example_with_a_long_name";
  fs::rename(named.path() / "data", named.path() / data);
  fs::rename(named.path() / "pedigree", named.path() / ped);
  write_file(named.path() / data.substr(0, 40), "");
  write_file(named.path() / ped.substr(0, 40), "");
  replace_value(named.path() / "parameters", 3, 1, data);
  replace_value(named.path() / "parameters", 22, 1, ped);
  replace_value(named.path() / "parameters", 7, 1, "00000000002");
  fs::rename(named.path() / "parameters", named.path() / par);
  replace_value(named.path() / "dialogue.txt", 9, 1, par);
  ASSERT_EQ(plain.run("dialogue.txt"), 0);
  ASSERT_EQ(named.run("dialogue.txt"), 0) << named.out();
  EXPECT_EQ(read_file(named.path() / "solutions"), read_file(plain.path() / "solutions"));
  EXPECT_NE(named.out().find("\n Parameter file:             " + par + "\n"), std::string::npos);
  EXPECT_NE(named.out().find("\n Data file:                  " + data + "\n"), std::string::npos);
  EXPECT_NE(named.out().find("\n Pedigree File:              " + ped + "\n"), std::string::npos);
}

// What a run of the program left: its exit status, its standard output and
// its peak memory (the largest resident set of the process, in kB, as wait4
// gives it; it also counts what the forked test process held before the
// program started, so it can only overstate the program's).
struct measured_run {
  int status = -1;  // -1: killed by the watchdog, or ended by a signal
  std::string out, err;
  long peak_kb = 0;
};

measured_run run_measured(const fs::path& dir, const std::string& standard_input) {
  const std::string program = std::string(MV_BINARY_DIR) + "/morvelantix";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    const int in = ::open(standard_input.c_str(), O_RDONLY);
    const int out = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  measured_run r;
  int status = 0;
  rusage usage{};
  // A run that reads an endless input without a bound never ends: killed
  // after a minute (its peak then tells how far it got).
  for (int waited_ms = 0; ::wait4(pid, &status, WNOHANG, &usage) == 0; waited_ms += 10) {
    if (waited_ms >= 60000) {
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
      break;
    }
    ::usleep(10000);
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.peak_kb = usage.ru_maxrss;
  r.out = read_file(dir / "stdout.txt");
  r.err = read_file(dir / "stderr.txt");
  return r;
}

// The example with its file `file` one line of three megabytes without its
// end: "1 1 1 ...".
std::function<void(const fs::path&)> line_of_3mb(const std::string& file) {
  return [file](const fs::path& d) {
    std::string text(3 << 20, ' ');
    for (std::size_t i = 0; i < text.size(); i += 2) text[i] = '1';
    write_file(d / file, text);
  };
}

// The example with the file named by line `from` of `in` read from /dev/zero.
std::function<void(const fs::path&)> dev_zero_for(const std::string& in, const std::string& from) {
  return [in, from](const fs::path& d) { line_replaced(d, in, from, "/dev/zero"); };
}

struct endless_case {
  const char* name;
  std::function<void(const fs::path&)> arrange;
  std::string standard_input;  // a file of the folder, or /dev/zero
  std::string line;
};

void PrintTo(const endless_case& c, std::ostream* os) { *os << c.name; }

class EndlessInputs : public ::testing::TestWithParam<endless_case> {};

const std::string beyond_the_bound = std::to_string(mv::max_line_bytes);

// An input that never ends its line, in place of each input of the run:
// /dev/zero (NUL bytes without end) stops at its first byte, a line of three
// megabytes once it passes the bound. Each stops with its line and exit
// status 1, writes no "solutions", and holds a few MB at most: its peak
// memory stays under 50 MB (without the bound, /dev/zero was read until
// memory ran out).
TEST_P(EndlessInputs, StopWithinAFewMegabytes) {
  const endless_case& c = GetParam();
  mv::test::program_dir dir(mv::test::shipped_example(), "mv_endless_");
  c.arrange(dir.path());
  const measured_run r = run_measured(dir.path(), c.standard_input);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(last_line(r.out), c.line);
  EXPECT_EQ(r.err, " STOP  \n");
  EXPECT_FALSE(fs::exists(dir.path() / "solutions"));
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's shadow memory is no part of the program's: compared with
  // a run that stops before reading anything.
  mv::test::program_dir none(mv::test::shipped_example(), "mv_endless_none_");
  fs::remove(none.path() / "infovectors");
  const measured_run baseline = run_measured(none.path(), "dialogue.txt");
  EXPECT_EQ(last_line(baseline.out), " cannot open file: infovectors");
  EXPECT_LT(r.peak_kb, baseline.peak_kb + 16 * 1024);
#else
  EXPECT_LT(r.peak_kb, 50 * 1024);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Program, EndlessInputs,
    ::testing::Values(
        endless_case{"StandardInputDevZero", [](const fs::path&) {}, "/dev/zero",
                     " bad value in standard input line 1: \\0"},
        endless_case{"ParameterFileDevZero", dev_zero_for("dialogue.txt", "parameters"), "dialogue.txt",
                     " name of parameter file? bad value in /dev/zero line 1: \\0"},
        endless_case{"InformationVectorFileDevZero", dev_zero_for("dialogue.txt", "infovectors"),
                     "dialogue.txt", " bad value in /dev/zero line 1: \\0"},
        endless_case{"DataFileDevZero", dev_zero_for("parameters", "data"), "dialogue.txt",
                     " bad value in /dev/zero line 1: \\0"},
        endless_case{"PedigreeFileDevZero", dev_zero_for("parameters", "pedigree"), "dialogue.txt",
                     " bad value in /dev/zero line 1: \\0"},
        endless_case{"StandardInputLineOf3Mb", line_of_3mb("dialogue.txt"), "dialogue.txt",
                     " line 1 of standard input longer than " + beyond_the_bound + " bytes"},
        endless_case{"DataLineOf3Mb", line_of_3mb("data"), "dialogue.txt",
                     " line 1 of data longer than " + beyond_the_bound + " bytes"},
        endless_case{"ParameterFileLineOf3Mb", line_of_3mb("parameters"), "dialogue.txt",
                     " name of parameter file? line 1 of parameters longer than " + beyond_the_bound + " bytes"}),
    case_name);

// Whether the process waits in a write to a full pipe (its kernel wait
// channel, in /proc/<pid>/wchan).
bool waits_writing_a_pipe(pid_t pid) {
  return read_file("/proc/" + std::to_string(pid) + "/wchan").find("pipe_write") != std::string::npos;
}

// A file changed in place while the program runs. Standard output goes into
// a pipe of one page that the test does not read, so the program waits in its
// first write that does not fit: the example's standard output is buffered in
// pieces of a page, and the first piece that does not fit ends in round 4,
// after round 1 has read the data and pedigree files and before the last
// passes over them. The test then rewrites one value of a file (the same
// length) and reads the output: the next pass finds the change.
TEST(InputFaults, FileChangedDuringTheRunStopsIt) {
  if (!fs::exists("/proc/self/wchan")) GTEST_SKIP() << "no /proc/<pid>/wchan";
  struct change {
    const char* file;
    int line, value;
    const char* text;
    const char* out;
  };
  const change changes[] = {
      {"data", 1, 7, "14.9939", " data file changed during the run: data"},
      {"pedigree", 51, 2, "2", " pedigree file changed during the run: pedigree"},
  };
  for (const change& c : changes) {
    mv::test::program_dir dir(mv::test::shipped_example(), "mv_input_changed_");
    fs::remove(dir.path() / "solutions");
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_GT(::fcntl(out[0], F_SETPIPE_SZ, 4096), 0);
    const std::string program = std::string(MV_BINARY_DIR) + "/morvelantix";
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
      const int in = ::open("dialogue.txt", O_RDONLY);
      const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || err < 0) ::_exit(127);
      ::dup2(in, 0);
      ::dup2(out[1], 1);
      ::dup2(err, 2);
      ::close(out[0]);
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // Wait until the program waits in its write (three looks in a row).
    int looks = 0;
    for (int i = 0; i < 2000 && looks < 3; ++i) {
      ::usleep(10000);
      looks = waits_writing_a_pipe(pid) ? looks + 1 : 0;
    }
    EXPECT_EQ(looks, 3) << "the program did not wait in a write";
    replace_value(dir.path() / c.file, c.line, c.value, c.text);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_NE(text.find(" read          184 records"), std::string::npos) << text;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.file;
    EXPECT_EQ(last_line(text), c.out);
    EXPECT_EQ(dir.err(), " STOP  \n");
    EXPECT_FALSE(fs::exists(dir.path() / "solutions"));
  }
}

}  // namespace
