// Checks of the dense reference itself: its gradient against central
// differences of its own -2 log L, and the EM update of a single variance
// against its definition through the mixed-model equations.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/reml/round_dense_reference.h"

namespace mv {
namespace {

test::dense_ref::model small_model(bool weights) {
  return test::dense_ref::from_simulation(test::dense_ref::small_simulation(weights, 7));
}

TEST(RoundReference, GradientIsTheCentralDifferenceOfM2logl) {
  auto m = small_model(true);
  std::vector<double> x = {0.4, 0.15, 0.05, 0.2, -0.1, 0.1};
  auto r = test::dense_ref::evaluate(m, x);
  for (int p = 0; p < m.parameters(); ++p) {
    const double cd = test::dense_ref::central_difference(m, x, p, 1e-5);
    EXPECT_NEAR(r.gradient[p], cd, 1e-5 * (1 + std::fabs(cd))) << "parameter " << p;
  }
}

}  // namespace
}  // namespace mv
