// The normal distribution in double precision: cumulative probability by
// Cody's rational Chebyshev approximations (1969), the quantile by Newton's
// method from the start of Odeh and Evans (1974), and one entry that solves
// for any one of probability, quantile, mean and standard deviation.
// No state, no messages.
#pragma once
#include <cstdint>

namespace mv {

// which = 1: p, q from x, mean, sd; 2: x from p, q, mean, sd; 3: mean;
// 4: sd. status 0, or -1 which, -2 p, -3 q out of range, 3 p + q not 1,
// -6 sd not positive; bound is the limit that was violated.
void CDF_NORMAL(std::int32_t which, double& p, double& q, double& x, double& mean, double& sd,
                std::int32_t& status, double& bound);
// result = P(Z <= arg), ccum = 1 - result, Z standard normal.
void CUM_NORMAL(double arg, double& result, double& ccum);
// Standard normal quantile of p, given q = 1 - p.
double INV_NORMAL(double p, double q);
// Odeh-Evans starting value for the quantile of p.
double INV_NORMAL_START(double p);
// a(1) + a(2) x + ... + a(n) x^(n-1); a points at a(1).
double EVAL_POLY(const double* a, std::int32_t n, double x);
// 1: relative precision 2^-52; 2: smallest normalised real 2^-1022.
double REAL_MACHINE_CONST(std::int32_t i);
// IEEE integer machine constants, i = 1..10.
std::int32_t INT_MACHINE_CONST(std::int32_t i);

}  // namespace mv
