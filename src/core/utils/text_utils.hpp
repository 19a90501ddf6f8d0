// Small text helpers shared by the dispatcher and the plugins: removing
// terminal colour and control sequences, finding the first JSON object in a
// text, and keeping a rewrite only when it does not make the text longer.
//
// All functions are pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <type_traits>

namespace plovarine::core::utils {

// Removes escape sequences: an ESC followed by one of "@".."Z", "-", "_", a
// CSI sequence "ESC [ params intermediates final", or an OSC sequence
// "ESC ] text" ended by BEL or by ESC and a backslash. Only what begins with
// ESC is an escape: a bracketed "[5m" whose ESC is missing is text. A text
// without ESC comes back as a plain copy.
std::string strip_ansi(std::string_view text);

// The same removal under the name the ANSI cleaner uses.
std::string remove_escape_sequences(std::string_view text);

// Whether the text holds one escape sequence of the kind above. Allocates
// nothing; a text without ESC is rejected by a byte search alone.
bool has_escape_sequence(std::string_view text);

// Appends the text in double quotes with quotes, backslashes and control
// characters escaped, as debug listings and error messages show it; a byte
// that is not part of valid UTF-8 (file names need not be) as \xNN.
void append_debug_quoted(std::string& out, std::string_view text);

namespace json {

// Tracks whether a byte-by-byte scan is inside a double-quoted string. All
// bytes it reacts to are ASCII, so UTF-8 continuation bytes pass through.
struct QuoteState {
  bool in_string = false;
  bool escaped = false;

  // Feeds one byte; true when the byte lies outside any string (and is not
  // the quote that opens one).
  bool outside(char c) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      return false;
    }
    if (c == '"') {
      in_string = true;
      return false;
    }
    return true;
  }
};

// The first JSON object of a text: a view of it (opening to closing brace
// inclusive) and its byte offsets, `end` just past the closing brace.
struct JsonObjectSpan {
  std::string_view text;
  std::size_t start = 0;
  std::size_t end = 0;

  friend bool operator==(const JsonObjectSpan&, const JsonObjectSpan&) = default;
};

// Finds the first "{" outside double-quoted strings (falling back to the
// first "{" at all when every one is quoted) and the "}" that balances it,
// ignoring braces inside strings. Absent when the text holds no "{" or the
// object is never closed. Copies nothing.
std::optional<JsonObjectSpan> extract_json_object(std::string_view text);

}  // namespace json

namespace roi {

// Returns `rewritten` when it is no longer than `input` both in full and
// with trailing line feeds (then trailing carriage returns) trimmed from
// each; otherwise a copy of `input`.
std::string prefer_non_expanding(std::string_view input, std::string rewritten);
// Whether `prefer_non_expanding` would return `rewritten`.
bool is_non_expanding(std::string_view input, std::string_view rewritten);

}  // namespace roi

namespace text {

// The next line of `text` from byte `pos`, by the document plugins' line
// rule: split at "\n", a "\r" right before it belongs to the break, the
// last line need not end with "\n", and a final "\n" leaves no empty last
// line. Advances `pos` past the line and its break; nothing once `pos`
// reaches the end, so an empty text has no lines. Inline, as every
// plugin's line walk goes through it.
inline std::optional<std::string_view> next_line(std::string_view text, std::size_t& pos) {
  if (pos >= text.size()) return std::nullopt;
  const std::size_t nl = text.find('\n', pos);
  std::string_view line;
  if (nl == std::string_view::npos) {
    line = text.substr(pos);
    pos = text.size();
  } else {
    line = text.substr(pos, nl - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    pos = nl + 1;
  }
  return line;
}

// Whether `text` holds at least `n` line feeds; reads up to the n-th only.
// A text with fewer than n line feeds has at most n lines by any rule.
inline bool holds_line_feeds(std::string_view text, std::size_t n) {
  for (std::size_t pos = 0; n > 0; --n, ++pos) {
    pos = text.find('\n', pos);
    if (pos == std::string_view::npos) return false;
  }
  return true;
}

// Calls `fn(line)` for each line of `text` by the rule above. `fn` returns
// void, or bool where false stops the walk.
template <class F>
void for_each_line(std::string_view text, F&& fn) {
  std::size_t pos = 0;
  while (const auto line = next_line(text, pos)) {
    if constexpr (std::is_same_v<std::invoke_result_t<F&, std::string_view>, bool>) {
      if (!fn(*line)) return;
    } else {
      fn(*line);
    }
  }
}

// Only the ASCII letters change case; every other byte stays as it is.
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string to_ascii_lower(std::string_view text);

// `haystack` holds `needle` with ASCII letters compared in either case.
// `needle` must be given in lower case. Allocates nothing.
bool contains_ascii_ci(std::string_view haystack, std::string_view needle);

// The words of `text` between runs of Unicode White_Space.
std::vector<std::string_view> split_words(std::string_view text);

// Every occurrence of `from` (non-empty) replaced by `to`, left to right,
// without rescanning the replacement.
void replace_all(std::string& text, std::string_view from, std::string_view to);

// A compiler's source-excerpt gutter line with no line number: "|" after
// blanks. It is bare when nothing but blanks and marker characters
// ("^~-_+|") follow; it is labelled when words stand after the markers
// ("^^^ help: replace it with ...", a type under its expression), which say
// something a reader needs.
inline bool is_bare_gutter_line(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  return first != std::string_view::npos && line[first] == '|' &&
         line.find_first_not_of(" \t|^~-_+", first) == std::string_view::npos;
}
inline bool is_labelled_gutter_line(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos || line[first] != '|') return false;
  for (std::size_t i = first; i < line.size(); ++i) {
    const char c = static_cast<char>(line[i] | 0x20);
    if (c >= 'a' && c <= 'z') return true;
  }
  return false;
}

}  // namespace text

}  // namespace plovarine::core::utils
