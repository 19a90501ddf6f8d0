#include "plugins/infra_tools_common/methods.hpp"

#include <array>
#include <optional>

#include "core/utils/regex.hpp"
#include "core/utils/unicode.hpp"

namespace plovarine::plugins::infra_tools_common {

namespace {

using core::utils::regex::Captures;
using core::utils::regex::Regex;
namespace unicode = core::utils::unicode;

constexpr std::array<std::string_view, 5> kErrorLineWords = {"error", "fatal", "panic", "failed", "rollback"};
constexpr std::array<std::string_view, 3> kErrorSignalWords = {"error", "fatal", "panic"};

const Regex& space_re() {
  static const Regex re{"[ \t]{2,}"};
  return re;
}

const Regex& token_re() {
  static const Regex re{R"((\$[A-Z]*\d+))"};
  return re;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  for (std::string_view w : words) {
    if (contains_ascii_ci(text, w)) return true;
  }
  return false;
}

}  // namespace

bool contains_ascii_ci(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  if (haystack.size() < needle.size()) return false;
  const char first = needle.front();
  const std::size_t last = haystack.size() - needle.size();
  for (std::size_t i = 0; i <= last; ++i) {
    if (ascii_lower(haystack[i]) != first) continue;
    std::size_t k = 1;
    while (k < needle.size() && ascii_lower(haystack[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

void push_anchor(SummaryLines& lines, std::string_view text) {
  for_each_line(text, [&](std::string_view line) {
    std::string_view t = unicode::trim(line);
    if (t.empty()) return true;
    lines.emplace_back(t);
    return false;
  });
}

bool is_error_line(std::string_view line) { return contains_any(line, kErrorLineWords); }

std::string compact_spaces(std::string_view text) {
  return space_re().replace_all(unicode::trim(text), " ");
}

std::string keep_error_signal(std::string_view input, std::string compacted) {
  if (!contains_any(input, kErrorSignalWords)) return compacted;
  if (contains_any(compacted, kErrorSignalWords)) return compacted;
  std::optional<std::string_view> found;
  for_each_line(input, [&](std::string_view line) {
    if (!contains_any(line, kErrorSignalWords)) return true;
    found = unicode::trim(line);
    return false;
  });
  // A word never spans a line break, so a line is always found here.
  if (found) {
    compacted.push_back('\n');
    compacted.append(*found);
  }
  return compacted;
}

std::string fallback_if_anchor_only(SummaryLines lines, std::string_view text) {
  if (lines.size() < 2) return std::string(text);
  std::size_t total = lines.size() - 1;
  for (const auto& l : lines) total += l.size();
  std::string out;
  out.reserve(total);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

std::string decompress_with_dict(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) {
  if (text.find('$') == std::string_view::npos) return std::string(text);
  return token_re().replace_all(text, [&](const Captures& caps) {
    std::string_view token = caps[1];
    if (auto value = dictionary.resolve(token)) return std::move(*value);
    return std::string(token);
  });
}

}  // namespace plovarine::plugins::infra_tools_common
