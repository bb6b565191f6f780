// A scratch copy of an example directory in which the built program runs, as
// a user runs it: standard input from a file, stdout and stderr to files.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace mv::test {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class program_dir {
 public:
  // Copies the regular files of `source` into a fresh directory whose name
  // starts with `prefix`.
  program_dir(const std::filesystem::path& source, const std::string& prefix) {
    namespace fs = std::filesystem;
    path_ = fs::temp_directory_path() /
            (prefix + std::to_string(::getpid()) + "_" + std::to_string(++serial_));
    fs::remove_all(path_);
    fs::create_directories(path_);
    for (const auto& f : fs::directory_iterator(source))
      if (f.is_regular_file()) fs::copy_file(f.path(), path_ / f.path().filename());
  }
  ~program_dir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  program_dir(const program_dir&) = delete;
  program_dir& operator=(const program_dir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Runs the program with `input` as standard input; its exit status.
  int run(const std::string& input) const {
    const std::string cmd = "cd '" + path_.string() + "' && '" + MV_BINARY_DIR +
                            "/morvelantix' < " + input + " > stdout.txt 2> stderr.txt";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string out() const { return read_file(path_ / "stdout.txt"); }
  std::string err() const { return read_file(path_ / "stderr.txt"); }

 private:
  std::filesystem::path path_;
  static inline int serial_ = 0;
};

}  // namespace mv::test
