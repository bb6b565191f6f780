// The random groups' (co)variance blocks: their inverses, and the
// eigen-based repair and inverse of symmetric matrices.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "reml/run_state.h"
#include "runtime/array1.h"

namespace mv {

// Every G block is made positive definite ("G not positive definite: fixed",
// the repair kept in the block) and its generalized inverse stored in
// rs.g_inverse.
void g_inverse_blocks(run_state& rs);
// Variants nothing in the program calls: printing the blocks, inverting
// through the eigen-decomposition.
void g_inverse_blocks_printed(run_state& rs);
void print_invert_g_blocks(run_state& rs);
void invert_g_blocks_eigen(run_state& rs);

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
