// Counts of a build slice (errors, undefined references, notes, warnings by
// signature), the fold of a warning that repeats more than three times, the
// closing "[SUMMARY]" line, and the tests for diagnostic headers and for the
// source excerpts that follow them.
#include <algorithm>

#include <fmt/format.h>

#include "core/utils/unicode.hpp"
#include "plugins/gcc_log_plugin/methods.hpp"

namespace plovarine::plugins::gcc_log_plugin {

namespace {

using core::utils::regex::Regex;

// Warnings shown before the rest of their kind are folded away.
constexpr std::size_t kShownWarnings = 3;

const Regex& header_re() {
  static const Regex re{R"(^\s*(?:[^\s:]+:\d+:\d+:|\d+:\d+:)?\s*(?:fatal error|error|warning|note):|^\s*-->)"};
  return re;
}

const Regex& context_re() {
  static const Regex re{R"(^\s*(?:\d+\s+\|.*|\|.*)$)"};
  return re;
}

}  // namespace

std::optional<std::string> gcc_warning_signature(std::string_view line) {
  constexpr std::string_view kWarning = "warning:";
  const std::size_t first = line.find(kWarning);
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view part = line.substr(first + kWarning.size());
  part = core::utils::unicode::trim(part.substr(0, part.find(kWarning)));

  std::string_view flag = "[unknown]";
  const std::size_t open = line.find("[-W");
  if (open != std::string_view::npos) {
    const std::size_t close = line.find(']', open);
    if (close != std::string_view::npos) flag = line.substr(open, close - open + 1);
  }
  const std::string_view message = core::utils::unicode::trim(part.substr(0, part.find("[-W")));
  return fmt::format("{} {}", flag, message);
}

void BuildStats::classify(std::string_view line, std::size_t index) {
  if (contains(line, "undefined reference")) {
    ++undefined_ref_count;
  } else if ((contains(line, "error:") && !contains(line, "warning:")) || contains(line, " Error ")) {
    ++error_count;
  } else if (contains(line, "warning:")) {
    warning_lines[*gcc_warning_signature(line)].push_back(index);
  } else if (contains(line, "note:")) {
    ++note_count;
  }
}

bool BuildStats::should_fold_warning(std::size_t index, const std::string& signature) const {
  const auto found = warning_lines.find(signature);
  if (found == warning_lines.end() || found->second.size() <= kShownWarnings) return false;
  const auto& indices = found->second;
  // Indices are ascending: a binary search keeps thousands of repeats cheap.
  const auto at = std::lower_bound(indices.begin(), indices.end(), index);
  return at != indices.end() && *at == index && static_cast<std::size_t>(at - indices.begin()) >= kShownWarnings;
}

std::optional<std::string> BuildStats::generate_fold_summary(const std::string& signature) const {
  const auto found = warning_lines.find(signature);
  if (found == warning_lines.end() || found->second.size() <= kShownWarnings) return std::nullopt;
  const std::size_t n = found->second.size();
  return fmt::format("[WARNING] Same warning {} repeated {} times (first {} shown, {} suppressed)", signature, n,
                     kShownWarnings, n - kShownWarnings);
}

bool BuildStats::has_issues() const { return error_count > 0 || !warning_lines.empty() || undefined_ref_count > 0; }

std::optional<std::string> BuildStats::generate_summary() const {
  if (!has_issues()) return std::nullopt;
  std::string out = "\n[SUMMARY] ";
  bool first = true;
  auto part = [&](std::uint64_t count, std::string_view word) {
    if (count == 0) return;
    if (!first) out += ", ";
    first = false;
    fmt::format_to(std::back_inserter(out), "{} {}", count, word);
  };
  std::uint64_t warnings = 0;
  for (const auto& [signature, indices] : warning_lines) warnings += indices.size();
  part(error_count + undefined_ref_count, "errors");
  part(warnings, "warnings");
  part(note_count, "notes");
  return out;
}

bool is_gcc_diagnostic_header_line(std::string_view line) {
  // Every marker ends with ":"; the other form holds "-->".
  const bool marker = line.find(':') != std::string_view::npos && patterns::ac_markers().contains_any(line);
  return (marker || contains(line, "-->")) && header_re().is_match(line);
}

bool is_gcc_diagnostic_context_line(std::string_view line) {
  return contains(line, "|") && context_re().is_match(line);
}

}  // namespace plovarine::plugins::gcc_log_plugin
