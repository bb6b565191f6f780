// Time per call of dense_ginv, force_positive_definite (on a positive
// definite matrix: the test only) and cholesky_determinant for the orders of
// per-record residual matrices and covariance blocks.
#include <chrono>
#include <cstdio>
#include <random>

#include "matrix/dense_matrix_ops.h"

namespace {

// Builds the test matrix from x x', which is positive semidefinite; adding n to every diagonal
// entry raises each eigenvalue by n, so the result is positive definite with smallest eigenvalue
// at least n.
mv::mat1<double> spd(int n, std::mt19937& gen) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  mv::mat1<double> x(n, n);
  for (double& v : x.vec()) v = u(gen);
  mv::mat1<double> a = mv::matmul_transposed(x, x);
  for (int i = 1; i <= n; ++i) a(i, i) += n;
  return a;
}

// The clock is read once before and once after all calls, and the span is divided by the count, so
// the cost of reading the clock is spread over the calls.
template <class F>
double micros_per_call(int calls, F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int k = 0; k < calls; ++k) f();
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::micro>(t1 - t0).count() / calls;
}

}  // namespace

int main() {
  std::mt19937 gen(1);
  std::printf("%6s %14s %14s %14s\n", "order", "dense_ginv us", "repair us", "determ. us");
  for (int n : {2, 4, 8, 16, 50}) {
    const mv::mat1<double> a = spd(n, gen);
    mv::mat1<double> w = a;
    // Small orders take far less time per call, so they get 40 times as many calls to make each
    // measured span long enough.
    const int calls = n <= 8 ? 200000 : 5000;
    // The returned values are summed into sink, which a condition later reads, so the calls cannot
    // be dropped as having no effect.
    double sink = 0.0;
    const double g = micros_per_call(calls, [&] {
      // Both routines change w in place, so w is copied back from a before every call; the time of
      // that copy is part of each figure.
      w = a;
      sink += mv::dense_ginv(w, n, 1e-40);
    });
    const double r = micros_per_call(calls, [&] {
      w = a;
      mv::force_positive_definite(w, "R not positive definite: fixed", 1e-14);
    });
    // The determinant is computed from a itself, so no copy enters this timing.
    const double d = micros_per_call(calls, [&] { sink += mv::cholesky_determinant(a); });
    std::printf("%6d %14.3f %14.3f %14.3f\n", n, g, r, d);
    if (sink < 0.0) std::printf("%g\n", sink);
  }
}
