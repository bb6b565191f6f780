// The round loop on runs of the program: the stop test (the solution left by
// a converged round, a measure that is not a number, the round limit that is
// no convergence), the
// prints of small systems, and a model without random groups (its stop test
// on the mean absolute change alone).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>

#include "runtime/format.h"
#include "tests/reml/round_dense_reference.h"
#include "tests/reml/round_fixture.h"

namespace mv {
namespace {

using test::program;
using test::scratch_dir;

sim::data_set loop_data() { return test::small_animal_data(30, 5); }

// A convergence of 4e-10 left by a round, with residual variances that no
// longer move, stops the next one before it solves: "solutions" holds the
// previous round's solution.
TEST(StopTest, AConvergedRoundLeavesThePreviousSolution) {
  scratch_dir dir;
  program prog(loop_data(), {0.0, 0.0, 0.0, 0.0});
  ASSERT_TRUE(prog.round(1));
  const vec1<double> solved = prog.run->rs.solution;
  prog.run->rs.convergence = 4e-10;
  prog.run->rs.residual_convergence = 0.0;
  prog.run->rs.ai_gain = prog.run->rs.converging_step = 0.0;
  EXPECT_FALSE(prog.round(2));
  prog.run->finish(true);
  std::string expected = "trait/effect level  solution\n";
  const auto& m = prog.run->rs.model;
  std::int64_t eq = 0;
  for (int e = 1; e <= m.effect_count; ++e)
    for (int l = 1; l <= m.effect_levels(e); ++l) {
      char line[64];
      std::snprintf(line, sizeof line, "%3d%3d%8d%12.4f\n", 1, e, l, solved(++eq));
      expected += line;
    }
  EXPECT_EQ(test::read_file("solutions"), expected);
  // The G block is back in covariance form: the round-1 estimate.
  EXPECT_GT(m.random_covariance(2, 1, 1), 0.0);
}

// A measure of the stop test that is not a number claims nothing: the next
// round's stop test ends the run as a failure, naming the measure and the
// round that left it.
TEST(StopTest, AMeasureThatIsNotANumberFailsTheRun) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (bool delta : {true, false}) {
    scratch_dir dir;
    program prog(loop_data(), {0.0, 0.0, 0.0, 0.0});
    ASSERT_TRUE(prog.round(1));
    (delta ? prog.run->rs.delta_convergence : prog.run->rs.convergence) = nan;
    console_capture cap;
    int status = 0;
    try {
      prog.round(2);
    } catch (const run_stopped& stop) {
      status = stop.status;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(cap.out_text(),
              free_line(flist(std::string(delta ? "delta convergence" : "convergence") +
                              " of round 1 is not a number")) + "\n");
    EXPECT_EQ(cap.err_text(), " STOP  \n");
  }
}

// A run that reaches its last round without meeting the stop test has not
// converged: one line with the last convergence measures, status 1, no
// correlation matrices and no "solutions". The rounds before it reported as
// usual, the package's statistics in round 1 only.
TEST(StopTest, TheRoundLimitIsNoConvergence) {
  scratch_dir dir;
  auto d = loop_data();
  std::istringstream in(test::dialogue(d, {0.0, 0.0, 0.0, 0.0}));
  test::fresh_state();
  sim::write_files(d, ".");
  console_capture cap;
  int status = 0;
  morvelantix_run run(in);
  try {
    run.run(2);
  } catch (const run_stopped& stop) {
    status = stop.status;
  }
  EXPECT_EQ(status, 1);
  const std::string text = cap.out_text();
  // Each round ends with its report or with its step taken back.
  std::size_t rounds = 0;
  for (const char* end : {" In round", " + constant is above round"})
    for (auto at = text.find(end); at != std::string::npos; at = text.find(end, at + 1)) ++rounds;
  EXPECT_EQ(rounds, 2u) << text;
  const std::string line = free_line(flist("no convergence in 2 rounds: convergence=", run.rs.convergence,
                                           " delta convergence=", run.rs.delta_convergence)) + "\n";
  ASSERT_GE(text.size(), line.size());
  EXPECT_EQ(text.substr(text.size() - line.size()), line);
  EXPECT_EQ(text.find("correlation matrix"), std::string::npos);
  EXPECT_EQ(cap.err_text(), " STOP  \n");
  EXPECT_FALSE(std::filesystem::exists("solutions"));
  EXPECT_EQ(text.find("SPARSE STATISTICS"), text.rfind("SPARSE STATISTICS"));
  EXPECT_NE(text.find("SPARSE STATISTICS"), std::string::npos);
}

// One trait, a fixed effect of 2 levels and a diagonal group of 3 levels:
// 5 equations, so every round prints the equations and the solution.
TEST(SmallSystem, PrintsEquationsAndSolution) {
  scratch_dir dir;
  test::fresh_state();
  test::write_file("parameters",
                         "DATAFILE\ndata\nNUMBER_OF_TRAITS\n1\nNUMBER_OF_EFFECTS\n2\n"
                         "OBSERVATION(S)\n3\nWEIGHT(S)\n\nEFFECTS:\n1 2 cross\n2 3 cross\n"
                         "RANDOM_RESIDUAL\n1.0\nRANDOM_GROUP\n2\nRANDOM_TYPE\ndiagonal\n"
                         "FILE\nnone\n(CO)VARIANCES\n0.5\n");
  test::write_file("data", "1 1 2.0 1 1\n1 2 4.0 1 1\n2 3 5.0 2 1\n2 1 3.5 2 1\n1 3 1.0 1 1\n");
  test::write_file("iv", "1.0\n1.0\n");
  test::program p("4\n1 2\n1\n5\n1\niv\n0.0\nparameters\n");
  ASSERT_TRUE(p.round(1));
  const auto& run = *p.run;
  const std::string text = p.cap.out_text();
  EXPECT_NE(text.find(free_line(flist("left hand side")) + "\n"), std::string::npos);
  std::string rhs = " right hand side:\n", sol = " solution:\n";
  char field[32];
  for (int i = 1; i <= 5; ++i) {
    std::snprintf(field, sizeof field, "%8.2f", run.rs.right_hand_side(i));
    rhs += field;
  }
  // The data part of the right-hand side: sums of the observations per level.
  EXPECT_EQ(run.rs.right_hand_side(1), 2.0 + 4.0 + 1.0);
  EXPECT_EQ(run.rs.right_hand_side(2), 5.0 + 3.5);
  EXPECT_NE(text.find(rhs + "\n"), std::string::npos) << text;
  const std::string rank = free_line(flist("rank=", std::int64_t{5})) + "\n";
  EXPECT_NE(text.find(rank), std::string::npos);
  for (int i = 1; i <= 5; ++i) {
    std::snprintf(field, sizeof field, "%10.4f", run.rs.solution(i));
    sol += field;
  }
  EXPECT_NE(text.find(sol + "\n"), std::string::npos) << text;
}

// The model of loop_data without its random group: herd-year fixed only.
void write_fixed_model(const sim::data_set& d) {
  test::fresh_state();
  sim::write_files(d, ".");
  std::string par = test::read_file("parameters");
  par = par.substr(0, par.find("RANDOM_GROUP"));
  par.replace(par.find("NUMBER_OF_EFFECTS\n2"), 19, "NUMBER_OF_EFFECTS\n1");
  par.erase(par.find("2 30 cross\n"), 11);
  test::write_file("parameters", par);
}

// Without random groups -2 log L is ln det C plus the record terms and the
// convergence measure is 0/0; the run goes on while the residual-function
// parameters move.
TEST(NoRandomGroup, M2loglIsThatOfTheFixedModelAndTheRunGoesOn) {
  scratch_dir dir;
  auto d = loop_data();
  write_fixed_model(d);
  test::program p(test::dialogue(d, {0.1, -0.2, 0.05, 0.3}));
  ASSERT_TRUE(p.round(1));
  auto& run = *p.run;
  auto m = test::dense_ref::from_simulation(d);
  m.random.clear();
  const double ref = test::dense_ref::m2logl(m, {0.1, -0.2, 0.05, 0.3});
  EXPECT_NEAR(run.rd.m2logl, ref, 1e-9 * std::fabs(ref));
  EXPECT_EQ(run.rs.relationship_logdet_sum, 0.0);
  EXPECT_TRUE(std::isnan(run.rs.convergence));
  EXPECT_GT(run.rs.delta_convergence, 1e-3);
  run.rs.round = 2;
  EXPECT_TRUE(run.build_equations());
}

// The run converges to the dense REML optimum of the residual-function
// parameters.
TEST(NoRandomGroup, ConvergesToTheDenseRemlOptimum) {
  scratch_dir dir;
  auto d = loop_data();
  write_fixed_model(d);
  auto m = test::dense_ref::from_simulation(d);
  m.random.clear();
  const std::vector<double> start = {0.1, -0.2, 0.05, 0.3};
  const auto best = test::dense_ref::maximise(m, start);
  test::program p(test::dialogue(d, start));
  int rounds = 0;
  while (rounds < estimation::max_rounds && p.round(rounds + 1)) ++rounds;
  ASSERT_LT(rounds, estimation::max_rounds);
  EXPECT_GT(rounds, 1);
  for (int s = 1; s <= 4; ++s)
    EXPECT_LT(std::fabs(p.run->rs.point.residual_parameters(s) - best[s - 1]), 1e-4 * std::max(std::fabs(best[s - 1]), 0.1))
        << "parameter " << s << ": " << p.run->rs.point.residual_parameters(s) << " vs " << best[s - 1];
}

// Starting residual variances exp(800): the residual variance of the first
// record is not a finite number. The run stops at that record with one line
// naming its class and key and status 1, and writes neither the correlation
// matrices nor "solutions".
TEST(NonfiniteRun, StopsWithStatus1AndWritesNoSolutions) {
  scratch_dir dir;
  auto d = loop_data();
  test::fresh_state();
  sim::write_files(d, ".");
  std::istringstream in(test::dialogue(d, {800.0, 0.0, 800.0, 0.0}));
  console_capture cap;
  int status = 0;
  try {
    morvelantix_run run(in);
    run.run();
  } catch (const run_stopped& stop) {
    status = stop.status;
  }
  EXPECT_EQ(status, 1);
  const std::string text = cap.out_text();
  const std::string line =
      free_line(flist("residual variance exp(x'b) of class " + std::to_string(d.records[0].cls) + " at key " +
                      std::to_string(d.records[0].key) + " is not a finite positive number")) +
      "\n";
  ASSERT_GE(text.size(), line.size());
  EXPECT_EQ(text.substr(text.size() - line.size()), line);
  EXPECT_EQ(text.find(" In round"), std::string::npos);
  EXPECT_EQ(text.find("correlation matrix"), std::string::npos);
  EXPECT_EQ(cap.err_text(), " STOP  \n");
  EXPECT_FALSE(std::filesystem::exists("solutions"));
}

}  // namespace
}  // namespace mv
