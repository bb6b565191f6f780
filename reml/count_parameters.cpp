// The number of estimated parameters: the nonzero upper-triangle elements of
// every G block and of R, plus the residual-function parameters, minus one.
#include <algorithm>

#include "reml/model_definition.h"
#include "reml/run_reports.h"
#include "runtime/format.h"

namespace mv {

void count_parameters(run_state& rs) {
  const model_definition& m = model();
  const std::int32_t ntr = m.trait_count;
  std::int64_t parameters = 0, random_effects = 0;
  rs.max_block_square = 0;
  rs.random_group_count = 0;
  for (std::int32_t e = 1; e <= m.effect_count; ++e) {
    const std::int32_t g = m.group_size(e);
    random_effects += g;
    rs.group_block_order(e) = g * ntr;
    rs.max_block_square = std::max(rs.max_block_square, g * ntr * g * ntr);
    if (g > 0) ++rs.random_group_count;
    // The whole slab: zero outside the group's block.
    for (std::int32_t i = 1; i <= maxcorr; ++i)
      for (std::int32_t j = i; j <= maxcorr; ++j)
        if (m.random_covariance(e, i, j) != 0.0) ++parameters;
  }
  for (std::int32_t i = 1; i <= ntr; ++i)
    for (std::int32_t j = i; j <= ntr; ++j)
      if (m.residual_covariance(i, j) != 0.0) ++parameters;
  parameters += std::int64_t{rs.lactation_count} * rs.residual_parameter_count - 1;
  rs.parameter_count = static_cast<std::int32_t>(parameters);
  const std::int64_t elements = ntr * random_effects * (ntr + 1) / 2;
  write_free("# parameters=", rs.parameter_count);
  write_free("# random effects=", random_effects);
  write_free("# elements for random effects=", elements);
  write_free("# maximum (ntrait*random)**2=", rs.max_block_square);
  write_free("# (co)variance matrices=", rs.random_group_count);
}

}  // namespace mv
