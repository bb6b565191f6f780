/*
 * Walks a random group's inverse (co)variance block over one pair of levels and hands each (row,
 * column, element) to a callback. add_group_contribution scales each element into the hashed
 * left-hand side, while prefetch_group_contribution only fetches the slots. Both use the same
 * walker, so they visit the same elements in the same order.
 */
#include "reml/equations/group_contribution.h"

#include "matrix/hashm.h"
#include "reml/equations/records.h"
#include "reml/model/model_definition.h"

namespace mv {

namespace {

// f(row, column, Gi element) for every element of the contribution.
template <class F>
void for_each_group_element(run_state& rs, std::int32_t e, std::int64_t la, std::int64_t lb,
                            bool present_only, F&& f) {
  const model_definition& m = rs.model;
  const std::int32_t ntr = m.trait_count, g = m.group_size(e);
  for (std::int32_t i = 0; i < g; ++i) {
    // A level's equations for an effect are taken as consecutive by trait, so trait t1 lands at
    // row0 + t1.
    const std::int64_t row0 = equation_number(rs, e + i, la, 1) - 1;
    for (std::int32_t j = 0; j < g; ++j) {
      const std::int64_t col0 = equation_number(rs, e + j, lb, 1) - 1;
      for (std::int32_t t1 = 1; t1 <= ntr; ++t1)
        for (std::int32_t t2 = 1; t2 <= ntr; ++t2) {
          if (present_only && (m.effect_column(e + i, t1) == 0 || m.effect_column(e + j, t2) == 0))
            continue;
          // Gi is ordered effect-major and then by trait; e.g. with ntr = 2, effect offset i = 1
          // and trait 2 give index 4.
          f(static_cast<std::int32_t>(row0 + t1), static_cast<std::int32_t>(col0 + t2),
            rs.g_inverse(e, i * ntr + t1, j * ntr + t2));
        }
    }
  }
}

}  // namespace

void add_group_contribution(run_state& rs, std::int32_t e, std::int64_t la, std::int64_t lb,
                            double scale, bool present_only) {
  for_each_group_element(rs, e, la, lb, present_only, [&](std::int32_t r, std::int32_t c, double gi) {
    add_element_hashm(gi * scale, r, c, rs.mme_hash);
  });
}

void prefetch_group_contribution(run_state& rs, std::int32_t e, std::int64_t la, std::int64_t lb,
                                 bool present_only) {
  for_each_group_element(rs, e, la, lb, present_only, [&](std::int32_t r, std::int32_t c, double) {
    prefetch_element_hashm(r, c, rs.mme_hash);
  });
}

}  // namespace mv
