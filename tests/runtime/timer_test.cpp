#include <gtest/gtest.h>

#include <ctime>

#include "runtime/timer.h"

namespace mv {
namespace {

TEST(StorageTimer, TickArithmetic) {
  const struct { std::uint64_t ms; float seconds; } cases[] = {
      {0, 0.0f},
      {500, 0.5f},
      {(1ull << 31) + 500, 0.5f},         // bit 31 cleared
      {(1ull << 32) + 500, 0.5f},         // a wider counter taken modulo 2^31
      // Near 10^6 s the readings are 0.0625 s apart: 10^9 x 0.00100000005 =
      // 1000000.0475 rounds to 1000000.0625.
      {1000000000, 1000000.0625f},
      {1000002500, 1000002.5625f},  // 1000002496 x 0.00100000005
      {2147483647, 2147483.75f},          // the last count before the wrap
  };
  for (const auto& c : cases) EXPECT_EQ(tick_seconds(c.ms), c.seconds) << c.ms;
  EXPECT_EQ(tick_seconds(1000002500) - tick_seconds(1000000000), 2.5f);
  EXPECT_LT(tick_seconds((1ull << 31) + 100) - tick_seconds((1ull << 31) - 100), 0.0f);
}

TEST(StorageTimer, ReadsTheMonotonicClock) {
  auto now_ms = [] {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  };
  const std::uint64_t before = now_ms();
  const float reading = wall_clock_seconds();
  const std::uint64_t after = now_ms();
  if ((before >> 31) == (after >> 31)) {  // no wrap in between
    EXPECT_GE(reading, tick_seconds(before));
    EXPECT_LE(reading, tick_seconds(after));
  }
}

}  // namespace
}  // namespace mv
