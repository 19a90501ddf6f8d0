// The section compactors of the Node.js toolchain plugin: package installs,
// TypeScript, ESLint, webpack, Jest and Vitest.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "core/utils/log.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "core/utils/ws_scan.hpp"
#include "plugins/nodejs_plugin/types.hpp"

namespace plovarine::plugins::nodejs_plugin {

namespace {

using core::utils::unicode::is_blank;
using core::utils::unicode::trim;
using core::utils::unicode::trim_end;
using core::utils::unicode::trim_start;
namespace ws = core::utils::ws_scan;

bool has(std::string_view text, std::string_view lit) { return text.find(lit) != std::string_view::npos; }

// The `index`-th whitespace-separated word (from 0), if there is one.
std::optional<std::string_view> word_at(std::string_view text, std::size_t index) {
  std::size_t pos = ws::skip_white_space(text, 0);
  while (pos < text.size()) {
    const std::size_t end = ws::skip_to_white_space(text, pos);
    if (index == 0) return text.substr(pos, end - pos);
    --index;
    pos = ws::skip_white_space(text, end);
  }
  return std::nullopt;
}

// An unsigned decimal of at most 64 bits, one optional leading "+".
std::optional<std::uint64_t> read_u64(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc{} || ptr != word.data() + word.size()) return std::nullopt;
  return value;
}

// The first word that reads as an unsigned number.
std::optional<std::uint64_t> count_word(std::string_view text) {
  std::size_t pos = ws::skip_white_space(text, 0);
  while (pos < text.size()) {
    const std::size_t end = ws::skip_to_white_space(text, pos);
    if (auto v = read_u64(text.substr(pos, end - pos))) return v;
    pos = ws::skip_white_space(text, end);
  }
  return std::nullopt;
}

std::int32_t as_counter(std::uint64_t v) {
  return v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) ? 0 : static_cast<std::int32_t>(v);
}

// The byte total of lines [0, n): each line's length plus its break.
std::size_t byte_total(Lines lines, std::size_t n) {
  std::size_t total = 0;
  for (std::size_t k = 0; k < n && k < lines.size(); ++k) total += lines[k].size() + 1;
  return total;
}

Attempt shorter_than(std::string text, std::size_t covered, std::size_t total, std::size_t read) {
  if (covered == 0 || text.size() >= total) return {std::nullopt, read};
  return {std::make_pair(std::move(text), covered), read};
}

// The examined lines: the covered ones plus the line that ended the section.
std::size_t examined(Lines lines, std::size_t covered) { return std::min(lines.size(), covered + 1); }

// Phase-2 bookkeeping of the test-run compactors: a blank line between two
// covered lines is covered with them, blanks after the last one are not.
struct Window {
  std::size_t covered = 0;
  std::size_t blanks = 0;
  void cover() {
    covered += blanks + 1;
    blanks = 0;
  }
};

// The failed list after `head` ("a, b (see details below)") when there is
// one, then every detail line.
void append_failures(std::string& text, std::string_view head, const std::vector<std::string_view>& failed,
                     const std::vector<std::string_view>& details) {
  if (!failed.empty()) {
    text += head;
    for (std::size_t f = 0; f < failed.size(); ++f) fmt::format_to(std::back_inserter(text), "{}{}", f == 0 ? "" : ", ", failed[f]);
    text += " (see details below)\n";
  }
  for (std::string_view d : details) fmt::format_to(std::back_inserter(text), "{}\n", d);
}

}  // namespace

bool is_pnpm_deprecation(std::string_view line) {
  const std::size_t warn = line.find("WARN");
  if (warn == std::string_view::npos) return false;
  std::string_view rest = line.substr(warn + 4);
  std::size_t pos = ws::skip_white_space(rest, 0);
  if (pos == 0) return false;
  rest = rest.substr(pos);
  if (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') {
    // "3 deprecated subdependencies found: …"
    const std::size_t digits = rest.find_first_not_of("0123456789");
    if (digits == std::string_view::npos) return false;
    rest = rest.substr(digits);
    pos = ws::skip_white_space(rest, 0);
    return pos > 0 && rest.substr(pos).starts_with("deprecated subdependencies");
  }
  constexpr std::string_view kWord = "deprecated";
  if (rest.size() < kWord.size()) return false;
  for (std::size_t k = 0; k < kWord.size(); ++k) {
    if (core::utils::text::ascii_lower(rest[k]) != kWord[k]) return false;
  }
  rest = rest.substr(kWord.size());
  pos = ws::skip_white_space(rest, 0);
  if (pos == 0) return false;
  // The package: "name@version", a "name:" before the reason, or a bare
  // name that ends the line.
  const std::size_t end = ws::skip_to_white_space(rest, pos);
  const std::string_view package = rest.substr(pos, end - pos);
  return package.find('@', 1) != std::string_view::npos || package.ends_with(':') ||
         ws::skip_white_space(rest, end) == rest.size();
}

bool is_failed_run_note(std::string_view trimmed) {
  if (!trimmed.starts_with("FAIL")) return false;
  const std::string_view rest = trimmed.substr(4);
  const std::size_t pos = ws::skip_white_space(rest, 0);
  return pos > 0 && rest.substr(pos).starts_with("Tests failed");
}

Attempt pnpm_install(Lines lines) {
  const core::utils::log::Span span("compress_pnpm_install");
  std::uint64_t deprecated = 0;
  std::optional<std::string_view> packages, progress, done;
  std::size_t covered = lines.size();
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string_view t = trim(lines[k]);
    if (is_pnpm_deprecation(t)) {
      ++deprecated;
    } else if (t.size() >= 10 && t.starts_with("Packages: ")) {
      packages = t;
    } else if (t.size() >= 10 && t.starts_with("Progress: ")) {
      progress = t;
    } else if (t.starts_with("Done in ")) {
      done = t;
      covered = k + 1;
      break;
    } else if (t.starts_with("Lockfile is up to date") || t.starts_with("Already up to date") ||
               t.starts_with("Resolution step") || t.empty() || t.starts_with("Packages are")) {
    } else {
      covered = k;
      break;
    }
  }
  const std::size_t read = examined(lines, covered);
  if (!packages && deprecated == 0) return {std::nullopt, read};
  std::string text = fmt::format("[PNPM] install deprecated={}", deprecated);
  if (packages) fmt::format_to(std::back_inserter(text), " {}", *packages);
  text += '\n';
  if (progress) fmt::format_to(std::back_inserter(text), "{}\n", *progress);
  if (done) fmt::format_to(std::back_inserter(text), "{}\n", *done);
  return shorter_than(std::move(text), covered, byte_total(lines, read), read);
}

Attempt yarn_install(Lines lines) {
  const core::utils::log::Span span("compress_yarn_install");
  std::uint64_t warnings = 0, steps = 0;
  bool head = false;  // yarn's "yarn install v1.22.19" line
  std::optional<std::string_view> done;
  std::size_t covered = lines.size();
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string_view t = trim(lines[k]);
    if (t.starts_with("yarn install")) {
      head = true;
    } else if (t.empty()) {
    } else if (t.starts_with("warning ")) {
      ++warnings;
    } else if (t.starts_with("[") && has(t, "/4]")) {
      ++steps;
    } else if (t.starts_with("success ") || t.starts_with("info ")) {
    } else {
      if (t.starts_with("Done in ")) {
        done = t;
        covered = k + 1;
      } else {
        covered = k;
      }
      break;
    }
  }
  const std::size_t read = examined(lines, covered);
  // "warning …" lines alone are no install: applications and other tools
  // print them too. They count only beside yarn's own install records.
  if (steps == 0 && !(head && warnings > 0)) return {std::nullopt, read};
  std::string text = fmt::format("[YARN] install warnings={} steps={}\n", warnings, steps);
  if (done) fmt::format_to(std::back_inserter(text), "{}\n", *done);
  return shorter_than(std::move(text), covered, byte_total(lines, read), read);
}

Attempt npm_install(Lines lines) {
  const core::utils::log::Span span("compress_npm_install");
  std::int32_t deprecated = 0;
  std::uint64_t added = 0;
  std::string_view time;
  std::optional<std::string_view> vulnerabilities;
  std::size_t covered = lines.size();
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string_view line = lines[k];
    if (has(line, "npm WARN deprecated")) {
      ++deprecated;
    } else if (line.starts_with("added ") && has(line, " packages")) {
      if (auto word = word_at(line, 1)) {
        if (auto v = read_u64(*word)) added = *v;
      }
      if (const std::size_t in = line.find(" in "); in != std::string_view::npos) {
        std::string_view rest = line.substr(in + 4);
        rest = rest.substr(0, rest.find(" in "));
        time = trim(rest);
      }
    } else if (line.starts_with(">")) {
    } else if (has(line, "packages are looking for funding") || has(line, "run `npm fund`")) {
    } else if (has(line, "found ") && has(line, " vulnerabilities")) {
      vulnerabilities = trim(line);
      covered = k + 1;
      break;
    } else if (!is_blank(line)) {
      covered = k;
      break;
    }
  }
  const std::size_t read = examined(lines, covered);
  if (added == 0) return {std::nullopt, read};
  std::string text;
  if (deprecated >= 3) text = fmt::format("[NPM] {} deprecation warnings suppressed\n", deprecated);
  fmt::format_to(std::back_inserter(text), "added {} packages", added);
  if (!time.empty()) fmt::format_to(std::back_inserter(text), " in {}", time);
  text += '\n';
  if (vulnerabilities) fmt::format_to(std::back_inserter(text), "{}\n", *vulnerabilities);
  return shorter_than(std::move(text), covered, byte_total(lines, read), read);
}

namespace {

bool is_tsc_diagnostic(std::string_view line) { return has(line, " - error TS") || has(line, " - warning TS"); }

}  // namespace

namespace {

// A line of the source excerpt tsc prints under a diagnostic: the line
// number in its gutter and the code ("12 let a = 1;", "7 " for an empty
// line), the gutter's "..." over lines it skips, the markers under the code
// ("   ~~~"), or the blank lines around the excerpt.
bool is_tsc_excerpt_line(std::string_view line) {
  const std::string_view t = trim(line);
  if (t.empty()) return true;
  if (t.find_first_not_of('~') == std::string_view::npos) return true;
  if (t == "..." || t.starts_with("... ")) return true;
  const std::size_t digits = t.find_first_not_of("0123456789");
  if (digits == std::string_view::npos) return true;
  return digits > 0 && t[digits] == ' ';
}

// tsc's closing line: "Found 7 errors in 3 files." or "Found 1 error in
// src/a.ts:3"; the count it states.
std::optional<std::uint64_t> tsc_closing_count(std::string_view line) {
  if (!line.starts_with("Found ")) return std::nullopt;
  const auto word = word_at(line, 1);
  const auto what = word_at(line, 2);
  if (!word || !what || !what->starts_with("error")) return std::nullopt;
  return read_u64(*word);
}

}  // namespace

// A tsc run, from its first diagnostic through the line before its closing
// "Found N errors" line, which stays as written. Every error keeps its line
// and its elaboration (the indented lines that carry on its message or
// point at related code); only the source excerpts and their markers go,
// and warnings past the first few. A run whose closing line is not in the
// slice (a piece of a longer output) or whose count differs from the
// diagnostics seen is left as written: its count could not be the tool's.
Attempt tsc_output(Lines lines) {
  const core::utils::log::Span span("compress_tsc_output_v2");
  constexpr std::size_t kShownWarnings = 5;
  std::uint64_t errors = 0, warnings = 0, hidden_warnings = 0;
  std::vector<std::string_view> kept;
  std::size_t k = 0;
  while (k < lines.size()) {
    const std::string_view line = lines[k];
    if (!is_tsc_diagnostic(line)) break;
    const bool error = has(line, " - error TS");
    ++(error ? errors : warnings);
    const bool shown = error || warnings <= kShownWarnings;
    if (shown) {
      kept.push_back(line);
    } else {
      ++hidden_warnings;
    }
    ++k;
    while (k < lines.size() && !is_tsc_diagnostic(lines[k]) && !lines[k].starts_with("Found ") &&
           !lines[k].starts_with("error Command")) {
      if (shown && !is_tsc_excerpt_line(lines[k])) kept.push_back(lines[k]);
      ++k;
    }
  }
  const std::size_t read = examined(lines, k);
  const auto closing = k < lines.size() ? tsc_closing_count(lines[k]) : std::nullopt;
  if (errors == 0 && warnings == 0) return {std::nullopt, read};
  if (!closing || *closing != errors) return {std::nullopt, read};
  std::string text = fmt::format("[TSC] {} errors, {} warnings\n", errors, warnings);
  for (std::string_view line : kept) fmt::format_to(std::back_inserter(text), "{}\n", line);
  if (hidden_warnings > 0) fmt::format_to(std::back_inserter(text), "({} more warnings not shown)\n", hidden_warnings);
  return shorter_than(std::move(text), k, byte_total(lines, k), read);
}

bool starts_with_numeric(std::string_view text) {
  if (text.empty()) return false;
  std::size_t pos = 0;
  return core::utils::unicode::is_numeric(core::utils::unicode::decode_at(text, pos));
}

bool is_eslint_message(std::string_view trimmed) {
  return starts_with_numeric(trimmed) && (has(trimmed, "  error  ") || has(trimmed, "  warning  "));
}

bool is_eslint_file_line(std::string_view line, std::string_view next) {
  return line.starts_with('/') && is_eslint_message(trim(next));
}

// An ESLint report: every error line stays under its file header, and so
// do the first few warnings; the rest of the warnings fold into one note.
// ESLint's closing line ("✖ 12 problems (10 errors, 2 warnings)") is the
// run's own count and stays as written; where it is in the slice and its
// counts are the lines seen, a line of the rules most broken comes first.
Attempt eslint_output(Lines lines) {
  const core::utils::log::Span span("compress_eslint_output");
  constexpr std::size_t kShownWarnings = 5;
  std::uint64_t errors = 0, warnings = 0;
  // Rules in the order first met; a stable sort by count keeps that order
  // among equal counts.
  std::vector<std::pair<std::string_view, std::uint64_t>> rules;
  std::vector<std::size_t> shown;  // line indices kept: headers, errors, the first warnings
  std::size_t header = std::string_view::npos;
  bool header_shown = false;
  std::size_t covered = lines.size();
  std::size_t last_read = 0;  // one past the last header or message line read
  std::optional<std::string_view> closing;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string_view line = lines[k];
    const std::string_view t = trim(line);
    if (is_eslint_file_line(line, k + 1 < lines.size() ? lines[k + 1] : std::string_view{})) {
      header = k;
      header_shown = false;
    } else if (starts_with_numeric(t)) {
      bool keep = false;
      if (has(line, "  error  ")) {
        ++errors;
        keep = true;
        std::string_view rule = t.substr(ws::skip_white_space(t, 0));
        std::size_t start = 0, pos = 0;
        while (pos < rule.size()) {
          const std::size_t end = ws::skip_to_white_space(rule, pos);
          start = pos;
          pos = ws::skip_white_space(rule, end);
        }
        rule = rule.substr(start, ws::skip_to_white_space(rule, start) - start);
        auto it = std::find_if(rules.begin(), rules.end(), [&](const auto& r) { return r.first == rule; });
        if (it == rules.end()) {
          rules.emplace_back(rule, 1);
        } else {
          ++it->second;
        }
      } else if (has(line, "  warning  ")) {
        ++warnings;
        keep = warnings <= kShownWarnings;
      } else {
        keep = true;  // a message line of no level it knows: as written
      }
      if (keep) {
        if (!header_shown && header != std::string_view::npos) {
          // The blank line that set the file's block apart goes with it.
          if (header > 0 && !shown.empty() && trim(lines[header - 1]).empty()) shown.push_back(header - 1);
          shown.push_back(header);
        }
        header_shown = true;
        shown.push_back(k);
      }
    } else if (!t.empty()) {
      if (t.starts_with("\u2716") && has(t, " problems")) closing = t;
      // The blank lines before the line that ends the report stay with it.
      covered = last_read;
      break;
    }
    if (!t.empty()) last_read = k + 1;
  }
  const std::size_t read = examined(lines, covered);
  const std::uint64_t hidden = warnings > kShownWarnings ? warnings - kShownWarnings : 0;
  if (errors == 0 && warnings == 0) return {std::nullopt, read};
  // The closing line's own counts: "(10 errors, 2 warnings)".
  bool whole_run = false;
  if (closing) {
    const std::size_t open = closing->find('(');
    const std::string_view counts = open == std::string_view::npos ? std::string_view{} : closing->substr(open + 1);
    const auto e = word_at(counts, 0);
    const auto w = word_at(counts, 2);
    whole_run = e && w && read_u64(*e) == errors && read_u64(*w) == warnings;
  }
  // Nothing to fold: the report stays as written.
  if (hidden == 0) return {std::nullopt, read};
  std::string text;
  if (whole_run && !rules.empty()) {
    std::stable_sort(rules.begin(), rules.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    text += "[ESLINT] Top errors: ";
    for (std::size_t r = 0; r < rules.size() && r < 2; ++r) {
      fmt::format_to(std::back_inserter(text), "{}{} ({})", r == 0 ? "" : ", ", rules[r].first, rules[r].second);
    }
    text += '\n';
  }
  for (const std::size_t k : shown) {
    text.append(lines[k]);
    text += '\n';
  }
  if (hidden > 0) fmt::format_to(std::back_inserter(text), "({} more warnings not shown)\n", hidden);
  if (covered == 0) return {std::nullopt, read};
  return {std::make_pair(std::move(text), covered), read};
}

Attempt webpack_output(Lines lines) {
  const core::utils::log::Span span("compress_webpack_output");
  std::vector<std::string> assets;
  std::uint64_t modules = 0;
  std::optional<std::string_view> time;
  std::string_view close;  // "compiled successfully" or "with 1 error": the run's outcome, kept as written
  std::size_t covered = lines.size();
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string_view line = lines[k];
    if (line.starts_with("asset ")) {
      if (assets.size() < 2) {
        const std::string_view rest = line.substr(6);
        auto name = word_at(rest, 0);
        auto size = word_at(rest, 1);
        if (name && size) assets.push_back(fmt::format("{} ({})", *name, *size));
      }
    } else if (has(line, " modules")) {
      if (auto word = word_at(line, 0)) {
        if (auto v = read_u64(*word)) modules += *v;
      }
    } else if (has(line, "webpack ") && has(line, " compiled")) {
      if (const std::size_t in = line.find(" in "); in != std::string_view::npos) {
        std::string_view rest = line.substr(in + 4);
        rest = rest.substr(0, rest.find(" in "));
        time = word_at(rest, 0);
      }
      close = line;
      covered = k + 1;
      break;
    } else if (!is_blank(line) && !line.starts_with("  ")) {
      covered = k;
      break;
    }
  }
  const std::size_t read = examined(lines, covered);
  if ((assets.empty() && modules == 0) || covered == 0) return {std::nullopt, read};
  std::string text;
  if (modules > 0) {
    fmt::format_to(std::back_inserter(text), "[WEBPACK] Built {} modules", modules);
    if (time) {
      std::string_view ms = *time;
      while (ms.ends_with("ms")) ms.remove_suffix(2);
      double value = 0;
      const auto [ptr, ec] = std::from_chars(ms.data(), ms.data() + ms.size(), value);
      if (!ms.empty() && ec == std::errc{} && ptr == ms.data() + ms.size()) {
        fmt::format_to(std::back_inserter(text), " in {:.3f}s", value / 1000);
      }
    }
    text += " (details suppressed)\n";
  }
  if (!assets.empty()) {
    text += "[WEBPACK] Main assets: ";
    for (std::size_t a = 0; a < assets.size(); ++a) text += (a == 0 ? "" : ", ") + assets[a];
    text += '\n';
  }
  if (!close.empty()) {
    text.append(close);
    text += '\n';
  }
  return {std::make_pair(std::move(text), covered), read};
}

Attempt jest_output(Lines lines) {
  const core::utils::log::Span span("compress_jest_output");
  std::int32_t passed_suites = 0, failed_suites = 0;
  std::vector<std::string_view> failed, details;
  bool failure_mode = false;
  std::size_t phase1 = lines.size();  // covered lines of phase 1
  std::size_t next = lines.size();    // where the totals window starts
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string_view line = lines[k];
    const std::string_view t = trim(line);
    if (t.starts_with("PASS ")) {
      ++passed_suites;
    } else if (t.starts_with("FAIL ")) {
      ++failed_suites;
      if (auto file = word_at(t.substr(5), 0)) failed.push_back(*file);
      failure_mode = true;
    } else if (line.starts_with("Test Suites:")) {
      phase1 = next = k + 1;
      break;
    } else if (failure_mode) {
      details.push_back(line);
    } else if (!t.empty()) {
      phase1 = next = k;
      break;
    }
  }
  std::int32_t passed = 0, failed_tests = 0, skipped = 0, total = 0;
  std::optional<std::string_view> time;
  bool totals = false;
  Window window;
  std::size_t k = next;
  for (; k < lines.size() && k < next + 5; ++k) {
    const std::string_view line = lines[k];
    if (line.starts_with("Tests:")) {
      totals = true;
      std::string_view rest = line;
      while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view part = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        std::int32_t* counter = has(part, " passed")    ? &passed
                                : has(part, " failed")  ? &failed_tests
                                : has(part, " skipped") ? &skipped
                                : has(part, " total")   ? &total
                                                        : nullptr;
        if (counter == nullptr) continue;
        if (auto v = count_word(part)) *counter = as_counter(*v);
      }
      window.cover();
    } else if (line.starts_with("Time:")) {
      time = word_at(line, 1);
      window.cover();
    } else if (line.starts_with("Snapshots:") || line.starts_with("Ran all")) {
      window.cover();
    } else if (is_blank(line)) {
      ++window.blanks;
    } else {
      break;
    }
  }
  const std::size_t read = std::min(lines.size(), k + 1);
  // A run whose totals never appeared is not summarised: zeros would
  // misreport it, so its lines stay as they came.
  if ((passed_suites == 0 && failed_suites == 0) || !totals) return {std::nullopt, read};
  std::string text = fmt::format("[JEST] Tests: {} passed, {} failed, {} skipped ({} total", passed, failed_tests, skipped, total);
  if (time) fmt::format_to(std::back_inserter(text), ", {}", *time);
  text += ")\n";
  append_failures(text, "[JEST] Failed suites: ", failed, details);
  return {std::make_pair(std::move(text), phase1 + window.covered), read, failed_tests > 0 || failed_suites > 0};
}

bool is_vitest_summary_line(std::string_view line) {
  const std::string_view t = trim_start(line);
  if (!t.starts_with("\u2713 ") && !t.starts_with("\u2717 ")) return false;
  const std::string_view rest = trim_start(t.substr(4));
  return !rest.empty() && rest[0] >= '0' && rest[0] <= '9';
}

Attempt vitest_output(Lines lines) {
  const core::utils::log::Span span("compress_vitest_output");
  std::int32_t passed_marks = 0, failed_marks = 0, skipped_marks = 0;
  std::vector<std::string_view> failed, details;
  bool failure_mode = false;
  std::size_t phase1 = lines.size();
  std::size_t next = lines.size();
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string_view line = lines[k];
    const std::string_view t = trim_start(line);
    if (t.starts_with("\u2713 ")) {
      ++passed_marks;
    } else if (t.starts_with("\u2717 ")) {
      ++failed_marks;
      std::string_view name = trim_end(t.substr(4));
      name = name.substr(0, name.find(" ("));
      if (!name.empty()) failed.push_back(name);
    } else if (t.starts_with("\u2193 ")) {
      ++skipped_marks;
    } else if (t.starts_with("FAIL  ")) {
      details.push_back(line);
      failure_mode = true;
    } else if (t.size() >= 10 && t.starts_with("Test Files")) {
      phase1 = next = k + 1;
      break;
    } else if (failure_mode) {
      details.push_back(line);
    } else if (!is_blank(t)) {
      phase1 = next = k;
      break;
    }
  }
  std::int32_t passed = 0, failed_tests = 0, total = 0;
  std::optional<std::string_view> time;
  bool totals = false;
  Window window;
  std::size_t k = next;
  for (; k < lines.size() && k < next + 10; ++k) {
    const std::string_view t = trim_start(lines[k]);
    if (t.size() >= 10 && t.starts_with("Test Files")) {
      window.cover();
    } else if (is_blank(t)) {
      ++window.blanks;
    } else if (t.size() <= 4) {
      break;
    } else if (t.starts_with("Tests")) {
      totals = true;
      const std::string_view rest = t.substr(5);
      std::string_view inner = rest;
      if (const std::size_t open = rest.rfind('('); open != std::string_view::npos) inner = rest.substr(open + 1);
      inner = trim(inner.substr(0, inner.find(')')));
      total = 0;
      if (auto word = word_at(inner, 0)) {
        std::int32_t v = 0;
        const auto [ptr, ec] = std::from_chars(word->data(), word->data() + word->size(), v);
        if (ec == std::errc{} && ptr == word->data() + word->size()) total = v;
      }
      std::string_view parts = rest;
      while (!parts.empty()) {
        const std::size_t bar = parts.find('|');
        const std::string_view part = parts.substr(0, bar);
        parts = bar == std::string_view::npos ? std::string_view{} : parts.substr(bar + 1);
        std::int32_t* counter = has(part, " passed") ? &passed : has(part, " failed") ? &failed_tests : nullptr;
        if (counter != nullptr) *counter = as_counter(count_word(part).value_or(0));
      }
      window.cover();
    } else if (t.size() >= 8 && t.starts_with("Duration")) {
      time = word_at(t, 1);
      window.cover();
    } else {
      // The run's closing note goes with a summary that counts its failures;
      // any other line holding "FAIL" stays as written.
      if (is_failed_run_note(trim(t)) && (failed_tests > 0 || failed_marks > 0)) window.cover();
      break;
    }
  }
  const std::size_t read = std::min(lines.size(), k + 1);
  // Without a "Tests" line there is nothing true to print in the counts
  // line (a Vite "✗ Build failed" is no test run at all).
  if ((passed_marks == 0 && failed_marks == 0) || !totals) return {std::nullopt, read};
  std::string text = fmt::format("[VITEST] Tests: {} passed, {} failed", passed, failed_tests);
  if (skipped_marks > 0) fmt::format_to(std::back_inserter(text), ", {} skipped", skipped_marks);
  if (total > 0) {
    fmt::format_to(std::back_inserter(text), " ({} total", total);
    if (time) fmt::format_to(std::back_inserter(text), ", {}", *time);
    text += ')';
  }
  text += '\n';
  append_failures(text, "[VITEST] Failed: ", failed, details);
  return {std::make_pair(std::move(text), phase1 + window.covered), read, failed_tests > 0 || failed_marks > 0};
}

namespace {

// "Done in 3.2s.", the close of pnpm and yarn.
bool is_done_line(std::string_view t) { return t.starts_with("Done in ") && t.size() > 8 && t[8] >= '0' && t[8] <= '9'; }

// yarn's warning about a package: "warning react > loose-envify@1.4.0: ...",
// "warning \" > react-dom@18.2.0\" has unmet peer dependency ...",
// "warning package.json: No license field".
bool is_yarn_warning(std::string_view t) {
  return t.starts_with("warning ") && (has(t.substr(8), "@") || t.substr(8).starts_with("package.json:"));
}

// A line of a package install: pnpm's, yarn's and npm's own records.
bool is_install_record(std::string_view t) {
  static constexpr std::array<std::string_view, 8> kHeads = {
      "Packages: ",        "Progress: ",          "Lockfile is up to date", "Already up to date",
      "Resolution step",   "Packages are",        "yarn install",           "npm WARN deprecated"};
  if (std::any_of(kHeads.begin(), kHeads.end(), [&](std::string_view h) { return t.starts_with(h); })) return true;
  if (is_pnpm_deprecation(t) || is_done_line(t) || is_yarn_warning(t)) return true;
  // yarn's steps "[2/4] Fetching packages...", "success Saved lockfile."
  if (t.starts_with('[') && has(t, "/4] ")) return true;
  if (t.starts_with("success ") || t.starts_with("info ")) {
    const char c = t[t.find(' ') + 1];
    return (c >= 'A' && c <= 'Z') || has(t, "fsevents");
  }
  if (t.starts_with("added ") && has(t, " packages")) return read_u64(word_at(t, 1).value_or("")).has_value();
  // "3 packages are looking for funding" and the line under it.
  if (starts_with_numeric(t) && has(t, " looking for funding")) return true;
  if (t.starts_with("run `npm fund`")) return true;
  return has(t, "found ") && has(t, " vulnerabilities");
}

// A line of webpack's stats: an emitted asset, a count or group of modules.
bool is_webpack_record(std::string_view t) {
  if (t.starts_with("asset ")) return true;
  if (has(t, "webpack ") && has(t, " compiled")) return true;
  // "12 modules": the count the compactor reads.
  if (has(t, " modules") && read_u64(word_at(t, 0).value_or("")).has_value()) return true;
  const bool sized = has(t, " bytes") || has(t, " KiB") || has(t, " MiB");
  return sized && (has(t, " modules") || has(t, " module") || has(t, "[built]"));
}

// A test-run record of Jest or Vitest.
bool is_test_run_record(std::string_view t) {
  static constexpr std::array<std::string_view, 6> kHeads = {"Test Suites:", "Tests:", "Snapshots:", "Time:",
                                                             "Ran all test suites", "Test Files "};
  if (std::any_of(kHeads.begin(), kHeads.end(), [&](std::string_view h) { return t.starts_with(h); })) return true;
  if ((t.starts_with("PASS ") || t.starts_with("FAIL ")) && word_at(t, 1).has_value()) return true;
  if (t.starts_with("\u2713 ") || t.starts_with("\u2717 ") || t.starts_with("\u2193 ")) return true;
  if (t.starts_with("Tests ") || t.starts_with("Duration ")) return has(t, "passed") || has(t, "failed") || has(t, "ms");
  return is_failed_run_note(t);
}

}  // namespace

bool is_toolchain_record(std::string_view line) {
  const std::string_view t = trim(line);
  // tsc: a diagnostic, its excerpt (code, markers and the blank lines
  // around it), its closing count.
  if (is_tsc_excerpt_line(t)) return true;
  if (is_install_record(t) || is_webpack_record(t) || is_test_run_record(t)) return true;
  if (is_tsc_diagnostic(line) || tsc_closing_count(t).has_value()) return true;
  // ESLint: a message under a file ("12:5  error  ...  no-unused-vars").
  return is_eslint_message(t);
}

bool is_summary_line(std::string_view line) {
  static constexpr std::array<std::string_view, 8> kTags = {"[PNPM] ",    "[YARN] ",    "[NPM] ",  "[TSC] ",
                                                            "[ESLINT] ", "[WEBPACK] ", "[JEST] ", "[VITEST] "};
  if (std::any_of(kTags.begin(), kTags.end(), [&](std::string_view tag) { return line.starts_with(tag); })) return true;
  // npm's "added 120 packages in 3s" as the compactor writes it.
  if (line.starts_with("added ") && has(line, " packages")) return true;
  return line.starts_with('(') && line.ends_with(" more warnings not shown)");
}

}  // namespace plovarine::plugins::nodejs_plugin
