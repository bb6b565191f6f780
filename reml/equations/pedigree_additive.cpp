// Random groups with independent levels (G^-1 x I) and with levels related by
// an additive pedigree (G^-1 x A^-1, A^-1 by Henderson's rules: each line
// adds k w w' over the animal and its known parents, w = (1, -1/2, -1/2)).
#include "reml/equations/pedigree_additive.h"

#include <array>
#include <optional>
#include <span>
#include <string>

#include "matrix/hashm.h"
#include "reml/equations/group_contribution.h"
#include "reml/equations/pedigree_check.h"
#include "reml/model/input_files.h"
#include "reml/model/model_definition.h"
#include "runtime/format.h"

namespace mv {

namespace {

// Single-precision factors of the inverse's diagonal, widened exactly.
constexpr double four_thirds = static_cast<double>(4.0f / 3.0f);
constexpr double sixteen_elevenths = static_cast<double>(16.0f / 11.0f);
constexpr double sixteen_fifteenths = static_cast<double>(16.0f / 15.0f);

// k of one pedigree line: the inverse of the variance of the Mendelian
// sampling term of the animal (or sire) given its known ancestors.
double line_factor(std::int32_t kind, const std::array<std::int32_t, 4>& p) {
  switch (kind) {
    case kind_add_animal:
      if (p[1] != 0 && p[2] != 0) return 2.0;
      if (p[1] != 0 || p[2] != 0) return four_thirds;
      return 1.0;
    case kind_add_an_upg: {
      static constexpr double by_code[] = {2.0, four_thirds, 1.0, 0.0};
      return by_code[p[3] - 1];
    }
    case kind_add_an_upginb:
      return p[3] / 1000.0;
    default:  // add_sire: its sire and its maternal grandsire
      if (p[1] != 0 && p[2] != 0) return sixteen_elevenths;
      if (p[1] != 0) return four_thirds;
      if (p[2] != 0) return sixteen_fifteenths;
      return 1.0;
  }
}

}  // namespace

void add_diagonal_effect(run_state& rs, std::int32_t e) {
  const std::int32_t levels = rs.model.effect_levels(e);
  sparse_hashm& a_inverse = rs.relationship_inverse_hash(e);
  if (rs.round == 1) init_hashm(a_inverse, levels);
  for (std::int32_t l = 1; l <= levels; ++l) {
    if (rs.round == 1) add_element_hashm(1.0, l, l, a_inverse);
    add_group_contribution(rs, e, l, l, 1.0, false);
  }
  rs.relationship_order(e) = levels;
}

void add_additive_pedigree(run_state& rs, std::int32_t kind, std::int32_t e) {
  const model_definition& m = rs.model;
  const std::array<double, 3> w =
      kind == kind_add_sire ? std::array<double, 3>{1.0, -0.5, -0.25}
                            : std::array<double, 3>{1.0, -0.5, -0.5};
  const std::size_t n = (kind == kind_add_animal || kind == kind_add_sire) ? 3 : 4;
  const bool present_only = leaves_out_absent_pairs(kind);
  text_in& unit = rs.inputs.random_unit(e);
  const std::int32_t levels = m.effect_levels(e);
  sparse_hashm& a_inverse = rs.relationship_inverse_hash(e);
  if (rs.round == 1) init_hashm(a_inverse, levels);
  rs.pedigree_records(e) = 0;
  // Round 1 checks the file's structure as it reads it.
  std::optional<pedigree_check> check;
  if (rs.round == 1) check.emplace(unit, levels);
  std::array<std::int32_t, 4> p{};
  while (read_record(unit, std::span<std::int32_t>(p.data(), n))) {
    for (std::size_t a = 0; a < 3; ++a)
      if (p[a] < 0 || p[a] > levels)
        stop_out_of_range(unit, "pedigree level of effect " + std::to_string(e), p[a]);
    if (kind == kind_add_an_upg && (p[3] < 1 || p[3] > 4))
      stop_out_of_range(unit, "unknown-parent-group code", p[3]);
    if (check) {
      if (kind == kind_add_an_upginb) check->check_factor(p[0], p[3]);
      check->add_line(p[0], p[1], p[2]);
    }
    ++rs.pedigree_records(e);
    const double k = line_factor(kind, p);
    // The line's elements lie at scattered places of the tables: fetched first.
    for (std::size_t a = 0; a < 3; ++a)
      for (std::size_t b = 0; b < 3; ++b)
        if (p[a] != 0 && p[b] != 0) {
          prefetch_group_contribution(rs, e, p[a], p[b], present_only);
          if (rs.round == 1) prefetch_element_hashm(p[a], p[b], a_inverse);
        }
    for (std::size_t a = 0; a < 3; ++a)
      for (std::size_t b = 0; b < 3; ++b)
        if (p[a] != 0 && p[b] != 0) add_group_contribution(rs, e, p[a], p[b], w[a] * w[b] * k, present_only);
    if (rs.round == 1) {
      for (std::size_t a = 0; a < 3; ++a)
        for (std::size_t b = 0; b < 3; ++b)
          if (p[a] != 0 && p[b] != 0) add_element_hashm(w[a] * w[b] * k, p[a], p[b], a_inverse);
    }
  }
  check_same_contents(unit, "pedigree");
  if (rs.round == 1) write_free(" read ", rs.pedigree_records(e), " additive pedigrees");
  if (rs.pedigree_records(e) == 0) fail("Additive pedigree file for effect ", e, " empty");
  if (check) {
    // Without unknown parent groups every level needs a line of its own.
    const bool lines_for_all = kind == kind_add_animal || kind == kind_add_sire;
    check->finish(lines_for_all, rs.recorded_levels, e, m.group_size(e));
    for (std::int32_t i = 0; i < m.group_size(e); ++i) rs.recorded_levels(e + i).release();
  }
  rs.relationship_order(e) = rs.pedigree_records(e);
}

}  // namespace mv
