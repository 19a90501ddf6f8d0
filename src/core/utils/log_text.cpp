/*
 * Shortens and splits pieces of log text, with no state shared between the functions. White space
 * is judged per decoded character, so multi-byte spaces separate words as ASCII ones do. Input
 * without the expected shape is not an error: a name with fewer than two slashes comes back whole,
 * and text without a date mark gives nothing.
 */
#include "core/utils/log_text.hpp"

#include "core/utils/unicode.hpp"

namespace plovarine::core::utils::log_text {

namespace {

// Length of the White_Space character at `pos`, or 0 when it is not one.
std::size_t space_len_at(std::string_view text, std::size_t pos) {
  const auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) return (c == ' ' || (c >= '\t' && c <= '\r')) ? 1 : 0;
  std::size_t next = pos;
  const char32_t cp = unicode::decode_at(text, next);
  return unicode::is_white_space(cp) ? next - pos : 0;
}

}  // namespace

std::string compact_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t sp = space_len_at(text, pos);
    if (sp > 0) {
      pos += sp;
      continue;
    }
    const std::size_t start = pos;
    while (pos < text.size() && space_len_at(text, pos) == 0) {
      if (static_cast<unsigned char>(text[pos]) < 0x80) {
        ++pos;
        continue;
      }
      std::size_t next = pos;
      unicode::decode_at(text, next);
      pos = next;
    }
    // Written before each word but the first, so outer white space vanishes: `  a   b ` gives `a
    // b`.
    if (!out.empty()) out.push_back(' ');
    out.append(text.substr(start, pos - start));
  }
  return out;
}

std::vector<std::string> split_csv_line(std::string_view line) {
  std::vector<std::string> cells;
  std::string cell;
  bool quoted = false;
  const auto finish = [&] {
    cells.emplace_back(unicode::trim(cell));
    cell.clear();
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"') {
        // A doubled quote inside quotes stands for one quote: `"a ""b"", c",d` gives the cells `a
        // "b", c` and `d`.
        if (i + 1 < line.size() && line[i + 1] == '"') {
          cell.push_back('"');
          ++i;
        } else {
          quoted = false;
        }
      } else {
        cell.push_back(c);
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      finish();
    } else {
      cell.push_back(c);
    }
  }
  // No comma follows the last cell, so it is closed here; `a,` gives two cells and an empty line
  // gives one.
  finish();
  return cells;
}

std::string compact_stream(std::string_view stream) {
  const std::size_t first = stream.find('/');
  if (first == std::string_view::npos) return std::string(stream);
  const std::size_t second = stream.find('/', first + 1);
  if (second == std::string_view::npos) return std::string(stream);
  const std::size_t last_sep = stream.rfind('/');
  const std::string_view head = stream.substr(0, second);
  std::string_view last = stream.substr(last_sep + 1);
  // Cuts only where byte 8 is not a UTF-8 continuation byte, so no character is split; otherwise
  // the part stays whole. `a/b/c/0123456789` becomes `a/b/01234567`.
  if (last.size() > 8 && (static_cast<unsigned char>(last[8]) & 0xC0U) != 0x80U) {
    last = last.substr(0, 8);
  }
  std::string out;
  out.reserve(head.size() + 1 + last.size());
  out.append(head).push_back('/');
  out.append(last);
  return out;
}

std::optional<DateClock> split_date_clock(std::string_view text) {
  for (std::size_t i = 1; i < text.size(); ++i) {
    // The digit before `T` rules out words such as `GET`. `2024-05-01T10:20:30.5Z` splits into
    // `2024-05-01` and `10:20:30`.
    if (text[i] != 'T' || text[i - 1] < '0' || text[i - 1] > '9') continue;
    const std::string_view rest = text.substr(i + 1);
    const std::size_t stop = rest.find_first_of("+.Z");
    return DateClock{text.substr(0, i), rest.substr(0, stop)};
  }
  return std::nullopt;
}

}  // namespace plovarine::core::utils::log_text
