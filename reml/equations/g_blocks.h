// The random groups' (co)variance blocks: their inverses, after the
// eigen-based repair (matrix/dense_repair.h).
#pragma once
#include <cstdint>

#include "reml/run_state.h"
#include "runtime/array1.h"

namespace mv {

// Every G block is made positive definite ("G not positive definite: fixed",
// the repair kept in the block) and its generalized inverse stored in
// rs.g_inverse.
void g_inverse_blocks(run_state& rs);

}  // namespace mv
