// The structure of a pedigree or dominance file, checked in round 1 while
// its lines are read: no level has two lines, none is its own ancestor
// (directly or through a cycle), and where every level needs a line of its
// own (add_animal, add_sire) each level named as a parent or having records
// has one, and in a dominance file each subclass up to the highest described
// has one. Each fault stops the run with one line naming the file, the line
// and the level. Memory and time are linear in the number of levels; the
// ancestor walk is iterative, so deep pedigrees cannot exhaust the stack.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/array1.h"
#include "runtime/text_in.h"

namespace mv {

// What the stop lines call a level and a level that is its own ancestor.
struct ancestry_terms {
  std::string_view level;         // "pedigree level"
  std::string_view own_parent;    // named among the ancestors on its own line
  std::string_view own_ancestor;  // reached again through its ancestors
};
inline constexpr ancestry_terms pedigree_terms{"pedigree level", "is its own parent",
                                               "is its own ancestor"};
inline constexpr ancestry_terms dominance_terms{"dominance subclass", "is its own ancestral subclass",
                                                "is its own ancestral subclass"};

class pedigree_check {
 public:
  // For a file of levels 1 .. levels read through unit, whose lines name
  // `ancestors` ancestors of their level (2 parents; 8 ancestral subclasses).
  pedigree_check(const text_in& unit, std::int32_t levels, int ancestors = 2,
                 const ancestry_terms& terms = pedigree_terms);

  // The line just read: the level it describes and its ancestors (0 for an
  // unknown one; for a sire model its sire and maternal grandsire).
  void add_line(std::int32_t level, std::span<const std::int32_t> ancestors);
  void add_line(std::int32_t level, std::int32_t parent1, std::int32_t parent2) {
    const std::int32_t parents[] = {parent1, parent2};
    add_line(level, parents);
  }

  // The line just read gives 1000 x the factor k of its level (an
  // add_an_upginb line): k must be above 0.
  void check_factor(std::int32_t level, std::int32_t k1000) const;

  // After the last line. With lines_for_all, a level named as a parent
  // without a line of its own stops the run, and so does a level that has
  // records (marked 1 in any of recorded, each indexed by level, of any
  // size) without one; otherwise such levels are unknown parent groups.
  // Then a level that is its own ancestor stops the run.
  void finish(bool lines_for_all, const vec1<vec1<std::uint8_t>>& recorded, std::int32_t first,
              std::int32_t count);
  // After the last line of a file in which every level up to the highest
  // with a line has a line of its own (a dominance file): the lowest without
  // one stops the run; then a level that is its own ancestor stops it.
  void finish_lines_up_to(std::int32_t highest);

 private:
  std::int32_t ancestor(std::int32_t level, int which) const {
    return ancestors_(std::int64_t{width_} * (level - 1) + 1 + which);
  }
  void find_own_ancestor();

  const text_in& unit_;
  std::int32_t levels_;
  int width_;                      // ancestors per line
  ancestry_terms terms_;
  vec1<std::int64_t> line_;        // per level: its line in the file, 0 when it has none
  vec1<std::int32_t> ancestors_;   // per level: its width_ ancestors
};

}  // namespace mv
