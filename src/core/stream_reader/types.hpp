// The compression road's view of its input: a reader over the whole text,
// an iterator over its lines with positions, and a cut into line-aligned
// chunks for the serial and parallel roads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plovarine::core::stream_reader {

// One line or one chunk of the input.
//
// `content` is always a view into the reader's text: a line without its line
// break, or a chunk with its line breaks. It stays valid while the reader
// (or any copy of it) lives; copy it when it must outlive the reader.
struct SliceInput {
  std::string_view content;
  std::uint64_t start_offset = 0;  // byte offset of the first byte in the reader's text
  std::uint64_t start_line = 1;    // number of the (first) line, from 1
  const void* source = nullptr;    // borrowed; never set for text in memory

  bool operator==(const SliceInput&) const = default;
};

// The reader's error. A reader over text in memory never fails; the codes are
// the vocabulary of readers over other sources.
struct StreamError {
  enum class Code {
    Io,                   // "E_STREAM_IO:{}"
    Utf8,                 // "E_STREAM_UTF8:{}"
    BinaryDetected,       // "E_STREAM_BINARY_DETECTED"
    InvalidPath,          // "E_STREAM_INVALID_PATH"
    UnsupportedEncoding,  // "E_STREAM_UNSUPPORTED_ENCODING"
    LineTooLong,          // "E_STREAM_LINE_TOO_LONG"
    InvalidArgument,      // "E_STREAM_INVALID_ARGUMENT"
  };

  Code code;
  std::string detail;  // used by Io and Utf8 only

  static StreamError io(std::string detail) { return {Code::Io, std::move(detail)}; }
  static StreamError utf8(std::string detail) { return {Code::Utf8, std::move(detail)}; }

  std::string to_string() const;
};

// Yields the text line by line. Lines end at "\n" (one "\r" before it is
// dropped); after the text's last "\n", a lone "\r" also ends a line.
// Allocation-free: every line views the reader's text. Linear in the text.
class LineIterator {
 public:
  LineIterator(std::string_view text, const void* source) : text_(text), source_(source) {}

  std::optional<SliceInput> next();

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint64_t line_ = 1;
  const void* source_ = nullptr;
  bool no_more_lf_ = false;  // no "\n" at or after pos_: only "\r" can end a line
};

class StreamReader {
 public:
  // Takes the text over. Opens and closes the "stream_reader"/"from_str_owned"
  // profiling scope with the field "input_bytes".
  static StreamReader from_str_owned(std::string text);

  // Reads a text that the caller keeps alive for as long as the reader and
  // everything it yields are in use; saves the copy. Profiles exactly as
  // `from_str_owned` does, so the profiling output does not depend on which of
  // the two the caller chose.
  static StreamReader from_str_view(std::string_view text);

  std::string_view text() const noexcept { return text_; }
  const void* source() const noexcept { return nullptr; }

  // A fresh iterator at offset 0, line 1. Opens and closes the
  // "stream_reader"/"iter_lines" profiling scope with the field "source_size".
  LineIterator iter_lines() const;

  // Line-aligned chunks, in order, that put together give the whole text;
  // `workers` 0 counts as 1.
  std::vector<SliceInput> split_for_parallel(std::size_t workers) const;

 private:
  StreamReader(std::shared_ptr<const std::string> owned, std::string_view text)
      : owned_(std::move(owned)), text_(text) {}

  // Held behind a pointer so that views stay valid when the reader moves.
  std::shared_ptr<const std::string> owned_;
  std::string_view text_;
};

inline constexpr std::size_t kMinChunkTarget = 262144;   // 256 KiB
inline constexpr std::size_t kMaxChunkTarget = 5242880;  // 5 MiB

// The chunk size aimed at: len / workers, held within 256 KiB .. 5 MiB.
std::size_t chunk_target_size(std::size_t len, std::size_t workers);

// About how long the parallel road's chunks are.
inline constexpr std::size_t kParallelChunkBytes = 1048576;  // 1 MiB

// The parallel road's chunk size for a text of `len` bytes, from the text
// alone: the text is shared evenly among as many chunks of about
// kParallelChunkBytes as it needs (so no chunk is a small remainder), held
// within 256 KiB .. 5 MiB. Where the chunk bounds followed the number of
// workers, the output changed with the machine: a block of lines whole in
// one chunk on one machine was cut in two on another, and a plugin took it
// otherwise. The workers only decide how many chunks run at once.
std::size_t input_chunk_target(std::size_t len);

// The chunk cut for a given target (the target is not clamped here).
std::vector<SliceInput> split_with_target(std::string_view text, std::size_t target,
                                          const void* source = nullptr);

// The same cut without numbering the lines: every chunk's `start_line` is
// left at 1 and only the text near each cut is read, so that a caller can
// count each chunk's line breaks on a worker of its own and then number the
// chunks with `number_chunks`.
std::vector<SliceInput> cut_with_target(std::string_view text, std::size_t target, const void* source = nullptr);

// Sets each chunk's `start_line` from the line breaks of the chunks before it.
void number_chunks(std::vector<SliceInput>& chunks, const std::vector<std::uint64_t>& line_breaks);

}  // namespace plovarine::core::stream_reader
