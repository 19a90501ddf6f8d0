// Buffers of many MiB written once (the redacted copy of a large input, the
// parallel road's JSON). On a fresh mapping their writing is mostly page
// faults, one per 4 KiB, each handled on the writing thread; where the
// system offers transparent huge pages on request, the buffer asks for them
// and takes one fault per 2 MiB instead. Contents are never affected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace plovarine::core::utils::big_buffer {

// Below this a buffer holds too few whole huge pages to be worth a call.
inline constexpr std::size_t kHugeFrom = std::size_t{8} << 20;
inline constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

// `out.reserve(size)`, with the whole huge pages of a large buffer asked
// for before anything is written there. The hint is only a hint: a system
// without huge pages, or one that refuses, gives ordinary pages.
inline void reserve(std::string& out, std::size_t size) {
  const bool fresh = out.capacity() < size;
  out.reserve(size);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (!fresh || size < kHugeFrom) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(out.data());
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + out.capacity()) & ~(kHugePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)fresh;
#endif
}

}  // namespace plovarine::core::utils::big_buffer
