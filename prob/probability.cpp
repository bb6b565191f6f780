// Normal density, distribution and quantile with remembered parameters, and
// the simple double-precision deviates.
#include "prob/probability.h"

#include <algorithm>
#include <cmath>

#include "prob/normal_cdf.h"
#include "runtime/format.h"

namespace mv {
namespace {

// CDF_NORMAL for p, q (which = 1) or x (which = 2) on copies of the remembered
// mean and sd; parameters it rejects stop the run with the caller's message.
void normal_cdf_or_stop(std::int32_t which, double& p, double& q, double& x, double mean,
                        double sd, const char* message) {
  double bound = 0.0;
  std::int32_t status = 0;
  CDF_NORMAL(which, p, q, x, mean, sd, status, bound);
  if (status != 0) {
    write_free(message);
    stop_run();
  }
}

}  // namespace

probability& default_probability() {
  static probability state(default_random_generators());
  return state;
}

double NORMAL_DENSITY(double x) { return std::exp(-x * x / 2.0) * 0.3989422748506426; }

void probability::SET_RANDOM_SEED(std::int32_t seed) {
  gen_.INIT_GENERATOR_CONSTANTS();
  (void)gen_.RANDOM_UNIFORM();  // seeds every generator from the default pair if none was
  gen_.SETSD(seed, seed);
}

double probability::GEN_UNIFORM01() { return gen_.RANDOM_UNIFORM(); }

double probability::GEN_UNIFORM_AB(opt_real a, opt_real b) {
  const double lo = a.value_or(0.0), hi = b.value_or(1.0);
  return lo + GEN_UNIFORM01() * (hi - lo);
}

std::int32_t probability::GEN_UNIFORM_INT(std::int32_t lo, std::int32_t hi) {
  if (hi < lo) {
    write_free("GEN_UNIFORM_INT: hi =", hi, " < lo =", lo);
    stop_run();
  }
  // The range may exceed the 4-byte integers (lo = -2^31, hi = 2^31 - 1).
  const std::int64_t n = static_cast<std::int64_t>(hi) - lo + 1;
  const double u = GEN_UNIFORM01();
  return static_cast<std::int32_t>(lo + static_cast<std::int64_t>(std::floor(u * static_cast<double>(n))));
}

double probability::GEN_NORMAL(opt_real mean, opt_real variance) {
  const double m = mean.value_or(0.0), v = variance.value_or(1.0);
  if (v > 0.0) return m + gen_.STD_NORMAL() * std::sqrt(v);
  return m;
}

double probability::GEN_SCALED_CHISQ(double scale, std::int32_t df) {
  const float shape = static_cast<float>(df * 0.5);
  return 2.0 * gen_.STD_GAMMA(shape) * scale;
}

double probability::GEN_INV_CHISQ(double scale, std::int32_t df) {
  return 1.0 / GEN_SCALED_CHISQ(scale, df);
}

double probability::NORMALCDF(double x, opt_real mean, opt_real sd) {
  if (mean) cdf_mean_ = *mean;
  if (sd) cdf_sd_ = *sd;
  double p = 0.0, q = 0.0;
  normal_cdf_or_stop(1, p, q, x, cdf_mean_, cdf_sd_, "Parameters for NORMALCDF incorrect");
  return p;
}

double probability::NORMAL_INVCDF(double& p, opt_real mean, opt_real sd) {
  if (mean) inv_mean_ = *mean;
  if (sd) inv_sd_ = *sd;
  constexpr double p_low = 1e-10f;  // 1.000000013351432e-10
  if (p > 0.9999999999)
    p = 0.9999999999;
  else if (!(p >= p_low))
    p = p_low;
  double q = 1.0 - p, x = 0.0;
  normal_cdf_or_stop(2, p, q, x, inv_mean_, inv_sd_, "Parameters for NORMAL_INVCDF incorrect");
  return x;
}

double probability::GEN_TRUNC_NORMAL(double a, double b, opt_real mean, opt_real variance) {
  if (!(b >= a)) {
    write_free("GEN_TRUNC_NORMAL: bound b =", b, " < bound a =", a);
    stop_run();
  }
  const double m = mean.value_or(0.0), v = variance.value_or(1.0);
  if (!(v > 0.0)) {
    write_free("GEN_TRUNC_NORMAL: variance =", v, " <= 0");
    stop_run();
  }
  const double sd = std::sqrt(v);
  cdf_mean_ = m;  // the distribution function remembers this pair
  cdf_sd_ = sd;
  // Standardised bounds; an interval above the mean is drawn as its mirror
  // image below it, where the tail probabilities keep full relative precision.
  const bool mirror = (a - m) / sd > 0.0;
  const double lo = mirror ? -(b - m) / sd : (a - m) / sd;
  const double hi = mirror ? -(a - m) / sd : (b - m) / sd;
  auto cdf = [](double x, double& pv, double& qv) {
    if (std::isinf(x)) {
      pv = x > 0.0 ? 1.0 : 0.0;
      qv = 1.0 - pv;
    } else {
      CUM_NORMAL(x, pv, qv);
    }
  };
  double plo, qlo, phi, qhi;
  cdf(lo, plo, qlo);
  cdf(hi, phi, qhi);
  const double u = GEN_UNIFORM_AB();
  // The deviate grows with u, as P(a) + u (P(b) - P(a)) does: the mirror
  // image is entered at 1 - u (exact for u = k 2^-31).
  const double w = mirror ? 1.0 - u : u;
  double z;
  if (hi < -36.0) {
    // Both bounds more than 36 sd out, where P(lo) underflows and P of a
    // small fraction of P(hi) leaves the normal range: invert the tail
    // x exp(-x^2/2) on [-hi, -lo], which the normal tail matches to a
    // relative 1/x^2 there; the mass 1 - w of the interval lies between z and hi.
    const double aa = -hi, bb = -lo;
    const double mass = -std::expm1(-0.5 * (bb - aa) * (bb + aa));
    z = -std::sqrt(aa * aa - 2.0 * std::log1p(-(1.0 - w) * mass));
  } else if (phi > plo) {
    // Inversion: p = P(lo) + w (P(hi) - P(lo)), its complement formed from the
    // upper tail probabilities when p is above one half.
    double p = plo + w * (phi - plo), q;
    if (p <= 0.5) {
      q = 1.0 - p;
    } else {
      q = qlo - w * (qlo - qhi);
      p = 1.0 - q;
    }
    z = INV_NORMAL(p, q);
  } else {
    // An interval narrower than the resolution of P.
    z = lo + w * (hi - lo);
  }
  if (mirror) z = -z;
  return std::clamp(z * sd + m, a, b);
}

}  // namespace mv
