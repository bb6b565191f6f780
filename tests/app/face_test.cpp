// At the edge of positive definiteness, against the dense REML reference
// and its optimum on the closed cone of positive semidefinite G: the test of
// a face's optimum (the step restricted to the face, the held directions'
// multipliers), the steps along a face with two null directions, and the
// stop of a run whose -2 log L no longer falls.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "matrix/dense_lu_eigen.h"
#include "reml/estimation/boundary_step.h"
#include "reml/estimation/reml_params.h"
#include "reml/estimation/step_control.h"
#include "reml/settings.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "tests/app/dense_optimum.h"
#include "tests/app/downhill_models.h"
#include "tests/app/downhill_verdict.h"
#include "tests/reml/round_fixture.h"

namespace mv {
namespace {

namespace dense_ref = test::dense_ref;
namespace dense_opt = test::dense_opt;
using test::downhill::kind;
using test::downhill::model_id;

// A model of the downhill study, its files in a scratch folder, the program
// started on them in process, and the dense reference's model of it.
struct started_model {
  test::scratch_dir dir;
  sim::options o;
  sim::data_set d;
  dense_ref::model m;
  std::vector<double> start;
  std::unique_ptr<test::program> prog;

  explicit started_model(const model_id& id)
      : o(id.options()), d(sim::generate(o)), m(dense_ref::from_simulation(d)),
        start(test::downhill::start_parameters(o, m)) {
    test::fresh_state();
    sim::write_files(d, ".");
    prog = std::make_unique<test::program>(test::read_file("dialogue.txt"));
  }
  run_state& rs() { return prog->run->rs; }
  reml_round_data& rd() { return prog->run->rd; }

  // The program's point at x (the reference's order is the program's: the
  // group's estimated elements row by row, then theta class by class).
  void set_point(const std::vector<double>& x) {
    const auto& map = rd().map;
    for_each_g_parameter(map, [&](std::int32_t e, std::int32_t r, std::int32_t c, std::int32_t p) {
      rs().point.random_covariance(e, r, c) = rs().point.random_covariance(e, c, r) = x[p - 1];
    });
    for (std::int32_t s = 1; s <= map.residual_count; ++s)
      rs().point.residual_parameters(s) = x[static_cast<std::size_t>(map.g_count + s - 1)];
  }
  std::vector<double> point() const {
    std::vector<double> x;
    const auto& map = prog->run->rd.map;
    for_each_g_parameter(map, [&](std::int32_t e, std::int32_t r, std::int32_t c, std::int32_t) {
      x.push_back(prog->run->rs.point.random_covariance(e, r, c));
    });
    for (std::int32_t s = 1; s <= map.residual_count; ++s) x.push_back(prog->run->rs.point.residual_parameters(s));
    return x;
  }

  // The test of the face at x, with the reference's gradient and average
  // information there (the program's positions after x's, R's covariances
  // that only its EM information fills, take no step).
  face_test face_at(const std::vector<double>& x) {
    set_point(x);
    const auto ref = dense_ref::evaluate(m, x);
    const dense_ref::dmat inverse = dense_ref::spd_inverse(ref.ai);
    const auto n = static_cast<std::int64_t>(x.size());
    mat1<double> a(rd().map.total, rd().map.total, 0.0);
    vec1<double> g(rd().map.total, 0.0);
    for (std::int64_t p = 1; p <= n; ++p) {
      g(p) = ref.gradient[static_cast<std::size_t>(p - 1)];
      for (std::int64_t q = 1; q <= n; ++q) a(p, q) = inverse(static_cast<int>(p - 1), static_cast<int>(q - 1));
    }
    return face_optimum_test(block_directions(rs().point, rd().map), rd().map, a, g);
  }
};

// The eigen-decomposition of the genetic block at x.
struct block_eigen {
  vec1<double> values;
  mat1<double> vectors;
};
block_eigen eigen_of(const dense_ref::model& m, const std::vector<double>& x) {
  const dense_ref::dmat g = dense_opt::group_block(m, x, 0);
  mat1<double> a(g.rows, g.rows);
  for (int i = 0; i < g.rows; ++i)
    for (int j = 0; j < g.rows; ++j) a(i + 1, j + 1) = g(i, j);
  block_eigen out;
  symmetric_eigen(a, out.values, out.vectors);
  return out;
}

// x with the genetic block rebuilt from the eigenvalues w (its own
// eigenvectors kept).
std::vector<double> with_eigenvalues(const dense_ref::model& m, std::vector<double> x, const block_eigen& e,
                                     const vec1<double>& w) {
  std::size_t p = 0;
  for (auto [b, c] : m.random[0].elements) {
    double v = 0.0;
    for (std::int64_t k = 1; k <= w.size(); ++k) v += e.vectors(b + 1, k) * w(k) * e.vectors(c + 1, k);
    x[p++] = v;
  }
  return x;
}

// x with the block's eigenvalues below the edge put at the margin, where a
// run holds them: the point of the face that x lies on. `held` counts them.
std::vector<double> on_face(const dense_ref::model& m, const std::vector<double>& x, int& held) {
  const block_eigen e = eigen_of(m, x);
  vec1<double> w = e.values;
  const double largest = w(w.size());
  held = 0;
  for (std::int64_t k = 1; k < w.size(); ++k)
    if (w(k) < estimation::edge_level * largest) {
      w(k) = estimation::boundary_margin * largest;
      ++held;
    }
  return with_eigenvalues(m, x, e, w);
}

// x with the block's smallest eigenvalue raised by `by`.
std::vector<double> smallest_raised(const dense_ref::model& m, const std::vector<double>& x, double by) {
  const block_eigen e = eigen_of(m, x);
  vec1<double> w = e.values;
  w(1) += by;
  return with_eigenvalues(m, x, e, w);
}

// A 2-trait direct-maternal model whose optimum has one null direction of
// G (eigenvalues 1e-10, 0.19, 0.27, 1 of the largest). At the optimum put
// on its face the face test holds: the restricted step gains nothing, the
// held direction's multiplier is positive (the reference's -2 log L rises
// inward) and no room is left outward. Moved off it along a free parameter,
// the restricted step's predicted gain is the fall the reference finds
// back to the face's optimum.
TEST(FaceTest, AtTheOptimumOfItsFaceAgainstTheDenseReference) {
  started_model s({kind::maternal, 2, 15});
  const dense_opt::optimum opt = dense_opt::find_optimum(s.m, s.start);
  ASSERT_TRUE(opt.singular_g);
  int held = 0;
  const std::vector<double> face = on_face(s.m, opt.x, held);
  ASSERT_EQ(held, 1);
  const double m2logl_face = dense_ref::m2logl(s.m, face);
  EXPECT_LT(m2logl_face - opt.m2logl, 1e-2);

  const face_test f = s.face_at(face);
  EXPECT_EQ(f.held, 1);
  EXPECT_TRUE(f.optimum);
  EXPECT_LT(std::fabs(f.gain), estimation::ai_gain_limit);
  EXPECT_GT(f.least_multiplier, 0.0);
  EXPECT_LT(f.outward_gain, estimation::ai_gain_limit);
  // Inward the reference's -2 log L rises.
  const double largest = eigen_of(s.m, face).values(4);
  EXPECT_GT(dense_ref::m2logl(s.m, smallest_raised(s.m, face, 1e-3 * largest)), m2logl_face);

  std::vector<double> off = face;
  off[static_cast<std::size_t>(s.rd().map.g_count)] += 0.1;  // theta of class 1
  const face_test f_off = s.face_at(off);
  EXPECT_FALSE(f_off.optimum);
  const double fall = dense_ref::m2logl(s.m, off) - m2logl_face;
  EXPECT_GT(f_off.gain, estimation::ai_gain_limit);
  EXPECT_GT(f_off.gain, 0.5 * fall);
  EXPECT_LT(f_off.gain, 2.0 * fall);
}

// A 2-trait sire model whose optimum is inside (G regular). Its smallest
// direction squeezed to the edge is a face whose optimum lies inside: the
// multiplier is negative, and the reference's -2 log L falls inward.
TEST(FaceTest, AHeldDirectionWhoseOptimumLiesInsideIsNoFaceOptimum) {
  started_model s({kind::sire, 2, 1});
  const dense_opt::optimum opt = dense_opt::find_optimum(s.m, s.start);
  ASSERT_FALSE(opt.boundary());
  const block_eigen e = eigen_of(s.m, opt.x);
  vec1<double> w = e.values;
  w(1) = estimation::boundary_margin * w(2);
  const std::vector<double> squeezed = with_eigenvalues(s.m, opt.x, e, w);

  const face_test f = s.face_at(squeezed);
  EXPECT_EQ(f.held, 1);
  EXPECT_FALSE(f.optimum);
  EXPECT_LT(f.least_multiplier, 0.0);
  EXPECT_GT(dense_ref::m2logl(s.m, squeezed), dense_ref::m2logl(s.m, smallest_raised(s.m, squeezed, 0.1 * e.values(1))));
}

// A 2-trait direct-maternal model whose optimum has two null directions
// (eigenvalues 4e-11, 1e-9, 0.086, 1 of the largest), started on that face
// with the residual-function parameters moved off its optimum: the steps
// along the face reach its optimum within a few rounds and the run ends
// converged there, within 1e-2 of the optimum on the closed cone, with the
// block named at its edge.
TEST(FaceSteps, TwoNullDirectionsReachTheFacesOptimum) {
  started_model s({kind::maternal, 2, 3});
  const dense_opt::optimum opt = dense_opt::find_optimum(s.m, s.start);
  ASSERT_TRUE(opt.singular_g);
  int held = 0;
  std::vector<double> x0 = on_face(s.m, opt.x, held);
  ASSERT_EQ(held, 2);
  for (std::size_t p = static_cast<std::size_t>(s.rd().map.g_count); p < x0.size(); ++p) x0[p] += 0.2;
  s.set_point(x0);
  int rounds = 0;
  while (rounds < 30 && s.prog->round(rounds + 1)) ++rounds;
  EXPECT_LE(rounds, 12) << s.prog->cap.out_text();
  EXPECT_LT(dense_ref::m2logl(s.m, s.point()) - opt.m2logl, 1e-2);
  const std::size_t before = s.prog->cap.out_text().size();
  s.prog->run->finish(true);
  EXPECT_NE(s.prog->cap.out_text().find(" G block of effect 2 is at the edge of positive definiteness: rank 2 of 4\n",
                                        before),
            std::string::npos);
}

// The end of a run without progress: the lowest accepted -2 log L after
// each round, the AI step's predicted gain at the accepted point and its
// size relative to the parameters; the run goes on, stops with the line,
// or (the model predicting no gain and no step either) has converged at the
// accepted point.
struct progress_case {
  const char* name;
  std::vector<double> lowest;  // after rounds 1, 2, ...
  double ai_gain, step_relative;
  const char* line;  // "" when the run goes on or has converged
  bool converged;
};
void PrintTo(const progress_case& c, std::ostream* os) { *os << c.name; }

std::vector<double> flat_after(std::vector<double> head, int rounds, double total_fall) {
  const double from = head.back();
  for (int k = 1; k <= rounds; ++k) head.push_back(from - total_fall * k / rounds);
  return head;
}

class NoProgress : public ::testing::TestWithParam<progress_case> {};

TEST_P(NoProgress, StopsWithOneLineOrConvergesWhereTheModelGainsNothing) {
  const auto& c = GetParam();
  started_model s({kind::diagonal, 1, 1});
  ASSERT_TRUE(s.prog->round(1));
  ASSERT_TRUE(s.prog->round(2));
  auto& steps = s.rd().steps;
  ASSERT_EQ(steps.accepted_round, 2);
  steps.lowest_after_round = c.lowest;
  steps.ai_gain = c.ai_gain;
  steps.ai_step_relative = c.step_relative;
  // The run's point is the next trial's; the accepted one is the estimate.
  const estimates accepted = steps.accepted_point;
  const std::vector<double> solution = steps.solution;
  s.rs().point.residual_parameters(1) += 0.5;
  s.rs().solution(1) += 1.0;
  const std::size_t before = s.prog->cap.out_text().size();
  int status = 0;
  bool converged = false;
  try {
    converged = end_without_progress(s.rs(), s.rd());
  } catch (const run_stopped& stop) {
    status = stop.status;
  }
  const std::string out = s.prog->cap.out_text().substr(before);
  EXPECT_EQ(converged, c.converged);
  EXPECT_EQ(steps.converged, c.converged);
  if (c.converged) {
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.rfind(free_line(flist("converged at the parameters of round", 2, ", -2logL = ",
                                        steps.printed_m2logl, " + constant")) +
                            "\n",
                        0),
              0u)
        << out;
    EXPECT_EQ(s.rs().point.residual_parameters.vec(), accepted.residual_parameters.vec());
    EXPECT_EQ(s.rs().solution.vec(), solution);
    return;
  }
  if (std::string(c.line).empty()) {
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "");
    return;
  }
  EXPECT_EQ(status, 1);
  const std::size_t n = c.lowest.size();
  const double fall = c.lowest[n - 21] - c.lowest[n - 1];
  EXPECT_EQ(out, free_line(flist(c.line, fall)) + "\n");
  EXPECT_EQ(s.prog->cap.err_text(), " STOP  \n");
}

constexpr double gains = 1.0;      // the model predicts a gain beyond the limit
constexpr double no_gain = 1e-9;   // and far below it
constexpr double short_step = 1e-5;  // a step far below a thousandth of the parameters

INSTANTIATE_TEST_SUITE_P(
    Cases, NoProgress,
    ::testing::Values(
        // Twenty rounds are no window yet.
        progress_case{"TwentyRounds", flat_after({100.0}, 19, 0.0), gains, short_step, "", false},
        progress_case{"FlatOverTwentyRounds", flat_after({100.0}, 20, 0.0), gains, short_step,
                      "no progress in rounds 1 to 21: -2logL fell by", false},
        progress_case{"JustBelowTheLimit", flat_after({100.0}, 20, 0.9e-6), gains, short_step,
                      "no progress in rounds 1 to 21: -2logL fell by", false},
        progress_case{"JustAboveTheLimit", flat_after({100.0}, 20, 1.1e-6), gains, short_step, "", false},
        // A fast fall, then a creep: the window is the last twenty rounds.
        progress_case{"AfterAFall", flat_after({300.0, 200.0, 150.0, 120.0}, 21, 0.5e-6), gains, short_step,
                      "no progress in rounds 5 to 25: -2logL fell by", false},
        progress_case{"StillFalling", flat_after({300.0, 200.0, 150.0, 120.0}, 21, 1e-3), gains, short_step, "",
                      false},
        // The same windows where the model predicts neither gain nor step.
        progress_case{"FlatWithoutGain", flat_after({100.0}, 20, 0.0), no_gain, short_step, "", true},
        progress_case{"CreepWithoutGain", flat_after({300.0, 200.0, 150.0, 120.0}, 21, 0.5e-6), no_gain,
                      short_step, "", true},
        progress_case{"GainJustBelowTheLimit", flat_after({100.0}, 20, 0.0), 0.9e-3, short_step, "", true},
        progress_case{"GainJustAboveTheLimit", flat_after({100.0}, 20, 0.0), 1.1e-3, short_step,
                      "no progress in rounds 1 to 21: -2logL fell by", false},
        progress_case{"StepJustBelowTheLimit", flat_after({100.0}, 20, 0.0), no_gain, 0.9e-3, "", true},
        // A step that gains nothing but still moves a parameter by more
        // than a thousandth of its size: a flat direction, no optimum.
        progress_case{"StepJustAboveTheLimit", flat_after({100.0}, 20, 0.0), no_gain, 1.1e-3,
                      "no progress in rounds 1 to 21: -2logL fell by", false},
        progress_case{"StillFallingWithoutGain", flat_after({300.0, 200.0, 150.0, 120.0}, 21, 1e-3), no_gain,
                      short_step, "", false}),
    [](const ::testing::TestParamInfo<progress_case>& info) { return std::string(info.param.name); });

// Whether -2 log L has settled at a face: the round's fall, and the falls
// still to come at the rate of the last two, each below 1e-3.
struct settle_case {
  const char* name;
  std::vector<double> lowest;  // lowest accepted -2 log L after each round
  double fall;                 // of this round below the accepted one
  bool settled;
};
void PrintTo(const settle_case& c, std::ostream* os) { *os << c.name; }

class FallsSettled : public ::testing::TestWithParam<settle_case> {};

TEST_P(FallsSettled, WhenTheFallAndTheFallsToComeAreBelowTheLimit) {
  const auto& c = GetParam();
  step_control s;
  s.lowest_after_round = c.lowest;
  EXPECT_EQ(falls_settled(s, c.fall), c.settled);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FallsSettled,
    ::testing::Values(settle_case{"FallAboveTheLimit", {100.0, 99.99}, 2e-3, false},
                      settle_case{"FirstAcceptedRound", {100.0}, 5e-4, true},
                      // 5e-4 after 1e-2: at that rate 2.6e-5 more.
                      settle_case{"SettlingFast", {100.0, 99.99}, 5e-4, true},
                      // 7e-4 after 8e-4: at that rate 4.9e-3 more.
                      settle_case{"Creeping", {100.0, 100.0 - 8e-4}, 7e-4, false},
                      settle_case{"FallingFaster", {100.0, 100.0 - 1e-4}, 2e-4, false},
                      // Below 1e-6 a fall is rounding, whatever its rate.
                      settle_case{"RoundingFall", {100.0, 100.0 - 1e-7}, 5e-7, true},
                      // The round before was taken back: no rate to go by.
                      settle_case{"AfterAStepTakenBack", {100.0, 100.0}, 5e-4, true}),
    [](const ::testing::TestParamInfo<settle_case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mv
