// An independent dense REML of the single-trait animal model
//   y = X b + Z a + e,  V = sigma_a^2 A + sigma_e^2 I,
// with X the indicators of a cross-classified fixed effect (full column rank)
// and A the numerator relationship matrix of a pedigree whose parents come
// before their offspring. The fixed effects are projected out by Helmert
// contrasts within the fixed-effect classes (K'K = I, K'X = 0), and one
// eigen-decomposition K' Z A Z' K = U D U' turns -2 log L into a sum over
// the eigenvalues:
//   -2 log L = (n - p) ln(2 pi) + ln|X'X| + sum ln(lambda_i) + sum z_i^2 / lambda_i,
//   lambda_i = sigma_a^2 d_i + sigma_e^2,  z = U' K' y.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace mv_trial {

struct dense_reml {
  // Records: level of the fixed effect (1-based), animal level (1-based),
  // observation (read as a 4-byte real, as the program reads data).
  // Pedigree: sire and dam of animal level i (0 = unknown), i = 1 .. n.
  // one_parent_k: Henderson's factor for an animal with one known parent (4/3).
  dense_reml(const std::vector<int>& fixed_level, const std::vector<int>& animal,
             const std::vector<float>& y, const std::vector<int>& sire, const std::vector<int>& dam,
             double one_parent_k = 4.0 / 3.0);

  // -2 log L without the constant (n - p) ln(2 pi): the value the program prints.
  double minus2logl(double sigma_a2, double sigma_e2) const;
  // The REML estimates (sigma_a^2, sigma_e^2), by profiling sigma_e^2 out and
  // bisecting the derivative in the ratio sigma_a^2 / sigma_e^2.
  std::pair<double, double> optimum() const;
  // BLUE of the fixed effect (per class) and BLUP of the animals at the given
  // variances: u = sigma_a^2 A Z' P y, X b = y - V P y.
  struct blup {
    std::vector<double> fixed, animal;
  };
  blup solutions(double sigma_a2, double sigma_e2) const;

  int records() const { return static_cast<int>(z_.size() + fixed_rank_); }
  int fixed_rank() const { return fixed_rank_; }
  // The largest inbreeding coefficient of a parent (A is exact when it is 0).
  double parent_inbreeding() const { return parent_inbreeding_; }

 private:
  double profiled_slope(double ratio) const;
  std::vector<std::vector<int>> classes_;  // records of each fixed-effect class
  std::vector<int> animal_;
  std::vector<double> y_, a_, d_, z_, u_;     // a_: A; u_: eigenvectors U
  double log_det_xtx_ = 0.0, parent_inbreeding_ = 0.0;
  int fixed_rank_ = 0;
};

// The model of examples/gryphon/parameters_bwt read from a data file
// ("1 sex animal y" per line) and a pedigree file ("animal sire dam");
// without sex_fixed the one fixed effect is the overall mean.
dense_reml load_gryphon(const std::string& data_file, const std::string& pedigree_file,
                        double one_parent_k = 4.0 / 3.0, bool sex_fixed = true);

}  // namespace mv_trial
