// How a run of the program ended, judged against the dense REML reference:
//   converged  exit 0 at the reference optimum: the reference's relative AI
//              step at the estimates below 1e-3, or, where the optimum lies
//              on the boundary (a singular G block, or a singular R_i of a
//              record), -2 log L within 1e-2 of it;
//   stopped    exit 1 with a stop line;
//   elsewhere  exit 0 anywhere else (the round limit, estimates that are
//              not finite, a point that is no optimum): a failure;
//   failed     anything else (a crash, the time ran out, a model the
//              harness does not read as the program does).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "tests/app/dense_optimum.h"
#include "tests/app/downhill_models.h"
#include "tests/app/downhill_run.h"

namespace mv::test::downhill {

enum class outcome { converged, stopped, elsewhere, failed };

inline const char* outcome_name(outcome o) {
  switch (o) {
    case outcome::converged: return "converged";
    case outcome::stopped: return "stopped";
    case outcome::elsewhere: return "exit 0 elsewhere";
    case outcome::failed: return "failed";
  }
  return "?";
}

struct verdict {
  outcome result = outcome::failed;
  std::string reason;     // the stop line (numbers as '#'), or what went wrong
  bool boundary = false;  // converged at an optimum on the boundary
  double relative_step = -1;     // the reference's relative AI step at the estimates (-1: none)
  double m2logl_start = 0, m2logl_estimates = 0, m2logl_optimum = 0;  // dense -2 log L
  std::string details;    // the numbers, for a report
};

// The starting parameters of a simulated model in the reference's order.
std::vector<double> start_parameters(const sim::options& o, const dense_ref::model& m);

// Judges the run r of the model m started at `start`. When the judgement
// needs the optimum, it is computed from `start` if `optimum` is empty, and
// from the estimates too, the lower of the two left in `optimum`.
verdict judge(const dense_ref::model& m, const std::vector<double>& start, const run_report& r,
              std::optional<dense_opt::optimum>& optimum);

// The model `id` written into dir, run there by `program` (ended after
// `seconds`) and judged from its own start.
struct judged_run {
  run_report report;
  verdict v;
};
judged_run run_and_judge(const model_id& id, const std::string& program, const std::string& dir, int seconds);

}  // namespace mv::test::downhill
