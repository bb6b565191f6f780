// The accepted step becomes the new parameters; the convergence measures
// and the round's report.
#include <cmath>

#include "matrix/dense_util.h"
#include "reml/reml_round.h"
#include "runtime/format.h"

namespace mv {

void update_parameters(run_state& rs, reml_round_data& rd) {
  auto& m = model();
  const std::int32_t np = rd.map.total;
  // Mean absolute change of all parameters.
  double sum = 0.0;
  for (std::int32_t p = 1; p <= np; ++p) sum += std::fabs(rd.ai_step(p));
  rs.delta_convergence = sum / np;
  // Squared change of the G blocks relative to their new size.
  double s1 = 0.0, s2 = 0.0;
  const auto& now = m.random_covariance.vec();
  const auto& next = rd.candidate_g.vec();
  for (std::size_t i = 0; i < next.size(); ++i) {
    const double d = next[i] - now[i];
    s1 += d * d;
    s2 += next[i] * next[i];
  }
  rs.convergence = s1 / s2;

  m.random_covariance.vec() = next;
  if (rd.map.residual_count >= 1) m.residual_covariance(1, 1) = std::exp(rs.new_residual_parameters(1));
  rs.residual_parameters = rs.new_residual_parameters;

  write_free(" In round ", rs.round, " convergence=", rs.convergence);
  write_free(" delta convergence=", rs.delta_convergence);
  const std::int32_t npar = rs.residual_parameter_count;
  for (std::int32_t l = 1; l <= rs.lactation_count; ++l) {
    write_free("new parameters for residual variance for lactation::", l);
    flist values;
    for (std::int32_t k = 1; k <= npar; ++k) values.add(rs.residual_parameters((l - 1) * npar + k));
    write_out(free_line(values) + '\n');
  }
  for (std::int32_t e = 1; e <= m.effect_count; ++e) {
    const std::int32_t q = rd.map.order(e);
    if (q <= 0) continue;
    print_matrix(group_block(e, q), "new G", "(9g13.5)");
  }
}

}  // namespace mv
