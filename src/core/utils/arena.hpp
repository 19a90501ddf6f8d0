// Per-road scratch memory: texts made during a road (ANSI-stripped copies,
// chain slices) live here until the road ends.
#pragma once

#include <cstring>
#include <memory_resource>
#include <string_view>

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
  std::pmr::memory_resource* resource() { return &resource_; }

 private:
  std::pmr::monotonic_buffer_resource resource_;
};

}  // namespace plovarine::core::utils::arena
