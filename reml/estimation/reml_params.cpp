/*
 * Builds the parameter_map once from the starting point, then uses it to move held elements in and
 * out of the point's G blocks. from_start records, for each group that starts at an effect, its
 * block order, its size, a copy of its starting block, which rows are held and which elements are
 * estimated; it then flags the nonzero elements of R and counts the parameters. The copies in
 * start_ are what restore_held and reported_block read, so from_start must run before
 * set_aside_held zeroes the held elements.
 */
#include "reml/estimation/reml_params.h"

#include <algorithm>
#include <string>

#include "runtime/format.h"

namespace mv {

parameter_map parameter_map::from_start(const run_state& rs) {
  const model_definition& m = rs.model;
  parameter_map map;
  map.ntr_ = m.trait_count;
  const auto neff = static_cast<std::size_t>(std::max(0, m.effect_count));
  map.g_.resize(neff);
  map.held_row_.resize(neff);
  map.start_.resize(neff);
  map.order_.assign(neff, 0);
  map.size_.assign(neff, 0);
  for (std::int32_t e = 1; e <= m.effect_count; ++e) {
    if (m.group_size(e) <= 0) continue;
    // The block order is rs.group_block_order(e), capped at maxcorr.
    const std::int32_t q = std::min(rs.group_block_order(e), maxcorr);
    const auto at = static_cast<std::size_t>(e - 1);
    map.order_[at] = q;
    map.size_[at] = m.group_size(e);
    // group_block returns a new matrix, so this is the starting block as it was before any held
    // element is set to zero.
    map.start_[at] = group_block(rs.point, e, q);
    // Block row i x ntr + t: trait t of effect e + i.
    auto& held = map.held_row_[at];
    held.assign(static_cast<std::size_t>(q), 0);
    for (std::int32_t r = 1; r <= q; ++r) {
      // Row r is trait (r - 1) % ntr + 1 of effect e + (r - 1) / ntr; for example, with ntr = 2, r
      // = 3 gives effect e + 1, trait 1.
      const std::int32_t effect = e + (r - 1) / m.trait_count, trait = (r - 1) % m.trait_count + 1;
      const bool present = m.effect_column(effect, trait) != 0;
      held[static_cast<std::size_t>(r - 1)] = !present && leaves_out_absent_pairs(m.random_kind(e));
      // A zero variance would make a present effect a fixed one.
      if (present && rs.point.random_covariance(e, r, r) == 0.0)
        fail("starting variance of effect " + std::to_string(effect) + " for trait " +
             std::to_string(trait) + " is zero: only an effect absent for the trait may have zero");
    }
    auto& f = map.g_[at];
    f.assign(static_cast<std::size_t>(q) * q, 0);
    for (std::int32_t r = 1; r <= q; ++r)
      for (std::int32_t c = r; c <= q; ++c)
        if (rs.point.random_covariance(e, r, c) != 0.0 && !map.held(e, r, c)) {
          f[static_cast<std::size_t>((r - 1) + (c - 1) * q)] = 1;
          f[static_cast<std::size_t>((c - 1) + (r - 1) * q)] = 1;
          ++map.g_count;
        }
  }
  const std::int32_t ntr = m.trait_count;
  map.r_.assign(static_cast<std::size_t>(std::max(0, ntr)) * std::max(0, ntr), 0);
  for (std::int32_t r = 1; r <= ntr; ++r)
    for (std::int32_t c = r; c <= ntr; ++c)
      if (rs.point.residual_covariance(r, c) != 0.0) {
        map.r_[static_cast<std::size_t>((r - 1) + (c - 1) * ntr)] = 1;
        map.r_[static_cast<std::size_t>((c - 1) + (r - 1) * ntr)] = 1;
        ++map.r_count;
      }
  map.residual_count = std::max(0, rs.lactation_count) * std::max(0, rs.residual_parameter_count);
  // The total number of parameters. With g_count 3, r_count 1 and residual_count 2 it is 3 +
  // max(2, 1, 2) = 5; with r_count 3 and residual_count 0 it is 3 + 3 = 6.
  map.total = map.g_count + std::max({map.r_count + map.residual_count - 1, map.r_count,
                                      map.residual_count});
  return map;
}

std::int32_t parameter_map::variance_rows(std::int32_t e) const {
  std::int32_t n = 0;
  // Each estimated diagonal flag adds 1 to the count.
  for (std::int32_t r = 1; r <= order(e); ++r) n += g_parameter(e, r, r);
  return n;
}

void parameter_map::set_aside_held(estimates& point) const {
  for_each_held([&](std::int32_t e, std::int32_t r, std::int32_t c) { point.random_covariance(e, r, c) = 0.0; });
}

void parameter_map::restore_held(estimates& point) const {
  for_each_held([&](std::int32_t e, std::int32_t r, std::int32_t c) {
    point.random_covariance(e, r, c) = start_[static_cast<std::size_t>(e - 1)](r, c);
  });
}

mat1<double> parameter_map::reported_block(const estimates& point, std::int32_t e) const {
  const std::int32_t q = order(e);
  mat1<double> block = group_block(point, e, q);
  for_each_held([&](std::int32_t held_e, std::int32_t r, std::int32_t c) {
    // Only the held elements of this block take their starting values; every other element comes
    // from the point.
    if (held_e == e) block(r, c) = start_[static_cast<std::size_t>(e - 1)](r, c);
  });
  return block;
}

mat1<double> group_block(const estimates& point, std::int32_t e, std::int32_t q) {
  mat1<double> block(q, q);
  for (std::int32_t c = 1; c <= q; ++c)
    for (std::int32_t r = 1; r <= q; ++r) block(r, c) = point.random_covariance(e, r, c);
  return block;
}

}  // namespace mv
