// The parameters of a run, from the one parameter map that the REML rounds
// use. The rounds' vectors hold every nonzero element of the upper
// triangles of the starting G blocks and of R, plus the residual-function
// parameters, minus one; of these only the G elements and the
// residual-function parameters are estimated (R's diagonal is exp(x'theta)
// and its covariances keep their start), and "# parameters=" counts those.
#include "reml/run/count_parameters.h"

#include <algorithm>

#include "reml/model/model_definition.h"
#include "runtime/format.h"

namespace mv {

parameter_map count_parameters(run_state& rs) {
  const model_definition& m = rs.model;
  const std::int32_t ntr = m.trait_count;
  std::int64_t random_effects = 0;
  rs.max_block_square = 0;
  rs.random_group_count = 0;
  for (std::int32_t e = 1; e <= m.effect_count; ++e) {
    const std::int32_t g = m.group_size(e);
    random_effects += g;
    rs.group_block_order(e) = g * ntr;
    rs.max_block_square = std::max(rs.max_block_square, g * ntr * g * ntr);
    if (g > 0) ++rs.random_group_count;
  }
  parameter_map map = parameter_map::from_start(rs);
  rs.parameter_count = map.total;
  const std::int64_t elements = ntr * random_effects * (ntr + 1) / 2;
  write_free("# parameters=", map.g_count + map.residual_count);
  write_free("# random effects=", random_effects);
  write_free("# elements for random effects=", elements);
  write_free("# maximum (ntrait*random)**2=", rs.max_block_square);
  write_free("# (co)variance matrices=", rs.random_group_count);
  return map;
}

}  // namespace mv
