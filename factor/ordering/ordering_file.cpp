// The ordering file: written by mode 10 (n and the subscript count, then
// perm and its inverse, ten to a line in fixed fields) and read back by
// mode 70.
#include <algorithm>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "factor/ordering/ordering.h"
#include "runtime/format.h"

namespace mv {

using i32 = std::int32_t;
using i64 = std::int64_t;

// Width of one field of the ordering file: 7 up to the order 9,999,999; a
// larger order gets one column more than its digits, so that the numbers
// stay apart and read back.
int ordering_field_width(std::int64_t n) {
  if (n <= 9999999) return 7;
  int digits = 0;
  for (i64 v = n; v > 0; v /= 10) ++digits;
  return digits + 1;
}

void write_ordering_file(std::ostream& os, std::int32_t n, std::int64_t nsub,
                         const vec1<std::int32_t>& perm, const vec1<std::int32_t>& inv_perm) {
  os.clear();
  os.seekp(0);
  write_free_to(os, n, nsub);
  const std::string fmt = "(10i" + std::to_string(ordering_field_width(n)) + ")";
  // Perm and its inverse as one list, ten to a line; lines in blocks.
  const i64 total = 2 * i64{n};
  constexpr i64 block = 1000;
  for (i64 first = 1; first <= total; first += block) {
    flist items;
    const i64 last = std::min(total, first + block - 1);
    for (i64 k = first; k <= last; ++k) items.add(k <= n ? perm(k) : inv_perm(k - n));
    os << format_text(fmt, items);
  }
  os.flush();
}

void kelmu_read_ordering(kelmu_call& c) {
  const i32 n = c.n;
  std::iostream* io = c.IOOR;
  auto unit_error = [&] {
    write_free_to(c.message_unit, "error in unit IOOR ");
    c.flag = -2;
  };
  if (!io) return unit_error();
  io->clear();
  io->seekg(0);
  std::string line;
  i64 found = 0, nsub = 0;
  if (!std::getline(*io, line)) return unit_error();
  {
    std::istringstream first(line);
    if (!(first >> found >> nsub)) return unit_error();
  }
  c.pkg.stats.subscript_count = nsub;
  if (found != n) {
    if (found != 0) {
      write_free_to(c.message_unit, "incorrect size of permutation vector");
      write_free_to(c.message_unit, "size ", found, " found; size ", n, " required");
    }
    c.flag = -1;
    return;
  }
  // perm and inv_perm as one list in fixed fields, ten to a line; a blank
  // field reads as 0.
  const int width = ordering_field_width(n);
  std::vector<i32> values;
  values.reserve(2 * static_cast<std::size_t>(n));
  while (values.size() < 2 * static_cast<std::size_t>(n)) {
    if (!std::getline(*io, line)) return unit_error();
    for (int f = 0; f < 10 && values.size() < 2 * static_cast<std::size_t>(n); ++f) {
      const std::size_t at = static_cast<std::size_t>(f) * width;
      std::string field = at < line.size() ? line.substr(at, width) : std::string();
      field.erase(std::remove(field.begin(), field.end(), ' '), field.end());
      i64 v = 0;
      if (!field.empty()) {
        std::size_t used = 0;
        try {
          v = std::stoll(field, &used);
        } catch (...) {
          return unit_error();
        }
        if (used != field.size()) return unit_error();
      }
      values.push_back(static_cast<i32>(v));
    }
  }
  // Only a permutation and its inverse are taken.
  for (i32 k = 1; k <= n; ++k) {
    const i32 p = values[k - 1], q = values[n + k - 1];
    if (p < 1 || p > n || q < 1 || q > n) return unit_error();
  }
  for (i32 k = 1; k <= n; ++k)
    if (values[n + values[k - 1] - 1] != k) return unit_error();
  c.work.perm.allocate(std::max<i64>(n, 1));
  c.work.inv_perm.allocate(std::max<i64>(n, 1));
  for (i32 k = 1; k <= n; ++k) {
    c.work.perm(k) = values[k - 1];
    c.work.inv_perm(k) = values[n + k - 1];
  }
}

}  // namespace mv
