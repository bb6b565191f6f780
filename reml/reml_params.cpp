/*
 * Builds the parameter map from the starting model. For each group with a positive group size, a q
 * x q flag mask marks the elements whose starting covariance is nonzero, and a trait-by-trait mask
 * does the same for the residual covariance. Each nonzero upper-triangle element is flagged in
 * both triangles and counted once. group_block copies a group's current block into a dense matrix.
 */
#include "reml/reml_params.h"

#include <algorithm>

namespace mv {

parameter_map parameter_map::from_start(const run_state& rs) {
  const auto& m = model();
  parameter_map map;
  map.ntr_ = m.trait_count;
  map.g_.resize(static_cast<std::size_t>(std::max(0, m.effect_count)));
  map.order_.assign(map.g_.size(), 0);
  for (std::int32_t e = 1; e <= m.effect_count; ++e) {
    if (m.group_size(e) <= 0) continue;
    // The block order is capped at maxcorr, so the mask and the count never go past maxcorr rows.
    const std::int32_t q = std::min(rs.group_block_order(e), maxcorr);
    map.order_[static_cast<std::size_t>(e - 1)] = q;
    auto& f = map.g_[static_cast<std::size_t>(e - 1)];
    f.assign(static_cast<std::size_t>(q) * q, 0);
    for (std::int32_t r = 1; r <= q; ++r)
      for (std::int32_t c = r; c <= q; ++c)
        if (m.random_covariance(e, r, c) != 0.0) {
          // Column-major position (r-1) + (c-1)q; for q 3, element (1,2) sits at 3 and its mirror
          // (2,1) at 1.
          f[static_cast<std::size_t>((r - 1) + (c - 1) * q)] = 1;
          f[static_cast<std::size_t>((c - 1) + (r - 1) * q)] = 1;
          ++map.g_count;
        }
  }
  const std::int32_t ntr = m.trait_count;
  map.r_.assign(static_cast<std::size_t>(std::max(0, ntr)) * std::max(0, ntr), 0);
  for (std::int32_t r = 1; r <= ntr; ++r)
    for (std::int32_t c = r; c <= ntr; ++c)
      if (m.residual_covariance(r, c) != 0.0) {
        map.r_[static_cast<std::size_t>((r - 1) + (c - 1) * ntr)] = 1;
        map.r_[static_cast<std::size_t>((c - 1) + (r - 1) * ntr)] = 1;
        ++map.r_count;
      }
  map.residual_count = std::max(0, rs.lactation_count) * std::max(0, rs.residual_parameter_count);
  // For example, r_count 1 and residual_count 3 give max(3, 1, 3) = 3, while r_count 2 and
  // residual_count 3 give 4; with no residual parameters the term is r_count.
  map.total = map.g_count + std::max({map.r_count + map.residual_count - 1, map.r_count,
                                      map.residual_count});
  return map;
}

mat1<double> group_block(std::int32_t e, std::int32_t q) {
  mat1<double> block(q, q);
  for (std::int32_t c = 1; c <= q; ++c)
    for (std::int32_t r = 1; r <= q; ++r) block(r, c) = model().random_covariance(e, r, c);
  return block;
}

}  // namespace mv
