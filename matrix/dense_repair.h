// Repair of a symmetric (co)variance matrix that is not positive definite.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/array1.h"

namespace mv {

// Rows and columns that are entirely zero are left out and stay zero. When
// the smallest eigenvalue of the rest is below tol (default
// 9.999999747378752e-06, the 4-byte 1e-5), every eigenvalue whose ratio to
// the largest is below tol (or not a number) becomes largest x tol, the
// message is written as a free-format line, A is rebuilt as V diag(e) V' and
// repaired is set to 1; otherwise A is untouched and repaired is 0. A failed
// eigen-decomposition leaves A untouched (its line is written).
void force_positive_definite(mat1<double>& a,
                             std::optional<std::string_view> message = std::nullopt,
                             std::optional<double> tol = std::nullopt,
                             std::int32_t* repaired = nullptr);

}  // namespace mv
