// Mode 20: the structure of the Cholesky factor of the permuted matrix.
#pragma once
#include <cstdint>

#include "factor/core/package_types.h"

namespace mv {

void kelmu_symbolic(kelmu_call& c);

// The structure of the factor of the pattern (n, ia, ja) under the
// elimination order perm, inv_perm with room for `capacity`
// subscripts.
factor_structure make_structure(std::int32_t n, const vec1<std::int64_t>& ia,
                                const vec1<std::int32_t>& ja, view1<const std::int32_t> perm,
                                view1<const std::int32_t> inv_perm, std::int64_t capacity);

}  // namespace mv
