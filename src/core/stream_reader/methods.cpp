/*
 * Serves a text held in memory as single lines or as larger chunks for parallel work, both as
 * views into the same bytes tagged with byte offset and line number. Lines come one by one from an
 * iterator that keeps its own position. Chunks are made in two passes: the text is first cut at
 * line breaks near a target size, then the breaks in each chunk are counted so that starting line
 * numbers can be filled in.
 */
#include "core/stream_reader/types.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/observability/types.hpp"
#include "core/utils/line_walk.hpp"

namespace plovarine::core::stream_reader {

namespace {

constexpr auto npos = std::string_view::npos;

// Opened and closed at once: the figure of interest is the input size.
void probe_once(std::string_view action, std::string_view field, std::size_t bytes) {
  observability::ScopeProbe probe("stream_reader", action);
  probe.add_field(field, bytes);
}

}  // namespace

// Only the I/O and UTF-8 codes carry `detail` into the text; the others give a fixed string.
std::string StreamError::to_string() const {
  switch (code) {
    case Code::Io:
      return fmt::format("E_STREAM_IO:{}", detail);
    case Code::Utf8:
      return fmt::format("E_STREAM_UTF8:{}", detail);
    case Code::BinaryDetected:
      return "E_STREAM_BINARY_DETECTED";
    case Code::InvalidPath:
      return "E_STREAM_INVALID_PATH";
    case Code::UnsupportedEncoding:
      return "E_STREAM_UNSUPPORTED_ENCODING";
    case Code::LineTooLong:
      return "E_STREAM_LINE_TOO_LONG";
    case Code::InvalidArgument:
      return "E_STREAM_INVALID_ARGUMENT";
  }
  // Reached only when `code` holds a value outside the cases above.
  return "E_STREAM_INVALID_ARGUMENT";
}

// ---------------------------------------------------------------------------
// Reader

StreamReader StreamReader::from_str_owned(std::string text) {
  auto owned = std::make_shared<const std::string>(std::move(text));
  // The view is taken once the string sits in its shared allocation: moving the pointer later
  // leaves the bytes in place, whereas moving the string itself could relocate a short one.
  const std::string_view view(*owned);
  probe_once("from_str_owned", "input_bytes", view.size());
  return StreamReader(std::move(owned), view);
}

StreamReader StreamReader::from_str_view(std::string_view text) {
  probe_once("from_str_owned", "input_bytes", text.size());
  // No owner is handed over, so the caller must keep the bytes alive.
  return StreamReader(nullptr, text);
}

LineIterator StreamReader::iter_lines() const {
  probe_once("iter_lines", "source_size", text_.size());
  return LineIterator(text_, source());
}

std::vector<SliceInput> StreamReader::split_for_parallel(std::size_t workers) const {
  if (text_.empty()) return {};
  return split_with_target(text_, chunk_target_size(text_.size(), workers), source());
}

// ---------------------------------------------------------------------------
// Lines

std::optional<SliceInput> LineIterator::next() {
  const std::size_t len = text_.size();
  if (pos_ >= len) return std::nullopt;

  const std::size_t start = pos_;
  std::size_t end = len;   // end of the line's content
  std::size_t next = len;  // where the following line begins

  const std::size_t lf = no_more_lf_ ? npos : text_.find('\n', start);
  if (lf != npos) {
    end = lf;
    // Drops one "\r" of a "\r\n" pair; the `end > start` test keeps an empty line from reading the
    // byte before it.
    if (end > start && text_[end - 1] == '\r') --end;
    next = lf + 1;
  } else {
    // Past the last "\n" the search for one is never repeated, which keeps a
    // tail of "\r"-separated lines linear.
    no_more_lf_ = true;
    // A lone "\r" ends a line only after the last "\n": "a\rb\nc\rd" gives "a\rb", "c", "d".
    const std::size_t cr = text_.find('\r', start);
    if (cr != npos) {
      end = cr;
      next = cr + 1;
    }
  }

  SliceInput line{text_.substr(start, end - start), start, line_, source_};
  // A final line break leaves `pos_` at the end, so "a\n" gives one line and no empty one after
  // it.
  pos_ = next;
  ++line_;
  return line;
}

// ---------------------------------------------------------------------------
// Chunks

std::size_t chunk_target_size(std::size_t len, std::size_t workers) {
  // Zero workers count as one. The clamp wins over the even share, so the number of chunks can
  // differ from `workers`.
  return std::clamp(len / std::max<std::size_t>(workers, 1), kMinChunkTarget, kMaxChunkTarget);
}

std::size_t input_chunk_target(std::size_t len) {
  // Both divisions round up: a length of 2.5 times `kParallelChunkBytes` plans 3 chunks, each a
  // third of the length. The floor of 1 avoids dividing by zero on empty input.
  const std::size_t chunks = std::max<std::size_t>(1, (len + kParallelChunkBytes - 1) / kParallelChunkBytes);
  return std::clamp((len + chunks - 1) / chunks, kMinChunkTarget, kMaxChunkTarget);
}

std::vector<SliceInput> split_with_target(std::string_view text, std::size_t target, const void* source) {
  std::vector<SliceInput> chunks = cut_with_target(text, target, source);
  std::vector<std::uint64_t> breaks;
  breaks.reserve(chunks.size());
  for (const auto& chunk : chunks) {
    breaks.push_back(utils::line_walk::count_breaks(chunk.content));
  }
  number_chunks(chunks, breaks);
  return chunks;
}

void number_chunks(std::vector<SliceInput>& chunks, const std::vector<std::uint64_t>& line_breaks) {
  std::uint64_t line = 1;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    chunks[i].start_line = line;
    line += line_breaks[i];
  }
}

std::vector<SliceInput> cut_with_target(std::string_view text, std::size_t target, const void* source) {
  std::vector<SliceInput> chunks;
  const std::size_t len = text.size();
  if (len == 0) return chunks;
  // A target of at least 1 makes every chunk non-empty, so the loop advances.
  target = std::max<std::size_t>(target, 1);

  std::size_t start = 0;
  while (start < len) {
    std::size_t end = len;
    std::size_t cut = start + target;
    if (cut < len) {
      // First cut: just after the first line break at or beyond the target.
      if (text[cut - 1] != '\n') {
        const std::size_t lf = text.find('\n', cut);
        cut = lf == npos ? len : lf + 1;
      }
      end = cut;

      // Continuation lines (beginning with a blank or a tab) stay with the
      // line before them, unless they run on to twice the target.
      const std::size_t reach = start + 2 * target;
      // Skipped when one long line has already carried the cut to twice the target.
      if (cut < len && reach > cut) {
        const std::size_t limit = std::min(len, reach);
        std::size_t pos = cut;
        while (pos < len && (text[pos] == ' ' || text[pos] == '\t')) {
          const std::size_t lf = text.find('\n', pos);
          if (lf == npos) {
            end = len;  // the last line, without a line break
            break;
          }
          end = lf + 1;
          if (end >= limit) {
            // Gives back all the continuation lines, not just the excess. With target 4, "abcd\n
            // \ny\n" cuts at 5 and extends to 7, below the limit of 8; one more byte in the blank
            // line would return it to 5.
            end = cut;  // too long: give the lines back
            break;
          }
          pos = end;
        }
      }
    }

    const std::string_view chunk = text.substr(start, end - start);
    // The line number 1 is a placeholder until `number_chunks` runs.
    chunks.push_back(SliceInput{chunk, start, 1, source});
    start = end;
  }
  return chunks;
}

}  // namespace plovarine::core::stream_reader
