// The inverses of the random groups' G blocks, built from the point's blocks
// into an array of their own, each in the leading order x order part of its
// slab; the G blocks themselves keep their (co)variances.
#include "reml/equations/g_blocks.h"

#include "matrix/dense_ginv.h"
#include "matrix/dense_repair.h"
#include "reml/model/model_definition.h"
#include "reml/settings.h"

namespace mv {

namespace {

mat1<double> block_of(const slab_array& g, std::int32_t e, std::int32_t order) {
  mat1<double> b(order, order);
  for (std::int32_t j = 1; j <= order; ++j)
    for (std::int32_t i = 1; i <= order; ++i) b(i, j) = g(e, i, j);
  return b;
}

void store_block(slab_array& to, std::int32_t e, const mat1<double>& b) {
  for (std::int64_t j = 1; j <= b.cols(); ++j)
    for (std::int64_t i = 1; i <= b.rows(); ++i) to(e, i, j) = b(i, j);
}

// rs.g_inverse sized like the G blocks, every slab zero.
void clear_inverse(run_state& rs) {
  const std::int64_t slabs = rs.point.random_covariance.slabs();
  if (rs.g_inverse.slabs() != slabs) rs.g_inverse.allocate(slabs);
  rs.g_inverse.fill(0.0);
}

}  // namespace

// Repair (in the point's G blocks themselves), then generalized inverse of
// every block.
void g_inverse_blocks(run_state& rs) {
  const model_definition& m = rs.model;
  slab_array& g = rs.point.random_covariance;
  clear_inverse(rs);
  for (std::int32_t e = 1; e <= m.effect_count; ++e) {
    if (m.group_size(e) <= 0) continue;
    const std::int32_t order = m.group_size(e) * m.trait_count;
    mat1<double> block = block_of(g, e, order);
    force_positive_definite(block, "G not positive definite: fixed", estimation::positive_definite_repair);
    store_block(g, e, block);
    store_block(rs.g_inverse, e, block);
    dense_ginv(rs.g_inverse.slab(e), order, maxcorr, estimation::ginv_tolerance);
  }
}

}  // namespace mv
