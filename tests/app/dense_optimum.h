// Where the dense REML reference puts the optimum of a model, and how far a
// point is from it. The derivatives are the full ones of -2 log L (every
// trait of a record in theta's), the average information
// y_p' P y_q with y_p = V_p P y for every parameter, and the admissible
// region is the one the estimation keeps to: every G block positive
// definite.
#pragma once
#include <string>
#include <vector>

#include "tests/reml/round_dense_reference.h"

namespace mv::dense_opt {

using dense_ref::dmat;
using dense_ref::model;

// The G block of random group k at the parameters x.
dmat group_block(const model& m, const std::vector<double>& x, int k);

// Whether every record's residual block R_i is positive definite (the
// fixed covariances below the variances exp(x'theta)).
bool residual_blocks_positive_definite(const model& m, const std::vector<double>& x);

// Whether every G block, every R_i and V are positive definite (so that -2
// log L is defined and the estimation may go there); -2 log L there,
// +infinity elsewhere.
double admissible_m2logl(const model& m, const std::vector<double>& x);

// The smallest eigenvalue of each G block at x relative to the largest
// variance of the block at x and at `reference` (so that a single variance
// that falls to 0 counts as singular).
std::vector<double> relative_smallest_eigenvalues(const model& m, const std::vector<double>& x,
                                                  const std::vector<double>& reference);

struct newton_step {
  std::vector<double> gradient, step;  // step = AI^-1 gradient (x - step is the AI point)
  // The largest step relative to its parameter's scale: a variance's step
  // over the variance, a covariance's over the root of the product of its
  // two variances, a residual-function parameter's as it is (a
  // log-variance).
  double relative = 0.0;
  double m2logl = 0.0;
};

// The full gradient and the AI step at x (x admissible).
newton_step ai_step(const model& m, const std::vector<double>& x);

struct optimum {
  std::vector<double> x;
  double m2logl = 0.0;
  bool boundary = false;  // a G block singular at the optimum (relative eigenvalue below 1e-4, relative
                          // to the block's largest variance there and at the start)
  int iterations = 0;
};

// The REML optimum over the admissible region from the start x0: AI-Newton
// steps, halved until the point is admissible and -2 log L falls, on -2 log
// L - mu sum_e ln det G_e for mu = 1e-2, 1e-4, 1e-6, 1e-8 (so that an
// optimum on the boundary is approached from inside; the last mu moves
// -2 log L by less than 1e-7 per block row).
optimum find_optimum(const model& m, std::vector<double> x0);

}  // namespace mv::dense_opt
