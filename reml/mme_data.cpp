// The data pass of a round: every record adds w x'R_i^-1 x to the left-hand
// side and w x'R_i^-1 y to the right-hand side of the mixed-model equations.
#include <span>

#include "matrix/hashm.h"
#include "reml/equations.h"
#include "reml/input_files.h"
#include "reml/model_definition.h"
#include "reml/records.h"
#include "reml/residual.h"
#include "runtime/format.h"
#include "runtime/timer.h"

namespace mv {

namespace {

std::span<float> record_span(run_state& rs) {
  return {rs.record_values.data(), static_cast<std::size_t>(rs.record_length)};
}

constexpr std::string_view data_kind = "data";

// Round 1: room for a mark per level of every effect of an add_animal or
// add_sire group, whose pedigree must give a line to each level with records.
void start_recorded_levels(run_state& rs) {
  const model_definition& m = model();
  for (std::int32_t e = 1; e <= m.effect_count; ++e)
    if (m.random_kind(e) == kind_add_animal || m.random_kind(e) == kind_add_sire)
      for (std::int32_t i = 0; i < m.group_size(e); ++i)
        rs.recorded_levels(e + i).allocate(m.effect_levels(e + i), 0, "recorded levels");
}

void mark_recorded_levels(run_state& rs) {
  const model_definition& m = model();
  for (std::int32_t e = 1; e <= m.effect_count; ++e) {
    vec1<std::uint8_t>& marks = rs.recorded_levels(e);
    if (!marks.allocated()) continue;
    for (std::int32_t t = 1; t <= m.trait_count; ++t)
      if (rs.effect_level(e, t) > 0) marks(rs.effect_level(e, t)) = 1;
  }
}

}  // namespace

void reread_data_record(run_state& rs) {
  if (!read_record(rs.data_file, record_span(rs))) stop_file_changed(rs.data_file, data_kind);
}

void expect_data_end(run_state& rs) {
  float more = 0.0f;
  if (rs.data_file.read(std::span<float>(&more, 1)) != text_in::read_eof)
    stop_file_changed(rs.data_file, data_kind);
  check_same_contents(rs.data_file, data_kind);
}

void data_pass(run_state& rs) {
  const model_definition& m = model();
  const std::int32_t ntr = m.trait_count, neff = m.effect_count;
  const mat1<double>& ri = m.record_residual_inverse;
  const std::span<float> record = record_span(rs);
  const float missing = static_cast<float>(m.missing_value);
  bool observed = false;  // some record holds an observed value
  if (rs.round == 1) start_recorded_levels(rs);
  while (read_record(rs.data_file, record)) {
    ++rs.record_count;
    record_observations(rs);
    for (std::int32_t t = 1; !observed && t <= ntr; ++t) observed = rs.trait_values(t) != missing;
    record_addresses(rs);
    if (rs.round == 1) mark_recorded_levels(rs);
    set_record_residual(rs);
    const double w = rs.record_weight;
    for (std::int32_t e1 = 1; e1 <= neff; ++e1) {
      // Left-hand side: w x(e1,t1) x(e2,t2) R_i^-1(t1,t2); only the upper
      // triangle is kept, so each off-diagonal pair lands once.
      for (std::int32_t e2 = 1; e2 <= neff; ++e2)
        for (std::int32_t t1 = 1; t1 <= ntr; ++t1)
          for (std::int32_t t2 = 1; t2 <= ntr; ++t2) {
            const double v = static_cast<double>(rs.effect_value(e1, t1)) *
                             static_cast<double>(rs.effect_value(e2, t2)) * w * ri(t1, t2);
            add_element_hashm(v, static_cast<std::int32_t>(rs.equation_address(e1, t1)),
                              static_cast<std::int32_t>(rs.equation_address(e2, t2)), rs.mme_hash);
          }
      // Right-hand side: w x(e1,t1) sum over t2 of R_i^-1(t1,t2) y(t2).
      for (std::int32_t t1 = 1; t1 <= ntr; ++t1) {
        double s = 0.0;
        for (std::int32_t t2 = 1; t2 <= ntr; ++t2)
          s += w * (static_cast<double>(rs.effect_value(e1, t1)) *
                    (static_cast<double>(rs.trait_values(t2)) * ri(t1, t2)));
        rs.right_hand_side(rs.equation_address(e1, t1)) += s;
      }
    }
  }
  check_same_contents(rs.data_file, data_kind);
  if (rs.round == 1) {
    write_free("read ", rs.record_count, " records in ", wall_clock_seconds(), " s,  ",
               rs.mme_hash.filled, " nonzeroes");
    // Nothing to estimate from: stop before anything is solved.
    if (rs.record_count == 0) fail("no records in data file: ", rs.data_file.name());
    if (!observed) fail("no observed value in data file: ", rs.data_file.name());
  }
}

}  // namespace mv
