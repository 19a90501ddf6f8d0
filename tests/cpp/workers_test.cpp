// Work handed to the worker pool: a long call run beside other work that
// hands out tasks of its own.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <cstddef>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/utils/workers.hpp"

namespace {

namespace workers = plovarine::core::utils::workers;

TEST(Workers, RunBesideReturnsWhenBothSidesHaveRunAndTheirTasksWithThem) {
  std::atomic<bool> beside_done{false};
  std::vector<int> seen(64, 0);
  workers::run_beside(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        beside_done = true;
      },
      [&] { workers::for_each_index(seen.size(), [&](std::size_t i) { seen[i] += 1; }); });
  EXPECT_TRUE(beside_done);
  EXPECT_EQ(seen, std::vector<int>(64, 1));
}

TEST(Workers, AFailureOnEitherSideComesBackOnceNeitherRuns) {
  // 0: not started, 1: running, 2: done.
  std::atomic<int> beside_state{0};
  auto slow = [&] {
    beside_state = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    beside_state = 2;
  };
  EXPECT_THROW(workers::run_beside(slow, [] { throw std::runtime_error("calling side"); }), std::runtime_error);
  EXPECT_NE(beside_state, 1);

  std::atomic<bool> calling_side_done{false};
  EXPECT_THROW(workers::run_beside([] { throw std::runtime_error("beside"); },
                                   [&] {
                                     std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                     calling_side_done = true;
                                   }),
               std::runtime_error);
  EXPECT_TRUE(calling_side_done);
}

TEST(Workers, CallsInOrderStartInIndexOrderEachOnce) {
  constexpr std::size_t kCount = 200;
  constexpr int kTakers = 3;
  std::mutex mutex;
  std::vector<std::size_t> started;
  tbb::task_arena arena(kTakers);
  arena.execute([&] {
    workers::for_each_index_in_order(kCount, [&](std::size_t i) {
      {
        const std::lock_guard lock(mutex);
        started.push_back(i);
      }
      // The first calls are the long ones: started late, they would end last.
      if (i < kTakers) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
  });
  std::vector<std::size_t> each(started);
  std::sort(each.begin(), each.end());
  std::vector<std::size_t> expected(kCount);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(each, expected);
#ifndef PLOVARINE_THREAD_SANITIZER
  // Taken in order, a call can start ahead of a lower index only by the
  // calls the other takers took at the same moment.
  for (std::size_t k = 0; k < started.size(); ++k) EXPECT_LT(started[k], k + kTakers) << k;
#endif
  workers::for_each_index_in_order(0, [](std::size_t) { FAIL(); });
}

}  // namespace
