// The orderings the package remembers (kelmu_package::orderings): the
// latest of distinct patterns, with their factor structures once made.
#pragma once
#include <cstdint>
#include <vector>

#include "factor/core/package_types.h"

namespace mv {

// True when r was made for the pattern (n, ia, ja) of nze entries.
bool same_pattern(const remembered_ordering& r, std::int32_t n, std::int64_t nze,
                  const vec1<std::int64_t>& ia, const vec1<std::int32_t>& ja);

// The remembered ordering of the pattern (n, ia, ja); null when there is none.
remembered_ordering* remembered_pattern(kelmu_package& pkg, std::int32_t n,
                                        const vec1<std::int64_t>& ia, const vec1<std::int32_t>& ja);

// Keeps r first, the oldest dropped past tuning::orderings_kept.
void remember(std::vector<remembered_ordering>& kept, remembered_ordering r);

}  // namespace mv
