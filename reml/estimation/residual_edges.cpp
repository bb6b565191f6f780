/*
 * Builds, for each residual class and key with records, a lower bound on the log residual variance
 * that keeps the records' residual blocks R_i away from singularity, and turns those bounds into
 * step directions and an admissibility test. residual_bounds collects the observed trait patterns
 * of each class and key and gets each pattern's off-diagonal eigenvalue range once, through a
 * cache keyed by pattern. It merges keys of a class whose information vectors are equal and
 * converts the shares from the settings into log-variance levels through residual_level.
 * residual_directions and inadmissible_residual read the log-variance at a parameter vector
 * against those levels; bound i appears as effect -(i+1).
 */
#include "reml/estimation/residual_edges.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "matrix/dense_lu_eigen.h"
#include "reml/equations/residual.h"
#include "reml/settings.h"

namespace mv {

namespace {

// (a, b) of R's covariances over the observed traits of a pattern; (0, 0)
// when they are all 0.
std::pair<double, double> pattern_spectrum(const run_state& rs, const std::string& pattern) {
  // Position t of the pattern holds '1' when trait t+1 is observed: "101" gives traits 1 and 3.
  std::vector<std::int32_t> traits;
  for (std::size_t t = 0; t < pattern.size(); ++t)
    if (pattern[t] == '1') traits.push_back(static_cast<std::int32_t>(t) + 1);
  const auto n = static_cast<std::int64_t>(traits.size());
  mat1<double> o(n, n, 0.0);
  bool any = false;
  // Only the off-diagonal covariances are filled and the diagonal stays 0, because the variance v
  // adds to every eigenvalue separately; a one-trait pattern therefore has no covariance and gives
  // (0, 0).
  for (std::int64_t j = 1; j <= n; ++j)
    for (std::int64_t i = 1; i <= n; ++i)
      if (i != j) {
        o(i, j) = rs.point.residual_covariance(traits[i - 1], traits[j - 1]);
        any = any || o(i, j) != 0.0;
      }
  vec1<double> w;
  mat1<double> v;
  // A failed eigen-solution is reported as (0, 0) too, which residual_bounds drops as giving no
  // bound.
  if (!any || symmetric_eigen(o, w, v) != 0) return {0.0, 0.0};
  return {w(1), w(n)};
}

// The rounding allowed in a log-variance compared with its bound.
constexpr double log_rounding = 64.0 * std::numeric_limits<double>::epsilon();

}  // namespace

std::vector<residual_bound> residual_bounds(const run_state& rs, const data_coverage& coverage) {
  std::vector<residual_bound> out;
  if (rs.residual_parameter_count <= 0) return out;
  // The cache is shared by all classes and keys, so each distinct pattern is eigen-solved once.
  std::map<std::string, std::pair<double, double>> spectra;
  for (const auto& [at, patterns] : coverage.observed_patterns()) {
    residual_bound b;
    b.residual_class = at.first;
    b.key = at.second;
    for (const std::string& pattern : patterns) {
      auto it = spectra.find(pattern);
      if (it == spectra.end()) it = spectra.emplace(pattern, pattern_spectrum(rs, pattern)).first;
      if (it->second.first == 0.0 && it->second.second == 0.0) continue;
      if (std::find(b.spectra.begin(), b.spectra.end(), it->second) == b.spectra.end()) b.spectra.push_back(it->second);
    }
    // A class and key whose patterns all have zero covariances gets no bound.
    if (b.spectra.empty()) continue;
    // Keys whose information vectors are the same give the class the same
    // bound: one bound holds the spectra of all (a repeated condition
    // would leave the step's multipliers undetermined).
    auto same = std::find_if(out.begin(), out.end(), [&](const residual_bound& o) {
      if (o.residual_class != b.residual_class) return false;
      for (std::int32_t k = 1; k <= rs.residual_parameter_count; ++k)
        if (rs.info_vectors(k, o.key) != rs.info_vectors(k, b.key)) return false;
      return true;
    });
    if (same == out.end()) {
      out.push_back(std::move(b));
      continue;
    }
    for (const auto& s : b.spectra)
      if (std::find(same->spectra.begin(), same->spectra.end(), s) == same->spectra.end()) same->spectra.push_back(s);
  }
  for (auto& b : out) {
    b.floor = residual_level(b, estimation::boundary_floor);
    b.margin = residual_level(b, estimation::boundary_margin);
    b.edge = residual_level(b, estimation::edge_level);
    b.repair = residual_level(b, estimation::positive_definite_repair);
    b.singular = residual_level(b, 0.0);
  }
  return out;
}

double residual_level(const residual_bound& bound, double share) {
  double least = 0.0;
  // Worked case: share 0.5 with a = -1 and b = 1 needs v >= (0.5 + 1) / 0.5 = 3, giving
  // eigenvalues 2 and 4, so the level is ln 3. At share 0 it is ln(-a), where R_i turns singular.
  // When no spectrum needs a positive v the level is minus infinity, meaning no bound. share must
  // stay below 1.
  for (const auto& [a, b] : bound.spectra) least = std::fmax(least, (share * b - a) / (1.0 - share));
  return least > 0.0 ? std::log(least) : -std::numeric_limits<double>::infinity();
}

std::string residual_block_name(const residual_bound& bound) {
  return "R_i of class " + std::to_string(bound.residual_class) + " at key " + std::to_string(bound.key);
}

double residual_log_variance(const run_state& rs, const vec1<double>& theta, const residual_bound& bound) {
  return residual_exponent(rs, theta, bound.residual_class, bound.key);
}

std::vector<block_direction> residual_directions(const std::vector<residual_bound>& bounds, const run_state& rs,
                                                 const estimates& point, const parameter_map& map) {
  std::vector<block_direction> out;
  const std::int32_t npar = rs.residual_parameter_count;
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    const residual_bound& b = bounds[i];
    block_direction d;
    d.residual = true;
    d.effect = -static_cast<std::int32_t>(i) - 1;
    d.value = residual_log_variance(rs, point.residual_parameters, b);
    d.floor = b.floor;
    d.margin = b.margin;
    d.edge = b.edge;
    d.lowest = b.repair - log_rounding * std::fabs(d.value);
    d.singular = b.singular;
    // A bound with an infinite floor gives no direction, yet later directions keep their own index
    // i in effect, so report_edge_blocks still finds the right bound.
    if (!std::isfinite(d.floor)) continue;
    d.derivative.allocate(map.total, 0.0);
    // With 10 G parameters and 3 per class, class 2's slice is 14 to 16; the key's information
    // vector is the derivative of s there.
    const std::int32_t first = map.g_count + (b.residual_class - 1) * npar;
    for (std::int32_t k = 1; k <= npar; ++k) d.derivative(first + k) = rs.info_vectors(k, b.key);
    out.push_back(std::move(d));
  }
  return out;
}

std::size_t inadmissible_residual(const std::vector<residual_bound>& bounds, const run_state& rs,
                                  const vec1<double>& candidate, const vec1<double>& current) {
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    const double s = residual_log_variance(rs, candidate, bounds[i]);
    // Both conditions must hold: a candidate already below the repair level passes as long as it
    // does not lower s beyond the current point.
    if (s < bounds[i].repair - log_rounding * std::fabs(s) && s < residual_log_variance(rs, current, bounds[i]))
      return i;
  }
  return bounds.size();
}

}  // namespace mv
