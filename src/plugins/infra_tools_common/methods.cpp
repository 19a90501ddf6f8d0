#include "plugins/infra_tools_common/methods.hpp"

#include <array>
#include <optional>
#include <unordered_map>

#include "core/dictionary_engine/expansion_budget.hpp"
#include "core/utils/multi_literal.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/unicode.hpp"

namespace plovarine::plugins::infra_tools_common {

namespace {

using core::utils::regex::Regex;
namespace unicode = core::utils::unicode;

constexpr std::array<std::string_view, 5> kErrorLineWords = {"error", "fatal", "panic", "failed", "rollback"};
constexpr std::array<std::string_view, 3> kErrorSignalWords = {"error", "fatal", "panic"};


// Cheap words one of which every failure report holds (ASCII case aside).
bool has_failure_word(std::string_view line) {
  static const auto literals = core::utils::multi_literal::MultiLiteral::build(
      {"error", "fatal", "panic", "exception", "killed", "timeout", "timed out", "segmentation fault", "core dumped",
       "failed", "traceback (most recent call last)", "interrupted:"},
      {.ascii_case_insensitive = true});
  return literals && literals->contains_any(line);
}

const Regex& failure_report_re() {
  static const Regex re{
      R"((?i:\b(?:error|fatal|panic|panicked|exception|killed|timeout|timed out|segmentation fault|core dumped)\b))"
      R"(|\bFAILED\b|^Traceback \(most recent call last\)|\bInterrupted:|^(?:[\w$]+\.)*\w*(?:Error|Exception)(?::|\s|$))"};
  return re;
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  for (std::string_view w : words) {
    if (contains_ascii_ci(text, w)) return true;
  }
  return false;
}

}  // namespace

std::string join(std::span<const std::string> parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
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

bool is_failure_report(std::string_view line) {
  return has_failure_word(line) && failure_report_re().is_match(unicode::trim(line));
}

bool echoes_command(std::string_view text, std::string_view command) {
  bool echoed = false;
  for_each_line(text, [&](std::string_view raw) {
    std::string_view line = unicode::trim(raw);
    if (line.empty()) return true;
    if (line.starts_with("$ ")) line = unicode::trim(line.substr(2));
    echoed = line.starts_with(command) && (line.size() == command.size() || line[command.size()] == ' ');
    return false;
  });
  return echoed;
}

std::string compact_spaces(std::string_view text) {
  // Each run of two or more blanks and tabs becomes one blank; most lines
  // hold no such run and are copied whole.
  const std::string_view t = unicode::trim(text);
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::string out;
  out.reserve(t.size());
  std::size_t copied = 0;
  for (std::size_t i = 0; i + 1 < t.size(); ++i) {
    if (!blank(t[i]) || !blank(t[i + 1])) continue;
    std::size_t j = i + 2;
    while (j < t.size() && blank(t[j])) ++j;
    out.append(t.substr(copied, i - copied));
    out.push_back(' ');
    copied = j;
    i = j - 1;
  }
  out.append(t.substr(copied));
  return out;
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
  // Restoring steps share the decompress call's expansion budget.
  const std::size_t max_output = core::dictionary_engine::step_output_cap(text.size());
  if (text.find('$') == std::string_view::npos || text.size() >= max_output) return std::string(text);
  std::unordered_map<std::string_view, std::optional<std::string>> known;
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  // A token is "$", upper-case ASCII letters (greedy, none allowed) and one or
  // more digits; scanned by hand, since a crafted text may hold tens of
  // millions of them and every summary plugin walks the whole text.
  for (std::size_t pos = text.find('$'); pos != std::string_view::npos && out.size() < max_output;
       pos = text.find('$', pos)) {
    std::size_t end = pos + 1;
    while (end < text.size() && text[end] >= 'A' && text[end] <= 'Z') ++end;
    const std::size_t digits = end;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == digits) {
      pos = digits;
      continue;
    }
    const std::string_view token = text.substr(pos, end - pos);
    pos = end;
    // The engine reads an identifier up to the first character that is not
    // a letter, digit or "_"; a token running on into one is not ours.
    std::size_t len = 0;
    if (end < text.size() && unicode::is_ident_char_at(text, end, len)) continue;
    auto [it, fresh] = known.try_emplace(token);
    if (fresh) {
      // A value that holds identifiers itself is left to the engine's final
      // pass, whose budget covers the whole call: expanded here, every
      // summary plugin would multiply a crafted dictionary's growth.
      auto value = dictionary.resolve_one_level(token);
      if (value && value->find('$') == std::string::npos) it->second = std::move(value);
    }
    if (!it->second) continue;
    const std::size_t start = static_cast<std::size_t>(token.data() - text.data());
    if (out.size() + (start - copied) + it->second->size() + (text.size() - end) > max_output) break;
    out.append(text.substr(copied, start - copied));
    out.append(*it->second);
    copied = end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace plovarine::plugins::infra_tools_common
