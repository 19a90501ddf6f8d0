// Memory released all at once with its owner: texts made during a road
// (ANSI-stripped copies, chain slices) and the entries of a call's tables
// live in one of these, with no allocation or free of their own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/utils/big_buffer.hpp"

namespace plovarine::core::utils::arena {

// A bump allocator over blocks that double in size (the first one 4 KiB,
// taken at the first allocation). Taking memory is a pointer bump inlined
// at the caller; only a full block calls out. Not safe for concurrent use.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    while (blocks_ != nullptr) {
      Block* next = blocks_->next;
      big_buffer::deallocate(blocks_, blocks_->size);
      blocks_ = next;
    }
  }

  // Exchanges the blocks of the two arenas: the views each gave now live
  // as long as the other.
  void swap(Arena& other) noexcept {
    std::swap(blocks_, other.blocks_);
    std::swap(next_, other.next_);
    std::swap(end_, other.end_);
    std::swap(next_block_, other.next_block_);
  }

  // Copies `text` into the arena and returns a view that lives as long as the arena.
  std::string_view copy(std::string_view text) {
    if (text.empty()) return {};
    char* p = allocate(text.size(), 1);
    std::memcpy(p, text.data(), text.size());
    return {p, text.size()};
  }
  // Copies `head` followed by `tail` into the arena as one text.
  std::string_view copy(std::string_view head, std::string_view tail) {
    if (tail.empty()) return copy(head);
    char* p = allocate(head.size() + tail.size(), 1);
    if (!head.empty()) std::memcpy(p, head.data(), head.size());
    std::memcpy(p + head.size(), tail.data(), tail.size());
    return {p, head.size() + tail.size()};
  }
  // Builds a `T` in the arena. Its destructor never runs, so `T` holds
  // nothing that needs one (views into the arena, numbers).
  template <class T, class... Args>
  T* make(Args&&... args) {
    static_assert(std::is_trivially_destructible_v<T>);
    return ::new (allocate(sizeof(T), alignof(T))) T{std::forward<Args>(args)...};
  }

  // `size` bytes aligned to `align` (a power of two), valid as long as the arena.
  char* allocate(std::size_t size, std::size_t align) {
    const std::uintptr_t at = (next_ + (align - 1)) & ~static_cast<std::uintptr_t>(align - 1);
    if (at <= end_ && size <= end_ - at) {
      next_ = at + size;
      return reinterpret_cast<char*>(at);
    }
    return allocate_in_new_block(size, align);
  }

 private:
  struct Block {
    Block* next;
    std::size_t size;
  };
  static constexpr std::size_t kFirstBlock = 4096;

  [[gnu::noinline]] char* allocate_in_new_block(std::size_t size, std::size_t align) {
    next_block_ = std::max(next_block_ == 0 ? kFirstBlock : next_block_, size + align + sizeof(Block));
    auto* block = static_cast<Block*>(big_buffer::allocate(next_block_));
    block->next = blocks_;
    block->size = next_block_;
    blocks_ = block;
    next_ = reinterpret_cast<std::uintptr_t>(block + 1);
    end_ = reinterpret_cast<std::uintptr_t>(block) + next_block_;
    next_block_ *= 2;
    return allocate(size, align);
  }

  Block* blocks_ = nullptr;
  std::uintptr_t next_ = 0;
  std::uintptr_t end_ = 0;
  std::size_t next_block_ = 0;
};

}  // namespace plovarine::core::utils::arena
