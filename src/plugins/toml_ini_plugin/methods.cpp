#include <toml++/toml.h>

#include <algorithm>
#include <sstream>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/plugin_dispatcher/text_result.hpp"
#include "core/utils/command_lines.hpp"
#include "core/utils/log.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/line_ends.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "core/utils/ws_scan.hpp"
#include "plugins/json_plugin/write_string.hpp"
#include "plugins/toml_ini_plugin/types.hpp"

namespace plovarine::plugins::toml_ini_plugin {

namespace {

namespace unicode = core::utils::unicode;

constexpr std::string_view kMarkerLine = "$TOML|";
constexpr std::string_view kMarker = "$TOML|\n";

const core::utils::regex::Regex& section_pattern() {
  static const core::utils::regex::Regex re(R"(^\s*\[[a-zA-Z0-9_.\-]+\]\s*(#.*)?$)");
  return re;
}

const core::utils::regex::Regex& key_pattern() {
  static const core::utils::regex::Regex re(R"(^\s*[a-zA-Z0-9_.\-]+\s*(=\s*))");
  return re;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '.' || c == '-';
}

// Whether `line`, `trimmed` without its leading white space, is a key line
// of `key_pattern()`. The pattern is asked only where the key run is
// followed by white space and then "=" (or a byte outside ASCII, which may
// be more white space); right after the run "=" settles it either way.
bool is_key_line(std::string_view line, std::string_view trimmed) {
  std::size_t k = 0;
  while (k < trimmed.size() && is_key_char(trimmed[k])) ++k;
  if (k == 0 || k == trimmed.size()) return false;
  // "name=#" opens no value: a psql prompt ("shop=# SELECT 1;").
  if (trimmed[k] == '=') return k + 1 == trimmed.size() || trimmed[k + 1] != '#';
  std::size_t after = k;
  while (after < trimmed.size() && (trimmed[after] == ' ' || (trimmed[after] >= '\t' && trimmed[after] <= '\r'))) {
    ++after;
  }
  if (after == trimmed.size()) return false;
  if (trimmed[after] != '=' && static_cast<unsigned char>(trimmed[after]) < 0x80) return false;
  std::size_t len = 0;
  return core::utils::ws_scan::white_space_at(trimmed, k, len) && key_pattern().is_match(line);
}

// Counts, line by line, the dots outside strings and comments that join key
// parts: every dot in a header or before a line's "=", and after it every dot
// that is not the one point of a number (a run such as "1.2.3" is a key).
// True when some line has more than the limit allows.
bool has_too_deep_keys(std::string_view text) {
  enum class Quote { None, Basic, Literal, MultiBasic, MultiLiteral };
  Quote quote = Quote::None;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    std::size_t dots = 0;
    bool key_side = true;
    bool header = false;
    std::size_t run_dots = 0;
    bool at_line_start = true;
    for (; i < n && text[i] != '\n'; ++i) {
      const char c = text[i];
      if (quote == Quote::MultiBasic || quote == Quote::MultiLiteral) {
        const std::string_view close = quote == Quote::MultiBasic ? "\"\"\"" : "'''";
        if (quote == Quote::MultiBasic && c == '\\') {
          ++i;
        } else if (text.substr(i, 3) == close) {
          quote = Quote::None;
          i += 2;
        }
        continue;
      }
      if (quote == Quote::Basic) {
        if (c == '\\') ++i;
        else if (c == '"') quote = Quote::None;
        continue;
      }
      if (quote == Quote::Literal) {
        if (c == '\'') quote = Quote::None;
        continue;
      }
      if (c == '#') {
        while (i < n && text[i] != '\n') ++i;
        break;
      }
      if (at_line_start && c == '[') header = true;
      if (c != ' ' && c != '\t') at_line_start = false;
      if (c == '"' || c == '\'') {
        const bool multi = text.substr(i, 3) == (c == '"' ? "\"\"\"" : "'''");
        quote = c == '"' ? (multi ? Quote::MultiBasic : Quote::Basic) : (multi ? Quote::MultiLiteral : Quote::Literal);
        if (multi) i += 2;
        continue;
      }
      if (c == '=') key_side = false;
      if (c == '{' || c == ',') key_side = key_side || c == '{';
      if (c == ' ' || c == '\t' || c == '=' || c == ',' || c == '{' || c == '}' || c == '[' || c == ']') run_dots = 0;
      if (c != '.') continue;
      const bool numeric = i > 0 && is_digit(text[i - 1]) && i + 1 < n && is_digit(text[i + 1]);
      if (header || key_side || !numeric) {
        ++dots;
      } else if (++run_dots >= 2) {
        dots += run_dots == 2 ? 2 : 1;
      }
      if (dots >= kMaxDottedParts) return true;
    }
    if (i < n) ++i;  // the line break
  }
  return false;
}

// The normal form is written tight: "key=value" without blanks, inline
// arrays and tables without blanks after their commas, no blank lines. The
// library's own writer pads every one of them, which makes a file that was
// already tidy (`cargo new`'s Cargo.toml) longer than it came.

bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (const char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '-')) return false;
  }
  return true;
}

void write_string(std::string& out, std::string_view s) { json_plugin::write_string<true>(s, out); }

void write_key(std::string& out, std::string_view key) {
  if (is_bare_key(key)) {
    out += key;
  } else {
    write_string(out, key);
  }
}

// A table's keys in ascending byte order.
std::vector<std::pair<std::string_view, const toml::node*>> sorted_entries(const toml::table& table) {
  std::vector<std::pair<std::string_view, const toml::node*>> entries;
  entries.reserve(table.size());
  for (const auto& [key, node] : table) entries.emplace_back(key.str(), &node);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return entries;
}

// A table written under a header of its own, and an array of such tables.
bool is_section(const toml::node& node) {
  if (const auto* t = node.as_table()) return !t->is_inline();
  if (const auto* a = node.as_array(); a != nullptr && !a->empty() && a->is_array_of_tables()) {
    for (const auto& item : *a) {
      if (item.as_table()->is_inline()) return false;
    }
    return true;
  }
  return false;
}

void write_value(std::string& out, const toml::node& node) {
  if (const auto* s = node.as_string()) {
    write_string(out, s->get());
  } else if (const auto* i = node.as_integer()) {
    out += fmt::format("{}", i->get());
  } else if (const auto* b = node.as_boolean()) {
    out += b->get() ? "true" : "false";
  } else if (const auto* a = node.as_array()) {
    out += '[';
    bool first = true;
    for (const auto& item : *a) {
      if (!first) out += ',';
      first = false;
      write_value(out, item);
    }
    out += ']';
  } else if (const auto* t = node.as_table()) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : sorted_entries(*t)) {
      if (!first) out += ',';
      first = false;
      write_key(out, key);
      out += '=';
      write_value(out, *value);
    }
    out += '}';
  } else {
    // Floats and dates as the library spells them.
    std::ostringstream spelled;
    spelled << toml::toml_formatter{node, toml::format_flags::none};
    out += std::move(spelled).str();
  }
}

// `path` holds the table's header text (empty at the root) and is restored
// before returning.
void write_table(std::string& out, const toml::table& table, std::string& path, bool array_item) {
  const auto entries = sorted_entries(table);
  bool plain = false;
  bool sections = false;
  for (const auto& [key, node] : entries) (is_section(*node) ? sections : plain) = true;
  // A table that holds only tables needs no header of its own.
  if (array_item) {
    out += "[[";
    out += path;
    out += "]]\n";
  } else if (!path.empty() && (plain || !sections)) {
    out += '[';
    out += path;
    out += "]\n";
  }
  for (const auto& [key, node] : entries) {
    if (is_section(*node)) continue;
    write_key(out, key);
    out += '=';
    write_value(out, *node);
    out += '\n';
  }
  const std::size_t path_size = path.size();
  for (const auto& [key, node] : entries) {
    if (!is_section(*node)) continue;
    if (!path.empty()) path += '.';
    write_key(path, key);
    if (const auto* t = node->as_table()) {
      write_table(out, *t, path, false);
    } else {
      for (const auto& item : *node->as_array()) write_table(out, *item.as_table(), path, true);
    }
    path.resize(path_size);
  }
}

}  // namespace

ConfigShape config_shape(std::string_view text) {
  ConfigShape shape;
  std::size_t lines = 0;
  std::size_t pos = 0;
  while (pos < text.size() && lines < 40) {
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++lines;
    const std::string_view t = unicode::trim_start(line);
    // A configuration file starts its headers and keys at the margin and
    // indents only what stands under a header: indented assignments with
    // no header above them are a program's ("self.x = 0" in a method).
    const bool at_margin = t.size() == line.size();
    if (!t.empty() && t.front() != ';' && t.front() != '#' && !unicode::is_blank(t)) {
      if (t.front() == '[' && section_pattern().is_match(line)) {
        if (at_margin || shape.margin_sections > 0) {
          ++shape.sections;
          if (at_margin) ++shape.margin_sections;
        }
      } else if (line.find('=') != std::string_view::npos && (at_margin || shape.sections > 0) && is_key_line(line, t)) {
        ++shape.keys;
      }
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return shape;
}

bool is_config_like(std::string_view text, std::size_t min_key_lines) {
  const ConfigShape shape = config_shape(text);
  return (shape.sections >= 1 && shape.keys >= 1) || shape.keys >= min_key_lines;
}

bool holds_comment(std::string_view text) {
  enum class Quote { None, Basic, Literal, MultiBasic, MultiLiteral };
  Quote quote = Quote::None;
  for (std::size_t i = text.find_first_of("#\"'"); i < text.size(); ++i) {
    const char c = text[i];
    switch (quote) {
      case Quote::None:
        if (c == '#') return true;
        if (c == '"' || c == '\'') {
          const bool multi = text.substr(i, 3) == (c == '"' ? "\"\"\"" : "'''");
          quote = c == '"' ? (multi ? Quote::MultiBasic : Quote::Basic) : (multi ? Quote::MultiLiteral : Quote::Literal);
          if (multi) i += 2;
        }
        break;
      case Quote::Basic:
      case Quote::Literal:
        // A quote left open at its line's end (no TOML) closes there.
        if (c == '\n' || (c == '"' && quote == Quote::Basic) || (c == '\'' && quote == Quote::Literal)) quote = Quote::None;
        else if (c == '\\' && quote == Quote::Basic) ++i;
        break;
      case Quote::MultiBasic:
      case Quote::MultiLiteral: {
        const char q = quote == Quote::MultiBasic ? '"' : '\'';
        if (c == '\\' && quote == Quote::MultiBasic) {
          ++i;
        } else if (c == q && text.substr(i, 3) == std::string_view(quote == Quote::MultiBasic ? "\"\"\"" : "'''")) {
          quote = Quote::None;
          i += 2;
        }
        break;
      }
    }
  }
  return false;
}

std::optional<std::string> normalize_toml(std::string_view text) {
  if (has_too_deep_keys(text)) return std::nullopt;
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const std::exception&) {
    // The reader's message quotes the input: it is not logged.
    return std::nullopt;
  }
  try {
    std::string out;
    std::string path;
    write_table(out, table, path, false);
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {

// The end of the quoted string that opens at `at` ('"' or "'"), past its
// closing quote; npos where it does not close on the line.
std::size_t quoted_end(std::string_view t, std::size_t at) {
  const char q = t[at];
  std::size_t i = at + 1;
  while (i < t.size() && t[i] != q) i += (q == '"' && t[i] == '\\') ? 2 : 1;
  return i < t.size() ? i + 1 : std::string_view::npos;
}

bool is_bare_char(char c) { return is_key_char(c) || c == ':' || c == '+'; }

// A key ("name", "a.b", "\"quoted\"", "site.'x'") followed by "=".
bool opens_with_key(std::string_view t) {
  std::size_t i = 0;
  for (;;) {
    if (i < t.size() && (t[i] == '"' || t[i] == '\'')) {
      i = quoted_end(t, i);
      if (i == std::string_view::npos) return false;
    } else {
      const std::size_t from = i;
      while (i < t.size() && is_key_char(t[i]) && t[i] != '.') ++i;
      if (i == from) return false;
    }
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    if (i < t.size() && t[i] == '.') {
      ++i;
      while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
      continue;
    }
    return i < t.size() && t[i] == '=';
  }
}

// Values and "[]{},=" alone, each value or key after a "," or an opening
// bracket (or first), up to a "#" comment; a bracket, a "," or a quote
// among them (a word alone is no value line).
bool is_value_line(std::string_view t) {
  if (t.find_first_of("[]{},\"'") == std::string_view::npos) return false;
  bool after_value = false;
  std::size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == '#') {
      return true;
    } else if (c == '[' || c == '{' || c == ',' || c == '=') {
      if ((c == '[' || c == '{') && after_value) return false;
      after_value = false;
      ++i;
    } else if (c == ']' || c == '}') {
      after_value = true;
      ++i;
    } else if (c == '"' || c == '\'') {
      if (after_value) return false;
      i = quoted_end(t, i);
      if (i == std::string_view::npos) return false;
      after_value = true;
    } else if (is_bare_char(c)) {
      if (after_value) return false;
      while (i < t.size() && is_bare_char(t[i])) ++i;
      after_value = true;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_toml_line(std::string_view line) {
  const std::string_view t = unicode::trim(line);
  if (t.empty() || t.front() == '#') return true;
  if (t.front() == '[' && section_pattern().is_match(line)) return true;
  if (t.starts_with("[[") || t.starts_with("[\"")) return is_value_line(t);
  return opens_with_key(t) || is_value_line(t);
}

bool TomlIniPlugin::owns_line(std::string_view line) const { return is_toml_line(line); }

DetectResult TomlIniPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.content;
  if (text.find('=') == std::string_view::npos) return {};
  const ConfigShape shape = config_shape(text);
  if (!((shape.sections >= 1 && shape.keys >= 1) || shape.keys >= min_key_value_lines)) return {};
  // Without a table header at the margin, key lines alone are as likely a
  // program's constants ("ST_MODE  = 0") or a script's settings as a
  // configuration file: such a text is claimed only whole (a tool's run read
  // whole is no such text), and only where the normal form would drop no
  // comment of it.
  if (shape.margin_sections == 0 && (slice.partial || slice.tool_run || holds_comment(text))) return {};
  // A table header at the margin marks a configuration file: it goes ahead
  // of the path plugin, which takes any text with a "/" in it (a
  // repository address, a path) and is handed this plugin's text anyway.
  return DetectResult{true, shape.margin_sections > 0 ? 0.95f : 0.85f};
}

PluginResult TomlIniPlugin::compress(const CompressContext& ctx) const {
  core::utils::log::Span span("toml_ini_compress");
  const std::string_view text = ctx.slice.content;
  // Only a whole document is written in normal form: a piece the road cut
  // from a longer file may name a table the rest of the file defines too
  // (the normal form of "[a.b]" alone opens "[a]").
  if (ctx.slice.partial) return core::plugin_dispatcher::text_result(name(), std::string(text));
  return core::plugin_dispatcher::marked_document_result(name(), text, kMarker, core::utils::document_values::DocumentKind::Toml,
                                                         [](std::string_view t) { return normalize_toml(t); });
}

// The lines `decompress` rewrites.
std::span<const core::plugin_dispatcher::DecoderLinePrefix> TomlIniPlugin::decoder_line_prefixes() const {
  static constexpr core::plugin_dispatcher::DecoderLinePrefix kShapes[] = {{"$TOML|"}};
  return kShapes;
}

std::optional<std::string> TomlIniPlugin::decompress(std::string_view text, const Dictionary&) const {
  // A document may follow other slices: its marker line goes wherever a line starts.
  return core::utils::text::remove_marker_lines(text, kMarkerLine);
}

std::string TomlIniPlugin::normalize(std::string_view text) const {
  auto written = normalize_toml(text);
  return written ? std::move(*written) : std::string(text);
}

std::unique_ptr<core::plugin_dispatcher::Plugin> make_toml_ini_plugin() { return std::make_unique<TomlIniPlugin>(); }

}  // namespace plovarine::plugins::toml_ini_plugin
