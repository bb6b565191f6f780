// Mode 80: the statistics report.
#pragma once
#include <cstdint>
#include <iosfwd>

#include "factor/core/package_types.h"

namespace mv {

void print_statistics(std::int32_t n, std::int64_t free_words, std::ostream& message_unit,
                      const package_stats& stats, std::int32_t rank);

}  // namespace mv
