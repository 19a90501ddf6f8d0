#include <algorithm>
#include <array>

#include "core/utils/line_walk.hpp"
#include "core/utils/multi_literal.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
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

bool is_digit(char c) { return c >= '0' && c <= '9'; }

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

// A client's command tag after a statement ran ("UPDATE 1", "INSERT 0 1"):
// a statement word followed by counts alone.
bool is_command_tag(std::string_view rest) {
  std::size_t i = 0;
  while (i < rest.size() && is_word_byte(rest[i])) ++i;
  bool digits = false;
  for (; i < rest.size(); ++i) {
    if (is_digit(rest[i])) {
      digits = true;
    } else if (!is_blank(rest[i])) {
      return false;
    }
  }
  return digits;
}

bool starts_statement(std::string_view rest) { return starts_with_statement_word(rest) && !is_command_tag(rest); }

bool line_starts_statement(std::string_view line) {
  std::size_t i = skip_blanks(line, 0);
  if (starts_statement(line.substr(i))) return true;
  // A prompt: one word without blanks that ends in ">" ("=>" included).
  std::size_t end = i;
  while (end < line.size() && !is_blank(line[end])) ++end;
  if (end == i || line[end - 1] != '>') return false;
  return starts_statement(line.substr(skip_blanks(line, end)));
}

// A line that reports a failure: it stays as written, values included.
bool reports_failure(std::string_view line) {
  using core::utils::multi_literal::MultiLiteral;
  static const auto kWords =
      MultiLiteral::build({"error", "fatal", "panic", "exception", "traceback", "segmentation fault", "core dumped",
                           "killed", "timeout", "failed", "interrupted:"},
                          {.ascii_case_insensitive = true});
  return kWords && kWords->contains_any(line);
}

// A quote opens a string where it does not stand inside a word ("doesn't"),
// except after a one-letter prefix such as N'..', E'..', X'..' or B'..'.
bool opens_string(std::string_view line, std::size_t quote) {
  if (quote == 0 || !is_word_byte(line[quote - 1])) return true;
  const char prefix = text::ascii_lower(line[quote - 1]);
  const bool one_letter = quote == 1 || !is_word_byte(line[quote - 2]);
  return one_letter && (prefix == 'n' || prefix == 'e' || prefix == 'x' || prefix == 'b');
}

// Quoted strings ('' inside one is a quote) become "'?'". A string never
// runs past its line, and a quote left open on its line is no string.
void append_without_strings(std::string& out, std::string_view line) {
  std::size_t copied = 0;
  std::size_t pos = line.find('\'');
  while (pos != std::string_view::npos) {
    if (!opens_string(line, pos)) {
      pos = line.find('\'', pos + 1);
      continue;
    }
    std::size_t close = line.find('\'', pos + 1);
    while (close != std::string_view::npos && close + 1 < line.size() && line[close + 1] == '\'') {
      close = line.find('\'', close + 2);
    }
    if (close == std::string_view::npos) break;
    out.append(line, copied, pos - copied);
    out += "'?'";
    copied = close + 1;
    pos = line.find('\'', copied);
  }
  out.append(line, copied);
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

// "@@ -12,3 +12,4 @@" (a count may be missing).
bool is_hunk_header(std::string_view line) { return line.starts_with("@@ -") && line.size() > 4 && is_digit(line[4]); }

// "r123 | author | date | 1 line": a Subversion log row.
bool is_revision_row(std::string_view line) {
  if (line.size() < 4 || line[0] != 'r') return false;
  std::size_t i = 1;
  while (i < line.size() && is_digit(line[i])) ++i;
  return i > 1 && line.substr(i).starts_with(" |");
}

// A diff's change line: "+" or "-" directly before a statement word, which
// SQL itself never writes ("--" opens a comment, "-SELECT" is no statement).
bool is_changed_statement(std::string_view line) {
  return line.size() > 1 && (line[0] == '+' || line[0] == '-') && starts_with_statement_word(line.substr(1));
}

// A record of a diff or of version-control history, at the start of a line.
// `previous` is the line before, for the "--- "/"+++ " file header pair.
bool is_change_record(std::string_view line, std::string_view previous) {
  return line.starts_with("diff ") || line.starts_with("Index: ") || line.starts_with("changeset:") ||
         is_hunk_header(line) || is_revision_row(line) || is_changed_statement(line) ||
         (line.starts_with("+++ ") && previous.starts_with("--- "));
}

// Where the statement a line belongs to ends: at its ";" or at a blank line.
bool ends_statement(std::string_view line) {
  const std::string_view t = core::utils::unicode::trim(line);
  return t.empty() || t.back() == ';';
}

}  // namespace

bool holds_change_records(std::string_view t) {
  bool found = false;
  std::string_view previous;
  text::for_each_line(t, [&](std::string_view line) {
    found = is_change_record(line, previous);
    previous = line;
    return !found;
  });
  return found;
}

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
  // A diff of a .sql file or a history with its patches: the numbers there
  // are revisions, dates and line positions, and "-"/"+" lines are the
  // change itself; placeholders would erase all of it.
  if (holds_change_records(t)) return {};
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
    std::string out;
    out.reserve(s.size());
    std::string no_strings;
    // Values are placeholders only inside statements: from a line that
    // starts one to its ";" or a blank line. Other lines (a client's result
    // rows, comments, prose) keep their numbers and strings.
    bool in_statement = false;
    core::utils::line_walk::for_each_line(s, [&](const core::utils::line_walk::Line& line) {
      if (!in_statement) in_statement = line_starts_statement(line.body);
      const bool statement_line = in_statement;
      if (ends_statement(line.body)) in_statement = false;
      if (!statement_line || reports_failure(line.body)) {
        out += line.body;
      } else {
        no_strings.clear();
        append_without_strings(no_strings, line.body);
        out += replace_numbers(no_strings);
      }
      out += line.ending;
    });
    s = std::move(out);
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
