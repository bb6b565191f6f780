// The package's pool of worker threads: run_on_threads runs its work on as
// many threads at once as it is asked for and returns only when all that
// started are done (also when the caller's share throws, nested, and with a
// worker busy elsewhere); run_in_pieces covers each piece once; a task run
// apart runs; and the end of the process never waits for a worker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "factor/parallel/threads.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

// Waits until `count` reaches `want` (at most 20 s); true when it did.
bool wait_for_count(const std::atomic<int>& count, int want) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (count.load() < want) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(ThreadPool, RunsTheWorkOnThatManyThreadsAtOnce) {
  // Every copy waits for all four: only four threads at once get past.
  for (int round = 0; round < 3; ++round) {
    std::atomic<int> arrived{0}, met{0};
    run_on_threads(4, [&] {
      ++arrived;
      if (wait_for_count(arrived, 4)) ++met;
    });
    EXPECT_EQ(arrived.load(), 4);
    EXPECT_EQ(met.load(), 4) << "round " << round;
  }
}

TEST(ThreadPool, PiecesAreEachTakenOnce) {
  constexpr std::int64_t count = 10007;
  std::vector<std::atomic<int>> taken(count);
  run_in_pieces(count, 7, 3, [&](std::int64_t k0, std::int64_t k1) {
    for (std::int64_t k = k0; k < k1; ++k) ++taken[k];
  });
  for (std::int64_t k = 0; k < count; ++k) ASSERT_EQ(taken[k].load(), 1) << k;
}

// Each copy of the outer work shares out pieces of its own on the pool:
// every piece of each copy is done once. (A copy that would start after
// its caller has done all the work is left out: the work is shared, not
// counted by copies.)
TEST(ThreadPool, NestedCallsShareTheirPieces) {
  std::atomic<int> copies{0}, pieces{0};
  run_on_threads(3, [&] {
    ++copies;
    run_in_pieces(100, 1, 3, [&](std::int64_t k0, std::int64_t k1) {
      pieces += static_cast<int>(k1 - k0);
    });
  });
  EXPECT_GE(copies.load(), 1);
  EXPECT_EQ(pieces.load(), 100 * copies.load());
}

TEST(ThreadPool, AThrowOfTheCallerWaitsForTheOthers) {
  const auto caller = std::this_thread::get_id();
  std::atomic<int> inside{0}, left_inside{-1};
  try {
    run_on_threads(4, [&] {
      if (std::this_thread::get_id() == caller) throw std::runtime_error("caller's share");
      ++inside;
      std::this_thread::sleep_for(50ms);
      --inside;
    });
  } catch (const std::runtime_error&) {
    left_inside = inside.load();
  }
  EXPECT_EQ(left_inside.load(), 0);
}

// A refused allocation on a helper reaches the caller, whose stop names it,
// instead of ending the process from the worker.
TEST(ThreadPool, AThrowOfAHelperReachesTheCaller) {
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> thrown{false};
  EXPECT_THROW(run_on_threads(4,
                              [&] {
                                // Until a helper has thrown, the caller waits for it.
                                if (std::this_thread::get_id() != caller) {
                                  if (!thrown.exchange(true)) throw std::bad_alloc();
                                  return;
                                }
                                while (!thrown) std::this_thread::sleep_for(1ms);
                              }),
               std::bad_alloc);
}

TEST(ThreadPool, ATaskApartRunsWhileTheCallerWorks) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const auto done = std::make_shared<std::atomic<bool>>(false);
  // The task apart holds a worker until it is released ...
  ASSERT_TRUE(run_apart([released, done] {
    released.wait();
    *done = true;
  }));
  // ... while the pool still gives the caller its threads at once.
  std::atomic<int> arrived{0}, met{0};
  run_on_threads(3, [&] {
    ++arrived;
    if (wait_for_count(arrived, 3)) ++met;
  });
  EXPECT_EQ(met.load(), 3);
  release.set_value();
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!*done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(done->load());
}

TEST(ThreadPoolDeathTest, TheEndOfTheProcessDoesNotWaitForAWorker) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        std::atomic<bool> started{false};
        run_apart([&started] {
          started = true;
          std::this_thread::sleep_for(60s);
        });
        while (!started) std::this_thread::yield();
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

}  // namespace
}  // namespace mv
