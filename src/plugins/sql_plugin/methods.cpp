#include <algorithm>
#include <array>

#include "core/utils/regex.hpp"
#include "core/utils/text_utils.hpp"
#include "plugins/privacy_plugin/types.hpp"
#include "plugins/sql_plugin/types.hpp"

namespace plovarine::plugins::sql {

namespace {

using core::compression::Token;
using core::utils::regex::Regex;
namespace text = core::utils::text;

const Regex& keywords_re() {
  static const Regex re{
      R"((?i)\b(SELECT|INSERT|UPDATE|DELETE|CREATE|DROP|ALTER|TRUNCATE|MERGE|REPLACE|FROM|WHERE|JOIN|GROUP\s+BY|ORDER\s+BY|HAVING|LIMIT|OFFSET|UNION|ALL|EXISTS|IN|BETWEEN|LIKE|IS\s+NULL|IS\s+NOT\s+NULL)\b)"};
  return re;
}
const Regex& insert_values_re() {
  static const Regex re{R"((?i)(VALUES\s*)\((?P<vals>.*)\))"};
  return re;
}
const Regex& str_literal_re() {
  static const Regex re{R"('(?:''|[^'])*')"};
  return re;
}
// A number with an optional fraction; its end is checked in code (see
// `replace_numbers`).
const Regex& num_literal_re() {
  static const Regex re{R"(\b\d+(?:\.\d+)?)"};
  return re;
}
const Regex& num_norm_re() {
  static const Regex re{R"(\b\d+\b)"};
  return re;
}
const Regex& str_norm_re() {
  static const Regex re{R"('.*?')"};
  return re;
}

constexpr std::array<std::string_view, 10> kStatementWords = {
    "select", "insert", "update", "delete", "create", "drop", "alter", "truncate", "merge", "replace"};

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::size_t skip_blanks(std::string_view line, std::size_t i) {
  while (i < line.size() && is_blank(line[i])) ++i;
  return i;
}

bool starts_with_statement_word(std::string_view rest) {
  std::size_t n = 0;
  while (n < rest.size() && is_word_byte(rest[n])) ++n;
  if (n < 4 || n > 8) return false;
  const auto word = rest.substr(0, n);
  return std::any_of(kStatementWords.begin(), kStatementWords.end(), [&](std::string_view w) {
    if (w.size() != word.size()) return false;
    for (std::size_t i = 0; i < w.size(); ++i) {
      if (text::ascii_lower(word[i]) != w[i]) return false;
    }
    return true;
  });
}

bool line_starts_statement(std::string_view line) {
  std::size_t i = skip_blanks(line, 0);
  if (starts_with_statement_word(line.substr(i))) return true;
  // A prompt: one word without blanks that ends in ">" ("=>" included).
  std::size_t end = i;
  while (end < line.size() && !is_blank(line[end])) ++end;
  if (end == i || line[end - 1] != '>') return false;
  return starts_with_statement_word(line.substr(skip_blanks(line, end)));
}

// Numbers become "?". Where the optional fraction is followed by a word
// character, only the integer part is taken (it ends before "."), and a
// digit run followed by a word character is no number.
std::string replace_numbers(std::string_view s) {
  const auto& re = num_literal_re();
  std::string out;
  out.reserve(s.size());
  std::size_t copied = 0;
  std::size_t pos = 0;
  while (pos <= s.size()) {
    const auto m = re.find(s, pos);
    if (!m) break;
    std::size_t end = m->end;
    if (!core::utils::regex::is_word_boundary(s, end)) {
      const auto dot = s.substr(m->start, m->size()).find('.');
      if (dot == std::string_view::npos) {
        pos = m->end;
        continue;
      }
      end = m->start + dot;
    }
    out.append(s, copied, m->start - copied);
    out += '?';
    copied = end;
    pos = end;
  }
  out.append(s, copied);
  return out;
}

}  // namespace

bool has_statement_line(std::string_view t) {
  bool found = false;
  text::for_each_line(t, [&](std::string_view line) {
    found = line_starts_statement(line);
    return !found;
  });
  return found;
}

// A detect without one of these finds nothing.
std::span<const std::string_view> SqlPlugin::trigger_literals() const { return kStatementWords; }

DetectResult SqlPlugin::detect(const Slice& slice) const {
  const std::string_view t = slice.content;
  const std::size_t n = t.size();
  if (n < min_text_length) return {};
  if (!has_statement_line(t)) return {};
  std::size_t c = 0;
  keywords_re().for_each_match(t, [&](const auto&) { ++c; });
  if (c == 0) return {};
  const float d = std::min(static_cast<float>(c) * 15.0f / static_cast<float>(n), 0.95f);
  if (c == 1 && !(d > 0.25f)) return {};
  return {true, std::max(d, 0.4f)};
}

std::string SqlPlugin::shorten(std::string_view input) const {
  std::string s = redaction ? privacy::BUILTIN_REDACTOR.redact_text(input) : std::string(input);
  if (text::contains_ascii_ci(s, "insert")) {
    s = insert_values_re().replace_all(s, [&](const core::utils::regex::Captures& caps) {
      const auto vals = caps.name("vals").value_or(std::string_view{});
      if (vals.size() <= insert_value_limit) return std::string(caps[0]);
      std::string r(caps[1]);
      r += "(... ";
      r += std::to_string(vals.size());
      r += " bytes truncated ...)";
      return r;
    });
  }
  if (literals && s.size() > 50) {
    s = str_literal_re().replace_all(s, "'?'");
    s = replace_numbers(s);
  }
  return s;
}

PluginResult SqlPlugin::compress(const CompressContext& ctx) const {
  core::plugin_dispatcher::CompressResult result;
  result.tokens.push_back(Token::text(shorten(ctx.slice.content)));
  result.plugin_name = name_;
  return result;
}

std::string SqlPlugin::normalize(std::string_view t) const {
  return str_norm_re().replace_all(num_norm_re().replace_all(t, "?"), "'?'");
}

}  // namespace plovarine::plugins::sql
