// An index from 64-bit hashes to entries stored elsewhere (an arena, a
// vector of stable nodes), in one flat table: open addressing with linear
// probing, 16 bytes per slot and no allocation per entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/utils/big_buffer.hpp"

namespace plovarine::core::utils::hash_index {

// Several entries may share a hash: `find` walks the entries filed under
// one hash in the order they were inserted and lets the caller compare
// what they point at. Entries are never removed one by one. Not safe for
// concurrent use; callers that share one lock it.
template <class T>
class HashIndex {
 public:
  // The first entry under `hash` for which `match(entry)` holds, or null.
  template <class Match>
  T* find(std::uint64_t hash, Match&& match) const {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.entry == nullptr) return nullptr;
      if (slot.hash == hash && match(*slot.entry)) return slot.entry;
    }
  }
  // The first entry filed under `hash`, or null.
  T* find_first(std::uint64_t hash) const {
    return find(hash, [](const T&) { return true; });
  }

  // Files `entry` (not null) under `hash`, after any entry already there.
  void insert(std::uint64_t hash, T* entry) {
    // At most three quarters full, so probe runs stay short.
    if ((size_ + 1) * 4 > slots_.size() * 3) grow();
    place(hash, entry);
    ++size_;
  }

  // Room for `count` entries without growing again.
  void reserve(std::size_t count) {
    std::size_t capacity = slots_.empty() ? 16 : slots_.size();
    while (count * 4 > capacity * 3) capacity *= 2;
    if (capacity == slots_.size()) return;
    Slots old = std::move(slots_);
    big_buffer::assign(slots_, capacity, Slot{});
    refile(old);
  }

  std::size_t size() const { return size_; }

  // Forgets every entry; the table keeps its size.
  void clear() {
    for (Slot& slot : slots_) slot = Slot{};
    size_ = 0;
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    T* entry = nullptr;  // null: the slot is free
  };
  using Slots = std::vector<Slot, big_buffer::Allocator<Slot>>;

  void place(std::uint64_t hash, T* entry) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::size_t>(hash) & mask;
    while (slots_[i].entry != nullptr) i = (i + 1) & mask;
    slots_[i] = Slot{hash, entry};
  }

  // Doubles the table. Entries under one hash keep their order: they are
  // re-filed in the order of the old table's probe runs, which is their
  // insertion order for any one hash.
  void grow() {
    Slots old = std::move(slots_);
    big_buffer::assign(slots_, old.empty() ? 16 : old.size() * 2, Slot{});
    refile(old);
  }

  // Files the entries of an older, smaller table into this one.
  void refile(const Slots& old) {
    if (old.empty()) return;
    // Start after a free slot, so no probe run is cut where the walk begins.
    std::size_t start = 0;
    while (old[start].entry != nullptr) ++start;
    for (std::size_t n = 0; n < old.size(); ++n) {
      const Slot& slot = old[(start + n) % old.size()];
      if (slot.entry != nullptr) place(slot.hash, slot.entry);
    }
  }

  Slots slots_;
  std::size_t size_ = 0;
};

}  // namespace plovarine::core::utils::hash_index
