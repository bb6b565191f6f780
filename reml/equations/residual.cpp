// The current record's residual (co)variance matrix and its inverse:
// R_i(t,t) = exp(x_key' theta_class) for every trait, R's covariances off the
// diagonal, the rows and columns of missing traits zero.
#include "reml/equations/residual.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "matrix/dense_cholesky.h"
#include "matrix/dense_ginv.h"
#include "matrix/eigen_fix.h"
#include "matrix/dense_repair.h"
#include "reml/equations/g_blocks.h"
#include "reml/model/input_files.h"
#include "reml/model/model_definition.h"
#include "reml/settings.h"
#include "runtime/format.h"

namespace mv {

namespace {

// Index of a record's value: a whole number in lo .. hi, else the run stops.
std::int32_t checked_index(const run_state& rs, float value, std::int32_t lo, std::int32_t hi,
                           std::string_view what) {
  return static_cast<std::int32_t>(data_index(rs.data_file, what, value, lo, hi));
}

// True when the rows and columns of a that are not entirely zero form a
// matrix whose smallest eigenvalue clearly exceeds tol: its Cholesky factor
// exists after the diagonal is lowered by tol and a rounding margin. Its work
// storage only grows, so the per-record path allocates nothing after the
// first record; a doubtful case returns false and the exact eigenvalue test
// decides.
bool clearly_positive_definite(const mat1<double>& a, double tol) {
  const std::int64_t n = a.rows();
  thread_local std::vector<std::int64_t> kept_rows;
  thread_local std::vector<double> work;
  if (kept_rows.size() < static_cast<std::size_t>(n)) kept_rows.resize(static_cast<std::size_t>(n));
  if (work.size() < static_cast<std::size_t>(n * n)) work.resize(static_cast<std::size_t>(n * n));
  std::int64_t* kept = kept_rows.data();
  double* w = work.data();
  std::int64_t m = 0;
  double largest = 0.0;
  for (std::int64_t i = 1; i <= n; ++i) {
    bool nonzero = false;
    for (std::int64_t j = 1; j <= n; ++j) {
      nonzero = nonzero || a(i, j) != 0.0;
      largest = std::max(largest, std::fabs(a(i, j)));
    }
    if (nonzero) kept[m++] = i;
  }
  const double shift =
      tol + estimation::clear_positive_definite_margin * static_cast<double>(m + 1) * std::numeric_limits<double>::epsilon() * largest;
  // Cholesky of the kept submatrix minus shift x I, lower triangle in w.
  for (std::int64_t j = 0; j < m; ++j) {
    for (std::int64_t i = j; i < m; ++i) {
      double s = a(kept[i], kept[j]) - (i == j ? shift : 0.0);
      for (std::int64_t k = 0; k < j; ++k) s -= w[i + k * m] * w[j + k * m];
      if (i == j) {
        if (!(s > 0.0)) return false;
        w[j + j * m] = std::sqrt(s);
      } else {
        w[i + j * m] = s / w[j + j * m];
      }
    }
  }
  return true;
}

// Steps shared by both variants: R_i with the record's variances, missing
// traits zeroed, in rs.record.residual_inverse.
void record_residual_matrix(run_state& rs) {
  data_record& rec = rs.record;
  const model_definition& m = rs.model;
  mat1<double>& ri = rec.residual_inverse;
  const auto& r = rs.point.residual_covariance.vec();
  std::copy(r.begin(), r.end(), ri.vec().begin());
  rec.residual_class =
      checked_index(rs, rec.values(rs.lactation_column), 1, rs.lactation_count, "class");
  rec.key = checked_index(rs, rec.values(rs.key_column), std::max(rs.key_first, 1),
                                rs.key_last, "key value");
  const double variance = std::exp(residual_exponent(rs, rs.point.residual_parameters, rec.residual_class, rec.key));
  rec.variance = variance;
  // A variance that overflows or vanishes (or whose inverse does) describes
  // no record: the parameters or the information vector are out of scale.
  if (!std::isnormal(variance))
    fail("residual variance exp(x'b) of class " + std::to_string(rec.residual_class) + " at key " +
         std::to_string(rec.key) + " is not a finite positive number");
  const float missing = static_cast<float>(m.missing_value);
  const std::int32_t ntr = m.trait_count;
  for (std::int32_t t = 1; t <= ntr; ++t) {
    ri(t, t) = variance;
    if (rec.observations(t) == missing) {
      for (std::int32_t k = 1; k <= ntr; ++k) ri(t, k) = ri(k, t) = 0.0;
    }
  }
}

}  // namespace

void set_record_residual(run_state& rs) {
  record_residual_matrix(rs);
  mat1<double>& ri = rs.record.residual_inverse;
  if (!clearly_positive_definite(ri, estimation::residual_repair))
    force_positive_definite(ri, "R not positive definite: fixed", estimation::residual_repair);
  dense_ginv(ri.data(), rs.model.trait_count, rs.model.trait_count, estimation::zero_variance);
}

void weighted_residual_inverse(const run_state& rs, mat1<double>& rw) {
  const auto& ri = rs.record.residual_inverse;
  const double w = rs.record.weight;
  const std::int32_t ntr = rs.model.trait_count;
  for (std::int32_t c = 1; c <= ntr; ++c)
    for (std::int32_t r = 1; r <= ntr; ++r) rw(r, c) = w * ri(r, c);
}

void add_record_likelihood_terms(run_state& rs, const mat1<double>& rw) {
  const double d = cholesky_determinant(rw);
  if (d > 0.0) {
    const double l = std::log(d);
    rs.record_logdet_sum -= l;
    rs.record_logdet_abs += std::fabs(l);
  }
  const std::int32_t ntr = rs.model.trait_count;
  for (std::int32_t t = 1; t <= ntr; ++t)
    for (std::int32_t t2 = 1; t2 <= ntr; ++t2)
      rs.record_yry_sum += static_cast<double>(rs.record.observations(t)) * rw(t, t2) * rs.record.observations(t2);
}

void set_record_residual_eigen(run_state& rs) {
  record_residual_matrix(rs);
  std::int32_t flag = 0;
  eigen_inverse(rs.record.residual_inverse, " ", estimation::zero_variance, flag);
}

}  // namespace mv
