// Double-precision probability functions and random deviates: normal
// density, distribution and quantile with remembered parameters, simple
// deviates, multivariate normal and Wishart deviates, partitioned covariance
// draws and truncated multivariate normal deviates. Every draw comes from the
// current virtual generator of the random_generators the object is bound to.
#pragma once
#include <cstdint>
#include <optional>

#include "prob/random_generators.h"
#include "runtime/array1.h"

namespace mv {

// exp(-x^2/2) / sqrt(2 pi), with pi taken as a 4-byte real.
double NORMAL_DENSITY(double x);

using opt_real = std::optional<double>;

class probability {
 public:
  explicit probability(random_generators& gen) : gen_(gen) {}
  random_generators& generators() { return gen_; }

  // Restarts the current generator at the seed pair (seed, seed).
  void SET_RANDOM_SEED(std::int32_t seed);
  // Uniform on (0, 1): the generator's value times 2^-31, exact.
  double GEN_UNIFORM01();
  double GEN_UNIFORM_AB(opt_real a = {}, opt_real b = {});
  // lo + floor(uniform (hi - lo + 1)); stops when hi < lo.
  std::int32_t GEN_UNIFORM_INT(std::int32_t lo, std::int32_t hi);
  // mean + sqrt(variance) z; the mean itself, without drawing, when the
  // variance is not positive.
  double GEN_NORMAL(opt_real mean = {}, opt_real variance = {});
  // scale times a chi-square deviate with df degrees of freedom, and its inverse.
  double GEN_SCALED_CHISQ(double scale, std::int32_t df);
  double GEN_INV_CHISQ(double scale, std::int32_t df);

  // P(X <= x), X normal with the remembered mean and sd (a given mean or sd
  // replaces the remembered one first).
  double NORMALCDF(double x, opt_real mean = {}, opt_real sd = {});
  // Quantile of p, clamped to [1e-10 (4-byte), 0.9999999999]; the clamped p
  // is written back. Its own remembered mean and sd.
  double NORMAL_INVCDF(double& p, opt_real mean = {}, opt_real sd = {});
  // Normal deviate (given mean and variance) restricted to [a, b]; one uniform.
  double GEN_TRUNC_NORMAL(double a, double b, opt_real mean = {}, opt_real variance = {});

  // Multivariate normal, Wishart (E W = df S) and inverse Wishart deviates.
  vec1<double> GEN_MV_NORMAL(const vec1<double>& mean, const mat1<double>& cov);
  mat1<double> GEN_WISHART(const mat1<double>& s, std::int32_t df);
  mat1<double> GEN_INV_WISHART(const mat1<double>& s, std::int32_t df);

  // Covariance matrix over the positions ia and ib, the ib block on a unit
  // variance scale; sd receives the standard deviations taken out.
  void GEN_COV_PARTITIONED(const vec1<std::int32_t>& ia, const vec1<std::int32_t>& ib,
                           const mat1<double>& s, std::int32_t df, mat1<double>& w,
                           vec1<double>& sd);
  void GEN_INV_WISHART_SCALED(const vec1<std::int32_t>& ia, const vec1<std::int32_t>& ib,
                              const mat1<double>& s, std::int32_t df, mat1<double>& w,
                              vec1<double>& sd);

  // Multivariate normal with component i restricted to [a(i), b(i)] when
  // b(i) > a(i) (TRUNC1: component 1 only, to [a, b]).
  vec1<double> GEN_MV_NORMAL_TRUNC1(double a, double b, const vec1<double>& mean,
                                    const mat1<double>& cov);
  vec1<double> GEN_MV_TRUNC_NORMAL_SEQ(const vec1<double>& a, const vec1<double>& b,
                                       const vec1<double>& mean, const mat1<double>& cov);
  vec1<double> GEN_MV_TRUNC_NORMAL_CORE(const vec1<double>& a, const vec1<double>& b,
                                        const vec1<double>& mean, const mat1<double>& cov);
  vec1<double> GEN_MV_TRUNC_NORMAL(const vec1<double>& a, const vec1<double>& b,
                                   const vec1<double>& mean, const mat1<double>& cov);

 private:
  // Component k drawn from its distribution given x(1..k-1).
  double conditional_draw(const vec1<double>& a, const vec1<double>& b, const vec1<double>& mean,
                          const mat1<double>& cov, const vec1<double>& x, std::int32_t k);

  random_generators& gen_;
  double cdf_mean_ = 0.0, cdf_sd_ = 1.0;  // NORMALCDF's remembered pair
  double inv_mean_ = 0.0, inv_sd_ = 1.0;  // NORMAL_INVCDF's remembered pair
};

// The order in which GEN_MV_TRUNC_NORMAL draws the components: perm(place)
// is a component; unrestricted components take the places from the front in
// their order, restricted ones the places from the back.
vec1<std::int32_t> restricted_last_order(const vec1<double>& a, const vec1<double>& b);

// The program-wide instance, bound to default_random_generators().
probability& default_probability();

}  // namespace mv
