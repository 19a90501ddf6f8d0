// Answers already worked out for texts within one call: a plugin that turns
// the same address, agent or path into the same identifier on many lines
// asks the dictionary once per distinct text. One flat table (open
// addressing, linear probing) keyed by views the caller keeps alive; no
// allocation per look-up and none per entry beyond the value's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "core/utils/siphash.hpp"

namespace plovarine::core::utils::text_memo {

namespace detail {
// Set once as the module loads: a read costs no guard.
inline const std::uint64_t text_seed = siphash::process_key().k1;
}  // namespace detail

// A hash of the bytes of `s`, eight at a time (a short or partial last
// word read as overlapping loads), its state started from `seed`.
inline std::uint64_t hash_text_seeded(std::string_view s, std::uint64_t seed) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
  const auto load8 = [&](std::size_t at) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + at, 8);
    return w;
  };
  const auto load4 = [&](std::size_t at) {
    std::uint32_t w;
    std::memcpy(&w, s.data() + at, 4);
    return static_cast<std::uint64_t>(w);
  };
  const std::size_t n = s.size();
  std::uint64_t h = kMul ^ n ^ seed;
  const auto mix = [&](std::uint64_t w) {
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  };
  if (n >= 8) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) mix(load8(i));
    if (i < n) mix(load8(n - 8));
  } else if (n >= 4) {
    mix(load4(0) | (load4(n - 4) << 32));
  } else if (n > 0) {
    const auto byte = [&](std::size_t at) { return static_cast<std::uint64_t>(static_cast<unsigned char>(s[at])); };
    mix(byte(0) | (byte(n / 2) << 8) | (byte(n - 1) << 16));
  }
  h *= kMul;
  return h ^ (h >> 32);
}

// `hash_text_seeded` from the process's secret, so texts chosen from the
// constants alone do not share places in the tables it indexes; nothing
// written depends on its values.
inline std::uint64_t hash_text(std::string_view s) { return hash_text_seeded(s, detail::text_seed); }

// The value of each key text, computed once. A reference `get` returns stays
// valid until the next `get` on the same memo.
template <class V>
class TextMemo {
 public:
  // The value stored for `key`, made by `make()` when the key is new.
  template <class Make>
  const V& get(std::string_view key, Make&& make) {
    if ((entries_.size() + 1) * 4 > slots_.size() * 3) grow();
    const std::uint64_t h = hash_text(key);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const std::uint32_t slot = slots_[i];
      if (slot == 0) {
        entries_.push_back(Entry{key, h, make()});
        slots_[i] = static_cast<std::uint32_t>(entries_.size());
        return entries_.back().value;
      }
      const Entry& e = entries_[slot - 1];
      if (e.hash == h && e.key == key) return e.value;
    }
  }
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string_view key;
    std::uint64_t hash;
    V value;
  };

  void grow() {
    std::vector<std::uint32_t> slots(slots_.empty() ? 64 : slots_.size() * 2, 0);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t k = 0; k < entries_.size(); ++k) {
      std::size_t i = entries_[k].hash & mask;
      while (slots[i] != 0) i = (i + 1) & mask;
      slots[i] = static_cast<std::uint32_t>(k + 1);
    }
    slots_ = std::move(slots);
  }

  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // entry index + 1; 0 marks an empty slot
};

}  // namespace plovarine::core::utils::text_memo
