/*
 * Checks array sizes before allocation. checked_allocation_size turns a count into bytes and
 * passes on only sizes that need new memory. check_allocation refuses anything beyond ptrdiff_t,
 * and from 256 MiB up anything beyond available memory plus free swap read from /proc/meminfo.
 */
#include "runtime/allocation.h"

#include <sys/mman.h>

#include <cstdio>
#include <fstream>
#include <limits>

namespace mv {
namespace {

// Below this size an allocation is left to the allocator alone.
constexpr long double checked_from = 256.0L * 1024 * 1024;

}  // namespace

memory_now read_memory_now() {
  std::ifstream info("/proc/meminfo");
  memory_now m;
  std::string key, unit;
  long double kib = 0;
  while (info >> key >> kib) {
    // Each line reads as "Key: value kB"; getline drops the unit, so the next read starts at the
    // next key.
    std::getline(info, unit);
    if (key == "MemAvailable:") m.available = kib * 1024;
    if (key == "SwapFree:") m.swap_free = kib * 1024;
  }
  return m;
}

std::string allocation_failure_text(const allocation_failed& failure) {
  char bytes[64];
  std::snprintf(bytes, sizeof bytes, "%.0Lf", failure.bytes);
  return "cannot allocate " + failure.what + " (" + bytes + " bytes)";
}

void check_allocation(std::string_view what, long double bytes) {
  const auto refuse = [&] { throw allocation_failed{std::string(what), bytes}; };
  if (bytes > static_cast<long double>(std::numeric_limits<std::ptrdiff_t>::max())) refuse();
  if (bytes >= checked_from) {
    const memory_now m = read_memory_now();
    // Without a MemAvailable line, available stays -1 and only the address-space limit applies.
    if (m.available >= 0 && bytes > m.available + m.swap_free) refuse();
  }
}

long double checked_allocation_size(std::string_view what, std::int64_t rows, std::int64_t cols,
                                    std::size_t element_size, std::int64_t held) {
  const long double count = static_cast<long double>(rows > 0 ? rows : 0) * (cols > 0 ? cols : 0);
  const long double bytes = count * element_size;
  // What fits in the room the destination holds takes no new memory.
  check_allocation(what, count > held ? bytes : 0.0L);
  return bytes;
}

void advise_huge_pages(void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
  // Example: p at 1 MiB with bytes of 5 MiB gives the span [2 MiB, 6 MiB).
  const auto begin = (reinterpret_cast<std::uintptr_t>(p) + huge - 1) / huge * huge;
  const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) / huge * huge;
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace mv
