// Buffers of several MiB written once (the redacted copy of a large input,
// the JSON, a chunk's token list, hash tables and arena blocks of a large
// call). On a fresh mapping their writing is mostly page faults, one per
// 4 KiB, each handled on the writing thread: on a 64 MiB input that was
// most of the serial road's time. Where the system offers transparent huge
// pages on request, the buffer asks for them and takes one fault per 2 MiB
// instead. Contents are never affected. Buffers whose owner can take their
// storage from here (`allocate`, `Bytes`, `Allocator`) get a mapping of their
// own, all in huge pages; strings and vectors of the standard allocator are
// only advised (`reserve`, `assign`).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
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

// Whole huge pages over `bytes`.
inline std::size_t mapped_size(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

// Storage for `bytes` of a buffer. From kHugeFrom up it is a mapping of its
// own, aligned to huge pages and asked for in them. Left to the heap, such a
// block straddles huge pages at both ends; and once glibc has raised its
// threshold for mappings (it does after freeing a large one), the block
// lands in a heap that glibc trims as it is freed, so that the next call
// faults it in again page by page. A mapping given back is kept as a spare
// (within kSpareLimit) and given again before anything is mapped afresh: a
// call that maps the buffers the last one gave back meets them in memory
// rather than faulting each page in, the kernel zeroing it, again. Below
// kHugeFrom, ordinary heap storage.
void* allocate(std::size_t bytes);

// Gives back what `allocate(bytes)` gave.
void deallocate(void* p, std::size_t bytes) noexcept;

// At most this much of the mappings given back is kept as spares; the rest
// is unmapped. The spares are given back to the system lazily: under memory
// pressure it takes their pages, and their next use faults them in again.
inline constexpr std::size_t kSpareLimit = std::size_t{256} << 20;

// What the spares hold now, for tests.
std::size_t spare_bytes();

// Bytes taken through `allocate`, owned like a `unique_ptr<char[]>`; nothing
// is written into them.
class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(std::size_t size) : data_(size == 0 ? nullptr : static_cast<char*>(allocate(size))), size_(size) {}
  Bytes(Bytes&& other) noexcept : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  Bytes& operator=(Bytes&& other) noexcept {
    if (this != &other) {
      reset();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~Bytes() { reset(); }

  char* get() const { return data_; }
  void reset() noexcept {
    if (data_ != nullptr) deallocate(data_, size_);
    data_ = nullptr;
    size_ = 0;
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// A standard allocator over `allocate`, for containers that may grow large.
// Storage below `MapFrom` bytes comes from the heap: a container whose
// smaller sizes glibc should keep serving from memory that earlier calls
// gave back names a larger `MapFrom`.
template <class T, std::size_t MapFrom = kHugeFrom>
struct Allocator {
  static_assert(MapFrom >= kHugeFrom);
  using value_type = T;
  template <class U>
  struct rebind {
    using other = Allocator<U, MapFrom>;
  };
  Allocator() = default;
  template <class U>
  Allocator(const Allocator<U, MapFrom>&) noexcept {}
  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    return static_cast<T*>(bytes >= MapFrom ? big_buffer::allocate(bytes) : ::operator new(bytes));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= MapFrom) {
      big_buffer::deallocate(p, bytes);
    } else {
      ::operator delete(p);
    }
  }
  template <class U>
  bool operator==(const Allocator<U, MapFrom>&) const noexcept { return true; }
};

// The size from which an allocator's storage is a mapping of its own.
template <class A>
inline constexpr std::size_t kMapsFrom = SIZE_MAX;
template <class T, std::size_t MapFrom>
inline constexpr std::size_t kMapsFrom<Allocator<T, MapFrom>> = MapFrom;

// `out.reserve(size)`, with the whole huge pages of a large buffer asked
// for before anything is written there.
template <class Buffer>
void reserve(Buffer& out, std::size_t size) {
  if (out.capacity() >= size) return;
  out.reserve(size);
  // Storage that `Allocator` mapped is in huge pages already.
  const std::size_t bytes = out.capacity() * sizeof(*out.data());
  if (bytes < kMapsFrom<typename Buffer::allocator_type>) {
    advise(out.data() + out.size(), (out.capacity() - out.size()) * sizeof(*out.data()));
  }
}

// `out.assign(count, value)` into fresh storage asked for as above.
template <class T, class A>
void assign(std::vector<T, A>& out, std::size_t count, const T& value) {
  std::vector<T, A> fresh;
  reserve(fresh, count);
  fresh.assign(count, value);
  out = std::move(fresh);
}

// A text owned as a string or as bytes of its own: a large text put
// together from pieces on several threads is written once, straight into
// its bytes, where a string would be filled with zeros first, on one
// thread.
class Text {
 public:
  Text() = default;
  Text(std::string text) : string_(std::move(text)) {}
  // Room for `size` bytes, written through `data()` before the text is read;
  // nothing is filled ahead. From kTextBytesFrom up they are taken through
  // `allocate`. A smaller text comes from the heap: glibc serves it where the
  // memory an earlier call gave back is met again, and only maps a buffer of
  // 32 MiB or more afresh on every call.
  static Text with_size(std::size_t size) {
    Text text;
    text.size_ = size;
    if (size >= kTextBytesFrom) {
      text.bytes_ = Bytes(size);
    } else if (size > 0) {
      text.heap_ = std::make_unique_for_overwrite<char[]>(size);
      advise(text.heap_.get(), size);
    }
    return text;
  }
  static constexpr std::size_t kTextBytesFrom = std::size_t{32} << 20;

  char* data() {
    if (bytes_.get() != nullptr) return bytes_.get();
    return heap_ != nullptr ? heap_.get() : string_.data();
  }
  std::string_view view() const {
    if (bytes_.get() != nullptr) return {bytes_.get(), size_};
    return heap_ != nullptr ? std::string_view(heap_.get(), size_) : std::string_view(string_);
  }
  std::size_t size() const { return view().size(); }
  // Keeps the first `size` bytes (no more than the text holds).
  void shorten(std::size_t size) {
    if (heap_ != nullptr || bytes_.get() != nullptr) {
      size_ = std::min(size, size_);
    } else if (size < string_.size()) {
      string_.resize(size);
    }
  }
  explicit operator std::string_view() const { return view(); }
  friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }

 private:
  std::string string_;
  std::unique_ptr<char[]> heap_;
  Bytes bytes_;
  std::size_t size_ = 0;  // of `heap_` or `bytes_`
};

}  // namespace plovarine::core::utils::big_buffer
