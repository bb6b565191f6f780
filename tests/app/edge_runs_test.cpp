// At the edge of positive definiteness, through the program: generated
// direct-maternal models whose REML optimum on the closed cone of positive
// semidefinite G is a singular G, with one, two and three directions of the
// block at the edge, 1 to 3 traits. Before the test of a face's optimum and
// the steps along a face, each ended at the round limit or with "no
// positive definite step"; each now ends converged (exit 0, "solutions")
// within 1e-2 in -2 log L of the dense reference's optimum, and names the
// block at its edge.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/app/downhill_models.h"
#include "tests/app/downhill_verdict.h"
#include "tests/app/program_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace mv::test::downhill;

// Runs the model through the program in a scratch folder and expects it to
// end converged, with "solutions", no error output and the given edge line;
// the judgement for what the caller checks besides.
verdict expect_converged_naming(const model_id& model, const std::string& line) {
  mv::test::program_dir dir({fs::path(MV_SOURCE_DIR), {}}, "mv_edge_");
  const auto [r, v] = run_and_judge(model, std::string(MV_BINARY_DIR) + "/morvelantix", dir.path().string(), 120);
  EXPECT_EQ(v.result, outcome::converged) << outcome_name(v.result) << ": " << v.reason << "\n" << v.details;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::exists(dir.path() / "solutions"));
  EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line;
  return v;
}

struct edge_case {
  model_id model;
  int rank, order;     // of the block at the end
  const char* before;  // how the run ended before
};
void PrintTo(const edge_case& c, std::ostream* os) { *os << c.model.name(); }

class EdgeRuns : public ::testing::TestWithParam<edge_case> {};

TEST_P(EdgeRuns, EndConvergedAtTheOptimumOnTheClosedConeNamingTheBlock) {
  const auto& c = GetParam();
  const verdict v = expect_converged_naming(c.model, " G block of effect 2 is at the edge of positive definiteness: rank " +
                                                         std::to_string(c.rank) + " of " + std::to_string(c.order));
  EXPECT_TRUE(v.boundary) << v.details;
}

INSTANTIATE_TEST_SUITE_P(
    SingularOptima, EdgeRuns,
    ::testing::Values(edge_case{{kind::maternal, 1, 6}, 1, 2, "no convergence in 500 rounds"},
                      edge_case{{kind::maternal, 2, 20}, 2, 4, "no positive definite step"},
                      edge_case{{kind::maternal, 2, 31}, 1, 4, "no convergence in 500 rounds"},
                      edge_case{{kind::maternal, 3, 20}, 4, 6, "no positive definite step"},
                      edge_case{{kind::maternal, 3, 19}, 4, 6, "no positive definite step"}),
    [](const ::testing::TestParamInfo<edge_case>& info) { return info.param.model.name(); });

// Faces whose held directions each had a positive multiplier while a
// combination of them, held down by their coupling, would rather move
// inward: the steps that held them all rose, and each run ended with "no
// progress". Released, the combination turns to the face's optimum.
INSTANTIATE_TEST_SUITE_P(
    CoupledHeldDirections, EdgeRuns,
    ::testing::Values(edge_case{{kind::maternal, 2, 37}, 2, 4, "no progress"},
                      edge_case{{kind::maternal, 3, 60}, 4, 6, "no progress"},
                      edge_case{{kind::sire, 3, 15}, 2, 3, "no progress"}),
    [](const ::testing::TestParamInfo<edge_case>& info) { return info.param.model.name(); });

// A face whose block the free AI step would collapse as a whole: the step
// held nothing there, the mixtures each held the block differently and
// never reached the face's optimum, and the run ended with "no progress"
// after 179 rounds. Held on its face, it converges within a dozen.
INSTANTIATE_TEST_SUITE_P(
    CollapsingFreeStep, EdgeRuns, ::testing::Values(edge_case{{kind::maternal, 3, 34}, 4, 6, "no progress"}),
    [](const ::testing::TestParamInfo<edge_case>& info) { return info.param.model.name(); });

// Models whose optimum puts a record's residual block R_i at its edge (a
// residual correlation of +-1: the class's variance as low as R's fixed
// covariances allow), alone or beside G blocks at theirs; in one (seed 9)
// every key of a class meets its bound at once, more bounds than the
// class has parameters. Each ended with "no progress" or at the round
// limit; each now ends converged within 1e-2 of the optimum on the closed
// region, naming the R_i at the edge.
struct residual_edge_case {
  model_id model;
  const char* line;  // one of the run's edge lines
};
void PrintTo(const residual_edge_case& c, std::ostream* os) { *os << c.model.name(); }

class ResidualEdgeRuns : public ::testing::TestWithParam<residual_edge_case> {};

TEST_P(ResidualEdgeRuns, EndConvergedAtTheOptimumNamingTheResidualBlock) {
  expect_converged_naming(GetParam().model, GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    SingularResidualBlocks, ResidualEdgeRuns,
    ::testing::Values(
        residual_edge_case{{kind::diagonal, 2, 27}, " R_i of class 2 at key 1 is at the edge of positive definiteness"},
        residual_edge_case{{kind::diagonal, 3, 37}, " R_i of class 1 at key 1 is at the edge of positive definiteness"},
        residual_edge_case{{kind::diagonal, 3, 30},
                           " G block of effect 3 is at the edge of positive definiteness: rank 2 of 3"},
        residual_edge_case{{kind::maternal, 2, 9}, " R_i of class 2 at key 10 is at the edge of positive definiteness"}),
    [](const ::testing::TestParamInfo<residual_edge_case>& info) { return info.param.model.name(); });

}  // namespace
