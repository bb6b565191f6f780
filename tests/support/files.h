// The files of a test: a scratch folder of its own, and whole files read and
// written byte for byte.
#pragma once
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace mv::test {

// A fresh, empty folder under the system's temporary folder, named after
// `tag`, the process and a serial number, and removed with its contents when
// the object goes. With `enter` it is the working directory meanwhile (the
// program reads and writes its files there); with `stay` the working
// directory does not change.
class scratch_dir {
 public:
  enum working_dir { enter, stay };

  explicit scratch_dir(working_dir wd = enter, const std::string& tag = "mv_test_") {
    namespace fs = std::filesystem;
    static int serial = 0;
    path_ = fs::temp_directory_path() /
            (tag + std::to_string(::getpid()) + "_" + std::to_string(++serial));
    fs::remove_all(path_);
    fs::create_directories(path_);
    if (wd == enter) {
      old_ = fs::current_path();
      fs::current_path(path_);
    }
  }
  ~scratch_dir() {
    std::error_code ec;
    if (!old_.empty()) std::filesystem::current_path(old_, ec);
    std::filesystem::remove_all(path_, ec);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_, old_;
};

// The whole file; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The file made to hold exactly text.
inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace mv::test
