// Single-precision numeric factorisation without rank detection, the
// empty-row check and the vector copy: no mode of the package calls them,
// only the tests reach them.
#include <cmath>
#include <ostream>

#include "factor/reference/kelmu_alt.h"
#include "runtime/format.h"

namespace mv {

void numeric_factor_single(std::int32_t n, const vec1<std::int64_t>& col_start,
                           vec1<float>& factor_values, const vec1<std::int64_t>& sub_start,
                           const vec1<std::int32_t>& subscripts, vec1<float>& diagonal,
                           vec1<std::int32_t>& links, vec1<std::int64_t>& next,
                           vec1<float>& accumulator, std::int32_t& flag) {
  // Row of factor position p in column k.
  auto row = [&](std::int32_t k, std::int64_t p) {
    return subscripts(sub_start(k) + p - col_start(k));
  };
  // Puts column k on the list of the row of its entry at position p.
  auto push = [&](std::int32_t k, std::int64_t p) {
    next(k) = p;
    const std::int32_t r = row(k, p);
    links(k) = links(r);
    links(r) = k;
  };
  flag = 0;
  for (std::int32_t i = 1; i <= n; ++i) {
    links(i) = 0;
    accumulator(i) = 0.0f;
  }
  for (std::int32_t j = 1; j <= n; ++j) {
    // Updates from the columns k < j with an entry L(j,k): s = sum L(j,k)^2,
    // accumulator(i) = sum L(i,k) L(j,k) for the rows i below j.
    float s = 0.0f;
    for (std::int32_t k = links(j); k != 0;) {
      const std::int32_t following = links(k);
      const std::int64_t p = next(k);
      const float l = factor_values(p);
      s += l * l;
      if (p + 1 < col_start(k + 1)) {
        push(k, p + 1);
        for (std::int64_t q = p + 1; q < col_start(k + 1); ++q)
          accumulator(row(k, q)) += factor_values(q) * l;
      }
      k = following;
    }
    const float d = diagonal(j) - s;
    if (d <= 0.0f) {  // a NaN pivot is not refused: it goes on as NaN
      flag = 1;
      return;
    }
    diagonal(j) = std::sqrt(d);
    // L(i,j) = (a_ij - sum_k L(i,k) L(j,k)) / L(j,j).
    if (col_start(j + 1) > col_start(j)) {
      push(j, col_start(j));
      for (std::int64_t q = col_start(j); q < col_start(j + 1); ++q) {
        const std::int32_t i = row(j, q);
        factor_values(q) = (factor_values(q) - accumulator(i)) / diagonal(j);
        accumulator(i) = 0.0f;
      }
    }
  }
}

std::int64_t count_empty_rows(std::int32_t n, const vec1<std::int64_t>& ia,
                              const vec1<std::int32_t>& ja, std::ostream& unit) {
  std::int32_t empty = 0;
  std::int64_t off_diagonal = 0;
  for (std::int32_t i = 1; i <= n; ++i) {
    if (ia(i) == ia(i + 1)) ++empty;
    for (std::int64_t k = ia(i); k < ia(i + 1); ++k)
      if (ja(k) != i) ++off_diagonal;
  }
  if (empty > 0) write_free_to(unit, "WARNING! ", empty, " empty rows");
  return off_diagonal;
}

void copy_reals(std::int64_t n, const vec1<double>& x, vec1<double>& y) {
  for (std::int64_t i = 1; i <= n; ++i) y(i) = x(i);
}

}  // namespace mv
