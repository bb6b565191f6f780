#include "runtime/timer.h"

#include <ctime>

namespace mv {

float tick_seconds(std::uint64_t milliseconds) {
  // The counter modulo 2^31 as a signed 32-bit count, times the 4-byte 0.001.
  const auto count = static_cast<std::int32_t>(milliseconds & 0x7fffffffu);
  return static_cast<float>(count) * 0.001f;
}

float wall_clock_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                           static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  return tick_seconds(ms);
}

}  // namespace mv
