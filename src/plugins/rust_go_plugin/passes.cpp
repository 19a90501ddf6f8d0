// The folding passes over one slice: a run of "Compiling" lines, a rustc
// warning block, a cargo test run and a go test run each become a few
// summary lines; every other line passes through.
#include <algorithm>
#include <unordered_set>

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

// The name a "--- PASS/FAIL/SKIP: " line reports: its text up to the first
// space.
std::string_view result_name(std::string_view rest) { return rest.substr(0, rest.find(' ')); }

// How a go package's run ended, as far as its lines tell.
enum class GoPackage { unknown, passed, failed };

// What follows a go test block that stopped before its package's outcome
// line (a test's own unindented output stops it): the first "ok", "PASS"
// or "FAIL" line from there, and the top-level tests that report a result
// on the way. Blocks come in input order, so one answer serves every block
// that starts before the line it found, and each line is read once.
class GoOutlook {
 public:
  struct Answer {
    GoPackage outcome = GoPackage::unknown;
    std::unordered_set<std::string_view> reported;
  };

  const Answer& find(const Lines& lines, std::size_t from) {
    if (valid_ && from >= from_ && from <= at_) return answer_;
    valid_ = true;
    from_ = from;
    answer_ = {};
    std::size_t i = from;
    for (; i < lines.size(); ++i) {
      const std::string_view line = lines[i];
      if (line.starts_with("ok  \t") || line.starts_with("PASS")) {
        answer_.outcome = GoPackage::passed;
        break;
      }
      if (line.starts_with("FAIL")) {
        answer_.outcome = GoPackage::failed;
        break;
      }
      const std::string_view t = trim_start(line);
      for (const std::string_view head : {"--- PASS: ", "--- FAIL: ", "--- SKIP: "}) {
        if (t.starts_with(head)) {
          const std::string_view name = result_name(t.substr(head.size()));
          if (name.find('/') == std::string_view::npos) answer_.reported.insert(name);
        }
      }
    }
    at_ = i;
    return answer_;
  }

 private:
  bool valid_ = false;
  std::size_t from_ = 0;
  std::size_t at_ = 0;
  Answer answer_;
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

// A go test run: passing top-level tests are counted and folded, a failing
// one keeps its lines as printed, from its "=== RUN" line through its
// "--- FAIL:" line and the indented results after it. A test that ended the
// process has no result line at all: when its package failed it is named
// and counted as failed, and the package's "FAIL" line stays.
Block compress_go_test(const Lines& lines, std::size_t start, GoOutlook& ahead) {
  const core::utils::log::Span span("compress_go_test");
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  std::string_view elapsed;
  std::vector<std::pair<std::string_view, std::size_t>> runs;  // top-level name, its RUN line
  std::vector<std::pair<std::size_t, std::size_t>> kept;       // line ranges, end exclusive
  std::unordered_set<std::string_view> results;                // top-level names with a result
  std::string_view package_failure;                            // a "FAIL\t<pkg>" line covered
  GoPackage outcome = GoPackage::unknown;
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
      results.insert(result_name(line.substr(10)));
    } else if (line.starts_with("--- FAIL: ")) {
      ++failed;
      const std::string_view name = result_name(line.substr(10));
      results.insert(name);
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
      outcome = line.starts_with("FAIL") ? GoPackage::failed : GoPackage::passed;
      if (line.starts_with("FAIL\t")) package_failure = line;
      ++i;
      break;
    } else if (line.starts_with("ok  \t")) {
      const std::vector<std::string_view> words = core::utils::text::split_words(line);
      if (!words.empty()) elapsed = words.back();
      outcome = GoPackage::passed;
      ++i;
      break;
    } else if (!(trim(line).empty() || indented)) {
      break;
    }
  }
  block.covered = i - start;
  // The scan stopped before the package's outcome: the lines up to it tell
  // whether the package failed and which tests still reported.
  const GoOutlook::Answer* later = nullptr;
  if (outcome == GoPackage::unknown) {
    later = &ahead.find(lines, i);
    outcome = later->outcome;
  }
  std::vector<std::string_view> unreported;
  if (outcome == GoPackage::failed) {
    for (const auto& run : runs) {
      const std::string_view name = run.first;
      if (later != nullptr && later->reported.contains(name)) continue;
      // Listed once: the name joins the reported ones.
      if (results.insert(name).second) unreported.push_back(name);
    }
    failed += unreported.size();
  }
  // A package that failed with no test failing (its test binary ended
  // after every test passed, or a test's result comes later) is not told as
  // "0 failed".
  if (outcome == GoPackage::failed && failed == 0) {
    block.text = fmt::format("[GO TEST] {} passed, package failed", passed);
  } else {
    block.text = fmt::format("[GO TEST] {} passed, {} failed", passed, failed);
    if (!package_failure.empty()) block.text += ", 1 package failed";
  }
  if (!elapsed.empty()) block.text += fmt::format(" ({})", elapsed);
  block.text += '\n';
  for (const auto& [begin, end] : kept) {
    for (std::size_t k = begin; k < end; ++k) block.text.append(lines[k]).push_back('\n');
  }
  for (const std::string_view name : unreported) block.text.append(name).append(": no result\n");
  if (!package_failure.empty()) block.text.append(package_failure).push_back('\n');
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
  CargoOutlook cargo_ahead;
  GoOutlook go_ahead;
  std::size_t i = 0;
  while (i < lines.size()) {
    const std::string_view line = lines[i];
    Block block;
    if (trim(line).starts_with("Compiling ")) {
      block = fold_cargo_compiling(lines, i);
    } else if (trim_start(line).starts_with("warning:")) {
      block = compress_cargo_warning(lines, i);
    } else if (is_cargo_test_head(line)) {
      block = compress_cargo_test(lines, i, cargo_ahead);
    }
    if (block.covered == 0 && line.starts_with("=== RUN   ")) block = compress_go_test(lines, i, go_ahead);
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
