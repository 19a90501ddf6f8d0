#include <algorithm>
#include <array>
#include <cstddef>

#include "core/path_compressor/types.hpp"
#include "core/plugin_dispatcher/summary_result.hpp"
#include "core/plugin_dispatcher/text_result.hpp"
#include "core/utils/line_ends.hpp"
#include "core/utils/line_walk.hpp"
#include "core/utils/log.hpp"
#include "core/utils/multi_literal.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/nodejs_plugin/types.hpp"

namespace plovarine::plugins::nodejs_plugin {

namespace {

using core::utils::multi_literal::MultiLiteral;
using core::utils::unicode::trim;
using core::utils::unicode::trim_start;

bool has(std::string_view text, std::string_view lit) { return text.find(lit) != std::string_view::npos; }

// Words of the toolchain; detect cannot match without one.
constexpr std::array<std::string_view, 13> kTriggers = {
    "node_modules", "error:", "at module.", "pnpm ", "yarn ", "npm ", "jest",
    "eslint",       "webpack", "typescript", "error ts", "vite", "vitest"};

constexpr std::array<std::string_view, 3> kCasedWords = {"node_modules", "Error:", "at Module."};
constexpr std::array<std::string_view, 10> kLowerWords = {"pnpm ", "yarn ", "npm ", "jest", "eslint",
                                                         "webpack", "typescript", "error ts", "vite", "vitest"};

// Container and cluster tools, whose output belongs to other plugins: a line
// that begins (after white space) with one of these.
constexpr std::array<std::string_view, 8> kContainerHeads = {
    "Step ",           "CONTAINER ID",      "kubectl ",         "=> [internal]",
    "deployment.apps/", "statefulset.apps/", "daemonset.apps/", "waiting for deployment"};

// Container builds anywhere in the text, any letter case.
constexpr std::array<std::string_view, 10> kContainerBuild = {
    "docker build",           "docker buildx",          "docker compose",
    "docker-compose",         "sending build context to docker daemon",
    "successfully built",     "successfully tagged",    "failed to solve:",
    "writing image sha256:",  "naming to docker.io/"};

// The cased words, then the words of any case, in one matcher of any case:
// a cased word counts only where its bytes are the same.
const MultiLiteral& toolchain_words() {
  static const auto m = [] {
    std::array<std::string_view, kCasedWords.size() + kLowerWords.size()> all{};
    std::copy(kCasedWords.begin(), kCasedWords.end(), all.begin());
    std::copy(kLowerWords.begin(), kLowerWords.end(), all.begin() + kCasedWords.size());
    return *MultiLiteral::build(all, {.ascii_case_insensitive = true});
  }();
  return m;
}

bool has_toolchain_word(std::string_view text) {
  bool found = false;
  toolchain_words().for_each_match(text, [&](const auto& m) {
    found = m.literal >= kCasedWords.size() || text.substr(m.start, m.end - m.start) == kCasedWords[m.literal];
    return !found;
  });
  return found;
}
const MultiLiteral& container_heads() {
  static const auto m = *MultiLiteral::build(kContainerHeads);
  return m;
}
const MultiLiteral& container_build() {
  static const auto m = *MultiLiteral::build(kContainerBuild, {.ascii_case_insensitive = true});
  return m;
}

// Some container-tool line head stands at the start of a line ("Step " only
// with the " : " of a build step after it). Only the blanks right before a
// match are read, so the scan stays linear on long lines.
bool has_container_line(std::string_view text) {
  bool found = false;
  container_heads().for_each_match(text, [&](const auto& m) {
    std::size_t k = m.start;
    while (k > 0 && (text[k - 1] == ' ' || text[k - 1] == '\t' || text[k - 1] == '\r' || text[k - 1] == '\v' ||
                     text[k - 1] == '\f')) {
      --k;
    }
    if (k > 0 && text[k - 1] != '\n') return true;
    if (m.literal == 0) {
      const std::size_t eol = text.find('\n', m.end);
      const std::string_view rest = text.substr(m.end, eol == std::string_view::npos ? std::string_view::npos : eol - m.end);
      if (!has(rest, " : ")) return true;
    }
    found = true;
    return false;
  });
  return found;
}

// More than one JavaScript stack frame among the first 30 lines.
bool has_stack_frames(std::string_view text) {
  int frames = 0;
  int seen = 0;
  core::utils::line_walk::for_each_line(text, [&](const core::utils::line_walk::Line& line) {
    const std::string_view t = trim_start(line.body);
    if (t.starts_with("at ") && has(t, "(") &&
        (has(t, ".js:") || has(t, ".cjs:") || has(t, ".mjs:") || has(t, ".ts:"))) {
      ++frames;
    }
    return ++seen < 30 && frames < 2;
  });
  return frames > 1;
}

// Vite's build marks ("✓ 34 modules transformed.", "✓ built in 1.2s",
// "✗ Build failed in 81ms") belong to the webpack/Vite plugin, not to a
// Vitest run.
bool is_vite_build_mark(std::string_view line) {
  return has(line, "modules transformed") || has(line, "built in ") || has(line, "Build failed");
}

// A section header of the walk among the first 40 lines: the plugin claims
// only text its walk has something to fold in, not a word prose also uses.
bool has_section_head(std::string_view text) {
  core::utils::line_walk::Line prev;
  bool found = false;
  int seen = 0;
  auto entry = [](std::string_view line, std::string_view next, bool has_next) {
    const std::string_view s = trim_start(line);
    const std::string_view t = trim(line);
    return s.starts_with("Packages: ") || is_pnpm_deprecation(s) ||
           s.starts_with("yarn install") || s.starts_with("[1/4] Resolving packages") ||
           has(line, "npm WARN deprecated") || (has(line, "added ") && has(line, " packages")) ||
           has(line, " - error TS") || has(line, " - warning TS") ||
           (has_next && is_eslint_file_line(line, next)) ||
           line.starts_with("asset ") || (has(line, "webpack ") && has(line, " compiled")) ||
           t.starts_with("PASS ") || t.starts_with("FAIL ") ||
           ((s.starts_with("\u2713 ") || s.starts_with("\u2717 ")) && !is_vite_build_mark(s));
  };
  bool first = true;
  core::utils::line_walk::for_each_line(text.substr(0, 4096), [&](const core::utils::line_walk::Line& line) {
    if (!first && entry(prev.body, line.body, true)) {
      found = true;
      return false;
    }
    first = false;
    prev = line;
    return ++seen <= 40;
  });
  if (!found && !first) found = entry(prev.body, {}, false);
  return found;
}

}  // namespace

std::span<const std::string_view> NodeJsPlugin::trigger_literals() const { return kTriggers; }

DetectResult NodeJsPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.content;
  if (!has_toolchain_word(text)) return {};
  if (has_stack_frames(text)) return {};
  if (has_container_line(text) || container_build().contains_any(text)) return {};
  if (!has_section_head(text)) return {};
  return {true, 0.85f};
}

PluginResult NodeJsPlugin::compress(const CompressContext& ctx) const {
  const std::string_view text = ctx.slice.content;
  std::string rewritten = apply_advanced_compression(text);
  auto scoped = core::path_compressor::replace_paths_in_text_scoped(rewritten, ctx.dict);
  std::string out = scoped.changed() ? std::move(scoped).into_string() : std::move(rewritten);
  core::utils::text::end_like_without_blank_tail(text, out);
  core::plugin_dispatcher::CompressResult result = core::plugin_dispatcher::single_text_result(name(), text, std::move(out));
  result.lossy = true;
  return result;
}

bool NodeJsPlugin::owns_line(std::string_view line) const { return is_toolchain_record(line); }

bool NodeJsPlugin::writes_line(std::string_view line) const { return is_summary_line(line); }


std::string apply_advanced_compression(std::string_view text) {
  const core::utils::log::Span span("apply_advanced_compression");
  const std::vector<std::string_view> all = core::utils::line_walk::lines(text);
  const Lines lines(all);
  std::string out;
  out.reserve(text.size() + 1);
  using Compactor = Attempt (*)(Lines);
  constexpr std::array<Compactor, 8> kCompactors = {pnpm_install,   yarn_install,   npm_install,  tsc_output,
                                                    eslint_output,  webpack_output, jest_output,  vitest_output};
  // A compactor that gave nothing from some line is not started again on the
  // lines that run read: it would read them again and give nothing again.
  std::array<std::size_t, 8> idle_until{};
  std::size_t i = 0;
  bool failures_counted = false;  // a test summary written so far counts failed tests
  auto try_row = [&](std::size_t row) {
    if (i < idle_until[row]) return false;
    Attempt attempt = kCompactors[row](lines.subspan(i));
    if (attempt.result && attempt.result->second > 0) {
      // A line of the section (its lines as the text has them, breaks
      // included) that is no record of the tool stays.
      static const NodeJsPlugin plugin;
      const std::size_t end = i + attempt.result->second;
      const std::size_t from = static_cast<std::size_t>(lines[i].data() - text.data());
      const std::size_t to = end < lines.size() ? static_cast<std::size_t>(lines[end].data() - text.data()) : text.size();
      const std::string merged = core::plugin_dispatcher::keep_foreign_lines(plugin, text.substr(from, to - from),
                                                                             std::move(attempt.result->first));
      // Each line is written with "\n" here, the text's last one too.
      out += merged;
      if (!merged.empty() && !merged.ends_with('\n')) out += '\n';
      i += attempt.result->second;
      failures_counted = failures_counted || attempt.failures;
      return true;
    }
    idle_until[row] = i + std::max<std::size_t>(attempt.read, 1);
    return false;
  };
  while (i < lines.size()) {
    const std::string_view line = lines[i];
    const std::string_view s = trim_start(line);
    const std::string_view t = trim(line);
    if (((!s.starts_with("npm WARN") && is_pnpm_deprecation(s)) || s.starts_with("Packages: ")) && try_row(0)) {
      continue;
    }
    if ((s.starts_with("yarn install") || s.starts_with("[1/4] Resolving packages") || s.starts_with("warning ")) &&
        try_row(1)) {
      continue;
    }
    if ((has(line, "npm WARN deprecated") || (has(line, "added ") && has(line, " packages"))) && try_row(2)) continue;
    if ((has(line, " - error TS") || has(line, " - warning TS")) && try_row(3)) continue;
    if (i + 1 < lines.size() && is_eslint_file_line(line, lines[i + 1]) && try_row(4)) {
      continue;
    }
    if ((line.starts_with("asset ") || (has(line, "webpack ") && has(line, " compiled"))) && try_row(5)) continue;
    // The failed-run note is dropped only where a summary above counts the
    // failures; "FAILED: Tests failed in packages/api" names what failed.
    if (failures_counted && is_failed_run_note(t)) {
      ++i;
      continue;
    }
    if ((t.starts_with("PASS ") || t.starts_with("FAIL ")) && try_row(6)) continue;
    // Only passing marks are dropped: a "✗ 2 tests failed" line stays.
    if (s.starts_with("\u2713 ") && is_vitest_summary_line(line)) {
      ++i;
      continue;
    }
    if ((s.starts_with("\u2713 ") || s.starts_with("\u2717 ") || s.starts_with("\u2193 ")) && try_row(7)) continue;
    out.append(line);
    out += '\n';
    ++i;
  }
  return out;
}

}  // namespace plovarine::plugins::nodejs_plugin
