// The folding passes over one slice: a run of "Compiling" lines, a rustc
// warning block, a cargo test run and a go test run each become a few
// summary lines; every other line passes through.
#include <fmt/format.h>

#include "core/utils/log.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "core/utils/ws_scan.hpp"
#include "plugins/rust_go_plugin/types.hpp"

namespace plovarine::plugins::rust_go_plugin {

namespace {

using core::utils::regex::Regex;
using core::utils::unicode::trim;
using core::utils::unicode::trim_end;
using core::utils::unicode::trim_start;
using Lines = std::vector<std::string_view>;

const Regex& test_result_re() {
  static const Regex re{R"((\d+)\s+passed;\s+(\d+)\s+failed;\s+(\d+)\s+ignored)"};
  return re;
}

const Regex& warn_render_noise_re() {
  static const Regex re{R"(^\s*(\d+\s+)?\|[\s^]*$)"};
  return re;
}

const Regex& dot_progress_re() {
  static const Regex re{R"(^[.iIsSuUeEfF]{1,}(?:\s+\d+/\d+)?$)"};
  return re;
}

struct Block {
  std::string text;
  std::size_t covered = 0;
};

Block fold_cargo_compiling(const Lines& lines, std::size_t start) {
  const core::utils::log::Span span("fold_cargo_compiling");
  std::size_t i = start;
  while (i < lines.size() && trim(lines[i]).starts_with("Compiling ")) ++i;
  Block block{fmt::format("[CARGO] Compiling {} crates (details suppressed)\n", i - start), i - start};
  if (i < lines.size() && trim(lines[i]).starts_with("Finished ")) {
    block.text += fmt::format("[CARGO] {}\n", trim(lines[i]));
    ++block.covered;
  }
  return block;
}

Block compress_cargo_warning(const Lines& lines, std::size_t start) {
  const core::utils::log::Span span("compress_cargo_warning");
  Block block{std::string(trim_end(lines[start])) + "\n", 1};
  std::vector<std::string_view> notes;
  for (std::size_t i = start + 1; i < lines.size(); ++i) {
    if (trim(lines[i]).empty()) break;
    ++block.covered;
    const std::string_view e = trim_end(lines[i]);
    std::string_view s = trim_start(e);
    if (warn_render_noise_re().is_match(e)) continue;
    if (s.starts_with("= note") || s.starts_with("= help")) {
      while (s.starts_with('=')) s.remove_prefix(1);
      notes.push_back(trim_start(s));
      continue;
    }
    block.text.append(e).push_back('\n');
  }
  for (const std::string_view note : notes) block.text.append("  = ").append(note).push_back('\n');
  return block;
}

// What a cargo test run shows of its tests when its result line is missing
// or does not parse: the verbose lines and the terse progress characters.
struct Covered {
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  std::uint64_t ignored = 0;
};

Block compress_cargo_test(const Lines& lines, std::size_t start) {
  const core::utils::log::Span span("compress_cargo_test");
  const std::string_view head = lines[start];
  std::string_view total_text;
  if (head.starts_with("running ") && head.ends_with(" tests")) {
    total_text = head.substr(8, head.size() - 8 - 6);
  } else if (head.starts_with("running ") && head.ends_with(" test")) {
    total_text = head.substr(8, head.size() - 8 - 5);
  } else {
    return {};
  }
  const auto total = parse_count(trim(total_text));
  if (!total) return {};

  Block block{{}, 1};
  std::vector<std::string_view> failed_names;
  Covered seen;
  std::optional<TestCounts> result;
  for (std::size_t i = start + 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::string_view trimmed = trim(line);
    if (!trimmed.empty() && is_dot_progress(trimmed)) {
      for (const char c : trimmed) {
        if (c == ' ') break;
        if (c == '.') ++seen.passed;
        if (c == 'i' || c == 'I') ++seen.ignored;
        if (c == 'F' || c == 'f') ++seen.failed;
      }
    } else if (line.starts_with("test result:")) {
      ++block.covered;
      result = parse_test_result(line);
      break;
    } else if (line.starts_with("test ")) {
      const std::string_view rest = line.substr(5);
      if (line.find(" ... FAILED") != std::string_view::npos) {
        failed_names.push_back(rest.substr(0, rest.find(" ... ")));
      } else if (line.ends_with(" ... ok")) {
        ++seen.passed;
      } else if (line.ends_with(" ... ignored") || line.find(" ... ignored, ") != std::string_view::npos) {
        ++seen.ignored;
      }
    } else if (line.ends_with(" --- FAILED") && line.find(' ') == line.size() - 11) {
      // The terse run names a failed test on a line of its own.
      failed_names.push_back(line.substr(0, line.size() - 11));
    } else if (!(line.starts_with("failures:") || trimmed.empty() || line.starts_with("    ") ||
                 line.starts_with("thread"))) {
      break;
    }
    ++block.covered;
  }
  TestCounts counts;
  if (result) {
    counts = *result;
  } else {
    counts.passed = seen.passed;
    counts.ignored = seen.ignored;
    counts.failed = std::max<std::uint64_t>(seen.failed, failed_names.size());
  }
  block.text = fmt::format("[TEST] Running {} tests\n[TEST] {} passed, {} failed, {} ignored{}\n", *total,
                           counts.passed, counts.failed, counts.ignored,
                           failed_names.empty() ? "" : " (details below)");
  for (const std::string_view name : failed_names) block.text += fmt::format("test {} ... FAILED\n", name);
  return block;
}

// A go test run: passing top-level tests are counted and folded, a failing
// one keeps its lines as printed, from its "=== RUN" line through its
// "--- FAIL:" line and the indented results after it.
Block compress_go_test(const Lines& lines, std::size_t start) {
  const core::utils::log::Span span("compress_go_test");
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  std::string_view elapsed;
  std::vector<std::pair<std::string_view, std::size_t>> runs;  // top-level name, its RUN line
  std::vector<std::pair<std::size_t, std::size_t>> kept;       // line ranges, end exclusive
  bool extending = false;
  Block block;
  std::size_t i = start;
  for (; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const bool indented = line.starts_with("    ");
    if (extending && indented) {
      kept.back().second = i + 1;
    } else {
      extending = false;
    }
    if (line.starts_with("=== RUN   ")) {
      const std::string_view name = line.substr(10);
      if (name.find('/') == std::string_view::npos) runs.emplace_back(name, i);
    } else if (line.starts_with("--- PASS: ")) {
      ++passed;
    } else if (line.starts_with("--- FAIL: ")) {
      ++failed;
      std::string_view name = line.substr(10);
      name = name.substr(0, name.find(' '));
      std::size_t begin = i;
      for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        if (it->first == name) {
          begin = it->second;
          break;
        }
      }
      if (!kept.empty() && begin < kept.back().second) begin = kept.back().second;
      kept.emplace_back(begin, i + 1);
      extending = true;
    } else if (line.starts_with("PASS") || line.starts_with("FAIL")) {
      ++i;
      break;
    } else if (line.starts_with("ok  \t")) {
      const std::vector<std::string_view> words = core::utils::text::split_words(line);
      if (!words.empty()) elapsed = words.back();
      ++i;
      break;
    } else if (!(trim(line).empty() || indented)) {
      break;
    }
  }
  block.covered = i - start;
  block.text = fmt::format("[GO TEST] {} passed, {} failed", passed, failed);
  if (!elapsed.empty()) block.text += fmt::format(" ({})", elapsed);
  block.text += '\n';
  for (const auto& [begin, end] : kept) {
    for (std::size_t k = begin; k < end; ++k) block.text.append(lines[k]).push_back('\n');
  }
  return block;
}

}  // namespace

bool is_dot_progress(std::string_view trimmed) {
  // Every progress line starts with one of its characters: no pattern runs
  // on a line that cannot be one.
  if (trimmed.empty()) return false;
  static constexpr std::string_view kChars = ".iIsSuUeEfF";
  std::size_t run = 0;
  while (run < trimmed.size() && kChars.find(trimmed[run]) != std::string_view::npos) ++run;
  if (run == 0) return false;
  // Only characters of the run: the pattern takes the whole line. Otherwise
  // only white space may follow the run, before the "n/m" count.
  if (run == trimmed.size()) return true;
  std::size_t len = 0;
  return core::utils::ws_scan::white_space_at(trimmed, run, len) && dot_progress_re().is_match(trimmed);
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool is_cargo_test_head(std::string_view line) {
  if (!line.starts_with("running ")) return false;
  const std::vector<std::string_view> words = core::utils::text::split_words(line.substr(8));
  return words.size() >= 2 && parse_count(words[0]) && (words[1] == "test" || words[1] == "tests");
}

std::optional<TestCounts> parse_test_result(std::string_view line) {
  const auto caps = test_result_re().captures(line);
  if (!caps) return std::nullopt;
  const auto passed = parse_count((*caps)[1]);
  const auto failed = parse_count((*caps)[2]);
  const auto ignored = parse_count((*caps)[3]);
  if (!passed || !failed || !ignored) return std::nullopt;
  return TestCounts{*passed, *failed, *ignored};
}

std::string apply_advanced_compression(std::string_view text) {
  const core::utils::log::Span span("apply_advanced_compression");
  Lines lines;
  core::utils::text::for_each_line(text, [&](std::string_view line) { lines.push_back(line); });
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t i = 0;
  while (i < lines.size()) {
    const std::string_view line = lines[i];
    Block block;
    if (trim(line).starts_with("Compiling ")) {
      block = fold_cargo_compiling(lines, i);
    } else if (trim_start(line).starts_with("warning:")) {
      block = compress_cargo_warning(lines, i);
    } else if (is_cargo_test_head(line)) {
      block = compress_cargo_test(lines, i);
    }
    if (block.covered == 0 && line.starts_with("=== RUN   ")) block = compress_go_test(lines, i);
    if (block.covered == 0) {
      out.append(line).push_back('\n');
      ++i;
      continue;
    }
    out += block.text;
    i += block.covered;
  }
  return out;
}

}  // namespace plovarine::plugins::rust_go_plugin
