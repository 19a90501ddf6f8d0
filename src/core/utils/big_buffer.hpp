// Buffers of several MiB written once (the redacted copy of a large input,
// the JSON, a chunk's token list, hash tables and arena blocks of a large
// call). On a fresh mapping their writing is mostly page faults, one per
// 4 KiB, each handled on the writing thread: on a 64 MiB input that was
// most of the serial road's time. Where the system offers transparent huge
// pages on request, the buffer asks for them and takes one fault per 2 MiB
// instead. Contents are never affected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace plovarine::core::utils::big_buffer {

// Below this a buffer holds no whole huge page, or only by chance.
inline constexpr std::size_t kHugeFrom = std::size_t{2} << 20;
inline constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

// Asks for huge pages over the whole huge pages of `bytes` at `data`, memory
// nothing has written yet. The hint is only a hint: a system without huge
// pages, or one that refuses, gives ordinary pages.
inline void advise(const void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes < kHugeFrom) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

// `out.reserve(size)`, with the whole huge pages of a large buffer asked
// for before anything is written there.
template <class Buffer>
void reserve(Buffer& out, std::size_t size) {
  if (out.capacity() >= size) return;
  out.reserve(size);
  advise(out.data() + out.size(), (out.capacity() - out.size()) * sizeof(*out.data()));
}

// `out.assign(count, value)` into fresh storage asked for as above.
template <class T>
void assign(std::vector<T>& out, std::size_t count, const T& value) {
  std::vector<T> fresh;
  reserve(fresh, count);
  fresh.assign(count, value);
  out = std::move(fresh);
}

}  // namespace plovarine::core::utils::big_buffer
