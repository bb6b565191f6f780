// A run of the built program on a model's files, as a user runs it, and
// what its standard output says: the rounds, the trials of the step
// searches, -2 log L of every round and the last round's estimates.
#pragma once
#include <string>
#include <vector>

#include "tests/reml/round_dense_reference.h"

namespace mv::downhill {

struct run_report {
  int status = -1;          // exit status; -1: no normal end (a signal, or the time ran out)
  bool timed_out = false;
  int rounds = 0;           // " In round" lines
  int trials = 0;           // "combination ai - emreml" lines
  int taken_back = 0;       // lines that take a trial back
  std::vector<double> m2logl;  // "-2logL = " of every round
  // The last reported round's new parameters in the dense reference's order
  // (the estimated elements of every G block, then theta class by class);
  // empty when no round reported them whole.
  std::vector<double> estimates;
  std::string last_line;    // the last line of standard output
  std::string out, err;
  // Rounds whose -2 log L rose above the previous round's (beyond 1e-9 relative).
  int rises() const;
};

// Reads the program's standard output for the model m (the blocks' orders
// and estimated elements, the classes and the residual-function parameters).
run_report parse_output(const std::string& out, const dense_ref::model& m);

// Runs `program` in dir on its "dialogue.txt" (standard output and error to
// files there), ended after `seconds`, and reads its output.
run_report run_program(const std::string& program, const std::string& dir, int seconds,
                       const dense_ref::model& m);

// The line with every number replaced by '#', for tallies.
std::string without_numbers(const std::string& line);

}  // namespace mv::downhill
