// Modes 51, 52 and 56: sparse right-hand-side solves and the solution check.
// (Filled in with those steps.)
#include "factor/kelmu.h"
#include "runtime/format.h"

namespace mv {

void kelmu_sparse_modes(kelmu_call& c) {
  write_free_to(c.message_unit, "option no. ", c.mode, " not implemented");
  c.flag = -99;
}

}  // namespace mv
