// MORVELANTIX, the estimation program: the residual-variance dialogue, the
// information vectors, the model, and up to estimation::max_rounds REML rounds, each
// rebuilding and solving the mixed-model equations with the current
// (co)variances; at the end the correlation matrices and "solutions".
#pragma once
#include <cstdint>
#include <istream>

#include "reml/equations/data_coverage.h"
#include "reml/estimation/reml_params.h"
#include "reml/estimation/step_control.h"
#include "reml/model/model_definition.h"
#include "reml/run_state.h"
#include "runtime/text_in.h"

namespace mv {

// One run, in its steps (tests drive them one by one).
class morvelantix_run {
 public:
  explicit morvelantix_run(std::istream& in);

  // Dialogue, information vectors, parameter file and echo, sizes, counts,
  // the data file; before the first round.
  void start();
  // Builds the equations of round rs.round (after the caller has set it) and
  // applies the stop test: false when the loop ends before solving; a
  // measure that is not a number stops the run.
  bool build_equations();
  // Factorises and solves the equations and runs the REML round.
  void solve_and_estimate();
  // Correlation matrices and "solutions" when the loop ended by the stop
  // test (or a step taken back to below its thresholds); a loop that reached
  // its last round has not converged: the run stops instead.
  void finish(bool by_stop_test);

  // All rounds up to max_rounds, then finish().
  void run(std::int32_t max_rounds = estimation::max_rounds);

 private:
  model_definition model_;  // filled once by the parameter-file reader; rs reads it

 public:
  run_state rs{model_};
  reml_round_data rd;

 private:
  text_in console_;
  data_coverage coverage_;  // round 1's records, for the checks of what they inform
  round_timing::clock::time_point round_start_;
};

// The whole program on the given standard input.
void MORVELANTIX(std::istream& in);

}  // namespace mv
