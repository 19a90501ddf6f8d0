// The folding passes over one slice: a run of "Compiling" lines, a rustc
// warning block, a cargo test run and a go test run each become a few
// summary lines; every other line passes through.
#include <algorithm>
#include <cctype>
#include <unordered_set>

#include <fmt/format.h>

#include "core/utils/command_lines.hpp"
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

// The name a "--- PASS/FAIL/SKIP: " line reports: its text up to the first
// space.
std::string_view result_name(std::string_view rest) { return rest.substr(0, rest.find(' ')); }

// Where the next go package's closing line ("ok  \t<pkg>" or "FAIL\t<pkg>")
// lies, from a line on: found once, and reused by every run that starts
// before it, so each line is read once however many runs there are.
class GoClosing {
 public:
  std::size_t find(const Lines& lines, std::size_t from) {
    if (valid_ && from >= from_ && from <= at_) return at_;
    valid_ = true;
    from_ = from;
    at_ = from;
    while (at_ < lines.size() && !(lines[at_].starts_with("ok  \t") || lines[at_].starts_with("FAIL\t"))) ++at_;
    return at_;
  }

 private:
  bool valid_ = false;
  std::size_t from_ = 0;
  std::size_t at_ = 0;
};

// What follows a cargo test run whose scan stopped before its "test
// result:" line: the first line from there that tells is the result line
// (the run finished) or a sign that the test binary ended early (a fatal
// runtime error, cargo's note that the test process failed, or the next
// run's head). A slice may end before either. Cached as the go outlook is.
enum class CargoEnd { unknown, result, aborted };

class CargoOutlook {
 public:
  CargoEnd find(const Lines& lines, std::size_t from) {
    if (valid_ && from >= from_ && from <= at_) return outcome_;
    valid_ = true;
    from_ = from;
    outcome_ = CargoEnd::unknown;
    std::size_t i = from;
    for (; i < lines.size(); ++i) {
      const std::string_view line = lines[i];
      if (line.starts_with("test result:")) {
        outcome_ = CargoEnd::result;
        break;
      }
      if (line.starts_with("fatal runtime error") || line.starts_with("error: test failed") ||
          line.find("process didn't exit successfully") != std::string_view::npos ||
          (line.starts_with("thread '") && line.find("has overflowed its stack") != std::string_view::npos) ||
          is_cargo_test_head(line)) {
        outcome_ = CargoEnd::aborted;
        break;
      }
    }
    at_ = i;
    return outcome_;
  }

 private:
  bool valid_ = false;
  std::size_t from_ = 0;
  std::size_t at_ = 0;
  CargoEnd outcome_ = CargoEnd::unknown;
};

struct Block {
  std::string text;
  std::size_t covered = 0;
};

Block fold_cargo_compiling(const Lines& lines, std::size_t start) {
  const core::utils::log::Span span("fold_cargo_compiling");
  std::size_t i = start;
  while (i < lines.size() && is_cargo_compiling_line(lines[i])) ++i;
  Block block{fmt::format("[CARGO] Compiling {} crates (details suppressed)\n", i - start), i - start};
  if (i < lines.size() && is_cargo_finished_line(lines[i])) {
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

Block compress_cargo_test(const Lines& lines, std::size_t start, CargoOutlook& ahead) {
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
  std::vector<std::string_view> thread_lines;
  bool overflowed = false;  // a stack overflow always ends the process
  bool saw_result = false;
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
      saw_result = true;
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
    } else if (line.starts_with("thread")) {
      thread_lines.push_back(line);
      overflowed = overflowed || line.find("has overflowed its stack") != std::string_view::npos;
    } else if (!(line.starts_with("failures:") || trimmed.empty() || line.starts_with("    "))) {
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
  // A run that ended the process has no result line: its count says so, and
  // the lines of the thread that ended it, the only ones naming the test,
  // stay.
  const CargoEnd ending = saw_result ? CargoEnd::result : ahead.find(lines, start + block.covered);
  const bool unfinished = !saw_result && (overflowed || ending == CargoEnd::aborted);
  std::string note;
  if (unfinished) {
    note = ", run did not finish";
    const std::uint64_t reported = counts.passed + counts.failed + counts.ignored;
    if (*total > reported) note += fmt::format(" ({} without result)", *total - reported);
  }
  block.text = fmt::format("[TEST] Running {} tests\n[TEST] {} passed, {} failed, {} ignored{}{}\n", *total,
                           counts.passed, counts.failed, counts.ignored, note,
                           failed_names.empty() ? "" : " (details below)");
  for (const std::string_view name : failed_names) block.text += fmt::format("test {} ... FAILED\n", name);
  // Until the run is seen to finish, a thread's message may be all that
  // names a test that ended it.
  if (ending != CargoEnd::result) {
    for (const std::string_view line : thread_lines) block.text.append(line).push_back('\n');
  }
  return block;
}

// A go test run of one package, from its first "=== RUN" line through the
// package's closing line ("ok  \t<pkg>" or "FAIL\t<pkg>"). Only a run whose
// closing line lies in the slice is folded: a piece of a run cannot count
// it. Passing tests give up their "=== RUN" and "--- PASS" lines (and the
// log lines printed between them) to one count line; every other line, a
// failing test's, a race report, a panic and the closing line among them,
// stays as written. A top-level test that reported no result in a failed
// package is counted as failed and named.
// Whether a go test run starts at `start`: anywhere in the call's whole
// text; a piece of it (`whole` false) may begin anywhere in a run, so there
// the run must follow the command that ran it or the closing line of the
// package before.
bool go_run_begins(const Lines& lines, std::size_t start, bool whole) {
  if (whole) return true;
  std::size_t k = start;
  while (k > 0 && trim(lines[k - 1]).empty()) --k;
  if (k == 0) return false;
  const std::string_view before = lines[k - 1];
  return before.starts_with("ok  \t") || before.starts_with("FAIL\t") ||
         core::utils::command_lines::opens_block(trim_end(before));
}

Block compress_go_test(const Lines& lines, std::size_t start, GoClosing& closing, bool whole) {
  const core::utils::log::Span span("compress_go_test");
  std::size_t end = closing.find(lines, start);
  if (end == lines.size() || !go_run_begins(lines, start, whole)) return {};
  const bool package_failed = lines[end].starts_with("FAIL\t");
  ++end;

  std::unordered_set<std::string_view> passed_names;
  std::unordered_set<std::string_view> failed_names;
  std::vector<std::string_view> runs;  // top-level tests in the order they started
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  for (std::size_t i = start; i < end; ++i) {
    const std::string_view t = trim_start(lines[i]);
    const bool top = t.size() == lines[i].size();
    if (t.starts_with("--- PASS: ")) {
      const std::string_view name = result_name(t.substr(10));
      passed_names.insert(name);
      if (top) ++passed;
    } else if (t.starts_with("--- FAIL: ")) {
      const std::string_view name = result_name(t.substr(10));
      failed_names.insert(name);
      if (top) ++failed;
    } else if (top && t.starts_with("=== RUN   ")) {
      const std::string_view name = t.substr(10);
      if (name.find('/') == std::string_view::npos) runs.push_back(name);
    }
  }
  std::vector<std::string_view> unreported;
  if (package_failed) {
    // Each named once, in the order the tests started, however many.
    std::unordered_set<std::string_view> named;
    for (const std::string_view name : runs) {
      if (!passed_names.contains(name) && !failed_names.contains(name) && named.insert(name).second) {
        unreported.push_back(name);
      }
    }
    failed += unreported.size();
  }
  // A test passed when it reported so and never failed; a subtest's lines
  // belong to it, and to its parent when the subtest itself printed none.
  const auto folds = [&](std::string_view name) {
    if (name.empty()) return false;
    const std::string_view top = name.substr(0, name.find('/'));
    return !failed_names.contains(name) && !failed_names.contains(top) &&
           (passed_names.contains(name) || passed_names.contains(top));
  };

  Block block;
  if (package_failed && failed == 0) {
    block.text = fmt::format("[GO TEST] {} passed, package failed", passed);
  } else {
    block.text = fmt::format("[GO TEST] {} passed, {} failed", passed, failed);
  }
  block.text += '\n';
  for (const std::string_view name : unreported) block.text.append(name).append(": no result\n");
  std::string_view current;  // the test whose lines are printed now
  for (std::size_t i = start; i < end; ++i) {
    const std::string_view line = lines[i];
    const std::string_view t = trim_start(line);
    bool drop = false;
    if (line.starts_with("=== RUN   ") || line.starts_with("=== CONT  ") || line.starts_with("=== PAUSE ")) {
      current = line.substr(10);
      drop = folds(current);
    } else if (t.starts_with("--- PASS: ")) {
      drop = folds(result_name(t.substr(10)));
      if (t.size() == line.size()) current = {};
    } else if (line.starts_with("    ") && !t.starts_with("--- ")) {
      drop = folds(current);
    } else if (!t.empty()) {
      current = {};
    }
    if (!drop) block.text.append(line).push_back('\n');
  }
  block.covered = end - start;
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

bool is_cargo_compiling_line(std::string_view line) {
  const std::string_view t = trim(line);
  if (!t.starts_with("Compiling ")) return false;
  std::string_view rest = t.substr(10);
  // The package's name: letters, digits, "-" and "_".
  std::size_t n = 0;
  while (n < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[n])) != 0 || rest[n] == '-' || rest[n] == '_')) ++n;
  if (n == 0 || !rest.substr(n).starts_with(" v")) return false;
  rest.remove_prefix(n + 2);
  // Its version: a digit, then the characters of a semantic version.
  if (rest.empty() || std::isdigit(static_cast<unsigned char>(rest[0])) == 0) return false;
  n = 0;
  while (n < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[n])) != 0 || rest[n] == '.' ||
                             rest[n] == '-' || rest[n] == '+')) {
    ++n;
  }
  rest.remove_prefix(n);
  // Nothing more, or where it was built from in brackets.
  return rest.empty() || (rest.starts_with(" (") && rest.ends_with(')'));
}

bool is_cargo_finished_line(std::string_view line) {
  const std::string_view t = trim(line);
  return t.starts_with("Finished ") && t.find(" target(s) in ") != std::string_view::npos;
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

std::string apply_advanced_compression(std::string_view text, bool whole) {
  const core::utils::log::Span span("apply_advanced_compression");
  Lines lines;
  core::utils::text::for_each_line(text, [&](std::string_view line) { lines.push_back(line); });
  std::string out;
  out.reserve(text.size() + 16);
  CargoOutlook cargo_ahead;
  GoClosing go_closing;
  std::size_t i = 0;
  while (i < lines.size()) {
    const std::string_view line = lines[i];
    Block block;
    if (is_cargo_compiling_line(line)) {
      block = fold_cargo_compiling(lines, i);
    } else if (trim_start(line).starts_with("warning:")) {
      block = compress_cargo_warning(lines, i);
    } else if (is_cargo_test_head(line)) {
      block = compress_cargo_test(lines, i, cargo_ahead);
    }
    if (block.covered == 0 && line.starts_with("=== RUN   ")) block = compress_go_test(lines, i, go_closing, whole);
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
