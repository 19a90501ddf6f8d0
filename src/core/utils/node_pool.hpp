// An allocator for node-based containers that keeps the nodes a thread frees
// for the next ones it allocates. A dictionary of a few thousand entries is
// read, used and released on every `decompress`: through the general heap
// each of its nodes costs an allocation and a release that, with the
// entries' texts freed between them, mostly miss the heap's fast paths.
#pragma once

#include <cstddef>
#include <new>

namespace plovarine::core::utils::node_pool {

// Nodes kept per thread and node type, at most: what a larger container
// frees beyond these goes back to the heap.
inline constexpr std::size_t kKeptNodes = std::size_t{1} << 14;

namespace detail {

// The nodes of one size a thread keeps, as a list threaded through them.
// The list itself is never destroyed: a container released after the
// thread's kept nodes were given back (one with static storage, say) finds
// it closed and uses the heap.
template <std::size_t Size>
struct FreeList {
  struct Link {
    Link* next;
  };
  Link* head;
  std::size_t count;
  bool closed;

  static FreeList& of_thread() {
    thread_local FreeList list{nullptr, 0, false};
    thread_local Closer closer{list};
    return list;
  }

 private:
  // Gives the kept nodes back when the thread ends.
  struct Closer {
    FreeList& list;
    ~Closer() {
      list.closed = true;
      while (list.head != nullptr) {
        Link* next = list.head->next;
        ::operator delete(static_cast<void*>(list.head));
        list.head = next;
      }
      list.count = 0;
    }
  };
};

}  // namespace detail

template <class T>
class Allocator {
  static_assert(sizeof(T) >= sizeof(void*), "a kept node holds a link");
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "nodes come from the plain heap");
  using List = detail::FreeList<sizeof(T)>;

 public:
  using value_type = T;

  Allocator() noexcept = default;
  template <class U>
  Allocator(const Allocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n == 1) {
      List& list = List::of_thread();
      if (list.head != nullptr) {  // never set once closed
        typename List::Link* node = list.head;
        list.head = node->next;
        --list.count;
        return reinterpret_cast<T*>(node);
      }
    }
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }

  void deallocate(T* p, std::size_t n) noexcept {
    if (n == 1) {
      List& list = List::of_thread();
      if (!list.closed && list.count < kKeptNodes) {
        auto* node = reinterpret_cast<typename List::Link*>(p);
        node->next = list.head;
        list.head = node;
        ++list.count;
        return;
      }
    }
    ::operator delete(static_cast<void*>(p));
  }

  template <class U>
  bool operator==(const Allocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace plovarine::core::utils::node_pool
