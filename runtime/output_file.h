// Files the program writes. Every write is checked: a failed or short write
// stops the run with one line naming the file and the system's reason.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

namespace mv {

// The line "cannot write file <name>: <reason of error>" (without the reason
// when error is 0), then the stop.
[[noreturn]] void stop_write_failed(std::string_view name, int error);

// A text file that replaces the file `name` only when it is complete: it is
// written to a temporary file in the same folder and renamed over `name` by
// commit(). A stop before that removes the temporary file and leaves the
// previous `name` whole.
class replacing_file {
 public:
  // Creates the temporary file; when it cannot, stops the run.
  explicit replacing_file(std::string name);
  ~replacing_file();
  replacing_file(const replacing_file&) = delete;
  replacing_file& operator=(const replacing_file&) = delete;

  void write(std::string_view text);
  // Flushes the file to the device, closes it and renames it over `name`.
  void commit();

 private:
  [[noreturn]] void stop(int error);

  std::string name_, temp_;
  std::FILE* file_ = nullptr;
};

}  // namespace mv
