/*
 * Cuts a stream of JSON lines down to what a reader needs, by one of two routes that `compress`
 * picks between. Go test events are parsed, folded into per-package totals by
 * `aggregate_go_test_events` and rendered as text; other streams are sampled line by line. Lines
 * that are no events travel beside the first route as views into the input, and their position in
 * it decides whether they land above or below the summary. Both routes then meet to settle the
 * ending and the lossy flag. `writes_line` has to recognise the text both routes produce, so a
 * change to their output formats must be matched there.
 */
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/dictionary_manager/types.hpp"
#include "core/plugin_dispatcher/text_result.hpp"
#include "core/utils/line_ends.hpp"
#include "core/utils/log.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/json_plugin/types.hpp"
#include "plugins/log_line_kit/json_problem.hpp"
#include "plugins/ndjson_plugin/types.hpp"

namespace plovarine::plugins::ndjson_plugin {

namespace {

namespace unicode = core::utils::unicode;
using json_plugin::JsonValue;

// Calls `fn` with each line as written (a "\r" of a "\r\n" kept: a line
// put back in a result must come back as it was); a final line break
// leaves no empty last line.
template <class F>
void for_each_line(std::string_view text, F&& fn) {
  // Empty text gives no call at all, while a blank line inside the text gives a call with an empty
  // view. "a\n\nb\n" yields "a", "" and "b".
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view line = text.substr(pos, end - pos);
    fn(line);
    // Without this break `pos` would become npos + 1, which wraps to 0, and the walk would start
    // over without end.
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
}

// The pattern allows no blank around the colon, so a stream written as "Action": "pass" with a
// space takes the generic route. One match anywhere in the text is enough.
const core::utils::regex::Regex& go_test_pattern() {
  static const core::utils::regex::Regex re(R"re("Action":"(run|pass|fail|skip|output)")re");
  return re;
}

std::string format_seconds(double s) { return fmt::format("{:.2f}", s); }

// A line that opens as a JSON object does: "{" and then a key's quote or
// the closing brace. A Pascal directive ("{$mode macpas}") or a Tcl list
// ("{0 alpha {beta gamma}}") opens with a brace too.
bool opens_object(std::string_view t) {
  if (t.empty() || t.front() != '{') return false;
  // Blanks after the brace are skipped, so `{ "a"` and `{ }` count as openings; a lone "{" does
  // not, because the index reaches the end first.
  std::size_t i = 1;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  return i < t.size() && (t[i] == '"' || t[i] == '}');
}

// The first entry must stay the summary's header: `compress` takes it by index to spot an echoed
// command. The others are the openings of the lines `render_go_test_summary` writes.
constexpr std::string_view kSummaryPrefixes[] = {"go test -json", "PKG: ", "SUMMARY: ", "  \u2713 ", "  \u2717 ", "  ! "};

}  // namespace

bool is_ndjson(std::string_view text) {
  std::size_t lines = 0;
  std::size_t objects = 0;
  for_each_line(unicode::trim(text), [&](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if (t.empty()) return;
    ++lines;
    // A cheap shape test on both ends of the line; nothing is parsed here.
    if (opens_object(t) && t.back() == '}') ++objects;
  });
  // Whole numbers keep the ratio exact: 4 objects in 5 lines pass (20 >= 20), 3 in 4 fail (15 <
  // 16). Below five lines, each one must therefore be an object.
  return lines >= 2 && 5 * objects >= 4 * lines;
}

bool is_go_test_json(std::string_view text) {
  // The plain search is a cheap gate; its literal is part of the pattern, so it turns away nothing
  // the pattern would accept.
  return text.find("\"Action\":\"") != std::string_view::npos && go_test_pattern().is_match(text);
}

std::optional<GoTestEvent> read_go_test_event(std::string_view object_text) {
  auto value = json_plugin::parse_json(object_text, {.reject_duplicate_top_keys = true});
  if (!value || value->kind != JsonValue::Kind::Object) return std::nullopt;
  GoTestEvent event;
  bool has_action = false;
  for (auto& [key, member] : value->members) {
    std::optional<std::string>* slot = nullptr;
    if (key == "Time") slot = &event.time;
    else if (key == "Package") slot = &event.package;
    else if (key == "Test") slot = &event.test;
    else if (key == "Output") slot = &event.output;
    // A null member counts as absent whatever its key, so a null "Action" leaves `has_action`
    // false and the object is refused at the end.
    if (member.kind == JsonValue::Kind::Null) continue;
    if (key == "Action") {
      if (member.kind != JsonValue::Kind::String) return std::nullopt;
      event.action = std::move(member.text);
      has_action = true;
    } else if (key == "Elapsed") {
      if (member.kind != JsonValue::Kind::Number) return std::nullopt;
      event.elapsed = std::strtod(member.text.c_str(), nullptr);
    } else if (slot != nullptr) {
      if (member.kind != JsonValue::Kind::String) return std::nullopt;
      *slot = std::move(member.text);
    }
  }
  if (!has_action) return std::nullopt;
  return event;
}

std::vector<GoTestEvent> parse_go_test_events(std::string_view text, std::vector<std::string_view>* others) {
  core::utils::log::Span span("parse_go_test_events");
  std::vector<GoTestEvent> events;
  for_each_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if (t.empty()) {
      if (others != nullptr) others->push_back(line);
      return;
    }
    // An object that does not read as an event falls through to `others` instead of being lost.
    // The return inside leaves only the callback for this line.
    if (auto object = core::utils::json::extract_json_object(t)) {
      if (auto event = read_go_test_event(object->text)) {
        events.push_back(std::move(*event));
        return;
      }
    }
    if (others != nullptr) others->push_back(line);
  });
  return events;
}

void PackageInfo::update_test(const std::string& test, TestStatus status, std::optional<double> elapsed) {
  // Gives the counter that belongs to a status. New tests and changed ones both go through it,
  // which keeps the three counters adding up to the number of entries in `tests`.
  auto counter = [this](TestStatus s) -> std::uint64_t& {
    switch (s) {
      case TestStatus::Passed: return passed;
      case TestStatus::Failed: return failed;
      default: return skipped;
    }
  };
  auto it = tests.find(test);
  if (it == tests.end()) {
    tests.emplace(test, TestInfo{test, status, elapsed, {}});
    ++counter(status);
    return;
  }
  TestInfo& info = it->second;
  // A later result replaces the earlier one instead of being counted twice: a test that fails and
  // then passes moves `failed` from 1 to 0 and `passed` from 0 to 1. A repeat of the same status
  // changes only the elapsed time.
  if (info.status != status) {
    auto& old = counter(info.status);
    // The counters are unsigned, so a step below zero would wrap to a huge number.
    if (old > 0) --old;
    ++counter(status);
    info.status = status;
  }
  info.elapsed = elapsed;
}

void PackageInfo::add_test_output(const std::string& test, std::string line) {
  auto it = tests.find(test);
  if (it != tests.end()) it->second.output.push_back(std::move(line));
}

DetectResult NdjsonPlugin::detect(const Slice& slice) const {
  if (slice.content.find('{') == std::string_view::npos || !is_ndjson(slice.content)) return {};
  return DetectResult{true, is_go_test_json(unicode::trim(slice.content)) ? 0.95f : 0.85f};
}

PluginResult NdjsonPlugin::compress(const CompressContext& ctx) const {
  const std::string_view text = ctx.slice.content;
  std::string candidate;
  if (go_test_summary && is_go_test_json(text)) {
    std::vector<std::string_view> others;
    const std::string summary =
        render_go_test_summary(aggregate_go_test_events(parse_go_test_events(text, &others)), ctx.dict);
    // Lines that are no events are not summarised: those before the first
    // event (the echoed command) stay above the summary, the others (a panic
    // written straight to the terminal, a build error) follow it, as written.
    const std::size_t first_event = text.find('{');
    // The entries of `others` are views into `text`, so subtracting the data pointers gives each
    // line's offset. This holds only while `parse_go_test_events` stores views and not copies.
    std::size_t lead = 0;
    while (lead < others.size() && static_cast<std::size_t>(others[lead].data() - text.data()) < first_event) {
      candidate.append(others[lead]);
      candidate.push_back('\n');
      ++lead;
    }
    // An echoed header is the summary's own first line.
    const std::string_view header = kSummaryPrefixes[0];
    // The comparison trims, so an echo ending in "\r" matches too, but the cut uses the untrimmed
    // length plus the "\n" added after it: 14 bytes for a bare "go test -json".
    if (lead > 0 && unicode::trim(others[lead - 1]) == header) candidate.resize(candidate.size() - others[lead - 1].size() - 1);
    candidate += summary;
    for (std::size_t i = lead; i < others.size(); ++i) {
      candidate.push_back('\n');
      candidate.append(others[i]);
    }
  } else {
    candidate = compress_generic_ndjson(text);
  }
  core::utils::text::end_like(text, candidate);
  PluginResult result = core::plugin_dispatcher::single_text_result(name(), text, std::move(candidate));
  // Compared against the text the result really holds, so a stream that came through unchanged,
  // such as a generic one of ten lines or fewer, is not marked lossy.
  const std::string_view kept = result->tokens.front().str();
  result->lossy = kept != text;
  return result;
}

bool NdjsonPlugin::owns_line(std::string_view line) const {
  return opens_object(core::utils::unicode::trim(line)) && json_plugin::is_json_object_line(line);
}

bool NdjsonPlugin::writes_line(std::string_view line) const {
  if (line.starts_with("... ") && line.ends_with(" lines truncated ...")) return true;
  // Four blanks open the output lines under a failed test. They are claimed only when that output
  // is switched on, since otherwise the summary writes no such line.
  if (include_test_output && line.starts_with("    ")) return true;
  for (const std::string_view prefix : kSummaryPrefixes) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}


Packages NdjsonPlugin::aggregate_go_test_events(const std::vector<GoTestEvent>& events) const {
  core::utils::log::Span span("aggregate_go_test_events");
  Packages packages;
  for (const auto& event : events) {
    // Events without a package share one entry named "unknown", so their tests still reach the
    // totals.
    const std::string package_name = event.package.value_or("unknown");
    auto [it, inserted] = packages.try_emplace(package_name);
    if (inserted) it->second.name = package_name;
    PackageInfo& package = it->second;
    if (event.action == "pass" || event.action == "fail" || event.action == "skip") {
      // An event without a test speaks for the whole package. Only a "fail" leaves a trace, and a
      // later "pass" does not clear it.
      if (!event.test) {
        package.run_failed = package.run_failed || event.action == "fail";
        continue;
      }
      const TestStatus status = event.action == "pass"   ? TestStatus::Passed
                                : event.action == "fail" ? TestStatus::Failed
                                                         : TestStatus::Skipped;
      package.update_test(*event.test, status, event.elapsed);
    } else if (event.action == "output" && event.output) {
      // A line with both words is kept as a panic, because that test comes first. A failed test's
      // own output may hold "FAIL" as well; this does no harm, as the renderer adds its mark only
      // when no test of the package failed.
      const std::string& output = *event.output;
      if (output.find("panic:") != std::string::npos) {
        package.run_failed = true;
        package.panics.emplace_back(unicode::trim(output));
      } else if (output.find("FAIL") != std::string::npos) {
        package.run_failed = true;
      }
      if (include_test_output && event.test) package.add_test_output(*event.test, output);
    }
  }
  return packages;
}

std::string NdjsonPlugin::render_go_test_summary(const Packages& packages, const core::dictionary_engine::DictionaryEngine& engine) const {
  core::utils::log::Span span("render_go_test_summary");
  std::string out = "go test -json";
  std::uint64_t tests = 0, passed = 0, failed = 0, skipped = 0, runs_failed = 0;
  for (const auto& [name, package] : packages) {
    // The readable token needs a dictionary manager; without one the package name is shown as it
    // is.
    const std::string shown = engine.manager() ? core::dictionary_engine::to_readable_path_token(*engine.manager(), name) : name;
    out += fmt::format("\nPKG: {} | {} tests, {} passed, {} failed, {} skipped", shown, package.tests.size(), package.passed,
                       package.failed, package.skipped);
    // A package that failed with no failed test of its own (it panicked,
    // or failed to build or start) is not a passing package.
    if (package.run_failed && package.failed == 0) {
      out += " | FAIL";
      ++runs_failed;
    }
    for (const std::string& panic : package.panics) out += fmt::format("\n  ! {}", panic);
    tests += package.tests.size();
    passed += package.passed;
    failed += package.failed;
    skipped += package.skipped;
    for (const auto& [test_name, test] : package.tests) {
      // Passing tests are listed only above one second, so 1.0 exactly is left out. They and the
      // skipped ones still count in the totals.
      if (test.status == TestStatus::Passed && test.elapsed && *test.elapsed > 1.0) {
        out += fmt::format("\n  \u2713 {} ({}s)", test_name, format_seconds(*test.elapsed));
      } else if (test.status == TestStatus::Failed) {
        out += fmt::format("\n  \u2717 {}", test_name);
        if (test.elapsed) out += fmt::format(" ({}s)", format_seconds(*test.elapsed));
        if (include_test_output) {
          // With the limit at 10 and 14 stored lines, ten are shown and the note says 4 more.
          const std::size_t shown_lines = std::min(max_output_lines, test.output.size());
          for (std::size_t i = 0; i < shown_lines; ++i) out += fmt::format("\n    {}", unicode::trim(test.output[i]));
          if (test.output.size() > shown_lines) {
            out += fmt::format("\n    ... {} more lines truncated ...", test.output.size() - shown_lines);
          }
        }
      }
    }
  }
  out += fmt::format("\nSUMMARY: {} packages, {} tests, {} passed, {} failed, {} skipped", packages.size(), tests, passed, failed,
                     skipped);
  // Counts only packages marked FAIL above, not those whose failed tests already show in the
  // totals.
  if (runs_failed > 0) out += fmt::format(" | FAIL: {} packages", runs_failed);
  return out;
}

// The first and last five lines, and between them every record that
// reports a warning or a failure, in place; each run of lines left out
// becomes a note with its own count.
std::string NdjsonPlugin::compress_generic_ndjson(std::string_view text) const {
  core::utils::log::Span span("compress_generic_ndjson");
  std::vector<std::string_view> lines;
  for_each_line(text, [&](std::string_view line) { lines.push_back(line); });
  // Up to ten lines, the first and last five cover everything. Returning here also keeps
  // `lines.size() - 5` in the loop from wrapping below zero.
  if (lines.size() <= 10) return std::string(text);
  std::string out;
  std::size_t left_out = 0;
  // A flag is needed because `out` may still be empty after the first line, when that line is
  // blank.
  bool first = true;
  auto put = [&](std::string_view piece) {
    if (!first) out.push_back('\n');
    first = false;
    out += piece;
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A line that is no record (a command, a Pascal directive that opens
    // with a brace) is no part of the stream's sample: it stays.
    const bool kept = i < 5 || i >= lines.size() - 5 || log_line_kit::json_line_reports_problem(lines[i]) ||
                      !owns_line(lines[i]);
    if (!kept) {
      ++left_out;
      continue;
    }
    // The note goes in just before the next kept line. The last five lines are always kept, so no
    // count is left pending at the end. For 100 plain records with a warning at index 50, the
    // notes read 45 and 44.
    if (left_out > 0) put(fmt::format("... {} lines truncated ...", left_out));
    left_out = 0;
    put(lines[i]);
  }
  return out;
}

std::unique_ptr<core::plugin_dispatcher::Plugin> make_ndjson_plugin() { return std::make_unique<NdjsonPlugin>(); }

}  // namespace plovarine::plugins::ndjson_plugin
