// Work handed to the worker pool: a long call run beside other work that
// hands out tasks of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

}  // namespace
