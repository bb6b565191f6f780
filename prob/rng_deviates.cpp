// Standard normal, exponential and gamma deviates after Ahrens and Dieter,
// and the parameterised deviates built on them.
//
// Every variable holds a 4-byte value: it is stored through r4(), and each
// expression is evaluated in double precision (single-precision constants
// written as 4-byte literals, widened exactly).
#include <cmath>
#include <cstdint>

#include "prob/deviate_tables.h"
#include "prob/random_generators.h"
#include "prob/real4.h"
#include "runtime/format.h"

namespace mv {
namespace {

using namespace deviate_tables;

// Algorithm GD: coefficients of q0, of the series of ln(1 + v), of exp(q) - 1.
constexpr double q1 = .04166669f, q2 = .02083148f, q3 = .00801191f, q4 = .00144121f,
                 q5 = -.7388E-4f, q6 = .24511E-3f, q7 = .2424E-3f;
constexpr double a1 = .3333333f, a2 = -.2500030f, a3 = .2000062f, a4 = -.1662921f,
                 a5 = .1423657f, a6 = -.1367177f, a7 = .1233795f;
constexpr double e1 = 1.0f, e2 = .4999897f, e3 = .1668290f, e4 = .0407753f, e5 = .0102930f;
constexpr double sqrt32 = 5.656854f;

}  // namespace

double random_generators::STD_NORMAL() {
  double u = r4(RANDOM_UNIFORM());
  const double s = u > 0.5 ? 1.0 : 0.0;
  u = r4(u + u - s);
  u = r4(32.0 * u);
  int i = static_cast<int>(u);
  if (i == 32) i = 31;
  double aa, w, tt, ustar;
  if (i != 0) {
    // Centre: interval i, x = a(i) + w by Forsythe's comparison of uniforms.
    ustar = r4(u - i);
    aa = fl_a[i];
    for (;;) {
      if (ustar > fl_t[i]) {
        w = r4((ustar - fl_t[i]) * fl_h[i]);
        break;
      }
      u = r4(RANDOM_UNIFORM());
      w = r4(u * (fl_a[i + 1] - aa));
      tt = r4((0.5 * w + aa) * w);
      bool accepted = false;
      for (;;) {
        if (ustar > tt) { accepted = true; break; }
        u = r4(RANDOM_UNIFORM());
        if (ustar < u) break;
        tt = u;
        ustar = r4(RANDOM_UNIFORM());
      }
      if (accepted) break;
      ustar = r4(RANDOM_UNIFORM());
    }
  } else {
    // Tail beyond a(32): piece i is taken with probability 2^-(i-5).
    i = 6;
    aa = fl_a[32];
    u = r4(u + u);
    while (u < 1.0) {
      aa = r4(aa + fl_d[i]);
      i = i + 1;
      u = r4(u + u);
    }
    u = r4(u - 1.0);
    for (;;) {
      w = r4(u * fl_d[i]);
      tt = r4((0.5 * w + aa) * w);
      bool accepted = false;
      for (;;) {
        ustar = r4(RANDOM_UNIFORM());
        if (ustar > tt) { accepted = true; break; }
        u = r4(RANDOM_UNIFORM());
        if (ustar < u) break;
        tt = u;
      }
      if (accepted) break;
      u = r4(RANDOM_UNIFORM());
    }
  }
  const double y = aa + w;  // the sum leaves unrounded
  return s == 1.0 ? -y : y;
}

float random_generators::STD_EXPONENTIAL() {
  double a = 0.0;
  double u = r4(RANDOM_UNIFORM());
  u = r4(u + u);
  while (u < 1.0) {
    a = r4(a + sa_q[1]);
    u = r4(u + u);
  }
  u = r4(u - 1.0);
  if (u <= sa_q[1]) return static_cast<float>(r4(a + u));
  int i = 1;
  double umin = r4(RANDOM_UNIFORM());
  do {
    const double ustar = r4(RANDOM_UNIFORM());
    if (ustar < umin) umin = ustar;
    i = i + 1;
  } while (u > sa_q[i]);
  return static_cast<float>(r4(a + umin * sa_q[1]));
}

float random_generators::STD_GAMMA(float a_in) {
  const double a = a_in;
  if (!(a > 0.0)) {
    write_free("A <= 0 in STD_GAMMA - ABORT");
    write_free("Value of A: ", a_in);
    stop_run("A <= 0 in STD_GAMMA - ABORT");
  }
  gamma_setup& g = gamma_;
  if (a < 1.0) {
    // Algorithm GS for a < 1, with its own set-up value b_gs.
    g.aa = 0.0;
    g.b_gs = r4(1.0 + .3678794f * a);  // 1 + a/e
    for (;;) {
      const double p = r4(g.b_gs * RANDOM_UNIFORM());
      if (p < 1.0) {
        const double x = r4(std::exp(std::log(p) / a));
        if (STD_EXPONENTIAL() >= x) return static_cast<float>(r4(x));
      } else {
        const double x = r4(-std::log((g.b_gs - p) / a));
        if (STD_EXPONENTIAL() >= (1.0 - a) * std::log(x)) return static_cast<float>(r4(x));
      }
    }
  }
  // Algorithm GD for a >= 1. Step 1: set-up depending on a alone.
  if (a != g.aa) {
    g.aa = a;
    g.s2 = r4(a - 0.5);
    g.s = r4(std::sqrt(g.s2));
    g.d = r4(sqrt32 - 12.0 * g.s);
  }
  const double s = g.s, s2 = g.s2;
  // Step 2: x = s + t/2 with t standard normal; immediate acceptance.
  double t = r4(STD_NORMAL());
  double x = r4(s + 0.5 * t);
  if (t >= 0.0) return static_cast<float>(r4(x * x));
  // Step 3: squeeze acceptance.
  double u = r4(RANDOM_UNIFORM());
  if (g.d * u <= t * t * t) return static_cast<float>(r4(x * x));
  // Step 4: set-up of the quotient and hat tests.
  if (a != g.aaa) {
    g.aaa = a;
    const double r = r4(1.0 / a);
    g.q0 = r4(((((((q7 * r + q6) * r + q5) * r + q4) * r + q3) * r + q2) * r + q1) * r);
    if (a <= 3.686f) {
      g.b = r4(.463f + s + .178f * s2);
      g.si = 1.235f;
      g.c = r4(.195f / s - .079f + .16f * s);
    } else if (a <= 13.022f) {
      g.b = r4(1.654f + .0076f * s2);
      g.si = r4(1.68f / s + .275f);
      g.c = r4(.062f / s + .024f);
    } else {
      g.b = 1.77f;
      g.si = .75f;
      g.c = r4(.1515f / s);
    }
  }
  // q = ln of the ratio of the gamma density to the normal hat at t.
  auto quotient = [&](double tv) {
    const double v = r4(tv / (s + s));
    if (std::fabs(v) > 0.25)
      return r4(g.q0 - s * tv + 0.25 * tv * tv + (s2 + s2) * std::log(1.0 + v));
    return r4(g.q0 +
              0.5 * tv * tv * ((((((a7 * v + a6) * v + a5) * v + a4) * v + a3) * v + a2) * v + a1) * v);
  };
  // Step 5: quotient acceptance.
  if (x > 0.0) {
    const double q = quotient(t);
    if (std::log(1.0 - u) <= q) return static_cast<float>(r4(x * x));
  }
  // Step 6: double-exponential rejection.
  for (;;) {
    const double e = STD_EXPONENTIAL();
    u = r4(2.0 * RANDOM_UNIFORM() - 1.0);
    t = u >= 0.0 ? r4(g.b + g.si * e) : r4(g.b - g.si * e);
    if (t < -.7187449f) continue;
    const double q = quotient(t);
    if (q <= 0.0) continue;
    const double w = q > 0.5 ? r4(std::exp(q) - 1.0)
                             : r4(((((e5 * q + e4) * q + e3) * q + e2) * q + e1) * q);
    if (g.c * std::fabs(u) > w * std::exp(e - 0.5 * t * t)) continue;
    x = r4(s + 0.5 * t);
    return static_cast<float>(r4(x * x));
  }
}

float random_generators::GEN_NORMAL_SD(float av, float sd) {
  return static_cast<float>(r4(av + sd * STD_NORMAL()));
}

float random_generators::GEN_GAMMA(float a, float r) {
  return static_cast<float>(r4(static_cast<double>(STD_GAMMA(r)) / a));
}

float random_generators::GENCHI(float df) {
  if (!(df > 0.0f)) {
    write_free("DF <= 0 in GENCHI - ABORT");
    write_free("Value of DF: ", df);
    stop_run("DF <= 0 in GENCHI - ABORT");
  }
  return static_cast<float>(r4(2.0 * GEN_GAMMA(1.0f, static_cast<float>(df * 0.5))));
}

float random_generators::GENUNF(float low, float high) {
  if (low > high) {
    write_free("LOW > HIGH in GENUNF: LOW ", low, " HIGH: ", high);
    write_free("Abort");
    stop_run("LOW > High in GENUNF - Abort");
  }
  return static_cast<float>(r4(low + (static_cast<double>(high) - low) * RANDOM_UNIFORM()));
}

std::int32_t random_generators::IGNUIN(std::int32_t low, std::int32_t high) {
  constexpr std::int32_t maxnum = 2147483561;
  const char* error = nullptr;
  if (low > high)
    error = "LOW > HIGH in IGNUIN";
  else if (static_cast<std::int64_t>(high) - low > maxnum)
    error = " ( HIGH - LOW ) > 2,147,483,561 in IGNUIN";
  if (error) {
    write_free(error);
    write_free(" LOW: ", low, " HIGH: ", high);
    write_free(" Abort on Fatal ERROR");
    write_free(error);
    stop_run();
  }
  if (low == high) return low;
  const std::int32_t n = high - low + 1;
  const std::int32_t maxnow = maxnum / n * n;
  std::int32_t ign;
  do {
    ign = NEXT_RANDOM_INT() - 1;
  } while (ign > maxnow);
  return low + ign % n;
}

}  // namespace mv
