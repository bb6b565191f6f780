// Support of the input-fault tables run through the program on a copy of
// the inputs of examples/: the last line it wrote, edits of its input files
// value by value, and a named pipe in place of a file.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include "tests/app/program_dir.h"

#include "tests/support/files.h"

namespace mv::test {

inline void append(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::app) << text;
}

// Line n (from 1) of the file with its value number k (from 1) replaced by
// the text edit makes of it.
inline void edit_value(const std::filesystem::path& p, int n, int k,
                       const std::function<std::string(const std::string&)>& edit) {
  std::ifstream in(p);
  std::string line, text;
  for (int i = 1; std::getline(in, line); ++i) {
    if (i == n) {
      std::size_t b = 0;
      for (int j = 1; j < k; ++j) b = line.find(' ', line.find_first_not_of(' ', b));
      b = line.find_first_not_of(' ', b);
      const std::size_t e = std::min(line.find(' ', b), line.size());
      line.replace(b, e - b, edit(line.substr(b, e - b)));
    }
    text += line + "\n";
  }
  in.close();
  write_file(p, text);
}

// Line n (from 1) of the file with its value number k (from 1) replaced.
inline void replace_value(const std::filesystem::path& p, int n, int k, const std::string& value) {
  edit_value(p, n, k, [&value](const std::string&) { return value; });
}

// Every line of the file with its value number k replaced.
inline void replace_in_every_line(const std::filesystem::path& p, int k, const std::string& value) {
  const std::string text = read_file(p);
  const auto lines = std::count(text.begin(), text.end(), '\n');
  for (int n = 1; n <= lines; ++n) replace_value(p, n, k, value);
}

// The folder's file `in` with its line `from` (not its first) replaced by `to`.
inline void line_replaced(const std::filesystem::path& d, const std::string& in, const std::string& from,
                          const std::string& to) {
  std::string text = read_file(d / in);
  text.replace(text.find("\n" + from + "\n") + 1, from.size(), to);
  write_file(d / in, text);
}

// A named pipe in place of a file, already holding its text: the program
// reads it like the file but cannot go back to its start. The pipe is also
// held open for writing here, so that the program's open does not wait.
struct pipe_in_place {
  int fd = -1;
  void make(const std::filesystem::path& p) {
    const std::string text = read_file(p);
    std::filesystem::remove(p);
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    fd = ::open(p.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  ~pipe_in_place() {
    if (fd >= 0) ::close(fd);
  }
};

// One case of a table: how the inputs are changed, and the program's last
// line of standard output.
struct fault {
  const char* name;
  std::function<void(const std::filesystem::path&, pipe_in_place&)> arrange;
  std::string line;
};

inline void PrintTo(const fault& f, std::ostream* os) { *os << f.name; }

// A case that starts from a copy of examples/ without the outputs of an
// earlier run in it, so that no "solutions" is left only by this run.
inline std::function<void(const std::filesystem::path&, pipe_in_place&)> fresh(
    std::function<void(const std::filesystem::path&)> arrange) {
  return [arrange](const std::filesystem::path& d, pipe_in_place&) {
    std::filesystem::remove(d / "solutions");
    std::filesystem::remove(d / "kelmu90.ord");
    arrange(d);
  };
}

// Each case stops the run: exit status 1, its line last on standard output,
// " STOP" on standard error and no "solutions".
class InputFaults : public ::testing::TestWithParam<fault> {};

// The test runner names each case of the tables by its name.
inline const auto case_name = [](const auto& info) { return std::string(info.param.name); };

}  // namespace mv::test
