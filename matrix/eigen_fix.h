// Symmetric matrices through their eigen-decomposition A = V diag(w) V':
// replacing negative eigenvalues, and inverting after raising small ones.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/array1.h"

namespace mv {

// Negative eigenvalues of the square matrix a become factor x the largest
// eigenvalue (flag 1 when a changed, and the message written if given);
// stops when the eigenvectors are not orthonormal within 1e-6.
void eigen_fix(mat1<double>& a, std::optional<std::string_view> message, double factor,
               std::int32_t& flag);
inline void eigen_fix(mat1<double>& a, std::optional<std::string_view> message,
                      std::int32_t& flag) {
  eigen_fix(a, message, 1e-4, flag);
}

// a becomes its inverse after eigenvalues below tolerance are raised to
// tolerance x the largest one (flag 1 then, and the message written).
void eigen_inverse(mat1<double>& a, std::optional<std::string_view> message, double tolerance,
                   std::int32_t& flag);

}  // namespace mv
