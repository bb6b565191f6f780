// Modes 50, 54, 55, 90 and 100: dense-vector operations with the stored factor.
#pragma once

#include "factor/core/package_types.h"

namespace mv {

void kelmu_vector_step(kelmu_call& c);

}  // namespace mv
