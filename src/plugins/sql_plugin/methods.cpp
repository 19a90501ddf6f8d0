#include <algorithm>
#include <array>
#include <optional>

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

// What CREATE, DROP and ALTER act on, and the words that may stand before
// it ("CREATE OR REPLACE TEMP VIEW", "CREATE UNIQUE INDEX", "DROP MATERIALIZED VIEW").
constexpr std::array<std::string_view, 31> kSchemaObjects = {
    "table",     "index",      "view",       "database", "schema",     "sequence", "function",     "procedure",
    "trigger",   "type",       "extension",  "role",     "user",       "domain",   "policy",       "aggregate",
    "collation", "event",      "language",   "operator", "publication", "rule",    "server",       "statistics",
    "subscription", "tablespace", "column",  "constraint", "system",   "default",  "owned"};
constexpr std::array<std::string_view, 11> kSchemaModifiers = {
    "or", "replace", "global", "local", "temp", "temporary", "unlogged", "unique", "materialized", "recursive", "foreign"};
// What may follow INSERT or MERGE: INTO itself, or a dialect's modifier
// ahead of it ("INSERT OR IGNORE INTO", "INSERT IGNORE INTO").
constexpr std::array<std::string_view, 7> kIntoWords = {"into", "ignore", "or", "low_priority", "delayed", "high_priority",
                                                        "overwrite"};
// What may follow DELETE: FROM, or a MySQL modifier ahead of it.
constexpr std::array<std::string_view, 4> kDeleteWords = {"from", "low_priority", "quick", "ignore"};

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

std::size_t word_end(std::string_view s, std::size_t i) {
  while (i < s.size() && is_word_byte(s[i])) ++i;
  return i;
}

// `word` is `lower` with ASCII letters in either case.
bool equals_ci(std::string_view word, std::string_view lower) {
  if (word.size() != lower.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (text::ascii_lower(word[i]) != lower[i]) return false;
  }
  return true;
}

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& words) {
  if (word.empty()) return false;
  const char first = text::ascii_lower(word[0]);
  for (const std::string_view w : words) {
    if (w.size() == word.size() && w[0] == first && equals_ci(word, w)) return true;
  }
  return false;
}

// The statement word `word` is (in lower case), or the empty text.
std::string_view statement_word(std::string_view word) {
  if (word.size() < 4 || word.size() > 8) return {};
  std::string_view candidate;
  switch (text::ascii_lower(word[0])) {
    case 's': candidate = "select"; break;
    case 'i': candidate = "insert"; break;
    case 'u': candidate = "update"; break;
    case 'd': candidate = word.size() == 4 ? "drop" : "delete"; break;
    case 'c': candidate = "create"; break;
    case 'a': candidate = "alter"; break;
    case 't': candidate = "truncate"; break;
    case 'm': candidate = "merge"; break;
    case 'r': candidate = "replace"; break;
    default: return {};
  }
  return equals_ci(word, candidate) ? candidate : std::string_view{};
}

bool starts_with_statement_word(std::string_view rest) { return !statement_word(rest.substr(0, word_end(rest, 0))).empty(); }

// SQL writes a keyword in one case ("SELECT", "select"); "Select the file"
// and "Create an alias" are prose.
bool written_in_one_case(std::string_view word) {
  bool upper = false;
  bool lower = false;
  for (const char c : word) {
    upper = upper || (c >= 'A' && c <= 'Z');
    lower = lower || (c >= 'a' && c <= 'z');
  }
  return !(upper && lower);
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

// What a statement still has to show before its text reads as SQL: a
// SELECT its FROM or its closing ";", an UPDATE its SET, a TRUNCATE of no
// TABLE its ";".
enum class Needs : std::uint8_t { Nothing, FromOrEnd, Set, End };

// A statement as SQL writes it at `rest` (a line after its indentation or
// prompt): a statement word in one case, then white space, ";" or the
// line's end, then what that statement takes ("INSERT INTO", "DELETE FROM",
// "CREATE TABLE"). A shell function "update() {", C++'s "delete p;" and
// "insert(pos, s)", and prose ("insert a[8:8]", "Create an alias") are none.
std::optional<Needs> statement_at(std::string_view rest) {
  const std::size_t n = word_end(rest, 0);
  if (n < 4 || n > 8) return std::nullopt;
  const std::string_view word = rest.substr(0, n);
  if (statement_word(word).empty() || !written_in_one_case(word)) return std::nullopt;
  if (n < rest.size() && !is_blank(rest[n]) && rest[n] != ';') return std::nullopt;
  std::size_t at = skip_blanks(rest, n);
  const auto next_word = [&] {
    const std::size_t end = word_end(rest, at);
    const std::string_view w = rest.substr(at, end - at);
    at = skip_blanks(rest, end);
    return w;
  };
  const auto when = [](bool fits, Needs needs) { return fits ? std::optional(needs) : std::nullopt; };
  switch (text::ascii_lower(word[0])) {
    case 's':  // select: "select = ..." and GNU-style "select (fd + 1, ...)" are code; "SELECT 5" a tag
      return when(at == rest.size() || (rest[at] != '=' && rest[at] != '(' && !is_command_tag(rest)), Needs::FromOrEnd);
    case 'i':  // insert
    case 'm':  // merge
      return when(one_of(next_word(), kIntoWords), Needs::Nothing);
    case 'r':  // replace
      return when(equals_ci(next_word(), "into"), Needs::Nothing);
    case 'u':  // update; "UPDATE 17" is a tag
      return when(at < rest.size() && !is_command_tag(rest), Needs::Set);
    case 't':  // truncate
      return equals_ci(next_word(), "table") ? Needs::Nothing : Needs::End;
    case 'd':
      if (n == 6) return when(one_of(next_word(), kDeleteWords), Needs::Nothing);  // delete
      break;
    default:
      break;
  }
  // create, drop, alter
  std::string_view object = next_word();
  for (int i = 0; i < 4 && one_of(object, kSchemaModifiers); ++i) object = next_word();
  return when(one_of(object, kSchemaObjects), Needs::Nothing);
}

// The statement a line starts, after white space or after a client's
// prompt: one word without blanks that ends in ">" ("mysql>", "app=>",
// "app->") or in "=#" (psql as a superuser).
std::optional<Needs> line_statement(std::string_view line) {
  const std::size_t i = skip_blanks(line, 0);
  if (auto needs = statement_at(line.substr(i))) return needs;
  std::size_t end = i;
  while (end < line.size() && !is_blank(line[end])) ++end;
  const std::string_view prompt = line.substr(i, end - i);
  if (!prompt.ends_with('>') && !prompt.ends_with("=#")) return std::nullopt;
  return statement_at(line.substr(skip_blanks(line, end)));
}

bool line_starts_statement(std::string_view line) { return line_statement(line).has_value(); }

// A command tag alone on its line, after any indentation.
bool is_tag_line(std::string_view line) {
  // A tag ends in its count.
  std::size_t end = line.size();
  while (end > 0 && is_blank(line[end - 1])) --end;
  if (end == 0 || !is_digit(line[end - 1])) return false;
  const std::string_view rest = line.substr(skip_blanks(line, 0));
  return is_command_tag(rest) && starts_with_statement_word(rest);
}

// `word` (lower case) stands in `line` as a word of its own.
bool holds_word(std::string_view line, std::string_view word) {
  std::size_t i = 0;
  while (i < line.size()) {
    if (!is_word_byte(line[i])) {
      ++i;
      continue;
    }
    const std::size_t end = word_end(line, i);
    if (equals_ci(line.substr(i, end - i), word)) return true;
    i = end;
  }
  return false;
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

// The note an INSERT's cut value list becomes: its count stays a number.
constexpr std::string_view kNoteOpen = "(... ";
constexpr std::string_view kNoteClose = " bytes truncated ...)";

// `replace_numbers` of `s`, each truncation note of this plugin kept as written.
std::string replace_numbers_outside_notes(std::string_view s) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t open = s.find(kNoteOpen); open != std::string_view::npos; open = s.find(kNoteOpen, open + 1)) {
    std::size_t digits = open + kNoteOpen.size();
    const std::size_t first = digits;
    while (digits < s.size() && is_digit(s[digits])) ++digits;
    if (digits == first || !s.substr(digits).starts_with(kNoteClose)) continue;
    out += replace_numbers(s.substr(from, open - from));
    const std::size_t end = digits + kNoteClose.size();
    out.append(s, open, end - open);
    from = end;
    open = end - 1;
  }
  if (from == 0) return replace_numbers(s);
  out += replace_numbers(s.substr(from));
  return out;
}

// Clause words that open a line continuing a statement, as SQL writes
// them in capitals ("WHERE id = 7;", "  AND name = 'x'").
constexpr auto kClauseWords = std::to_array<std::string_view>({
    "WHERE",   "SET",      "FROM",     "AND",        "OR",        "VALUES",    "JOIN",     "ON",
    "GROUP",   "ORDER",    "LIMIT",    "OFFSET",     "HAVING",    "UNION",     "RETURNING", "INTO",
    "LEFT",    "RIGHT",    "INNER",    "OUTER",      "CROSS",     "WHEN",      "THEN",     "ELSE",
    "END",     "CASE",     "USING",    "AS",         "RETURNS",   "LANGUAGE",  "WITH",     "NOT",
    "DEFAULT", "PRIMARY",  "CONSTRAINT", "REFERENCES", "CHECK",   "EXCEPT",    "INTERSECT", "WINDOW",
    "OPERATOR", "FUNCTION", "ADD",     "IN",         "OUT",       "INOUT",     "STORAGE",  "FOR",
    "IS",      "UNIQUE",   "FOREIGN",  "DISTINCT",   "BY",        "LIKE",      "BETWEEN",  "EXISTS",
    "STRICT",  "IMMUTABLE", "STABLE",  "VOLATILE",   "PARALLEL",  "COST",      "ROWS",     "SECURITY"});

// A row of a value list, "(1, 'a')," or "(42);": its first bracket closes
// at its end (before a "," or ";"), and it holds values apart by commas or
// is one number or string. A Lisp form ("(when (> (window-height) 7)",
// "(setq x 1)") is none.
bool is_value_row(std::string_view rest) {
  std::string_view t = core::utils::unicode::trim(rest);
  if (t.ends_with(';') || t.ends_with(',')) t.remove_suffix(1);
  if (t.size() < 3 || t.front() != '(' || t.back() != ')') return false;
  int depth = 0;
  bool comma = false;
  for (std::size_t k = 0; k < t.size(); ++k) {
    const char c = t[k];
    if (c == '\'') {
      const std::size_t close = t.find('\'', k + 1);
      if (close == std::string_view::npos) return false;
      k = close;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0 && k + 1 != t.size()) return false;
    } else if (c == ',' && depth == 1) {
      comma = true;
    }
  }
  if (depth != 0) return false;
  if (comma) return true;
  const std::string_view inner = core::utils::unicode::trim(t.substr(1, t.size() - 2));
  if (inner.size() >= 2 && inner.front() == '\'' && inner.back() == '\'') return true;
  return !inner.empty() && std::all_of(inner.begin(), inner.end(), [](char c) { return is_digit(c) || c == '.' || c == '-'; });
}

// A line that continues a statement: after a client's continuation prompt
// ("app->", "app(>", "    ->"), opening with a clause word in capitals, a
// row of a value list ("(1, 'a'),") or an assignment of a SET list.
bool continues_statement(std::string_view line) {
  std::size_t i = skip_blanks(line, 0);
  std::size_t end = i;
  while (end < line.size() && !is_blank(line[end])) ++end;
  const std::string_view first = line.substr(i, end - i);
  if (first.size() >= 2 && first.ends_with('>') &&
      (first[first.size() - 2] == '-' || first[first.size() - 2] == '(' || first[first.size() - 2] == '\'' ||
       first[first.size() - 2] == '"')) {
    return true;
  }
  const std::string_view rest = line.substr(i);
  if (rest.starts_with('(')) return is_value_row(rest);
  const std::string_view word = rest.substr(0, word_end(rest, 0));
  for (const std::string_view w : kClauseWords) {
    if (word == w) return true;
  }
  // An assignment of an UPDATE's SET list: "name = value", "t.name = …".
  std::size_t at = 0;
  while (at < rest.size() && (is_word_byte(rest[at]) || rest[at] == '.')) ++at;
  at = skip_blanks(rest, at);
  return at > 0 && !is_digit(rest[0]) && at < rest.size() && rest[at] == '=' &&
         (at + 1 == rest.size() || rest[at + 1] != '=');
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

bool has_sql_statement(std::string_view t) {
  bool found = false;
  std::optional<Needs> open;  // the statement begun and not yet shown to be SQL
  text::for_each_line(t, [&](std::string_view line) {
    if (!open) {
      open = line_statement(line);
      if (!open) return true;
    } else if (core::utils::unicode::is_blank(line) || is_tag_line(line)) {
      open.reset();
      return true;
    }
    const bool ends = ends_statement(line);
    // A shell's "select x" reaches "... ;;", which SQL never writes.
    const bool closed = ends && !core::utils::unicode::trim(line).ends_with(";;");
    found = *open == Needs::Nothing || (*open == Needs::FromOrEnd && (closed || holds_word(line, "from"))) ||
            (*open == Needs::Set && holds_word(line, "set")) || (*open == Needs::End && closed);
    if (ends) open.reset();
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
  if (!has_sql_statement(t)) return {};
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
    // A statement quoted under a failure line, indented (sqlite3's "Parse
    // error …" and the statement it names), is part of that report: it
    // stays whole. The next statement of a batch starts at the margin.
    bool quoted = false;
    bool after_failure = false;
    core::utils::line_walk::for_each_line(s, [&](const core::utils::line_walk::Line& line) {
      // A command tag ("UPDATE 17") is the client's answer: it ends the
      // statement before it and keeps its counts.
      const bool tag = is_tag_line(line.body);
      if (!in_statement) {
        in_statement = !tag && line_starts_statement(line.body);
        quoted = in_statement && after_failure && !line.body.empty() && is_blank(line.body[0]);
      }
      const bool statement_line = in_statement && !tag;
      if (tag || ends_statement(line.body)) in_statement = false;
      const bool failure = reports_failure(line.body);
      after_failure = failure;
      // Inside a statement only the lines of its grammar get placeholders:
      // a line it does not read (a Lisp form, a column list) stays.
      if (!statement_line || failure || quoted || !owns_line(line.body)) {
        out += line.body;
      } else {
        no_strings.clear();
        append_without_strings(no_strings, line.body);
        out += replace_numbers_outside_notes(no_strings);
      }
      out += line.ending;
    });
    s = std::move(out);
  }
  return s;
}

PluginResult SqlPlugin::compress(const CompressContext& ctx) const {
  core::plugin_dispatcher::CompressResult result;
  std::string shortened = shorten(ctx.slice.content);
  result.lossy = shortened != ctx.slice.content;
  result.tokens.push_back(Token::text(std::move(shortened)));
  result.plugin_name = name_;
  return result;
}

bool SqlPlugin::owns_line(std::string_view line) const {
  return line_starts_statement(line) || continues_statement(line);
}

std::string SqlPlugin::normalize(std::string_view t) const {
  return str_norm_re().replace_all(num_norm_re().replace_all(t, "?"), "'?'");
}

}  // namespace plovarine::plugins::sql
