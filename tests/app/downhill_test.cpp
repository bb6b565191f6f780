// The estimation goes downhill: on small simulated models where a step
// search that only asks for positive definite candidates walked away from
// the optimum, ended with exit 0 at the round limit, or stopped with
// estimates that are not finite numbers, or where a stop test that trusted
// small steps ended a run short of the optimum, every run of the program ends
// either converged at the optimum of the dense REML reference (its relative
// AI step at the estimates below 1e-3, or -2 log L within 1e-2 of an
// optimum at a singular G block or a singular R_i of a record) with exit 0
// and "solutions", or with exit 1 and one of the lines of a run that cannot
// go on downhill or has not converged. Never exit 0 elsewhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/app/downhill_models.h"
#include "tests/app/downhill_verdict.h"
#include "tests/app/program_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace mv::test::downhill;

using downhill_case = model_id;


// The lines of a run that cannot go on downhill, or has not converged.
const std::vector<std::regex> stop_lines = {
    std::regex("no step from the parameters of round [0-9]+ lowers -2logL"),
    std::regex("no positive definite step in round [0-9]+"),
    std::regex("rank of the equations of round [0-9]+ is [0-9]+, of round 1 [0-9]+"),
    std::regex("no convergence in [0-9]+ rounds: convergence= +[^ ]+ +delta convergence= +[^ ]+"),
    std::regex("no progress in rounds [0-9]+ to [0-9]+: -2logL fell by +[^ ]+"),
};

bool is_stop_line(const std::string& line) {
  for (const auto& re : stop_lines)
    if (std::regex_match(line, re)) return true;
  return false;
}

// An empty scratch folder.
mv::test::example_inputs nothing() { return {fs::path(MV_SOURCE_DIR), {}}; }

class Downhill : public ::testing::TestWithParam<downhill_case> {};

TEST_P(Downhill, EndsAtTheOptimumOrWithAStopLine) {
  const auto& c = GetParam();
  mv::test::program_dir dir(nothing(), "mv_downhill_");
  const auto [r, v] = run_and_judge(c, std::string(MV_BINARY_DIR) + "/morvelantix", dir.path().string(), 120);
  const bool solutions = fs::exists(dir.path() / "solutions");
  switch (v.result) {
    case outcome::converged:
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(solutions);
      break;
    case outcome::stopped:
      EXPECT_TRUE(is_stop_line(r.last_line)) << "stop line: " << r.last_line << "\n" << v.details;
      EXPECT_EQ(r.err, " STOP  \n");
      EXPECT_FALSE(solutions);
      break;
    default:
      ADD_FAILURE() << outcome_name(v.result) << ": " << v.reason << "\n" << v.details;
  }
}

// What a step search that asked only for positive definite candidates did
// on each, and after it what the estimation that went downhill but trusted
// small steps did (measured by bench/downhill_study).
INSTANTIATE_TEST_SUITE_P(SmallModels, Downhill,
                         ::testing::Values(
                             // Stopped in round 5: a residual variance exp(x'b) not finite
                             // (-2logL 1.5e7 in round 5).
                             downhill_case{kind::maternal, 1, 14},
                             // Stopped: estimates of round 2 not finite (R).
                             downhill_case{kind::maternal, 2, 21},
                             // Exit 0 after 500 rounds, -2logL above round 1's.
                             downhill_case{kind::diagonal, 2, 12},
                             downhill_case{kind::sire, 2, 29},
                             // Exit 0 after 66 rounds, -2logL above round 1's and 19 above the optimum.
                             downhill_case{kind::diagonal, 3, 10},
                             // Stopped in round 69: a residual variance exp(x'b) not finite.
                             downhill_case{kind::diagonal, 3, 29},
                             // Stopped: estimates of round 3 not finite (R).
                             downhill_case{kind::sire, 3, 11},
                             // With going downhill but the stop test on step sizes alone:
                             // exit 0 after 24 rounds, 0.13 above the optimum, the G
                             // blocks' measure met while theta still moved.
                             downhill_case{kind::diagonal, 1, 17},
                             // Exit 0 after 78 rounds, 0.05 above an optimum at a singular
                             // G, steps cut short by the search.
                             downhill_case{kind::maternal, 2, 3},
                             // Exit 0 after 498 rounds creeping along a singular G (every
                             // step halved to positive definite, then undone by the next
                             // round's repair), 0.50 above its optimum.
                             downhill_case{kind::maternal, 2, 18},
                             // Exit 0 at a face 6.2 above the reference: -2logL falls by
                             // about 1.9 a decade without end as a G block and R_i both
                             // become singular, so no estimate held above the repair
                             // level is an optimum.
                             downhill_case{kind::diagonal, 3, 77},
                             // Exit 0 at a face whose held directions, at 1.2e-4 of the
                             // largest eigenvalue, cost 0.014 of -2logL.
                             downhill_case{kind::sire, 3, 50},
                             // Exit 0 by the mean absolute change (below 5e-6) with a
                             // variance of 0.0037 still 3e-3 of itself from its optimum:
                             // the AI steps converge at a linear rate there.
                             downhill_case{kind::sire, 2, 40}),
                         [](const ::testing::TestParamInfo<downhill_case>& info) {
                           return info.param.name();
                         });

// Runs whose parameters creep to an interior optimum along directions the
// data barely inform (the AI steps shrink by a constant share each round):
// -2 log L reaches the optimum long before the step sizes meet the stop
// test. Each stopped with "no progress" though the model of -2 log L
// predicted no gain and the AI step was below a thousandth of the
// parameters; each now ends converged at the reference optimum.
class Creeping : public ::testing::TestWithParam<downhill_case> {};

TEST_P(Creeping, EndsConvergedAtTheInteriorOptimum) {
  const auto& c = GetParam();
  mv::test::program_dir dir(nothing(), "mv_creep_");
  const auto [r, v] = run_and_judge(c, std::string(MV_BINARY_DIR) + "/morvelantix", dir.path().string(), 120);
  EXPECT_EQ(v.result, outcome::converged) << outcome_name(v.result) << ": " << v.reason << "\n" << v.details;
  EXPECT_FALSE(v.boundary) << v.details;
  EXPECT_LT(v.relative_step, 1e-3) << v.details;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::exists(dir.path() / "solutions"));
}

INSTANTIATE_TEST_SUITE_P(FlatDirections, Creeping,
                         ::testing::Values(downhill_case{kind::diagonal, 1, 6}, downhill_case{kind::diagonal, 1, 18},
                                           downhill_case{kind::maternal, 1, 43}),
                         [](const ::testing::TestParamInfo<downhill_case>& info) { return info.param.name(); });

}  // namespace
