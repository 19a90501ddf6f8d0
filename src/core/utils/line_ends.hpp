// Line-end helpers of the plugins that rewrite a slice line by line and of
// the decoders that take their own marker lines away.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plovarine::core::utils::text {

// The line end a text closes with: its final "\r\n" or "\n", a "\r" after
// the last "\n" with that "\n" ("\n\r"), a lone final "\r", or nothing for a
// text whose last line has no break.
inline std::string_view closing_line_ends(std::string_view text) {
  if (text.ends_with("\n\r") || text.ends_with("\r\n")) return text.substr(text.size() - 2);
  if (text.ends_with('\n') || text.ends_with('\r')) return text.substr(text.size() - 1);
  return {};
}

// Makes `out`, a rewrite of `input`, close with the line end that `input`
// closes with: a final break that `input` lacks is dropped, one that it has
// is put back as it was written ("\r\n", a "\r" after the last "\n"
// included; an empty `out` stays empty). Slices are joined as they stand, so
// a break added at a slice's end is a blank line in the restored text.
inline void end_like(std::string_view input, std::string& out) {
  if (out.empty()) return;
  const std::string_view closing = closing_line_ends(input);
  const std::size_t end = out.size() - closing_line_ends(out).size();
  if (std::string_view(out).substr(end) == closing) return;
  out.resize(end);
  out += closing;
}

// `end_like` for a rewrite whose last lines need not be the input's last
// lines (a summary that writes a block of kept lines after its counts, a
// walk that writes a bare "\r" line as an empty one): where `input` has no
// final break, every break at the end of `out` goes, since a blank line
// written there would restore as a break the input did not have.
inline void end_like_without_blank_tail(std::string_view input, std::string& out) {
  if (!closing_line_ends(input).empty()) {
    end_like(input, out);
    return;
  }
  while (out.ends_with('\n')) out.pop_back();
}

// `text` without each line that is exactly `marker` ("$YAML|" and the like)
// followed by "\n", wherever such a line starts: at the text's start or
// after a "\n". Every other byte stays; a text without one comes back as a
// copy after one search.
inline std::string remove_marker_lines(std::string_view text, std::string_view marker) {
  std::string out;
  std::size_t copied = 0;
  std::size_t pos = 0;
  while ((pos = text.find(marker, pos)) != std::string_view::npos) {
    const std::size_t end = pos + marker.size();
    const bool line_start = pos == 0 || text[pos - 1] == '\n';
    // A short text of "\r\n" lines gets its "\r" back in the marker line too.
    const std::size_t cr = end < text.size() && text[end] == '\r' ? 1 : 0;
    if (line_start && end + cr < text.size() && text[end + cr] == '\n') {
      out.append(text.substr(copied, pos - copied));
      copied = end + cr + 1;
      pos = copied;
    } else {
      pos = end;
    }
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace plovarine::core::utils::text
