// Sized allocations of the run. A size that the machine cannot hold fails at
// once, before anything is allocated or zero-filled, and every failure names
// what was being allocated and how large it was; the program's entry point
// turns it into one line and exit status 1.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

// What the system can give now, in bytes, from /proc/meminfo: its available
// memory (negative when the system does not tell) and its free swap.
struct memory_now {
  long double available = -1;
  long double swap_free = 0;
};
memory_now read_memory_now();

// Asks for huge pages on the whole 2 MB pages inside [p, p + bytes) before
// they are first touched: an array written all over then faults in 2 MB at a
// time instead of 4 KB (page faults dominate the first fill of large arrays
// on virtual machines). Advice only.
void advise_huge_pages(void* p, std::size_t bytes);

// Room for n elements in v, when v holds less: its storage is given up
// (contents not kept) and asked for afresh, on huge pages when large.
// Returns whether v got new storage.
template <class T>
bool reserve_on_huge_pages(std::vector<T>& v, std::size_t n) {
  if (n <= v.capacity()) return false;
  std::vector<T>().swap(v);
  v.reserve(n);
  advise_huge_pages(v.data(), n * sizeof(T));
  return true;
}

// Scratch of n elements, not initialised (for arrays written before they
// are read), on huge pages when large: a fresh array faults its pages in at
// its first touch, which costs more than the work on it on virtual machines.
template <class T>
std::unique_ptr<T[]> scratch_array(std::size_t n) {
  auto p = std::make_unique_for_overwrite<T[]>(n);
  advise_huge_pages(p.get(), n * sizeof(T));
  return p;
}

// Thrown by a failed allocation; caught where the run is driven.
struct allocation_failed {
  std::string what;
  long double bytes;  // count x element size, exact for any count the program asks for
};

// The line that reports the failure: "cannot allocate <what> (<bytes> bytes)".
std::string allocation_failure_text(const allocation_failed& failure);

// Bytes of rows x cols elements of element_size bytes (negative counts count
// as 0). Throws allocation_failed when the size exceeds the address space, or
// when it needs new memory (more elements than the `held` the destination
// already has room for) beyond what the system can give now, its available
// memory and free swap: such an array would otherwise be zero-filled into
// swap until the system refuses it.
long double checked_allocation_size(std::string_view what, std::int64_t rows, std::int64_t cols,
                                    std::size_t element_size, std::int64_t held = 0);

// The same check for arrays that are allocated one after the other, taken
// as one before the first: `bytes` is their total. Otherwise the first would
// be zero-filled, at the cost of its size, before the next one is refused.
void check_allocation(std::string_view what, long double bytes);

// Checks the size, then runs allocate(); a refusal by the allocator throws
// allocation_failed naming what.
template <class F>
void allocate_sized(std::string_view what, std::int64_t rows, std::int64_t cols,
                    std::size_t element_size, std::int64_t held, F&& allocate) {
  const long double bytes = checked_allocation_size(what, rows, cols, element_size, held);
  try {
    allocate();
  } catch (const std::bad_alloc&) {
    throw allocation_failed{std::string(what), bytes};
  } catch (const std::length_error&) {
    throw allocation_failed{std::string(what), bytes};
  }
}

}  // namespace mv
