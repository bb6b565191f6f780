// Test support for the estimation program's model: a scratch working
// directory, files written into it, and running a procedure that may stop.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <unistd.h>

#include "reml/model_definition.h"
#include "runtime/console.h"
#include "runtime/stop.h"

namespace mv::test {

// A fresh working directory for the life of the object; the model starts
// afresh too.
class scratch_dir {
 public:
  scratch_dir() : old_(std::filesystem::current_path()) {
    static int serial = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("mv_model_test_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
    model() = model_definition{};
  }
  ~scratch_dir() {
    model() = model_definition{};
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

 private:
  std::filesystem::path old_, dir_;
};

inline void write_file(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary) << text;
}

inline std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What a call wrote and whether it stopped the run.
struct outcome {
  std::string out, err;
  bool stopped = false;
};

inline outcome run_captured(const std::function<void()>& f) {
  console_capture cap;
  outcome r;
  try {
    f();
  } catch (const run_stopped&) {
    r.stopped = true;
  }
  r.out = cap.out_text();
  r.err = cap.err_text();
  return r;
}

// Reads the parameter file "param.txt" holding text (the console answers
// with its name).
inline outcome read_model_text(const std::string& text) {
  write_file("param.txt", text);
  std::istringstream answer("param.txt\n");
  text_in console;
  console.attach(answer, "standard input");
  return run_captured([&] { read_parameter_file(console); });
}

}  // namespace mv::test
