// A scratch copy of an example's input files in which the built program
// runs, as a user runs it: standard input from a file, stdout and stderr to
// files.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace mv::test {

// The last line the program wrote on standard output.
inline std::string last_line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\n') + 1);  // from the start when there is one line
}

// An example folder and the files a run of it reads. Tests copy these
// files by name, never the whole folder: a run of the example there (make
// run) leaves its "solutions" and "kelmu90.ord" beside them.
struct example_inputs {
  std::filesystem::path folder;
  std::vector<std::string> files;

  // Copies the files into `to`.
  void copy_to(const std::filesystem::path& to) const {
    for (const auto& f : files) std::filesystem::copy_file(folder / f, to / f);
  }
};

// examples/: one trait, a herd-year effect and an additive animal effect.
inline example_inputs shipped_example() {
  return {std::filesystem::path(MV_SOURCE_DIR) / "examples",
          {"dialogue.txt", "infovectors", "parameters", "data", "pedigree"}};
}

// examples/gryphon: birth weight with sex fixed and an additive animal effect.
inline example_inputs gryphon_example() {
  return {std::filesystem::path(MV_SOURCE_DIR) / "examples" / "gryphon",
          {"dialogue.txt", "infovectors", "parameters_bwt", "data_bwt", "pedigree"}};
}

class program_dir {
 public:
  // A scratch folder whose name starts with `prefix`, holding the inputs.
  program_dir(const example_inputs& inputs, const std::string& prefix)
      : dir_(scratch_dir::stay, prefix) {
    inputs.copy_to(dir_.path());
  }

  const std::filesystem::path& path() const { return dir_.path(); }

  // The input file `name` with every line equal to `line` replaced by `text`.
  void replace_line(const std::string& name, const std::string& line, const std::string& text) const {
    std::istringstream in(read_file(path() / name));
    std::string out;
    for (std::string l; std::getline(in, l);) out += (l == line ? text : l) + "\n";
    write_file(path() / name, out);
  }

  // Runs the program with `input` as standard input; its exit status.
  int run(const std::string& input) const {
    const std::string cmd = "cd '" + path().string() + "' && '" + MV_BINARY_DIR +
                            "/morvelantix' < " + input + " > stdout.txt 2> stderr.txt";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string out() const { return read_file(path() / "stdout.txt"); }
  std::string err() const { return read_file(path() / "stderr.txt"); }

 private:
  scratch_dir dir_;
};

}  // namespace mv::test
