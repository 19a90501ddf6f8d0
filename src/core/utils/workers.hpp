// Runs fn(0) .. fn(count - 1) at once on the worker pool and returns when
// every call has; `run_beside` runs one long call beside other work. The
// one place the engine hands work to oneTBB.
//
// A ThreadSanitizer build (PLOVARINE_THREAD_SANITIZER) runs the calls on
// threads of its own instead: the Debian oneTBB is not instrumented, so the
// sanitizer cannot see its hand-offs and would report every task's reads as
// races; thread start and join it does see.
#pragma once

#include <cstddef>

#include <algorithm>
#include <atomic>
#ifdef PLOVARINE_THREAD_SANITIZER
#include <exception>
#include <thread>
#include <vector>
#else
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#endif

namespace plovarine::core::utils::workers {

template <class Fn>
void for_each_index(std::size_t count, Fn&& fn) {
#ifdef PLOVARINE_THREAD_SANITIZER
  std::atomic<std::size_t> next{0};
  const std::size_t threads = std::min<std::size_t>(count, std::max(2u, std::thread::hardware_concurrency()));
  std::vector<std::jthread> pool;
  pool.reserve(threads);
  for (std::size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i = next++; i < count; i = next++) fn(i);
    });
  }
#else
  // One task per index: the calls are few and uneven (a chunk, a piece of
  // the input), and a task holding two of them would run them in turn.
  // Isolated: a call made from inside another call's task waits only for
  // its own tasks, and never takes up a long task of the outer call
  // meanwhile.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, count, 1),
        [&](const tbb::blocked_range<std::size_t>& range) {
          for (std::size_t i = range.begin(); i != range.end(); ++i) fn(i);
        },
        tbb::simple_partitioner());
  });
#endif
}

// `for_each_index`, with the calls started in index order: the pool's own
// splitting starts them in an order of its own, and where the earlier
// calls are the longer ones (a text's first chunks hold most of its new
// lines) a long call started last holds up the end of the whole run.
template <class Fn>
void for_each_index_in_order(std::size_t count, Fn&& fn) {
#ifdef PLOVARINE_THREAD_SANITIZER
  // Its threads take the indices in order already.
  for_each_index(count, fn);
#else
  const auto takers =
      std::min<std::size_t>(count, static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency())));
  std::atomic<std::size_t> next{0};
  for_each_index(takers, [&](std::size_t) {
    for (std::size_t i = next++; i < count; i = next++) fn(i);
  });
#endif
}

// Runs `beside()` on a worker of the pool while the calling thread runs
// `fn()`, which may hand out work of its own, and returns when both have.
// `fn` is isolated: waiting for its own tasks, the calling thread never
// takes up `beside` meanwhile. A failure of either comes back once neither
// runs any more (a `beside` not yet started when `fn` fails may never run).
template <class Beside, class Fn>
void run_beside(Beside&& beside, Fn&& fn) {
#ifdef PLOVARINE_THREAD_SANITIZER
  std::exception_ptr failed;
  {
    std::jthread other([&] {
      try {
        beside();
      } catch (...) {
        failed = std::current_exception();
      }
    });
    fn();
  }
  if (failed) std::rethrow_exception(failed);
#else
  tbb::task_group group;
  group.run([&] { beside(); });
  tbb::this_task_arena::isolate([&] { fn(); });
  group.wait();
#endif
}

// `std::sort(first, last, less)` on the worker pool, for a `less` that
// orders every two elements (no two equal): the order is then the same.
template <class It, class Less>
void sort(It first, It last, Less less) {
#ifdef PLOVARINE_THREAD_SANITIZER
  std::sort(first, last, less);
#else
  tbb::this_task_arena::isolate([&] { tbb::parallel_sort(first, last, less); });
#endif
}

}  // namespace plovarine::core::utils::workers
