#include "core/utils/big_buffer.hpp"

#include <array>
#include <mutex>

namespace plovarine::core::utils::big_buffer {

namespace {

#if defined(__linux__) && defined(MADV_HUGEPAGE)

struct Spare {
  void* data;
  std::size_t size;
};

// The mappings given back and kept, in no order. A fixed number: giving one
// back never allocates.
struct Spares {
  std::mutex lock;
  std::array<Spare, 64> kept{};
  std::size_t count = 0;
  std::size_t bytes = 0;
};

Spares& spares() {
  static Spares* const all = new Spares();  // never destroyed: buffers may be given back at exit
  return *all;
}

// The smallest spare of at least `size` bytes, or else the largest; null
// when none is kept.
Spare take_spare(std::size_t size) {
  Spares& all = spares();
  std::lock_guard<std::mutex> hold(all.lock);
  if (all.count == 0) return {nullptr, 0};
  std::size_t best = 0;
  for (std::size_t i = 1; i < all.count; ++i) {
    const std::size_t have = all.kept[i].size;
    const std::size_t best_size = all.kept[best].size;
    if (best_size >= size ? have >= size && have < best_size : have > best_size) best = i;
  }
  const Spare found = all.kept[best];
  all.kept[best] = all.kept[--all.count];
  all.bytes -= found.size;
  return found;
}

// Keeps a mapping as a spare while the spares stay within kSpareLimit.
bool keep_spare(void* data, std::size_t size) {
  Spares& all = spares();
  {
    std::lock_guard<std::mutex> hold(all.lock);
    if (all.bytes + size > kSpareLimit || all.count == all.kept.size()) return false;
    all.kept[all.count++] = {data, size};
    all.bytes += size;
  }
#ifdef MADV_FREE
  // Its pages stay until the system needs them; what they hold is never read
  // before it is written again.
  madvise(data, size, MADV_FREE);
#endif
  return true;
}

void* map_aligned(std::size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  if ((reinterpret_cast<std::uintptr_t>(p) & (kHugePage - 1)) != 0) {
    // Map a huge page more and give back what lies outside the aligned span.
    munmap(p, size);
    p = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = first + size;
    if (first > begin) munmap(p, first - begin);
    munmap(reinterpret_cast<void*>(last), begin + size + kHugePage - last);
    p = reinterpret_cast<void*>(first);
  }
  madvise(p, size, MADV_HUGEPAGE);
  return p;
}

#endif

}  // namespace

void* allocate(std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes >= kHugeFrom) {
    const std::size_t size = mapped_size(bytes);
    const Spare spare = take_spare(size);
    if (spare.data == nullptr) return map_aligned(size);
    // Both sizes are whole huge pages: what is cut off ends one.
    if (spare.size >= size) {
      if (spare.size > size) munmap(static_cast<char*>(spare.data) + size, spare.size - size);
      return spare.data;
    }
    // A spare too small is taken all the same, its pages moved to the start
    // of the larger mapping: kept aside, it would hold memory this call
    // does not meet again.
    void* grown = nullptr;
    try {
      grown = map_aligned(size);
    } catch (...) {
      munmap(spare.data, spare.size);
      throw;
    }
    if (mremap(spare.data, spare.size, spare.size, MREMAP_MAYMOVE | MREMAP_FIXED, grown) == MAP_FAILED) {
      munmap(spare.data, spare.size);
    }
    return grown;
  }
#endif
  return ::operator new(bytes);
}

void deallocate(void* p, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes >= kHugeFrom) {
    const std::size_t size = mapped_size(bytes);
    if (!keep_spare(p, size)) munmap(p, size);
    return;
  }
#endif
  ::operator delete(p);
}

std::size_t spare_bytes() {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  Spares& all = spares();
  std::lock_guard<std::mutex> hold(all.lock);
  return all.bytes;
#else
  return 0;
#endif
}

}  // namespace plovarine::core::utils::big_buffer
