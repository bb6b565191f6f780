// An independent dense REML computation, used to check the estimation
// program. The observations y are the observed traits of every record (an
// observation of 0 is missing), record by record, and
//   V = sum over random groups, over elements (b, c) of the group's block,
//       of G(b, c) Z_b K Z_c'  +  R,
// with Z_b the incidence of block row b (trait t of the group's effect i,
// b = i x ntr + t) on the group's levels, K their relationship matrix, and R
// block diagonal by record: R_i(t, t) = exp(x_i' theta_(class i)) / w_i for
// every observed trait, R_i(t, t') = R(t, t') / w_i for two of them.
// -2 log L (without constant) = ln|V| + ln|X'V^-1 X| + y'P y,
// P = V^-1 - V^-1 X (X'V^-1 X)^-1 X'V^-1, its derivatives
// tr(P V_p) - y'P V_p P y and the average information y_p' P y_q.
// Parameters: the estimated elements of the groups' blocks (the nonzero
// elements of the starting upper triangle, row by row), group by group; then
// theta class by class.
#pragma once
#include <cstdint>
#include <vector>

#include "tools/simulate_data.h"

namespace mv::test::dense_ref {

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
// A row-major matrix from its rows.
dmat from_rows(const std::vector<std::vector<double>>& rows);

// The numerator relationship matrix of a pedigree without inbreeding: the
// inverse of A^-1 built by Henderson's rules. sire[a], dam[a] for a = 1 ..
// n (index 0 unused), 0 for unknown. one_parent_k: the factor of an animal
// with one known parent, by default 4/3 as the program's 4-byte constant.
dmat additive_relationship(const std::vector<std::int64_t>& sire,
                           const std::vector<std::int64_t>& dam,
                           double one_parent_k = static_cast<double>(4.0f / 3.0f));

// The relationship matrix of a sire model: the inverse of A^-1 built from
// lines (sire, its sire, its maternal grandsire) with weights 1, -1/2, -1/4
// and the factors 16/11, 4/3, 16/15, 1 of the program (4-byte constants).
dmat sire_relationship(const std::vector<std::int64_t>& sire, const std::vector<std::int64_t>& mgs);

// A random group.
struct random_term {
  dmat k;                                     // relationship matrix of the levels
  std::vector<dmat> z;                        // per block row: observations x levels
  std::vector<std::pair<int, int>> elements;  // estimated (b, c), b <= c, 0-based
  std::vector<dmat> dv;  // per estimated element: dV/dG(b, c) = Z_b K Z_c' (+ Z_c K Z_b')
};

struct model {
  int traits = 1;
  dmat x;                        // observations x fixed levels, full column rank
  std::vector<random_term> random;
  std::vector<double> y, w;      // per observation: value, weight of its record
  std::vector<int> record, trait, cls;  // per observation: record (0-based), trait and class (1-based)
  std::vector<std::vector<double>> info;  // per observation: the information vector
  dmat r;                        // R: its covariances between traits
  int classes = 0, npar = 0;
  int observations() const { return static_cast<int>(y.size()); }
  int group_parameters() const {
    int n = 0;
    for (const auto& t : random) n += static_cast<int>(t.elements.size());
    return n;
  }
  int parameters() const { return group_parameters() + classes * npar; }
};

// A model as the parameter file describes it, over records of data columns.
struct layout {
  int traits = 1;
  std::vector<int> observation;  // data column of each trait's observation
  int weight = 0;                // data column of the weight; 0: none
  struct effect {
    std::vector<int> column;     // per trait; 0: the effect is absent for it
    int levels = 0;
  };
  std::vector<effect> effects;   // cross-classified; those in no group are fixed
  struct group {
    int first = 1, size = 1;     // effects first .. first + size - 1 (1-based)
    dmat k;                      // relationship matrix of the levels
    dmat start;                  // starting block: its nonzero elements are estimated
  };
  std::vector<group> groups;
  dmat residual;                 // R: its covariances between traits are used
  int key = 0, cls = 0, classes = 1, npar = 1;
  std::vector<std::vector<double>> info;  // information vector of key value 1, 2, ...
};

// The model of the given records (record[c - 1] is data column c). Fixed
// levels that no observation reaches are left out.
model build(const layout& l, const std::vector<std::vector<float>>& records);

// The data columns of a simulated data set, as sim::write_files writes them.
std::vector<std::vector<float>> data_records(const sim::data_set& d);

// The model of a simulated data set as sim::write_files describes it:
// herd-year fixed, animal additive (K = A from the pedigree, no inbreeding;
// with the dam's effect in its group if the options ask for it) or the
// sire's effect of a sire model, the diagonal effect if any.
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
  std::vector<double> gradient;  // d(-2 log L)/d parameter
  // y_p' P y_q with y_p = V_p P y, the working variables.
  dmat ai;
  // The size of the terms that cancel at the optimum: tr(P V_p) for a group
  // element; for a residual-function parameter the sum of |x_k| over the
  // observations of the class.
  std::vector<double> trace;
  dmat p;  // the projection matrix
  dmat v;  // V
};

result evaluate(const model& m, const std::vector<double>& params);

// The expected information of the residual-function parameters as
// parameters of log-variances, with the effects taken as known:
// tr(R^-1 dR/dtheta_a R^-1 dR/dtheta_b), class by class (a = (l-1) npar + k).
dmat theta_em_information(const model& m, const std::vector<double>& params);

// Per observation: its residual variance exp(x' theta) / w.
std::vector<double> residual_variances(const model& m, const std::vector<double>& params);
// The residual covariance matrix of all observations (block diagonal by record).
dmat residual_matrix(const model& m, const std::vector<double>& params);
// dV/d theta_lk (diagonal) from the residual variances rv: x_k rv at the
// observations of class l (1-based), 0 elsewhere; k 0-based.
std::vector<double> residual_derivative(const model& m, const std::vector<double>& rv, int l, int k);
std::vector<double> times(const dmat& a, const std::vector<double>& x);
double dot(const std::vector<double>& a, const std::vector<double>& b);

// -2 log L alone.
double m2logl(const model& m, const std::vector<double>& params);

// The central difference (f(x + h e_p) - f(x - h e_p)) / 2h of -2 log L.
double central_difference(const model& m, const std::vector<double>& params, int p, double h);

// EM-REML update of the variance of random group k, a single variance:
// (u'K^-1 u + tr(K^-1 C^uu)) / levels, with u = s K Z'P y and
// C^uu = s K - s^2 K Z'P Z K.
double em_update(const model& m, const std::vector<double>& params, int k);

// Maximum of the REML likelihood by Newton steps on the dense -2 log L (its
// exact Hessian; Fisher scoring where that is not positive definite), with
// step halving and the estimated variances kept positive, from the given
// start.
std::vector<double> maximise(const model& m, std::vector<double> start);

}  // namespace mv::test::dense_ref
