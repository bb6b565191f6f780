// The stored factor as every step reads and writes it: kelmu_work's arrays
// (package_types.h) indexed from 1, columns 1..n. Column j holds positions
// col_start(j) .. col_start(j+1)-1 of values; the row of position p is
// rows_of(j)[p]. Real is double, or const double for the steps that only
// read the factor.
#pragma once
#include <cstdint>
#include <type_traits>

#include "factor/core/package_types.h"
#include "runtime/view1.h"

namespace mv {

template <class Real>
struct basic_factor_view {
  std::int32_t n = 0;
  view1<const std::int64_t> col_start, sub_start;
  view1<const std::int32_t> subs;
  view1<Real> values, diag;

  // The rows of column j, indexed by the positions of its values.
  view_from<const std::int32_t> rows_of(std::int32_t j) const {
    return subs.renumbered(sub_start[j], col_start[j]);
  }
  // The entries below the diagonal.
  std::int64_t entries() const { return col_start[n + 1] - col_start[1]; }

  operator basic_factor_view<const Real>() const
    requires(!std::is_const_v<Real>)
  {
    return {n, col_start, sub_start, subs, values, diag};
  }
};

using factor_view = basic_factor_view<double>;
using factor_reader = basic_factor_view<const double>;

// The factor of order n held in w.
inline factor_view view_of_factor(std::int32_t n, kelmu_work& w) {
  return {n, w.col_start.view(), w.sub_start.view(), w.subscripts.view(), w.factor_values.view(),
          w.diagonal.view()};
}
inline factor_reader view_of_factor(std::int32_t n, const kelmu_work& w) {
  return {n, w.col_start.view(), w.sub_start.view(), w.subscripts.view(), w.factor_values.view(),
          w.diagonal.view()};
}

}  // namespace mv
