// Single-precision multivariate normal deviates through a packed parameter
// array, and the LINPACK Cholesky factor they use.
#include <cmath>
#include <cstdint>

#include "matrix/blas_lapack.h"
#include "prob/random_generators.h"
#include "prob/real4.h"
#include "runtime/format.h"

namespace mv {

// Works column by column. When column j starts, columns 1..j-1 already hold R, and a(1..j, j) is
// replaced top-down, so every dot product reads finished R values. Only the upper triangle is read
// or written.
void CHOLESKY_SINGLE(mat1<float>& a, std::int32_t n, std::int32_t& info) {
  const int one = 1;
  for (std::int32_t j = 1; j <= n; ++j) {
    // info holds j while column j is formed, so an early return reports the failing order.
    info = j;
    double s = 0.0;
    // Column j of R: R(k,j) = (A(k,j) - R(1..k-1,k) . R(1..k-1,j)) / R(k,k).
    for (std::int32_t k = 1; k <= j - 1; ++k) {
      const int len = k - 1;
      // Dot product of R(1..k-1,k) with R(1..k-1,j); for k = 1 there are no terms and sdot_ is not
      // called.
      const double dot = len > 0 ? sdot_(&len, &a(1, k), &one, &a(1, j), &one) : 0.0f;
      const float t = static_cast<float>(r4((a(k, j) - dot) / a(k, k)));
      a(k, j) = t;
      s = r4(s + static_cast<double>(t) * t);
    }
    s = r4(a(j, j) - s);
    // A leading minor that is not positive stops here, with a(j,j) unchanged and info = j.
    if (s <= 0.0) return;
    a(j, j) = static_cast<float>(std::sqrt(s));
  }
  info = 0;
}

void SETGMN(const vec1<float>& meanv, mat1<float>& covm, std::int32_t p, vec1<float>& parm) {
  if (p <= 0) {
    write_free("P nonpositive in SETGMN");
    write_free("Value of P: ", p);
    stop_run("P nonpositive in SETGMN");
  }
  // One slot for p, p slots for the mean and p(p+1)/2 for the triangle: p = 2 needs 1 + 2 + 3 = 6.
  const std::int64_t need = static_cast<std::int64_t>(p) * (p + 3) / 2 + 1;
  if (parm.size() < need) parm.allocate(need, 0.0f);
  parm(1) = static_cast<float>(p);
  for (std::int32_t i = 1; i <= p; ++i) parm(i + 1) = meanv(i);
  std::int32_t info = 0;
  CHOLESKY_SINGLE(covm, p, info);
  if (info != 0) {
    write_free(" COVM not positive definite in SETGMN");
    stop_run(" COVM not positive definite in SETGMN");
  }
  // The factor's upper triangle by rows after p and the mean.
  std::int64_t icount = p + 1;
  // For p = 2 this stores R(1,1), R(1,2) and R(2,2) in parm(4..6).
  for (std::int32_t i = 1; i <= p; ++i)
    for (std::int32_t j = i; j <= p; ++j) parm(++icount) = covm(i, j);
}

void random_generators::GEN_MV_NORMAL_FROM_PARM(const vec1<float>& parm, vec1<float>& x,
                                                vec1<float>& work) {
  const std::int32_t p = static_cast<std::int32_t>(parm(1));
  // When x or work is already long enough, entries past p keep their old values.
  if (x.size() < p) x.allocate(p);
  if (work.size() < p) work.allocate(p);
  for (std::int32_t i = 1; i <= p; ++i) work(i) = static_cast<float>(STD_NORMAL());
  // x = mean + R' work, R(j,i) at p + 1 + i + (j-1)p - j(j-1)/2.
  for (std::int32_t i = 1; i <= p; ++i) {
    float ae = 0.0f;
    for (std::int32_t j = 1; j <= i; ++j) {
      // Inverts the row packing. For p = 2, i = 2, j = 2 gives 2 + 1 + 2 + 2 - 1 = 6, which is
      // R(2,2); j = 1 gives 5, which is R(1,2).
      const std::int64_t at = p + 1 + i + static_cast<std::int64_t>(j - 1) * p - j * (j - 1) / 2;
      ae = static_cast<float>(r4(ae + static_cast<double>(parm(at)) * work(j)));
    }
    x(i) = static_cast<float>(r4(static_cast<double>(parm(i + 1)) + ae));
  }
}

// Each call factors covm, which then holds R in its upper triangle. Repeated draws from one
// distribution can call SETGMN once and then GEN_MV_NORMAL_FROM_PARM for each draw.
void random_generators::GEN_MV_NORMAL_SINGLE(const vec1<float>& meanv, mat1<float>& covm,
                                              std::int32_t p, vec1<float>& x) {
  vec1<float> parm(static_cast<std::int64_t>(p) * (p + 3) / 2 + 1, 0.0f);
  vec1<float> work(p, 0.0f);
  SETGMN(meanv, covm, p, parm);
  GEN_MV_NORMAL_FROM_PARM(parm, x, work);
}

}  // namespace mv
