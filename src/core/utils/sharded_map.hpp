// A hash map split into shards, each behind its own reader-writer lock, so
// that threads registering different keys rarely wait for each other.
//
// Every operation locks exactly one shard. A callback passed to
// `get_or_insert_with`, `upsert` or `for_each` runs while that shard's lock
// is held: it may touch other maps, but must not call back into this map.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

namespace plovarine::core::utils::sharded_map {

// String keys hash as views, so look-ups by `std::string_view` or literal
// need no temporary `std::string`.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

template <class K>
struct DefaultTraits {
  using Hash = std::hash<K>;
  using Eq = std::equal_to<K>;
};

template <>
struct DefaultTraits<std::string> {
  using Hash = StringHash;
  using Eq = std::equal_to<>;
};

// A reader-writer lock for critical sections of a few hash-table steps: it
// spins briefly, then yields, and never sleeps in the kernel. Every line of a
// large input takes one of these on the parallel road, and a lock that puts
// waiters to sleep costs far more than the work it guards.
class SpinSharedMutex {
 public:
  void lock() noexcept {
    for (unsigned spins = 0;; ++spins) {
      int expected = 0;
      if (state_.compare_exchange_weak(expected, kWriter, std::memory_order_acquire, std::memory_order_relaxed)) return;
      pause(spins);
    }
  }
  void unlock() noexcept { state_.store(0, std::memory_order_release); }
  void lock_shared() noexcept {
    for (unsigned spins = 0;; ++spins) {
      int current = state_.load(std::memory_order_relaxed);
      if (current >= 0 &&
          state_.compare_exchange_weak(current, current + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        return;
      }
      pause(spins);
    }
  }
  void unlock_shared() noexcept { state_.fetch_sub(1, std::memory_order_release); }

 private:
  static constexpr int kWriter = -1;
  static void pause(unsigned spins) noexcept {
    if (spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    } else {
      std::this_thread::yield();
    }
  }
  std::atomic<int> state_{0};
};

template <class K, class V, class Hash = typename DefaultTraits<K>::Hash,
          class Eq = typename DefaultTraits<K>::Eq, std::size_t ShardCount = 64>
class ShardedMap {
  static_assert(std::has_single_bit(ShardCount), "the shard count must be a power of two");

 public:
  ShardedMap() = default;
  ShardedMap(const ShardedMap&) = delete;
  ShardedMap& operator=(const ShardedMap&) = delete;

  // A copy of the value under `key`, when present.
  template <class Q>
  std::optional<V> get(const Q& key) const {
    const Shard& s = shard_for(key);
    std::shared_lock lock(s.mutex);
    auto it = s.map.find(key);
    if (it == s.map.end()) return std::nullopt;
    return it->second;
  }

  template <class Q>
  bool contains(const Q& key) const {
    const Shard& s = shard_for(key);
    std::shared_lock lock(s.mutex);
    return s.map.find(key) != s.map.end();
  }

  // The value under `key`; when absent, `make()` builds it while the shard
  // is locked exclusively, so two threads asking for the same missing key
  // get one value. Returns a copy of the stored value.
  template <class Q, class F>
  V get_or_insert_with(const Q& key, F&& make) {
    Shard& s = shard_for(key);
    std::unique_lock lock(s.mutex);
    auto it = s.map.find(key);
    if (it != s.map.end()) return it->second;
    auto [inserted, ok] = s.map.emplace(K(key), std::forward<F>(make)());
    (void)ok;
    return inserted->second;
  }

  // Calls `fn(value, inserted)` under the shard's exclusive lock, with the
  // value under `key` (default-constructed and inserted first when absent).
  // Returns what `fn` returns.
  template <class Q, class F>
  decltype(auto) upsert(const Q& key, F&& fn) {
    Shard& s = shard_for(key);
    std::unique_lock lock(s.mutex);
    auto it = s.map.find(key);
    bool inserted = false;
    if (it == s.map.end()) {
      it = s.map.emplace(K(key), V{}).first;
      inserted = true;
    }
    return std::forward<F>(fn)(it->second, inserted);
  }

  // Stores `value` under `key`, replacing an earlier value. True when the
  // key was new.
  bool insert(K key, V value) {
    Shard& s = shard_for(key);
    std::unique_lock lock(s.mutex);
    return s.map.insert_or_assign(std::move(key), std::move(value)).second;
  }

  // Calls `fn(key, value)` for every entry, shard by shard, each shard under
  // its shared lock. Entries added meanwhile to shards already walked are
  // not seen.
  template <class F>
  void for_each(F&& fn) const {
    for (const Shard& s : shards_) {
      std::shared_lock lock(s.mutex);
      for (const auto& [k, v] : s.map) fn(k, v);
    }
  }

  std::size_t size() const {
    std::size_t n = 0;
    for (const Shard& s : shards_) {
      std::shared_lock lock(s.mutex);
      n += s.map.size();
    }
    return n;
  }

 private:
  // One cache line per shard at least, so threads working on neighbouring
  // shards do not pass the same line back and forth.
  struct alignas(64) Shard {
    mutable SpinSharedMutex mutex;
    std::unordered_map<K, V, Hash, Eq> map;
  };

  template <class Q>
  static std::size_t shard_index(const Q& key) {
    // Fibonacci mixing takes the shard from the hash's high bits, so keys
    // that share a shard still spread over the shard's buckets.
    constexpr int kShift = 64 - std::countr_zero(ShardCount);
    const auto h = static_cast<std::uint64_t>(Hash{}(key));
    if constexpr (ShardCount == 1) {
      return 0;
    } else {
      return static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ULL) >> kShift);
    }
  }

  template <class Q>
  Shard& shard_for(const Q& key) {
    return shards_[shard_index(key)];
  }
  template <class Q>
  const Shard& shard_for(const Q& key) const {
    return shards_[shard_index(key)];
  }

  std::array<Shard, ShardCount> shards_;
};

}  // namespace plovarine::core::utils::sharded_map
