// Wall-clock timer of the time reports.
#pragma once
#include <cstdint>

namespace mv {

// Seconds on the system's monotonic millisecond counter, taken modulo 2^31
// milliseconds, as a 4-byte real.
float wall_clock_seconds();
// The arithmetic of wall_clock_seconds for a counter reading in milliseconds.
float tick_seconds(std::uint64_t milliseconds);

}  // namespace mv
