// The random groups' (co)variance blocks: their inverses (with the
// eigen-based repair and inverse of matrix/eigen_fix.h).
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "matrix/eigen_fix.h"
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

}  // namespace mv
