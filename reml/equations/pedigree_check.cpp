#include "reml/equations/pedigree_check.h"

#include <string>
#include <vector>

#include "runtime/format.h"

namespace mv {

namespace {

// Where a fault lies: the file, and its line when there is one.
std::string in_file(const text_in& unit, std::int64_t line) {
  return " in file " + unit.name() + (line > 0 ? " line " + std::to_string(line) : std::string());
}

[[noreturn]] void stop_level(std::string_view noun, std::int32_t level, std::string_view what,
                             const text_in& unit, std::int64_t line) {
  fail(std::string(noun) + " " + std::to_string(level) + " " + std::string(what) + in_file(unit, line));
}

}  // namespace

pedigree_check::pedigree_check(const text_in& unit, std::int32_t levels, int ancestors,
                               const ancestry_terms& terms)
    : unit_(unit), levels_(levels), width_(ancestors), terms_(terms) {
  line_.allocate(levels, 0, "pedigree check");
  ancestors_.allocate(std::int64_t{width_} * levels, 0, "pedigree check");
}

void pedigree_check::add_line(std::int32_t level, std::span<const std::int32_t> ancestors) {
  if (level == 0) return;  // a line of no level adds to its ancestors only
  const std::int64_t line = unit_.line_number();
  for (const std::int32_t a : ancestors)
    if (a == level) stop_level(terms_.level, level, terms_.own_parent, unit_, line);
  if (line_(level) != 0) stop_level(terms_.level, level, "has a second line", unit_, line);
  line_(level) = line;
  for (int which = 0; which < width_; ++which)
    ancestors_(std::int64_t{width_} * (level - 1) + 1 + which) = ancestors[static_cast<std::size_t>(which)];
}

void pedigree_check::check_factor(std::int32_t level, std::int32_t k1000) const {
  // k is the inverse of a Mendelian sampling variance: positive.
  if (k1000 <= 0)
    fail("factor k of " + std::string(terms_.level) + " " + std::to_string(level) + " not positive" +
         in_file(unit_, unit_.line_number()) + ": " + std::to_string(k1000));
}

void pedigree_check::finish(bool lines_for_all, const vec1<vec1<std::uint8_t>>& recorded,
                            std::int32_t first, std::int32_t count) {
  if (lines_for_all) {
    // The first line, in the file's order, that names a parent without a line.
    std::int64_t at = 0;
    std::int32_t missing = 0;
    for (std::int32_t l = 1; l <= levels_; ++l)
      for (int which = 0; which < width_; ++which) {
        const std::int32_t p = ancestor(l, which);
        if (p != 0 && line_(p) == 0 && line_(l) != 0 && (at == 0 || line_(l) < at)) {
          at = line_(l);
          missing = p;
        }
      }
    if (missing != 0) stop_level(terms_.level, missing, "named as a parent has no line of its own", unit_, at);
    // The lowest level with records and no line (a later effect of the group
    // may have more levels than the pedigree describes).
    std::int32_t lowest = 0;
    for (std::int32_t e = first; e < first + count; ++e) {
      const vec1<std::uint8_t>& marks = recorded(e);
      for (std::int64_t l = 1; l <= marks.size(); ++l)
        if (marks(l) != 0 && (l > levels_ || line_(l) == 0)) {
          if (lowest == 0 || l < lowest) lowest = static_cast<std::int32_t>(l);
          break;
        }
    }
    if (lowest != 0) stop_level(terms_.level, lowest, "with records has no line of its own", unit_, 0);
  }
  find_own_ancestor();
}

void pedigree_check::finish_lines_up_to(std::int32_t highest) {
  for (std::int32_t l = 1; l <= highest; ++l)
    if (line_(l) == 0) stop_level(terms_.level, l, "has no line of its own", unit_, 0);
  find_own_ancestor();
}

// Depth-first walk from every level up through its ancestors, on an
// explicit stack: state 0 not reached, 1 .. width+1 on the path with its next
// ancestor to visit (1 the first, width+1 none left), width+2 done. An
// ancestor found on the path is its own ancestor. Ancestors without a line
// end the walk (unknown parent groups, undescribed subclasses).
void pedigree_check::find_own_ancestor() {
  const auto past_last = static_cast<std::uint8_t>(width_ + 1), done = static_cast<std::uint8_t>(width_ + 2);
  vec1<std::uint8_t> state;
  state.allocate(levels_, 0, "pedigree check");
  std::vector<std::int32_t> path;
  for (std::int32_t root = 1; root <= levels_; ++root) {
    if (line_(root) == 0 || state(root) != 0) continue;
    state(root) = 1;
    path.push_back(root);
    while (!path.empty()) {
      const std::int32_t v = path.back();
      if (state(v) == past_last) {
        state(v) = done;
        path.pop_back();
        continue;
      }
      const std::int32_t p = ancestor(v, state(v) - 1);
      ++state(v);
      if (p == 0 || line_(p) == 0 || state(p) == done) continue;
      if (state(p) != 0) stop_level(terms_.level, p, terms_.own_ancestor, unit_, line_(p));
      state(p) = 1;
      path.push_back(p);
    }
  }
}

}  // namespace mv
