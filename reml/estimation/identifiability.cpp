#include "reml/estimation/identifiability.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "matrix/dense_cholesky.h"
#include "matrix/dense_lu_eigen.h"
#include "matrix/dense_product.h"
#include "reml/estimation/reml_derivatives.h"
#include "reml/settings.h"
#include "runtime/format.h"

namespace mv {

namespace {

std::string num(std::int64_t n) { return std::to_string(n); }

// What a row of a block names: the variance of its effect and trait, or its
// (co)variances when the block has other rows.
std::string row_parameters(std::int32_t q) { return q == 1 ? "variance" : "(co)variances"; }

}  // namespace

std::int32_t information_rank(const mat1<double>& x) {
  const std::int64_t n = x.rows(), k = x.cols();
  // Each row scaled to unit length (first by its largest element, so that
  // no square overflows); a zero row stays zero.
  mat1<double> v = x;
  for (std::int64_t i = 1; i <= n; ++i) {
    double big = 0.0;
    for (std::int64_t j = 1; j <= k; ++j) big = std::max(big, std::fabs(v(i, j)));
    if (!(big > 0.0)) continue;
    double norm = 0.0;
    for (std::int64_t j = 1; j <= k; ++j) norm += (v(i, j) / big) * (v(i, j) / big);
    norm = big * std::sqrt(norm);
    for (std::int64_t j = 1; j <= k; ++j) v(i, j) /= norm;
  }
  // Gram-Schmidt on the rows, the row of largest remainder first: each
  // counted row is normalised and projected out of the rows left.
  std::vector<char> used(static_cast<std::size_t>(n), 0);
  std::int32_t rank = 0;
  for (;;) {
    std::int64_t best = 0;
    double best_norm = 0.0;
    for (std::int64_t i = 1; i <= n; ++i) {
      if (used[static_cast<std::size_t>(i - 1)]) continue;
      double s = 0.0;
      for (std::int64_t j = 1; j <= k; ++j) s += v(i, j) * v(i, j);
      if (std::sqrt(s) > best_norm) best_norm = std::sqrt(s), best = i;
    }
    if (best == 0 || !(best_norm >= estimation::information_rank_tolerance)) return rank;
    ++rank;
    used[static_cast<std::size_t>(best - 1)] = 1;
    for (std::int64_t j = 1; j <= k; ++j) v(best, j) /= best_norm;
    for (std::int64_t i = 1; i <= n; ++i) {
      if (used[static_cast<std::size_t>(i - 1)]) continue;
      double d = 0.0;
      for (std::int64_t j = 1; j <= k; ++j) d += v(i, j) * v(best, j);
      for (std::int64_t j = 1; j <= k; ++j) v(i, j) -= d * v(best, j);
    }
  }
}

void stop_unless_data_informs(const run_state& rs, const data_coverage& coverage, std::string_view data_file_name) {
  const model_definition& m = rs.model;
  const std::string file(data_file_name);
  for (std::int32_t t = 1; t <= m.trait_count; ++t)
    if (coverage.trait_observed(t) == 0)
      fail("(co)variances of trait " + num(t) +
           " cannot be estimated: the trait has no observed value of positive weight in data file: " + file);
  const std::int32_t npar = rs.residual_parameter_count;
  if (npar <= 0) return;
  for (std::int32_t l = 1; l <= rs.lactation_count; ++l)
    if (!coverage.class_recorded(l))
      fail("residual parameters of class " + num(l) +
           " cannot be estimated: the class has no observed value of positive weight in data file: " + file);
  for (std::int32_t l = 1; l <= rs.lactation_count; ++l) {
    // The class's information vectors, one column per key of its records.
    const std::vector<std::int32_t> keys = coverage.class_keys(l);
    mat1<double> x(npar, static_cast<std::int64_t>(keys.size()), 0.0);
    for (std::size_t j = 0; j < keys.size(); ++j)
      for (std::int32_t k = 1; k <= npar; ++k) x(k, static_cast<std::int64_t>(j) + 1) = rs.info_vectors(k, keys[j]);
    const std::int32_t rank = information_rank(x);
    if (rank < npar)
      fail("residual parameters of class " + num(l) + " cannot be estimated: the information vectors of its records have rank " +
           num(rank) + " for " + num(npar) + " parameters");
  }
}

void stop_unless_enough_observations(const run_state& rs, const parameter_map& map, const data_coverage& coverage,
                                     std::int64_t rank) {
  const model_definition& m = rs.model;
  // rank(D): per group, its rows with a variance times the order of A^-1.
  std::int64_t random_rank = 0;
  for (std::int32_t e = 1; e <= m.effect_count; ++e)
    if (map.order(e) > 0) random_rank += std::int64_t{map.variance_rows(e)} * rs.relationship_order(e);
  const std::int64_t fixed_rank = std::max<std::int64_t>(0, rank - random_rank);
  const std::int64_t estimated = std::int64_t{map.g_count} + map.residual_count;
  const std::int64_t left = coverage.observed_values() - fixed_rank;
  if (left < estimated)
    fail(num(estimated) + " parameters cannot be estimated: " + num(coverage.observed_values()) +
         " observed values less rank " + num(fixed_rank) + " of the fixed effects leave " + num(left));
}

mat1<double> fixed_space_information(const mat1<double>& ginv, const mat1<double>& s, double n) {
  const mat1<double> gsg = matmul(matmul(ginv, s), ginv);
  mat1<double> k(ginv.rows(), ginv.cols(), 0.0);
  for (std::int64_t c = 1; c <= k.cols(); ++c)
    for (std::int64_t r = 1; r <= k.rows(); ++r) k(r, c) = n * ginv(r, c) - gsg(r, c);
  return k;
}

double smallest_share(const mat1<double>& k, const mat1<double>& prior, vec1<double>& direction) {
  const std::int64_t q = k.rows();
  // Both scaled by D = diag(prior)^-1/2, so that the prior's factor L is
  // well conditioned: D prior D = L L', then B = L^-1 (D K D) L^-T has the
  // eigenvalues of the pencil (K, prior).
  vec1<double> d(q);
  for (std::int64_t r = 1; r <= q; ++r) d(r) = 1.0 / std::sqrt(prior(r, r));
  mat1<double> l(q, q), b(q, q);
  for (std::int64_t c = 1; c <= q; ++c)
    for (std::int64_t r = 1; r <= q; ++r) {
      l(r, c) = d(r) * prior(r, c) * d(c);
      b(r, c) = d(r) * k(r, c) * d(c);
    }
  cholesky_factor(l);
  // b = L^-1 b twice, transposing between: L^-1 (L^-1 K)' = L^-1 K L^-T.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::int64_t c = 1; c <= q; ++c)
      for (std::int64_t r = 1; r <= q; ++r) {
        double v = b(r, c);
        for (std::int64_t j = 1; j < r; ++j) v -= l(r, j) * b(j, c);
        b(r, c) = l(r, r) > 0.0 ? v / l(r, r) : 0.0;
      }
    for (std::int64_t c = 1; c <= q; ++c)
      for (std::int64_t r = c + 1; r <= q; ++r) std::swap(b(r, c), b(c, r));
  }
  vec1<double> values;
  mat1<double> vectors;
  symmetric_eigen(b, values, vectors);
  // Its direction in the scaled coordinates: L^-T y.
  direction.allocate(q, 0.0);
  for (std::int64_t r = q; r >= 1; --r) {
    double v = vectors(r, 1);
    for (std::int64_t j = r + 1; j <= q; ++j) v -= l(j, r) * direction(j);
    direction(r) = l(r, r) > 0.0 ? v / l(r, r) : 0.0;
  }
  return values(1);
}

void stop_unless_random_effects_informed(const run_state& rs, const parameter_map& map) {
  const model_definition& m = rs.model;
  const std::int32_t ntr = m.trait_count;
  auto row_name = [&](std::int32_t e, std::int32_t r) {
    return "effect " + num(e + (r - 1) / ntr) + " for trait " + num((r - 1) % ntr + 1);
  };
  for (std::int32_t e = 1; e <= m.effect_count; ++e) {
    const std::int32_t q = map.order(e);
    if (q <= 0) continue;
    mat1<double> ginv(q, q), s(q, q);
    for (std::int32_t c = 1; c <= q; ++c)
      for (std::int32_t r = 1; r <= q; ++r) ginv(r, c) = rs.g_inverse(e, r, c);
    for_each_block_element(m.group_size(e), ntr, [&](std::int32_t r, std::int32_t c, std::int32_t i1, std::int32_t t1,
                                  std::int32_t i2, std::int32_t t2) {
      s(r, c) = s(c, r) = group_block_trace(rs, e, i1, t1, i2, t2);
    });
    const double n = static_cast<double>(rs.relationship_order(e));
    const mat1<double> k = fixed_space_information(ginv, s, n);
    // The rows with a variance; rows without one, and blocks whose inverse
    // lost them, are left to the checks of the step.
    std::vector<std::int32_t> rows;
    for (std::int32_t r = 1; r <= q; ++r) {
      const double prior = n * ginv(r, r);
      if (!map.g_parameter(e, r, r) || !(prior > 0.0)) continue;
      rows.push_back(r);
      if (k(r, r) / prior < estimation::fixed_space_share)
        fail(row_parameters(map.variance_rows(e)) + " of " + row_name(e, r) +
             " cannot be estimated: its columns lie in the space of the fixed effects");
    }
    if (rows.size() < 2) continue;
    // A combination of rows: the smallest share over all directions.
    const auto nr = static_cast<std::int64_t>(rows.size());
    mat1<double> kr(nr, nr), prior(nr, nr);
    for (std::int64_t c = 1; c <= nr; ++c)
      for (std::int64_t r = 1; r <= nr; ++r) {
        kr(r, c) = k(rows[r - 1], rows[c - 1]);
        prior(r, c) = n * ginv(rows[r - 1], rows[c - 1]);
      }
    vec1<double> v;
    if (!(smallest_share(kr, prior, v) < estimation::fixed_space_share)) continue;
    // The rows that take part in the direction: a tenth of the largest.
    double largest = 0.0;
    for (std::int64_t r = 1; r <= nr; ++r) largest = std::max(largest, std::fabs(v(r)));
    std::vector<std::string> named;
    for (std::int64_t r = 1; r <= nr; ++r)
      if (std::fabs(v(r)) >= 0.1 * largest) named.push_back(row_name(e, rows[r - 1]));
    std::string list = named.front();
    for (std::size_t i = 1; i < named.size(); ++i) list += (i + 1 == named.size() ? " and " : ", ") + named[i];
    fail("(co)variances of " + list +
         " cannot be estimated: a combination of their columns lies in the space of the fixed effects");
  }
}

}  // namespace mv
