// Parental dominance: levels are parental subclasses; each line of the file
// adds f c c' over the subclass and its eight ancestral subclasses, with
// c = (1, -1/2 x4, 1/4 x4) and f the inverse of the subclass's variance
// given the known ancestral subclasses.
#include "reml/equations/pedigree_dominance.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>

#include "matrix/hashm.h"
#include "reml/equations/group_contribution.h"
#include "reml/equations/pedigree_check.h"
#include "reml/model/input_files.h"
#include "reml/model/model_definition.h"
#include "reml/settings.h"
#include "runtime/format.h"

namespace mv {

void dominance_inverse_table(std::array<double, 256>& table) {
  // Regression of a subclass on its ancestral subclasses p(2) .. p(9).
  static constexpr double a[8] = {0.5, 0.5, 0.5, 0.5, -0.25, -0.25, -0.25, -0.25};
  // Relationships among the eight ancestral subclasses.
  static constexpr double mrel[8][8] = {
      {1, 0, 0.25, 0.25, 0.5, 0, 0.5, 0},   {0, 1, 0.25, 0.25, 0, 0.5, 0, 0.5},
      {0.25, 0.25, 1, 0, 0.5, 0.5, 0, 0},   {0.25, 0.25, 0, 1, 0, 0, 0.5, 0.5},
      {0.5, 0, 0.5, 0, 1, 0, 0, 0},         {0, 0.5, 0.5, 0, 0, 1, 0, 0},
      {0.5, 0, 0, 0.5, 0, 0, 1, 0},         {0, 0.5, 0, 0.5, 0, 0, 0, 1},
  };
  for (int code = 0; code < 256; ++code) {
    double v[8];
    for (int i = 0; i < 8; ++i) v[i] = (code >> i) & 1 ? a[i] : 0.0;
    // q = v' M v: the part of the subclass's variance its known ancestors explain.
    double q = 0.0;
    for (int d = 0; d < 8; ++d)
      for (int k = 0; k < 8; ++k) q += v[d] * mrel[d][k] * v[k];
    table[static_cast<std::size_t>(code)] = q < estimation::dominance_explained_limit ? 1.0 / (1.0 - q) : 0.0;
  }
}

void add_dominance_pedigree(run_state& rs, std::int32_t e) {
  static constexpr double c[9] = {1.0, -0.5, -0.5, -0.5, -0.5, 0.25, 0.25, 0.25, 0.25};
  std::array<double, 256> table;
  dominance_inverse_table(table);
  const std::int32_t levels = rs.model.effect_levels(e);
  text_in& unit = rs.inputs.random_unit(e);
  sparse_hashm& a_inverse = rs.relationship_inverse_hash(e);
  std::int32_t highest = 0;
  rs.pedigree_records(e) = 0;
  if (rs.round == 1) init_hashm(a_inverse, levels);
  // Round 1 checks the file's structure as it reads it: one line per
  // subclass, none among its own ancestral subclasses, and a line for every
  // subclass up to the highest described.
  std::optional<pedigree_check> check;
  if (rs.round == 1) check.emplace(unit, levels, 8, dominance_terms);
  std::array<std::int32_t, 10> p{};
  // One line per subclass: a line that holds fewer than ten values stops.
  while (read_line_record(unit, std::span<std::int32_t>(p), "dominance")) {
    for (std::size_t a = 0; a < 9; ++a)
      if (p[a] < 0 || p[a] > levels)
        stop_out_of_range(unit, "dominance level of effect " + std::to_string(e), p[a]);
    if (p[9] < 0 || p[9] > 255) stop_out_of_range(unit, "dominance pattern code", p[9]);
    if (check) check->add_line(p[0], std::span<const std::int32_t>(p.data() + 1, 8));
    ++rs.pedigree_records(e);
    highest = std::max(highest, p[0]);
    const double f = table[static_cast<std::size_t>(p[9])];
    for (std::size_t a = 0; a < 9; ++a)
      for (std::size_t b = 0; b < 9; ++b)
        if (p[a] != 0 && p[b] != 0) add_group_contribution(rs, e, p[a], p[b], f * c[a] * c[b], false);
    if (rs.round == 1) {
      for (std::size_t a = 0; a < 9; ++a)
        for (std::size_t b = 0; b < 9; ++b)
          if (p[a] != 0 && p[b] != 0) add_element_hashm(f * c[a] * c[b], p[a], p[b], a_inverse);
    }
  }
  check_same_contents(unit, "dominance");
  // Subclasses beyond the last one described are unrelated.
  for (std::int32_t l = highest + 1; l <= levels; ++l) {
    if (rs.round == 1) add_element_hashm(1.0, l, l, a_inverse);
    add_group_contribution(rs, e, l, l, 1.0, false);
  }
  if (rs.round == 1) write_free(" read ", rs.pedigree_records(e), " dominance pedigrees");
  if (rs.pedigree_records(e) == 0) fail("Dominance pedigree file empty");
  if (check) check->finish_lines_up_to(highest);
  rs.relationship_order(e) = levels;
}

}  // namespace mv
