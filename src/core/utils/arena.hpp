// Memory released all at once with its owner: texts made during a road
// (ANSI-stripped copies, chain slices) and the entries of a call's tables
// live in one of these, with no allocation or free of their own.
#pragma once

#include <cstring>
#include <memory_resource>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

namespace plovarine::core::utils::arena {

class Arena {
 public:
  Arena() : resource_(4096) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Copies `text` into the arena and returns a view that lives as long as the arena.
  std::string_view copy(std::string_view text) {
    if (text.empty()) return {};
    auto* p = static_cast<char*>(resource_.allocate(text.size(), 1));
    std::memcpy(p, text.data(), text.size());
    return {p, text.size()};
  }
  // Copies `head` followed by `tail` into the arena as one text.
  std::string_view copy(std::string_view head, std::string_view tail) {
    if (tail.empty()) return copy(head);
    auto* p = static_cast<char*>(resource_.allocate(head.size() + tail.size(), 1));
    if (!head.empty()) std::memcpy(p, head.data(), head.size());
    std::memcpy(p + head.size(), tail.data(), tail.size());
    return {p, head.size() + tail.size()};
  }
  // Builds a `T` in the arena. Its destructor never runs, so `T` holds
  // nothing that needs one (views into the arena, numbers).
  template <class T, class... Args>
  T* make(Args&&... args) {
    static_assert(std::is_trivially_destructible_v<T>);
    return ::new (resource_.allocate(sizeof(T), alignof(T))) T{std::forward<Args>(args)...};
  }
  std::pmr::memory_resource* resource() { return &resource_; }

 private:
  std::pmr::monotonic_buffer_resource resource_;
};

}  // namespace plovarine::core::utils::arena
