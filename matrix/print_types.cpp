/*
 * Prints the storage forms. Dense matrices go row by row; packed and sparse forms go either as an
 * element list or, through conversion into a temporary densem, as the full table.
 */
#include "matrix/print_types.h"

#include "matrix/convert.h"
#include "runtime/format.h"

namespace mv {

namespace {
// The element list is asked for by an option whose first three characters
// are "int".
bool element_list(std::string_view option) { return option.substr(0, 3) == "int"; }

void print_element(std::int32_t i, std::int32_t j, double v) { write_fmt("(2i8,f12.4)", i, j, v); }

// Prints a packed or sparse matrix as the full dense matrix it holds.
template <class M>
void print_as_dense(const M& a, void (*convert)(densem&, const M&)) {
  // The temporary exists only for this call; convert fills it from a before it is printed.
  densem d;
  convert(d, a);
  print_densem(d);
}
}  // namespace

void print_densem(const densem& a) {
  for (std::int32_t i = 1; i <= a.n; ++i) {
    flist row;
    for (std::int32_t j = 1; j <= a.n; ++j) row.add(a.x(i, j));
    // Each matrix row is passed as one list to a format of ten F12.4 fields.
    write_out(format_text("(10F12.4)", row));
  }
}

void print_densem_packed(const densem_packed& a) {
  print_as_dense(a, convert_densem_packed_to_densem);
}

void print_hashm(const sparse_hashm& a, std::string_view option) {
  if (element_list(option)) {
    // Slots are visited in slot order, not row order, and empty slots (row 0) are skipped, so the
    // list order follows the hash layout.
    for (std::int64_t k = 1; k <= a.hsize; ++k)
      if (a.x(1, k) != 0.0)
        print_element(static_cast<std::int32_t>(a.x(1, k)), static_cast<std::int32_t>(a.x(2, k)),
                      a.x(3, k));
    return;
  }
  print_as_dense(a, convert_hashm_to_densem);
}

void print_ija(const sparse_ija& a, std::string_view option) {
  if (element_list(option)) {
    for (std::int32_t i = 1; i <= a.n; ++i)
      for (std::int64_t k = a.ia(i); k < a.ia(i + 1); ++k) print_element(i, a.ja(k), a.a(k));
    return;
  }
  print_as_dense(a, convert_ija_to_densem);
}

void print_real4_array(const mat1<float>& x) {
  // Each column of x is written as one record, so the output shows x transposed.
  for (std::int64_t c = 1; c <= x.cols(); ++c) {
    flist col;
    for (std::int64_t r = 1; r <= x.rows(); ++r) col.add(x(r, c));
    write_out(format_text("(20f8.2)", col));
  }
}

}  // namespace mv
