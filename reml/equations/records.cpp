// Decoding of a data record: weight, observations, and for every effect and
// trait the equation the record touches and the multiplier it touches it with.
#include "reml/equations/records.h"

#include <algorithm>
#include <string>

#include "reml/equations/residual.h"
#include "reml/model/input_files.h"
#include "reml/model/model_definition.h"
#include "reml/settings.h"
#include "runtime/format.h"

namespace mv {

namespace {

// Level of a class value: a whole number in 1 .. levels, else the run stops.
std::int64_t class_level(const run_state& rs, float value, std::int32_t e) {
  return data_index(rs.data_file, "level of effect " + std::to_string(e), value, 1, rs.model.effect_levels(e));
}

}  // namespace

std::int32_t data_record_length(const run_state& rs) {
  const model_definition& m = rs.model;
  // Every column the decoding reads, with the least value it may take:
  // 0 means "none" for the weight, effect and nesting columns.
  std::int32_t length = 0;
  auto take = [&length](std::int32_t column, std::int32_t least) {
    if (column < least) fail("data column out of range:", column);
    length = std::max(length, column);
  };
  // Every effect needs a level of its own: a missing effect addresses
  // equation 1 and an un-nested covariable its level 1, and the numbering of
  // the later effects counts on these levels.
  for (std::int32_t e = 1; e <= m.effect_count; ++e)
    if (m.effect_levels(e) < 1) fail("number of levels of effect", e, " out of range:", m.effect_levels(e));
  // The effects of a random group take the levels of its first effect.
  for (std::int32_t e = 1; e <= m.effect_count; ++e)
    for (std::int32_t i = 1; i < m.group_size(e); ++i)
      if (m.effect_levels(e + i) < m.effect_levels(e))
        fail("number of levels of effect", e + i, " below that of effect", e, " of its random group");
  take(m.weight_column, 0);
  take(rs.key_column, 1);
  take(rs.lactation_column, 1);
  for (std::int32_t t = 1; t <= m.trait_count; ++t) {
    take(m.observation_column(t), 1);
    for (std::int32_t e = 1; e <= m.effect_count; ++e) {
      take(m.effect_column(e, t), 0);
      // A negative nesting column is reported when a record uses it.
      length = std::max(length, m.nested_column(e, t));
    }
  }
  return length;
}

void record_observations(run_state& rs) {
  data_record& rec = rs.record;
  const model_definition& m = rs.model;
  rec.weight = m.weight_column != 0 ? rec.values(m.weight_column) : 1.0f;
  // A record's residual covariance is R_i / w: a negative weight has none.
  if (rec.weight < 0.0f) stop_bad_value(rs.data_file, rec.weight);
  for (std::int32_t t = 1; t <= m.trait_count; ++t)
    rec.observations(t) = rec.values(m.observation_column(t));
}

void record_addresses(run_state& rs) {
  data_record& rec = rs.record;
  const model_definition& m = rs.model;
  const float missing = static_cast<float>(m.missing_value);
  for (std::int32_t e = 1; e <= m.effect_count; ++e) {
    const std::int32_t kind = m.effect_kind(e);
    for (std::int32_t t = 1; t <= m.trait_count; ++t) {
      const std::int32_t col = m.effect_column(e, t);
      const std::int32_t nc = m.nested_column(e, t);
      // x decides whether the effect is present in this record for trait t.
      float x = 0.0f;
      if (col == m.missing_value) {
        x = 0.0f;
      } else if (kind == effect_cross_classified) {
        x = rec.values(col);
      } else if (kind == effect_covariable) {
        if (nc < 0) fail("wrong description of nested covariable");
        if (nc != 0 && rec.values(nc) == missing) x = 0.0f;
        else x = rec.values(col) + estimation::covariable_presence_offset;
      } else {
        fail("unimplemented effect ", e);
      }
      if (x == missing) {
        rec.address(e, t) = 1;
        rec.multiplier(e, t) = 0.0f;
        rec.level(e, t) = 0;
        continue;
      }
      std::int64_t level = 1;
      if (kind == effect_cross_classified) {
        level = class_level(rs, x, e);
        rec.multiplier(e, t) = 1.0f;
      } else {
        rec.multiplier(e, t) = rec.values(col);
        if (nc != 0) level = class_level(rs, rec.values(nc), e);
      }
      rec.address(e, t) = equation_number(rs, e, level, t);
      rec.level(e, t) = static_cast<std::int32_t>(level);
    }
  }
}

void decode_record(run_state& rs) {
  record_observations(rs);
  record_addresses(rs);
  set_record_residual(rs);
}

std::int64_t equation_number(const run_state& rs, std::int32_t e, std::int64_t l, std::int32_t t) {
  const model_definition& m = rs.model;
  std::int64_t preceding = 0;  // levels of effects 1 .. e-1
  for (std::int32_t k = 1; k < e; ++k) preceding += m.effect_levels(k);
  return std::int64_t{m.trait_count} * (preceding + l - 1) + t;
}

}  // namespace mv
