// A run of the built program on a model's files, as a user runs it, and
// what its standard output says: the rounds, the trials of the step
// searches, -2 log L of every round and the last round's estimates.
#pragma once
#include <string>
#include <vector>

#include "tests/reml/round_dense_reference.h"

namespace mv::test::downhill {

struct run_report {
  int status = -1;          // exit status; -1: no normal end (a signal, or the time ran out)
  bool timed_out = false;
  // Rounds: every round's equations give one "-2logL = " line, either the
  // round's own or that of a trial taken back ("... is above round ..."), or
  // a trial taken back because its equations lost rank.
  int rounds = 0;
  int trials = 0;           // "combination ai - emreml" lines
  int halvings = 0;         // steps halved towards the current parameters (positive definite)
  int taken_back = 0;       // trials taken back
  std::vector<double> m2logl;  // -2 log L of every accepted round
  // The last reported new parameters (a round's, a shortened step's, or
  // those of the point a run converged at) in the dense reference's order (the estimated elements of every G block, then theta class by
  // class); empty when none were reported whole.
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

}  // namespace mv::test::downhill
