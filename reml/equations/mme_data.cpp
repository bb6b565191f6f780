// The data pass of a round: every record adds w x'R_i^-1 x to the left-hand
// side and w x'R_i^-1 y to the right-hand side of the mixed-model equations.
#include "reml/equations/mme_data.h"

#include <span>

#include "matrix/hashm.h"
#include "runtime/timer.h"
#include "reml/equations/data_coverage.h"
#include "reml/equations/records.h"
#include "reml/equations/residual.h"
#include "reml/model/input_files.h"
#include "reml/model/model_definition.h"
#include "runtime/format.h"
#include "runtime/timer.h"

namespace mv {

namespace {

std::span<float> record_span(run_state& rs) {
  return {rs.record.values.data(), static_cast<std::size_t>(rs.record_length)};
}

constexpr std::string_view data_kind = "data";

// Round 1: room for a mark per level of every effect of an add_animal or
// add_sire group, whose pedigree must give a line to each level with records.
void start_recorded_levels(run_state& rs) {
  const model_definition& m = rs.model;
  for (std::int32_t e = 1; e <= m.effect_count; ++e)
    if (m.random_kind(e) == kind_add_animal || m.random_kind(e) == kind_add_sire)
      for (std::int32_t i = 0; i < m.group_size(e); ++i)
        rs.recorded_levels(e + i).allocate(m.effect_levels(e + i), 0, "recorded levels");
}

void mark_recorded_levels(run_state& rs) {
  const model_definition& m = rs.model;
  for (std::int32_t e = 1; e <= m.effect_count; ++e) {
    vec1<std::uint8_t>& marks = rs.recorded_levels(e);
    if (!marks.allocated()) continue;
    for (std::int32_t t = 1; t <= m.trait_count; ++t)
      if (rs.record.level(e, t) > 0) marks(rs.record.level(e, t)) = 1;
  }
}

// The next record: one line of the data file.
bool read_data_record(run_state& rs) { return read_line_record(rs.data_file, record_span(rs), data_kind); }

}  // namespace

void reread_data_record(run_state& rs) {
  if (!read_data_record(rs)) stop_file_changed(rs.data_file, data_kind);
}

void expect_data_end(run_state& rs) {
  float more = 0.0f;
  if (rs.data_file.read_line_values(std::span<float>(&more, 1)) != text_in::read_eof)
    stop_file_changed(rs.data_file, data_kind);
  check_same_contents(rs.data_file, data_kind);
}

void data_pass(run_state& rs, data_coverage* coverage) {
  const model_definition& m = rs.model;
  const std::int32_t ntr = m.trait_count, neff = m.effect_count;
  const float missing = static_cast<float>(m.missing_value);
  // Some record of positive weight holds an observed value: a record of
  // weight 0 adds nothing to the likelihood.
  bool observed = false;
  if (rs.round == 1) start_recorded_levels(rs);
  rs.record_logdet_sum = rs.record_yry_sum = rs.record_logdet_abs = 0.0;
  mat1<double> rw(ntr, ntr, 0.0);
  const data_record& rec = rs.record;  // the record being added
  const mat1<double>& ri = rec.residual_inverse;
  while (read_data_record(rs)) {
    ++rs.record_count;
    decode_record(rs);
    if (rec.weight > 0.0f)
      for (std::int32_t t = 1; !observed && t <= ntr; ++t) observed = rec.observations(t) != missing;
    if (rs.round == 1) mark_recorded_levels(rs);
    if (coverage) coverage->add(rec, missing);
    weighted_residual_inverse(rs, rw);
    add_record_likelihood_terms(rs, rw);
    const double w = rec.weight;
    for (std::int32_t e1 = 1; e1 <= neff; ++e1) {
      // Left-hand side: w x(e1,t1) x(e2,t2) R_i^-1(t1,t2); only the upper
      // triangle is kept, so each off-diagonal pair lands once.
      for (std::int32_t e2 = 1; e2 <= neff; ++e2)
        for (std::int32_t t1 = 1; t1 <= ntr; ++t1)
          for (std::int32_t t2 = 1; t2 <= ntr; ++t2) {
            const double v = static_cast<double>(rec.multiplier(e1, t1)) *
                             static_cast<double>(rec.multiplier(e2, t2)) * w * ri(t1, t2);
            add_element_hashm(v, static_cast<std::int32_t>(rec.address(e1, t1)),
                              static_cast<std::int32_t>(rec.address(e2, t2)), rs.mme_hash);
          }
      // Right-hand side: w x(e1,t1) sum over t2 of R_i^-1(t1,t2) y(t2).
      for (std::int32_t t1 = 1; t1 <= ntr; ++t1) {
        double s = 0.0;
        for (std::int32_t t2 = 1; t2 <= ntr; ++t2)
          s += w * (static_cast<double>(rec.multiplier(e1, t1)) *
                    (static_cast<double>(rec.observations(t2)) * ri(t1, t2)));
        rs.right_hand_side(rec.address(e1, t1)) += s;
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
