// Going downhill, against the dense REML: a trial whose -2 log L rises is
// taken back and halved, and the run then falls every accepted round to the
// dense optimum; a rank of the equations that changes stops the run.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "reml/estimation/step_control.h"
#include "runtime/format.h"
#include "tests/reml/round_dense_reference.h"
#include "tests/reml/round_fixture.h"

namespace mv {
namespace {

using test::program;
using test::scratch_dir;

// 60 animals, two classes of two parameters each, started far from the
// optimum (G 0.5, theta 0): round 1's step overshoots, -2 log L rises.
sim::data_set rising_data() { return test::small_animal_data(60, 3); }

// The parameters the model holds, in the dense reference's order: the
// animal variance, then theta class by class.
std::vector<double> held_params(const run_state& rs) {
  std::vector<double> x = {rs.point.random_covariance(2, 1, 1)};
  for (std::int64_t s = 1; s <= rs.point.residual_parameters.size(); ++s) x.push_back(rs.point.residual_parameters(s));
  return x;
}

double relative(double a, double b) { return std::fabs(a - b) / std::max(std::fabs(b), 1e-300); }

TEST(Downhill, ARisingTrialIsTakenBackHalvedAndTheRunEndsAtTheOptimum) {
  scratch_dir dir;
  const auto d = rising_data();
  const auto m = test::dense_ref::from_simulation(d);
  program prog(d, {0.0, 0.0, 0.0, 0.0});
  auto& rs = prog.run->rs;
  auto& rd = prog.run->rd;

  const auto x0 = held_params(rs);
  ASSERT_TRUE(prog.round(1));
  const double m2logl_1 = rd.m2logl;
  EXPECT_LT(relative(m2logl_1, test::dense_ref::m2logl(m, x0)), 1e-9);
  // Round 1's step, as the model now holds it: the trial of round 2.
  const auto x1 = held_params(rs);
  const std::vector<double> step = rd.steps.direction;
  ASSERT_EQ(step.size(), x0.size());
  const double trial = test::dense_ref::m2logl(m, x1);
  ASSERT_GT(trial, m2logl_1 + 1.0) << "the fixture must overshoot";

  // Round 2 finds the rise from its equations and takes the step back to
  // half its length from round 1's point.
  const std::size_t before = prog.cap.out_text().size();
  ASSERT_TRUE(prog.round(2));
  const std::string text = prog.cap.out_text().substr(before);
  const auto at = text.find(" -2logL = ");
  ASSERT_NE(at, std::string::npos) << text;
  std::istringstream line(text.substr(at + 10));
  double printed = 0.0;
  line >> printed;
  EXPECT_LT(relative(printed, trial), 1e-9);
  const std::string tail = free_line(flist(" + constant is above round", 1, ": step taken back, length", 0.5));
  EXPECT_NE(text.find(tail), std::string::npos) << text;
  EXPECT_EQ(text.find(" In round"), std::string::npos);
  const auto x2 = held_params(rs);
  for (std::size_t p = 0; p < x0.size(); ++p)
    EXPECT_NEAR(x2[p], x0[p] - 0.5 * step[p], 1e-14 * (1.0 + std::fabs(x2[p]))) << "parameter " << p + 1;

  // On to the end: -2 log L of every accepted round below the one before,
  // and the end at the dense REML optimum: by the stop test, or, where the
  // steps only oscillate about it (theta along a flat direction), by the
  // stop of a run whose -2 log L no longer falls, its accepted point at the
  // optimum all the same.
  std::vector<double> accepted = {m2logl_1};
  int rounds = 2;
  std::string stop_line;
  while (rounds < estimation::max_rounds && [&] {
    const std::size_t from = prog.cap.out_text().size();
    try {
      return prog.round(rounds + 1);
    } catch (const run_stopped&) {
      stop_line = prog.cap.out_text().substr(from);
      return false;
    }
  }()) {
    ++rounds;
    if (rd.steps.accepted_round == rounds) accepted.push_back(rd.m2logl);
  }
  ASSERT_LT(rounds, estimation::max_rounds) << prog.cap.out_text();
  for (std::size_t i = 1; i < accepted.size(); ++i)
    EXPECT_LE(accepted[i], accepted[i - 1] + 1e-9 * std::fabs(accepted[i - 1])) << "accepted round " << i + 1;
  const auto best = test::dense_ref::maximise(m, x0);
  std::vector<double> got;
  if (stop_line.empty()) {
    prog.run->finish(true);
    got = held_params(rs);
  } else {
    EXPECT_EQ(stop_line.rfind(" no progress in rounds ", 0), 0u) << stop_line;
    EXPECT_LT(rd.steps.lowest_printed - test::dense_ref::m2logl(m, best), 1e-6);
    rs.point = rd.steps.accepted_point;
    got = held_params(rs);
  }
  for (std::size_t p = 0; p < best.size(); ++p)
    EXPECT_LT(std::fabs(got[p] - best[p]), 1e-3 * std::max(std::fabs(best[p]), 0.1))
        << "parameter " << p + 1 << ": " << got[p] << " vs " << best[p];
}

// The same equations with other (co)variances keep their rank. A round
// whose rank is above round 1's shows that round 1 lost pivots to rounding:
// every comparison with it means nothing, and the run stops. A trial whose
// rank is below round 1's lost pivots itself: it is taken back.
TEST(Downhill, ARankAboveRoundOnesStopsTheRun) {
  scratch_dir dir;
  program prog(rising_data(), {0.0, 0.0, 0.0, 0.0});
  ASSERT_TRUE(prog.round(1));
  const std::int64_t rank = prog.run->rd.first_rank;
  ASSERT_GT(rank, 0);
  prog.run->rd.first_rank = rank - 1;
  console_capture cap;
  int status = 0;
  try {
    prog.round(2);
  } catch (const run_stopped& stop) {
    status = stop.status;
  }
  EXPECT_EQ(status, 1);
  EXPECT_EQ(cap.out_text(), free_line(flist("rank of the equations of round 2 is " + std::to_string(rank) +
                                            ", of round 1 " + std::to_string(rank - 1))) +
                                "\n");
  EXPECT_EQ(cap.err_text(), " STOP  \n");
}

TEST(Downhill, ATrialThatLostRankIsTakenBack) {
  scratch_dir dir;
  program prog(rising_data(), {0.0, 0.0, 0.0, 0.0});
  ASSERT_TRUE(prog.round(1));
  auto& rd = prog.run->rd;
  const std::int64_t rank = rd.first_rank;
  rd.first_rank = rank + 1;
  const std::size_t before = prog.cap.out_text().size();
  ASSERT_TRUE(prog.round(2));
  const std::string line =
      free_line(flist("rank of the equations is ", rank, ", of round 1 ", rank + 1, ": step taken back, length", 0.5));
  EXPECT_EQ(prog.cap.out_text().substr(before, line.size() + 1), line + "\n");
  EXPECT_EQ(prog.cap.out_text().find(" In round            2"), std::string::npos);
  EXPECT_EQ(rd.steps.halvings, 1);
}

}  // namespace
}  // namespace mv
