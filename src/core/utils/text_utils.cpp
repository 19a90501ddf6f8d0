#include <cstring>
#include "core/utils/text_utils.hpp"

#include <fmt/format.h>
#include <iterator>

#include <utility>

#include "core/utils/regex.hpp"
#include "core/utils/unicode.hpp"

namespace plovarine::core::utils {

namespace {

using regex::Match;
using regex::Regex;

constexpr char kEsc = '\x1b';

// ESC followed by a single character ("@".."Z", "-", "_"), by a CSI
// sequence ("[", parameter bytes "0".."?", intermediate bytes " ".."/" and a
// final byte "@".."~"), or by an OSC sequence ("]", its text, and BEL or
// ESC and a backslash to end it: window titles, `ls --hyperlink` links).
const Regex& ansi_re() {
  static const Regex re{R"(\x1B(?:\][^\x07\x1B]*(?:\x07|\x1B\\)|[@-Z\-_]|\[[0-?]*[ -/]*[@-~]))"};
  return re;
}

}  // namespace

std::string remove_escape_sequences(std::string_view text) {
  if (text.find(kEsc) == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t last = 0;
  ansi_re().for_each_match(text, [&](const Match& m) {
    out.append(text.substr(last, m.start - last));
    last = m.end;
  });
  out.append(text.substr(last));
  return out;
}

bool has_escape_sequence(std::string_view text) {
  return text.find(kEsc) != std::string_view::npos && ansi_re().find(text).has_value();
}

// Only what begins with ESC is an escape: a bracketed "[5m" in a query
// ("rate(x[5m])") or a log line ("sshd[3883]") is text.
std::string strip_ansi(std::string_view text) { return remove_escape_sequences(text); }

namespace json {


std::optional<JsonObjectSpan> extract_json_object(std::string_view text) {
  const std::size_t first_brace = text.find('{');
  if (first_brace == std::string_view::npos) return std::nullopt;

  std::size_t start = first_brace;
  {
    QuoteState q;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (q.outside(text[i]) && text[i] == '{') {
        start = i;
        break;
      }
    }
  }

  QuoteState q;
  std::size_t depth = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (!q.outside(c)) continue;
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth == 1) return JsonObjectSpan{text.substr(start, i + 1 - start), start, i + 1};
      if (depth > 1) --depth;
    }
  }
  return std::nullopt;
}

}  // namespace json

namespace roi {

namespace {

// The length once the trailing line feeds, then the trailing carriage
// returns before them, are dropped: "x\r\n" counts as "x", "x\n\r" as "x\n".
std::size_t trimmed_length(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && text[n - 1] == '\n') --n;
  while (n > 0 && text[n - 1] == '\r') --n;
  return n;
}

}  // namespace

bool is_non_expanding(std::string_view input, std::string_view rewritten) {
  return trimmed_length(rewritten) <= trimmed_length(input) && rewritten.size() <= input.size();
}

std::string prefer_non_expanding(std::string_view input, std::string rewritten) {
  if (is_non_expanding(input, rewritten)) return rewritten;
  return std::string(input);
}

}  // namespace roi

// A text in double quotes with quote, backslash and control characters
// escaped, as a debug listing shows it.
void append_debug_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // C1 control characters.
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else if (c >= 0x80) {
      // A whole well-formed sequence as it stands; each byte that belongs to
      // none (a path need not be UTF-8) as \xNN.
      std::size_t next = i;
      unicode::decode_at(text, next);
      if (next == i + 1) {
        fmt::format_to(std::back_inserter(out), "\\x{:02X}", c);
      } else {
        out.append(text.data() + i, next - i);
        i = next - 1;
      }
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

namespace text {

std::string to_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool contains_ascii_ci(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  if (haystack.size() < needle.size()) return false;
  const std::size_t last = haystack.size() - needle.size();
  const auto matches_at = [&](std::size_t i) {
    for (std::size_t k = 0; k < needle.size(); ++k) {
      if (ascii_lower(haystack[i + k]) != needle[k]) return false;
    }
    return true;
  };
  // Candidates come from memchr over one byte of the needle: a byte that is
  // no letter where the needle has one (one case to look for, and such bytes
  // are rarer in text), else the first byte in each case.
  std::size_t anchor = 0;
  for (std::size_t k = 0; k < needle.size(); ++k) {
    const char c = needle[k];
    if (!(c >= 'a' && c <= 'z') && c != ' ') {
      anchor = k;
      break;
    }
  }
  const char lo = needle[anchor];
  const char up = (lo >= 'a' && lo <= 'z') ? static_cast<char>(lo - 'a' + 'A') : lo;
  const char* base = haystack.data() + anchor;
  const auto next_of = [&](char c, std::size_t from) -> std::size_t {
    if (from > last) return std::string_view::npos;
    const void* hit = std::memchr(base + from, c, last - from + 1);
    return hit == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(hit) - base);
  };
  std::size_t next_lo = next_of(lo, 0);
  std::size_t next_up = up == lo ? std::string_view::npos : next_of(up, 0);
  while (next_lo != std::string_view::npos || next_up != std::string_view::npos) {
    const bool take_lo = next_up == std::string_view::npos || (next_lo != std::string_view::npos && next_lo < next_up);
    const std::size_t i = take_lo ? next_lo : next_up;
    if (matches_at(i)) return true;
    if (take_lo) {
      next_lo = next_of(lo, i + 1);
    } else {
      next_up = next_of(up, i + 1);
    }
  }
  return false;
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < text.size()) {
    std::size_t next = pos;
    const char32_t cp = unicode::decode_at(text, next);
    if (unicode::is_white_space(cp)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos = next;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::size_t pos = text.find(from);
  if (pos == std::string::npos) return;
  // Built afresh rather than replaced in place: an in-place replacement moves
  // the rest of the text each time, quadratic on a long line of matches.
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (; pos != std::string::npos; pos = text.find(from, copied)) {
    out.append(text, copied, pos - copied);
    out.append(to);
    copied = pos + from.size();
  }
  out.append(text, copied, std::string::npos);
  text = std::move(out);
}

}  // namespace text

}  // namespace plovarine::core::utils
