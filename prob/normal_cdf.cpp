/*
 * CDF_NORMAL checks its arguments and then either standardises x and passes it to CUM_NORMAL, or
 * gets a standard quantile z from INV_NORMAL and solves x = mean + sd z for x, mean or sd.
 * INV_NORMAL begins at INV_NORMAL_START's value and refines it with Newton steps, each of which
 * calls CUM_NORMAL. The machine constants supply CUM_NORMAL's cut-offs and CDF_NORMAL's tolerance
 * on p + q. EVAL_POLY evaluates the rational function of the starting value.
 */
#include "prob/normal_cdf.h"

#include <cmath>
#include <utility>

namespace mv {

std::int32_t INT_MACHINE_CONST(std::int32_t i) {
  // Base and digits of integers, largest integer; base, digits, exponent
  // range of 4-byte reals; digits and exponent range of 8-byte reals.
  static constexpr std::int32_t imach[10] = {2, 31, 2147483647, 2, 24, -125, 128, 53, -1021, 1024};
  // An index outside 1..10 gives 0 instead of reading past the table.
  return i >= 1 && i <= 10 ? imach[i - 1] : 0;
}

double REAL_MACHINE_CONST(std::int32_t i) {
  const double b = INT_MACHINE_CONST(4);
  // With base 2 and 53 digits this is 2^(1-53) = 2^-52.
  if (i == 1) return std::pow(b, 1 - INT_MACHINE_CONST(8));  // b^(1-m)
  if (i == 2) {
    const int emin = INT_MACHINE_CONST(9);
    // With emin = -1021 this is 2^-1019 times 2^-3, which is 2^-1022.
    return std::pow(b, emin + 2) * std::pow(1.0 / b, 3);  // b^(emin-1)
  }
  return 0.0;
}

// Horner's rule, from the highest coefficient down; n must be at least 1, because a[n-1] is read
// first.
double EVAL_POLY(const double* a, std::int32_t n, double x) {
  double term = a[n - 1];
  for (std::int32_t i = n - 2; i >= 0; --i) term = a[i] + term * x;
  return term;
}

void CUM_NORMAL(double arg, double& result, double& ccum) {
  static constexpr double a[5] = {2.2352520354606839287e00, 1.6102823106855587881e02,
                                  1.0676894854603709582e03, 1.8154981253343561249e04,
                                  6.5682337918207449113e-2};
  static constexpr double b[4] = {4.7202581904688241870e01, 9.7609855173777669322e02,
                                  1.0260932208618978205e04, 4.5507789335026729956e04};
  static constexpr double c[9] = {3.9894151208813466764e-1, 8.8831497943883759412e00,
                                  9.3506656132177855979e01, 5.9727027639480026226e02,
                                  2.4945375852903726711e03, 6.8481904505362823326e03,
                                  1.1602651437647350124e04, 9.8427148383839780218e03,
                                  1.0765576773720192317e-8};
  static constexpr double d[8] = {2.2266688044328115691e01, 2.3538790178262499861e02,
                                  1.5193775994075548050e03, 6.4855582982667607550e03,
                                  1.8615571640885098091e04, 3.4900952721145977266e04,
                                  3.8912003286093271411e04, 1.9685429676859990727e04};
  static constexpr double p[6] = {2.1589853405795699e-1, 1.274011611602473639e-1,
                                  2.2235277870649807e-2, 1.421619193227893466e-3,
                                  2.9112874951168792e-5, 2.307344176494017303e-2};
  static constexpr double q[5] = {1.28426009614491121e00, 4.68238212480865118e-1,
                                  6.59881378689285515e-2, 3.78239633202758244e-3,
                                  7.29751555083966205e-5};
  const double sqrpi = 0.3989422804014327;  // 1/sqrt(2 pi)
  const double sixten = 1.6;
  // eps is 2^-53. For |arg| at or below it, arg^2 is dropped and the first branch returns 1/2 +
  // arg a[3]/b[3].
  const double eps = 0.5 * REAL_MACHINE_CONST(1);
  const double tiny = REAL_MACHINE_CONST(2);
  const double y = std::fabs(arg);
  // exp(-y^2/2) as exp(-xsq^2/2) exp(-del/2), xsq = y rounded down to 1/1.6.
  // Beyond y = 38.6 the first factor is 0 and so is the product: del, which
  // rounding makes negative for huge y (or NaN when 1.6 y overflows), is not
  // taken, so 0 is never multiplied by an infinity.
  auto gauss = [&](double v) {
    // Example v = 1: trunc(1.6) = 1, so xsq = 0.625 and del = 0.375 * 1.625 = 0.609375. Then
    // 0.390625/2 + 0.609375/2 = 0.5, so the product is exp(-1/2).
    const double xsq = std::trunc(v * sixten) / sixten;
    const double head = std::exp(-xsq * xsq * 0.5);
    if (head == 0.0) return 0.0;
    const double del = (v - xsq) * (v + xsq);
    return head * std::exp(-del * 0.5);
  };
  if (y <= 0.66291) {
    // |arg| <= 0.66291: P = 1/2 + arg R(arg^2).
    const double xsq = y > eps ? arg * arg : 0.0;
    double xnum = a[4] * xsq, xden = xsq;
    for (int i = 0; i < 3; ++i) {
      xnum = (xnum + a[i]) * xsq;
      xden = (xden + b[i]) * xsq;
    }
    const double temp = arg * (xnum + a[3]) / (xden + b[3]);
    result = 0.5 + temp;
    ccum = 0.5 - temp;
  } else if (y <= 5.656854248) {
    // 0.66291 < |arg| <= sqrt(32): tail = exp(-y^2/2) R(y).
    double xnum = c[8] * y, xden = y;
    for (int i = 0; i < 7; ++i) {
      xnum = (xnum + c[i]) * y;
      xden = (xden + d[i]) * y;
    }
    result = (xnum + c[7]) / (xden + d[7]);
    result = gauss(y) * result;
    ccum = 1.0 - result;
    // Both tail branches compute P(Z <= -y). For arg <= 0 that is P(Z <= arg) itself; for arg > 0
    // the swap makes it ccum and makes 1 minus it the result.
    if (arg > 0.0) std::swap(result, ccum);
  } else {
    // |arg| > sqrt(32): tail = exp(-y^2/2) (1/sqrt(2 pi) - R(1/y^2)/y^2) / y.
    const double xsq = 1.0 / (arg * arg);
    double xnum = p[5] * xsq, xden = xsq;
    for (int i = 0; i < 4; ++i) {
      xnum = (xnum + p[i]) * xsq;
      xden = (xden + q[i]) * xsq;
    }
    result = xsq * (xnum + p[4]) / (xden + q[4]);
    result = (sqrpi - result) / y;
    // gauss gets arg, not y. A negative arg negates xsq but leaves xsq^2 and del unchanged, so the
    // value is the same.
    result = gauss(arg) * result;
    ccum = 1.0 - result;
    if (arg > 0.0) std::swap(result, ccum);
  }
  // A value below the smallest normalised double, 2^-1022, is reported as exactly 0.
  if (result < tiny) result = 0.0;
  if (ccum < tiny) ccum = 0.0;
}

double INV_NORMAL_START(double p) {
  static constexpr double xnum[5] = {-0.322232431088, -1.0, -0.342242088547, -0.0204231210245,
                                     -0.453642210148e-4};
  static constexpr double xden[5] = {0.099348462606, 0.588581570495, 0.531103462366,
                                     0.10353775285, 0.0038560700634};
  double sign, z;
  // p <= 0.5 gives a negative start taken from the lower tail; above one half the start is built
  // from 1 - p and made positive.
  if (p <= 0.5) {
    sign = -1.0;
    z = p;
  } else {
    sign = 1.0;
    z = 1.0 - p;
  }
  const double y = std::sqrt(-2.0 * std::log(z));
  return sign * (y + EVAL_POLY(xnum, 5, y) / EVAL_POLY(xden, 5, y));
}

double INV_NORMAL(double p, double q) {
  const bool lower = p <= q;
  const double pp = lower ? p : q;
  const double start = INV_NORMAL_START(pp);
  double x = start;
  for (int it = 0; it < 100; ++it) {
    double cum, ccum;
    CUM_NORMAL(x, cum, ccum);
    // Newton step: cum - pp is the error in probability, and the divisor is the standard normal
    // density at x, which is the derivative of P.
    const double dx = (cum - pp) / (0.3989422804014326 * std::exp(-0.5 * x * x));
    x = x - dx;
    // The loop stops when the step is below 1e-13 of x. After 100 steps without that, the start
    // value is returned, not the last iterate.
    if (std::fabs(dx / x) < 1e-13) return lower ? x : -x;
  }
  return lower ? start : -start;
}

void CDF_NORMAL(std::int32_t which, double& p, double& q, double& x, double& mean, double& sd,
                std::int32_t& status, double& bound) {
  status = 0;
  // Checks run in order: which, then p and q (only when they are inputs, which != 1), then sd. The
  // first failure sets status and bound and returns without touching p, q, x, mean or sd.
  if (which < 1 || which > 4) {
    status = -1;
    bound = which < 1 ? 1.0 : 4.0;
    return;
  }
  if (which != 1) {
    if (!(p > 0.0 && p <= 1.0)) {
      status = -2;
      bound = p > 0.0 ? 1.0 : 0.0;
      return;
    }
    if (!(q > 0.0 && q <= 1.0)) {
      status = -3;
      bound = q > 0.0 ? 1.0 : 0.0;
      return;
    }
    const double pq = p + q;
    // p + q must lie within 3 * 2^-52 of 1. Example: p = 0.3 with q = 0.7 passes, while p = 0.3
    // with q = 0.6 gives status 3.
    if (std::fabs((pq - 0.5) - 0.5) > 3.0 * REAL_MACHINE_CONST(1)) {
      status = 3;
      bound = pq < 0.0 ? 0.0 : 1.0;
      return;
    }
  }
  // When solving for sd (which = 4) the given sd is not read, so it is not checked.
  if (which != 4 && !(sd > 0.0)) {
    status = -6;
    bound = 0.0;
    return;
  }
  if (which == 1) {
    const double z = (x - mean) / sd;
    CUM_NORMAL(z, p, q);
  } else if (which == 2) {
    x = sd * INV_NORMAL(p, q) + mean;
  } else if (which == 3) {
    mean = x - sd * INV_NORMAL(p, q);
  } else {
    // x = mean + sd z solved for sd; the sign of the result follows the signs of x - mean and z.
    sd = (x - mean) / INV_NORMAL(p, q);
  }
}

}  // namespace mv
