// Faults of the input files, run on a copy of the inputs of examples/ as a
// user meets them: each stops with exit status 1 and one line naming the
// file, and nothing is written as if the run had succeeded (no "solutions").
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/app/program_dir.h"

namespace {

namespace fs = std::filesystem;
using mv::test::read_file;

// The last line the program wrote on standard output.
std::string last_line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\n') + 1);  // from the start when there is one line
}

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

void append(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::app) << text;
}

// Line n (from 1) of the file with its value number k (from 1) replaced.
void replace_value(const fs::path& p, int n, int k, const std::string& value) {
  std::ifstream in(p);
  std::string line, text;
  for (int i = 1; std::getline(in, line); ++i) {
    if (i == n) {
      std::size_t b = 0;
      for (int j = 1; j < k; ++j) b = line.find(' ', line.find_first_not_of(' ', b));
      b = line.find_first_not_of(' ', b);
      line.replace(b, line.find(' ', b) - b, value);
    }
    text += line + "\n";
  }
  in.close();
  write(p, text);
}

// A named pipe in place of a file, already holding its text: the program
// reads it like the file but cannot go back to its start. The pipe is also
// held open for writing here, so that the program's open does not wait.
struct pipe_in_place {
  int fd = -1;
  void make(const fs::path& p) {
    const std::string text = read_file(p);
    fs::remove(p);
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    fd = ::open(p.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  ~pipe_in_place() {
    if (fd >= 0) ::close(fd);
  }
};

struct fault {
  const char* name;
  std::function<void(const fs::path&, pipe_in_place&)> arrange;
  std::string line;  // the program's last line of standard output
};

void PrintTo(const fault& f, std::ostream* os) { *os << f.name; }

// The example's model with a weight (column 6, all 1) and a covariable
// (column 3, all 0), so that every kind of data value is read and used.
const char* const weighted_model =
    "DATAFILE\ndata\nNUMBER_OF_TRAITS\n1\nNUMBER_OF_EFFECTS\n3\nOBSERVATION(S)\n7\n"
    "WEIGHT(S)\n6\nEFFECTS:\n1 16 cross\n2 200 cross\n3 1 cov\nRANDOM_RESIDUAL\n1\n"
    "RANDOM_GROUP\n2\nRANDOM_TYPE\nadd_animal\nFILE\npedigree\n(CO)VARIANCES\n0.5\n";

void with_value(const fs::path& d, int column, const std::string& value) {
  write(d / "parameters", weighted_model);
  replace_value(d / "data", 3, column, value);
}

class input_faults : public ::testing::TestWithParam<fault> {};

TEST_P(input_faults, stop_with_one_line_and_status_1) {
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
    {"data_file_is_a_directory",
     [](const fs::path& d, pipe_in_place&) {
       fs::remove(d / "data");
       fs::create_directory(d / "data");
     },
     " read error in data after line 0"},
    {"data_file_cannot_be_rewound", [](const fs::path& d, pipe_in_place& p) { p.make(d / "data"); },
     " cannot rewind file: data"},
    {"pedigree_file_cannot_be_rewound",
     [](const fs::path& d, pipe_in_place& p) { p.make(d / "pedigree"); },
     " cannot rewind file: pedigree"},
    {"pedigree_file_is_a_directory",
     [](const fs::path& d, pipe_in_place&) {
       fs::remove(d / "pedigree");
       fs::create_directory(d / "pedigree");
     },
     " read error in pedigree after line 0"},
    // Reading the memory of the process at address 0 fails with an I/O
    // error: a read error that the test can arrange without privileges.
    {"data_file_read_error",
     [](const fs::path& d, pipe_in_place&) {
       if (!fs::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem";
       std::string par = read_file(d / "parameters");
       par.replace(par.find("\ndata\n"), 6, "\n/proc/self/mem\n");
       write(d / "parameters", par);
     },
     " read error in /proc/self/mem after line 0"},
    // The shell opens a directory for reading; reading it fails (EISDIR).
    {"standard_input_is_a_directory",
     [](const fs::path& d, pipe_in_place&) {
       fs::remove(d / "dialogue.txt");
       fs::create_directory(d / "dialogue.txt");
     },
     " read error in standard input after line 0"},
    {"observation_nan", [](const fs::path& d, pipe_in_place&) { with_value(d, 7, "nan"); },
     " bad value in data line 3: nan"},
    {"observation_beyond_4_byte_range", [](const fs::path& d, pipe_in_place&) { with_value(d, 7, "3.5e38"); },
     " bad value in data line 3: 3.5e38"},
    {"weight_inf", [](const fs::path& d, pipe_in_place&) { with_value(d, 6, "inf"); },
     " bad value in data line 3: inf"},
    {"covariable_minus_infinity", [](const fs::path& d, pipe_in_place&) { with_value(d, 3, "-Infinity"); },
     " bad value in data line 3: -Infinity"},
    {"covariable_beyond_4_byte_range", [](const fs::path& d, pipe_in_place&) { with_value(d, 3, "-1e39"); },
     " bad value in data line 3: -1e39"},
    {"information_vector_nan",
     [](const fs::path& d, pipe_in_place&) { replace_value(d / "infovectors", 2, 2, "NaN"); },
     " bad value in infovectors line 2: NaN"},
    {"record_cut_by_the_end_of_the_data_file",
     [](const fs::path& d, pipe_in_place&) { append(d / "data", "1 1 3\n"); },
     " unexpected end of data after line 185"},
    {"record_over_two_lines_cut_by_the_end",
     [](const fs::path& d, pipe_in_place&) { append(d / "data", "1 1 0 9\n1 1\n"); },
     " unexpected end of data after line 186"},
    {"pedigree_line_cut_by_the_end_of_its_file",
     [](const fs::path& d, pipe_in_place&) { append(d / "pedigree", "201 1\n"); },
     " unexpected end of pedigree after line 201"},
};

INSTANTIATE_TEST_SUITE_P(program, input_faults, ::testing::ValuesIn(faults),
                         [](const auto& info) { return std::string(info.param.name); });

// Records that continue over lines, and blank lines at the end of the file,
// are read as before: the same estimates as the shipped example.
TEST(input_faults, records_over_lines_and_trailing_blank_lines_are_data) {
  mv::test::program_dir plain(mv::test::shipped_example(), "mv_input_plain_");
  mv::test::program_dir split(mv::test::shipped_example(), "mv_input_split_");
  std::ifstream in(split.path() / "data");
  std::string line, text;
  while (std::getline(in, line)) {
    const std::size_t cut = line.find(' ', line.find(' ', line.find(' ') + 1) + 1);  // after 3 values
    text += line.substr(0, cut) + "\n" + line.substr(cut + 1) + "\n";
  }
  in.close();
  write(split.path() / "data", text + "\n  \n");
  ASSERT_EQ(plain.run("dialogue.txt"), 0);
  ASSERT_EQ(split.run("dialogue.txt"), 0);
  EXPECT_EQ(read_file(split.path() / "solutions"), read_file(plain.path() / "solutions"));
}

}  // namespace
