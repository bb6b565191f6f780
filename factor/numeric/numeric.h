// Mode 40: the numeric factorisation on the symbolic structure.
#pragma once

#include "factor/core/package_types.h"

namespace mv {

void kelmu_numeric(kelmu_call& c);

}  // namespace mv
