// What the benchmarks on simulated animal-model data share: the data set of a
// given number of animals written into a directory, the command line of
// sizes, and the peak memory line.
#pragma once
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tools/simulate_data.h"

namespace mv::bench {

// The single-trait data set of bench/reml_bench (seed 2024), written by a
// child process so that the generator's memory does not count in the peak
// of the run.
inline void write_animal_data(std::int64_t animals, const std::string& dir) {
  std::filesystem::create_directories(dir);
  pid_t child = fork();
  if (child == 0) {
    sim::options o;
    o.animals = animals;
    o.seed = 2024;
    sim::write_files(sim::generate(o), dir);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

// [-dir DIR] [options] ANIMALS ...: `option` takes the other arguments (it
// gets the index and may step over a value; false: not an option). The
// directory is created and made absolute.
struct size_args {
  std::string dir = "reml_bench_data";
  std::vector<std::int64_t> sizes;
};
inline size_args parse_size_args(int argc, char** argv, std::vector<std::int64_t> defaults,
                                 const std::function<bool(int&)>& option) {
  size_args r;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-dir" && i + 1 < argc) r.dir = argv[++i];
    else if (!option(i)) r.sizes.push_back(std::atoll(a.c_str()));
  }
  if (r.sizes.empty()) r.sizes = std::move(defaults);
  std::filesystem::create_directories(r.dir);
  r.dir = std::filesystem::absolute(r.dir).string();
  return r;
}

inline void print_peak_memory() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  std::printf("  peak resident memory so far: %.0f MB\n\n", use.ru_maxrss / 1024.0);
}

}  // namespace mv::bench
