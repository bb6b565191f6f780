// An independent dense REML computation for single-trait models, used to
// check the estimation program: V = sum_k s_k Z_k K_k Z_k' + diag(r_i) with
// r_i = exp(x_i' theta_(class i)) / w_i,
// -2 log L (without constant) = ln|V| + ln|X'V^-1 X| + y'P y,
// P = V^-1 - V^-1 X (X'V^-1 X)^-1 X'V^-1, its derivatives
// tr(P V_p) - y'P V_p P y and the average information y'P V_p P V_q P y.
// Parameter order: the variances s_k, then theta class by class.
#pragma once
#include <cstdint>
#include <vector>

#include "tools/simulate_data.h"

namespace mv::dense_ref {

// Row-major dense matrix, 0-based.
struct dmat {
  int rows = 0, cols = 0;
  std::vector<double> v;
  dmat() = default;
  dmat(int r, int c) : rows(r), cols(c), v(static_cast<std::size_t>(r) * c, 0.0) {}
  double& operator()(int i, int j) { return v[static_cast<std::size_t>(i) * cols + j]; }
  double operator()(int i, int j) const { return v[static_cast<std::size_t>(i) * cols + j]; }
};

dmat multiply(const dmat& a, const dmat& b);
dmat transpose(const dmat& a);
// Inverse and log-determinant of a symmetric positive definite matrix.
dmat spd_inverse(const dmat& a, double* logdet = nullptr);

struct random_term {
  dmat z;    // records x levels
  dmat k;    // relationship matrix of the levels
  dmat zkz;  // Z K Z'
};

struct model {
  dmat x;                        // records x fixed levels, full column rank
  std::vector<random_term> random;
  std::vector<double> y, w;      // observations and weights
  std::vector<int> cls;          // class 1 .. classes
  std::vector<std::vector<double>> info;  // per record: its information vector
  int classes = 0, npar = 0;
  int records() const { return static_cast<int>(y.size()); }
  int parameters() const { return static_cast<int>(random.size()) + classes * npar; }
};

// The model of a simulated single-trait data set: herd-year fixed, animal
// additive (K = A from the pedigree, no inbreeding), the diagonal effect if
// any; records with a missing observation (0) are left out.
model from_simulation(const sim::data_set& d);

// A small simulated data set (40 animals in 3 generations, herds of 10, 6
// levels of the diagonal group) as the round tests use it.
inline sim::data_set small_simulation(bool weights, std::uint64_t seed) {
  sim::options o;
  o.animals = 40;
  o.generations = 3;
  o.herd_size = 10;
  o.diagonal_levels = 6;
  o.weights = weights;
  o.seed = seed;
  return sim::generate(o);
}

struct result {
  double m2logl = 0;
  std::vector<double> gradient;
  dmat ai;
  dmat p;         // the projection matrix
  dmat v;         // V
};

// theta = (s_1, ..., s_K, theta_11, ..., theta_L npar).
result evaluate(const model& m, const std::vector<double>& params);

// -2 log L alone.
double m2logl(const model& m, const std::vector<double>& params);

// EM-REML update of the variance of random term k:
// (u'K^-1 u + tr(K^-1 C^uu)) / levels, with u = s K Z'P y and
// C^uu = s K - s^2 K Z'P Z K.
double em_update(const model& m, const std::vector<double>& params, int k);

// Maximum of the REML likelihood by Newton steps on the dense -2 log L (its
// exact Hessian; Fisher scoring where that is not positive definite), with
// step halving, from the given start.
std::vector<double> maximise(const model& m, std::vector<double> start);

}  // namespace mv::dense_ref
