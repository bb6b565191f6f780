/*
 * Judges a program run against the dense REML reference. start_parameters builds the start in the
 * reference's order. judge first requires round 1's -2 log L to match the reference at that start,
 * then sorts the run by exit status, estimates, relative AI step and, only when needed, the
 * reference optimum. run_and_judge chains simulation, file writing, the run and the judgement. The
 * optimum is filled lazily through the caller's optional, so a caller can reuse it.
 */
#include "tests/app/downhill_verdict.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace mv::test::downhill {

namespace {

// Space-separated, six significant digits: {1.5, 0.25} prints "1.5 0.25".
std::string numbers(const std::vector<double>& x) {
  std::ostringstream s;
  s.precision(6);
  for (std::size_t i = 0; i < x.size(); ++i) s << (i ? " " : "") << x[i];
  return s.str();
}

bool all_finite(const std::vector<double>& x) {
  for (double v : x)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

std::vector<double> start_parameters(const sim::options& o, const dense_ref::model& m) {
  std::vector<double> x;
  for (std::size_t k = 0; k < m.random.size(); ++k) {
    // Only the first random effect takes its elements from the simulated genetic block; every
    // element of the other effects starts at o.start_diagonal.
    const auto block = k == 0 ? sim::start_genetic_block(o)
                              : std::vector<std::vector<double>>(o.traits, std::vector<double>(o.traits, 0.0));
    for (auto [b, c] : m.random[k].elements) x.push_back(k == 0 ? block[b][c] : o.start_diagonal);
  }
  // Positions after the random elements, up to m.parameters(), start at 0.
  x.resize(static_cast<std::size_t>(m.parameters()), 0.0);
  return x;
}

verdict judge(const dense_ref::model& m, const std::vector<double>& start, const run_report& r,
              std::optional<dense_opt::optimum>& optimum) {
  verdict v;
  std::ostringstream d;
  d.precision(10);
  d << "rounds " << r.rounds << ", mixtures " << r.trials << ", halvings to positive definite " << r.halvings
    << ", taken back " << r.taken_back << ", rises " << r.rises();
  v.m2logl_start = dense_opt::admissible_m2logl(m, start);
  if (!r.m2logl.empty()) {
    d << "; -2logL round 1 " << r.m2logl.front() << ", last " << r.m2logl.back();
    // The harness reads the model as the program does: round 1's -2 log L
    // is the reference's at the start.
    if (!(std::fabs(r.m2logl.front() - v.m2logl_start) <= 1e-7 * std::fabs(v.m2logl_start))) {
      v.reason = "round 1's -2logL is not the reference's";
      d << " (reference " << v.m2logl_start << ")";
      v.details = d.str();
      return v;
    }
  }
  // The result stays failed, the verdict's default.
  if (r.timed_out || r.status < 0) {
    v.reason = r.timed_out ? "time ran out" : "no normal end";
  } else if (r.status == 1) {
    v.result = outcome::stopped;
    v.reason = without_numbers(r.last_line);
    d << "; stop line: " << r.last_line;
  } else {
    v.result = outcome::elsewhere;
    d << "; estimates " << numbers(r.estimates);
    // A count that differs from the reference's parameter count, or any NaN or infinity, gives an
    // elsewhere verdict without touching the reference.
    if (r.estimates.size() != static_cast<std::size_t>(m.parameters()) || !all_finite(r.estimates)) {
      v.reason = "estimates missing or not finite";
    } else {
      v.m2logl_estimates = dense_opt::admissible_m2logl(m, r.estimates);
      d << "; reference -2logL at the estimates " << v.m2logl_estimates;
      if (std::isfinite(v.m2logl_estimates)) {
        v.relative_step = dense_opt::ai_step(m, r.estimates).relative;
        d << ", relative AI step " << v.relative_step;
      }
      // The round limit wins even when the AI step is already small.
      if (r.rounds >= 500) {
        v.reason = "500 rounds";
      } else if (v.relative_step >= 0 && v.relative_step < 1e-3) {
        v.result = outcome::converged;
      } else {
        // The optimum from the start, and from the estimates should the
        // search from the start have stopped short.
        if (!optimum) optimum = dense_opt::find_optimum(m, start);
        if (std::isfinite(v.m2logl_estimates)) {
          // A second search from the estimates; the lower of the two optima is kept.
          auto second = dense_opt::find_optimum(m, r.estimates, start);
          if (second.m2logl < optimum->m2logl) optimum = std::move(second);
        }
        // An optimum on the boundary accepts estimates up to 1e-2 above it: estimates at 100.005
        // against an optimum at 100.0 converge.
        if (optimum->boundary() && v.m2logl_estimates - optimum->m2logl <= 1e-2) {
          v.result = outcome::converged;
          v.boundary = true;
        } else {
          v.reason = std::isfinite(v.m2logl_estimates) ? "not at the optimum" : "estimates outside the admissible region";
        }
      }
    }
  }
  // The optimum is reported even when it was supplied by the caller and not searched here.
  if (optimum) {
    v.m2logl_optimum = optimum->m2logl;
    d << "; reference optimum -2logL " << optimum->m2logl << (optimum->singular_g ? " (singular G)" : "")
      << (optimum->singular_r ? " (singular R_i)" : "") << " at " << numbers(optimum->x);
  }
  v.details = d.str();
  return v;
}

judged_run run_and_judge(const model_id& id, const std::string& program, const std::string& dir, int seconds) {
  const auto o = id.options();
  const auto d = sim::generate(o);
  sim::write_files(d, dir);
  const auto m = dense_ref::from_simulation(d);
  const auto start = start_parameters(o, m);
  judged_run out{run_program(program, dir, seconds, m), {}};
  // A fresh, empty optimum makes judge search from this run's own start.
  std::optional<dense_opt::optimum> optimum;
  out.v = judge(m, start, out.report, optimum);
  return out;
}

}  // namespace mv::test::downhill
