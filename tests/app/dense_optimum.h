// Where the dense REML reference puts the optimum of a model, and how far a
// point is from it. The derivatives are the full ones of -2 log L (every
// trait of a record in theta's), the average information
// y_p' P y_q with y_p = V_p P y for every parameter, and the admissible
// region is the one the estimation keeps to: every G block and every
// record's residual block R_i positive definite (R_i(t, t) = exp(x'theta)/w,
// its covariances R(t, t')/w fixed).
#pragma once
#include <string>
#include <vector>

#include "tests/reml/round_dense_reference.h"

namespace mv::test::dense_opt {

using dense_ref::dmat;
using dense_ref::model;

// The G block of random group k at the parameters x.
dmat group_block(const model& m, const std::vector<double>& x, int k);

// Whether every G block, every R_i and V are positive definite (so that -2
// log L is defined and the estimation may go there); -2 log L there,
// +infinity elsewhere.
double admissible_m2logl(const model& m, const std::vector<double>& x);

// The smallest eigenvalue of the correlation matrices of the records'
// residual blocks R_i (of two or more observed traits; 1 when there are none).
double residual_smallest_eigenvalue(const model& m, const std::vector<double>& x);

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
  // The optimum lies on the boundary: a G block singular (its smallest
  // eigenvalue below 1e-4 of its largest variance there and at the start),
  // or a record's R_i (the smallest eigenvalue of its correlation matrix
  // below 1e-4).
  bool singular_g = false, singular_r = false;
  bool boundary() const { return singular_g || singular_r; }
  int iterations = 0;
};

// The REML optimum over the admissible region from the start x0: AI-Newton
// steps, halved until the point is admissible and the function falls, on
// -2 log L - mu (sum_e ln det G_e + sum_i ln det R_i) for mu = 1e-2, 1e-3,
// ..., 1e-9 (so that an optimum on the boundary is approached from inside;
// the last mu moves -2 log L by about 1e-9 per row of the matrices); a
// level whose point has a -2 log L made of rounding (a corner where a G
// block and R_i are singular together) is undone and ends the descent. Near
// a boundary the AI is a poor model of -2 log L and the search may stop
// short: a second start (judge does so from the estimates) guards against it.
optimum find_optimum(const model& m, std::vector<double> x0);
// The same, with the G blocks' singularity judged against the sizes of
// `scale` (the run's starting values) rather than of x0: a search that
// starts at a boundary point would find its own start's sizes tiny.
optimum find_optimum(const model& m, std::vector<double> x0, const std::vector<double>& scale);

}  // namespace mv::test::dense_opt
