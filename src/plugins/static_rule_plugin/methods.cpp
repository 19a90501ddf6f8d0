/*
 * Turns configured rule sections into compiled regexes and uses them to cut a text down to
 * selected lines and per-key totals. compile_sections prepares the patterns, detect scores a slice
 * against them, and compress walks the text once per section, so output is grouped by section and
 * not by input position. Line totals and kept lines then go through a template or a default "$SR|"
 * layout. owns_line and writes_line answer for single lines, input and default output
 * respectively, without tracking open sections.
 */
#include <algorithm>
#include <charconv>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/utils/text_utils.hpp"
#include "plugins/static_rule_plugin/types.hpp"

namespace plovarine::plugins::static_rule {

namespace {

using core::compression::Token;
using core::plugin_dispatcher::CompressResult;

// A keep match scores lower because compress takes nothing from a section until its start pattern
// has matched a line.
constexpr float kStartConfidence = 0.75f;
constexpr float kKeepConfidence = 0.45f;

// A pattern that fails to compile ends up like one never configured: both give nullopt, and no
// error is reported.
std::optional<Regex> try_compile(const std::optional<std::string>& pattern) {
  if (!pattern) return std::nullopt;
  auto re = Regex::compile(*pattern);
  if (!re) return std::nullopt;
  return std::move(*re);
}

std::vector<Regex> compile_all(const std::vector<std::string>& patterns) {
  std::vector<Regex> out;
  for (const auto& p : patterns) {
    if (auto re = Regex::compile(p)) out.push_back(std::move(*re));
  }
  return out;
}

bool any_match(const std::vector<Regex>& patterns, std::string_view text) {
  for (const auto& re : patterns) {
    if (re.is_match(text)) return true;
  }
  return false;
}

// A whole "[+-]?[0-9]+" that fits in 64 bits.
std::optional<std::int64_t> parse_integer(std::string_view s) {
  // from_chars accepts "-" but not "+", so the plus is removed here; "+-5" must then be refused,
  // or it would read as -5.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return std::nullopt;
  }
  if (s.empty() || s.starts_with('+')) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Refuses values beyond 64 bits and trailing text: "12ms" stops at "m", before the end.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Sums wrap instead of overflowing, which would be undefined.
void add_wrapping(std::int64_t& total, std::int64_t value) {
  // The builtin stores the wrapped sum in total even on overflow: the largest value plus 1 becomes
  // the smallest.
  if (__builtin_add_overflow(total, value, &total)) {
    total = static_cast<std::int64_t>(static_cast<std::uint64_t>(total));
  }
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains `from` is
  // not expanded again. `from` must not be empty.
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

}  // namespace

std::vector<CompiledSection> compile_sections(const std::vector<RuleSection>& sections) {
  std::vector<CompiledSection> out;
  out.reserve(sections.size());
  for (const auto& s : sections) {
    CompiledSection c;
    c.name = s.name;
    c.start_pattern = try_compile(s.start_pattern);
    c.end_pattern = try_compile(s.end_pattern);
    c.line_pattern = try_compile(s.line_pattern);
    c.keep_patterns = compile_all(s.keep_patterns);
    c.drop_patterns = compile_all(s.drop_patterns);
    for (const auto& a : s.aggregates) c.aggregates.push_back({a.key, try_compile(a.pattern), a.sum});
    out.push_back(std::move(c));
  }
  return out;
}

// Sections are tried in order and the first hit decides the confidence, even if a later section
// would score higher.
DetectResult SimpleRulePlugin::detect(const Slice& slice) const {
  for (const auto& section : sections_) {
    if (section.start_pattern && section.start_pattern->is_match(slice.content)) return {true, kStartConfidence};
    if (any_match(section.keep_patterns, slice.content)) return {true, kKeepConfidence};
  }
  return {};
}

PluginResult SimpleRulePlugin::compress(const CompressContext& ctx) const {
  const std::string_view s = ctx.slice.content;
  CompressResult result;
  if (sections_.empty()) {
    result.tokens.push_back(Token::text_view(s));
    return result;
  }
  std::vector<std::string> lines_out;
  // Shared by all sections: aggregates with the same key add into one total.
  std::map<std::string, std::int64_t> totals;
  for (const auto& section : sections_) {
    bool open = false;
    core::utils::text::for_each_line(s, [&](std::string_view line) {
      if (!open) {
        // The start line only opens the section; it is neither counted nor written. The end line
        // is treated likewise, and a later start line can reopen the section.
        open = section.start_pattern && section.start_pattern->is_match(line);
        return;
      }
      if (section.end_pattern && section.end_pattern->is_match(line)) {
        open = false;
        return;
      }
      if (section.line_pattern && !section.line_pattern->is_match(line)) return;
      // Aggregates run before the drop and keep filters, so a line left out of the body still
      // counts.
      for (const auto& agg : section.aggregates) {
        if (!agg.sum) {
          if (!agg.pattern || agg.pattern->is_match(line)) ++totals[agg.key];
        } else if (agg.pattern) {
          const auto caps = agg.pattern->captures(line);
          if (!caps) continue;
          // A sum reads its number from capture group 1; a line where that is missing or no
          // integer adds nothing.
          const auto group = caps->get(1);
          if (!group) continue;
          if (const auto value = parse_integer(*group)) add_wrapping(totals[agg.key], *value);
        }
      }
      // Drop wins over keep, and an empty keep list lets every remaining line through.
      if (any_match(section.drop_patterns, line)) return;
      if (!section.keep_patterns.empty() && !any_match(section.keep_patterns, line)) return;
      lines_out.push_back(fmt::format("[{}] {}", section.name, line));
    });
  }
  if (lines_out.empty() && totals.empty()) {
    result.tokens.push_back(Token::text_view(s));
    return result;
  }
  const std::string body = fmt::format("{}", fmt::join(lines_out, "\n"));
  std::string out;
  if (config_.template_) {
    out = *config_.template_;
    replace_all(out, "{body}", body);
    for (const auto& [key, total] : totals) replace_all(out, "{" + key + "}", std::to_string(total));
  } else if (totals.empty()) {
    out = body;
  } else {
    std::vector<std::string> entries;
    for (const auto& [key, total] : totals) entries.push_back(fmt::format("{}={}", key, total));
    // Sorting whole entries can differ from the map's key order: "a-b=1" comes before "a=1"
    // because "-" sorts below "=".
    std::sort(entries.begin(), entries.end());
    out = fmt::format("$SR|{}", fmt::join(entries, " "));
    if (!body.empty()) out += "\n" + body;
  }
  // Must be computed before `out` is moved into the token.
  result.lossy = out != s;
  result.tokens.push_back(Token::text(std::move(out)));
  result.plugin_name = name();
  return result;
}

bool SimpleRulePlugin::owns_line(std::string_view line) const {
  // Patterns see the line without its "\r", as they do in compress.
  if (line.ends_with('\r')) line.remove_suffix(1);
  const auto matches = [&](const std::optional<Regex>& re) { return re && re->is_match(line); };
  for (const auto& section : sections_) {
    if (matches(section.start_pattern) || matches(section.end_pattern) || matches(section.line_pattern) ||
        any_match(section.keep_patterns, line) || any_match(section.drop_patterns, line)) {
      return true;
    }
    for (const auto& agg : section.aggregates) {
      if (matches(agg.pattern)) return true;
    }
  }
  return false;
}

bool SimpleRulePlugin::writes_line(std::string_view line) const {
  if (line.starts_with("$SR|")) return true;
  for (const auto& section : sections_) {
    // The size test comes first so that line[0] and both substr calls stay in range; for "err",
    // the shortest accepted line is "[err] ", 6 characters.
    if (line.size() > section.name.size() + 2 && line[0] == '[' && line.substr(1).starts_with(section.name) &&
        line.substr(1 + section.name.size()).starts_with("] ")) {
      return true;
    }
  }
  return false;
}

}  // namespace plovarine::plugins::static_rule
