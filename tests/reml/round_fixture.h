// Running the estimation program in a scratch directory
// (tests/support/files.h) on a simulated data set, with its state started
// afresh.
#pragma once
#include <memory>
#include <sstream>
#include <string>

#include "factor/kelmu90/kelmu90.h"
#include "matrix/matrix_types.h"
#include "reml/run/morvelantix.h"
#include "runtime/console.h"
#include "tests/support/files.h"
#include "tools/simulate_data.h"

namespace mv::test {

// The process-wide state of a run back to its start.
inline void fresh_state() {
  settings() = {};
  sparse_ija none;
  KELMU90("reset", none);
}

// A small simulated animal model (3 generations, herds of 10, two classes
// of two residual-function parameters) as the round-loop tests use it.
inline sim::data_set small_animal_data(std::int64_t animals, std::uint64_t seed) {
  sim::options o;
  o.animals = animals;
  o.generations = 3;
  o.herd_size = 10;
  o.seed = seed;
  return sim::generate(o);
}

// Dialogue answers for a simulated data set with the given starting
// residual-function parameters (two per class).
inline std::string dialogue(const sim::data_set& d, const std::vector<double>& theta) {
  std::ostringstream s;
  s.precision(17);
  s << sim::column_key << "\n1 " << d.opt.keys << '\n' << d.opt.classes << '\n'
    << sim::column_class << "\n2\ninfovectors\n";
  for (int c = 0; c < d.opt.classes; ++c) s << theta[2 * c] << ' ' << theta[2 * c + 1] << '\n';
  s << "parameters\n";
  return s.str();
}

// A run of the program on simulated data in the current directory, started
// (dialogue, model, counts) with its output captured.
struct program {
  std::istringstream in;
  console_capture cap;
  std::unique_ptr<morvelantix_run> run;

  program(const sim::data_set& d, const std::vector<double>& theta) : in(dialogue(d, theta)) {
    fresh_state();
    sim::write_files(d, ".");
    run = std::make_unique<morvelantix_run>(in);
    run->start();
  }
  // Started with the given dialogue answers on the files already there.
  explicit program(const std::string& answers) : in(answers) {
    run = std::make_unique<morvelantix_run>(in);
    run->start();
  }
  // Builds, solves and estimates round r; false when the stop test ends it.
  bool round(int r) {
    run->rs.round = r;
    if (!run->build_equations()) return false;
    run->solve_and_estimate();
    return true;
  }
};

}  // namespace mv::test
