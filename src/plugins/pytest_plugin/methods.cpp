#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/utils/command_lines.hpp"
#include "core/utils/log.hpp"
#include "core/utils/multi_literal.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/artifact_summary_plugin/types.hpp"
#include "plugins/infra_tools_common/methods.hpp"
#include "plugins/log_line_kit/kit.hpp"
#include "plugins/pytest_plugin/types.hpp"

namespace plovarine::plugins::pytest_plugin {

namespace {

namespace itc = infra_tools_common;
namespace text = core::utils::text;

constexpr std::string_view kStatus = R"(^(?P<test>\S+::\S+)\s+(?P<status>PASSED|FAILED|SKIPPED|ERROR|XFAIL|XPASS|RERUN)\b)";
constexpr std::string_view kXdistStatus =
    R"(^\[gw\d+\]\s+\[\s*\d+%\]\s+(?P<status>PASSED|FAILED|SKIPPED|ERROR|RERUN)\s+(?P<test>\S+::\S+))";
constexpr std::string_view kCount =
    R"((?i)(?P<count>\d+)\s+(?P<kind>failed|passed|skipped|error|errors|xfailed|xpassed|rerun|reruns|warnings?))";

// pytest's closing line ("==== 1 failed, 3 passed in 0.51s ====", or bare
// with -q).
constexpr std::string_view kResultLine =
    R"(^=*\s*(?:(?:\d+ (?:failed|passed|skipped|deselected|xfailed|xpassed|errors?|warnings?|rerun)|no tests ran)(?:, )?)+)"
    R"( in \d+(?:\.\d+)?s\b)";

constexpr std::array<std::string_view, 5> kDetectPhrases = {"pytest", "test session starts", "collected ",
                                                            "short test summary info", "::test_"};
constexpr std::size_t kMaxNotes = 8;
constexpr std::size_t kMaxFailures = 12;

struct Counters {
  std::uint64_t passed = 0, failed = 0, skipped = 0, errors = 0, xfail = 0, xpass = 0, reruns = 0;
  bool scan_found_none() const { return passed + failed + skipped + errors + xfail + xpass == 0; }
  bool any() const { return !scan_found_none() || reruns > 0; }
};

bool contains(std::string_view s, std::string_view needle) { return s.find(needle) != std::string_view::npos; }

void count_status(std::string_view status, std::string_view test, Counters& c, std::vector<std::string>& failures,
                  const core::dictionary_engine::DictionaryEngine& engine) {
  if (status == "PASSED") {
    ++c.passed;
  } else if (status == "SKIPPED") {
    ++c.skipped;
  } else if (status == "XFAIL") {
    ++c.xfail;
  } else if (status == "XPASS") {
    ++c.xpass;
  } else if (status == "FAILED") {
    ++c.failed;
    failures.push_back("FAILED " + compact_test_id(test, engine));
  } else if (status == "ERROR") {
    ++c.errors;
    failures.push_back("ERROR " + compact_test_id(test, engine));
  } else if (status == "RERUN") {
    ++c.reruns;
    failures.push_back("RERUN " + compact_test_id(test, engine));
  }
}

// A test status line ("tests/a.py::test_x PASSED [ 10%]"): its test id and
// status as `kStatus` captures them.
struct StatusLine {
  std::string_view test;
  std::string_view status;
};

constexpr std::array<std::string_view, 7> kStatusWords = {"PASSED", "FAILED", "SKIPPED", "ERROR",
                                                          "XFAIL",  "XPASS",  "RERUN"};

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
bool is_ascii_word(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// `kStatus` read by hand over ASCII: the test id is the whole first run of
// non-blank bytes (the blanks the pattern wants right after it end that
// run) with "::" inside it, then blanks, a status word and a word end. The
// pattern itself reads a line only where a byte outside ASCII (a letter, a
// digit or a blank of another script) stands where the answer depends on it.
std::optional<StatusLine> status_line(std::string_view line) {
  const auto by_pattern = [&]() -> std::optional<StatusLine> {
    const auto caps = log_line_kit::compiled<kStatus>().captures(line);
    if (!caps) return std::nullopt;
    return StatusLine{caps->name("test").value_or(""), caps->name("status").value_or("")};
  };
  std::size_t i = 0;
  for (; i < line.size() && !is_ascii_space(static_cast<unsigned char>(line[i])); ++i) {
    if (static_cast<unsigned char>(line[i]) >= 0x80) return by_pattern();
  }
  const std::string_view test = line.substr(0, i);
  const std::size_t colons = test.find("::", 1);
  if (colons == std::string_view::npos || colons + 2 >= test.size()) return std::nullopt;
  while (i < line.size() && is_ascii_space(static_cast<unsigned char>(line[i]))) ++i;
  if (i == test.size() || i == line.size()) return std::nullopt;
  if (static_cast<unsigned char>(line[i]) >= 0x80) return by_pattern();
  const std::string_view rest = line.substr(i);
  for (const std::string_view word : kStatusWords) {
    if (!rest.starts_with(word)) continue;
    if (rest.size() > word.size()) {
      const auto next = static_cast<unsigned char>(rest[word.size()]);
      if (next >= 0x80) return by_pattern();
      if (is_ascii_word(next)) return std::nullopt;
    }
    return StatusLine{test, rest.substr(0, word.size())};
  }
  return std::nullopt;
}

bool is_session_header(std::string_view line) {
  return line.starts_with('=') && text::contains_ascii_ci(line, " test session starts ");
}

// Whether a line may be pytest's closing result line: after its "=" and
// blanks comes a count or "no tests ran" (told before the pattern runs; a
// byte past ASCII may be a blank or a digit of another script).
bool may_be_result_line(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] == '=') ++i;
  while (i < line.size() && (line[i] == ' ' || (line[i] >= '\t' && line[i] <= '\r'))) ++i;
  if (i == line.size()) return false;
  const auto c = static_cast<unsigned char>(line[i]);
  // The lead is told in a few bytes; " in " may take a scan of the line.
  return ((c >= '0' && c <= '9') || c == 'n' || c >= 0x80) && line.find(" in ", i) != std::string_view::npos;
}

// A line of pytest's own: the session header, a test status line or the
// closing result line.
bool is_pytest_record(std::string_view line) {
  if (is_session_header(line)) return true;
  if (line.find("::") != std::string_view::npos) {
    if (status_line(line)) return true;
    if (line.starts_with("[gw") && log_line_kit::compiled<kXdistStatus>().is_match(line)) return true;
  }
  return may_be_result_line(line) && log_line_kit::compiled<kResultLine>().is_match(line);
}

// The test id a verbose run writes before running the test: the line's
// first word, a file name ("t.py", "docs/a.rst") and "::" with more after
// it, and after that word nothing, or what a crash wrote on the same line
// (a word that begins like a status is no crash). "std::cout" names no file.
std::optional<std::string_view> leading_test_id(std::string_view line) {
  const std::string_view id = line.substr(0, std::min(line.find(' '), line.find('\t')));
  const std::size_t colons = id.find("::", 1);
  if (colons == std::string_view::npos || colons + 2 >= id.size()) return std::nullopt;
  const std::string_view file = id.substr(0, colons);
  const std::size_t dot = file.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == file.size() ||
      !std::all_of(file.begin() + static_cast<std::ptrdiff_t>(dot) + 1, file.end(),
                   [](char c) { return is_ascii_word(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  const std::string_view rest = core::utils::unicode::trim_start(line.substr(id.size()));
  for (const std::string_view word : kStatusWords) {
    if (rest.starts_with(word)) return std::nullopt;
  }
  return id;
}

// A quiet run's progress line: outcome letters, then "[ 40%]".
bool is_progress_line(std::string_view line) {
  if (!line.ends_with("%]")) return false;
  const std::size_t open = line.rfind('[');
  if (open == std::string_view::npos) return false;
  const std::string_view marks = core::utils::unicode::trim_end(line.substr(0, open));
  return !marks.empty() && marks.find_first_not_of(".FEsxXR") == std::string_view::npos;
}

// The first line at or after `from` that opens a run: its session header,
// or its first status or progress line; npos when none does.
std::size_t run_begin(std::span<const std::string_view> lines, std::size_t from) {
  for (std::size_t i = from; i < lines.size(); ++i) {
    const std::string_view line = core::utils::unicode::trim(lines[i]);
    if (line.empty()) continue;
    if (is_session_header(line) || is_progress_line(line)) return i;
    if (contains(line, "::") && (status_line(line) || (line.starts_with("[gw") &&
                                                       log_line_kit::compiled<kXdistStatus>().is_match(line)))) {
      return i;
    }
  }
  return std::string_view::npos;
}

bool is_result_line(std::string_view line) {
  line = core::utils::unicode::trim(line);
  return may_be_result_line(line) && log_line_kit::compiled<kResultLine>().is_match(line);
}

// pytest's section rule: a run of "=", "_" or "-", a title between blanks,
// and the same run after it ("____ test_total ____").
bool is_section_rule(std::string_view line) {
  if (line.size() < 9) return false;
  const char c = line.front();
  if ((c != '=' && c != '_' && c != '-') || line.back() != c) return false;
  const std::size_t first = line.find_first_not_of(c);
  const std::size_t last = line.find_last_not_of(c);
  if (first < 3 || line.size() - 1 - last < 3 || first >= last || line[first] != ' ' || line[last] != ' ') return false;
  // "____ ERROR collecting tests/test_db.py ____" names a failure that no
  // status line counts: it stays.
  return !line.substr(first + 1).starts_with("ERROR ");
}

// The lines pytest writes above its first test.
bool is_session_preamble(std::string_view line) {
  static constexpr std::array<std::string_view, 6> kLabels = {"cachedir: ", "rootdir: ", "configfile: ",
                                                              "inifile: ", "testpaths: ", "plugins: "};
  // Every label begins with one of these bytes; most lines are told by it.
  if (line.empty() || std::string_view("critp").find(line.front()) == std::string_view::npos) return false;
  if (line.starts_with("platform ")) return contains(line, " -- Python ");
  if (line.starts_with("collecting ") || line.starts_with("collected ")) return contains(line, " item");
  return std::any_of(kLabels.begin(), kLabels.end(), [&](std::string_view label) { return line.starts_with(label); });
}

// A short test summary line: an outcome and the id of a test or a test file.
bool is_outcome_summary(std::string_view line) {
  static constexpr std::array<std::string_view, 5> kOutcomes = {"FAILED ", "ERROR ", "RERUN ", "XFAIL ", "XPASS "};
  if (line.empty() || std::string_view("FERXS").find(line.front()) == std::string_view::npos) return false;
  for (const std::string_view outcome : kOutcomes) {
    if (!line.starts_with(outcome)) continue;
    const std::string_view rest = line.substr(outcome.size());
    const std::string_view id = rest.substr(0, rest.find(' '));
    return contains(id, "::") || id.ends_with(".py");
  }
  return line.starts_with("SKIPPED [");
}

// The place and kind pytest writes under a failure's details:
// "test_sample.py:10: AssertionError".
// Over printable ASCII the form is told by hand: one blank, before it a
// name ending ".py:", digits and ":", after it a word of letters, digits,
// "_" and ".". Any other byte (a control, a blank or digit of another
// script) goes to the pattern.
bool is_failure_location(std::string_view line) {
  static constexpr std::string_view kLocation = R"(^\S+\.py:\d+: [A-Za-z_][\w.]*$)";
  if (!contains(line, ".py:")) return false;
  const auto by_pattern = [&] { return log_line_kit::compiled<kLocation>().is_match(line); };
  const std::size_t blank = line.find(' ');
  // The pattern's one blank is a plain space.
  if (blank == std::string_view::npos) return false;
  for (const char c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80) return by_pattern();
  }
  const std::string_view kind = line.substr(blank + 1);
  const auto lead = static_cast<unsigned char>(kind.empty() ? '0' : kind.front());
  if (!is_ascii_word(lead) || (lead >= '0' && lead <= '9')) return false;
  for (const char c : kind) {
    if (!is_ascii_word(static_cast<unsigned char>(c)) && c != '.') return false;
  }
  std::string_view place = line.substr(0, blank);
  if (!place.ends_with(':')) return false;
  place.remove_suffix(1);
  std::size_t digits = 0;
  while (digits < place.size() && place[place.size() - 1 - digits] >= '0' && place[place.size() - 1 - digits] <= '9') {
    ++digits;
  }
  if (digits == 0) return false;
  place.remove_suffix(digits);
  return place.size() > 4 && place.ends_with(".py:");
}

// A detail line of a failure: pytest's "E" explanation or ">" source mark.
bool is_failure_detail(std::string_view line) {
  return line == "E" || line.starts_with("E  ") || line.starts_with(">  ");
}

// What pytest writes when xdist starts its workers or a JUnit report is made.
bool has_xml_file_note(std::string_view line) {
  // Told at each ":" (found fast) rather than by a scan of every byte.
  constexpr std::string_view kNote = "generated xml file:";
  for (std::size_t colon = line.find(':'); colon != std::string_view::npos; colon = line.find(':', colon + 1)) {
    if (colon + 1 >= kNote.size() && (line[colon - 1] | 0x20) == 'e' &&
        text::contains_ascii_ci(line.substr(colon + 1 - kNote.size(), kNote.size()), kNote)) {
      return true;
    }
  }
  return false;
}

bool is_run_note(std::string_view line) {
  return (line.starts_with("created: ") && contains(line, " workers")) || line.starts_with("scheduling tests via ") ||
         (has_xml_file_note(line) && text::contains_ascii_ci(line, "generated xml file: "));
}

// pytest-cov's total row: "TOTAL  120  5  96%".
bool is_coverage_total(std::string_view line) {
  return line.starts_with("TOTAL ") && line.ends_with('%') &&
         line.find_first_not_of(" \t0123456789.%", 6) == std::string_view::npos;
}

// A trimmed line of pytest's own, one a summary may leave out or rewrite.
bool is_pytest_line(std::string_view line) {
  if (line.empty()) return false;
  if (is_pytest_record(line) || is_progress_line(line) || is_section_rule(line) || is_session_preamble(line) ||
      is_outcome_summary(line) || is_failure_detail(line) || is_run_note(line) || is_failure_location(line) ||
      is_coverage_total(line)) {
    return true;
  }
  // A verbose run's test id with nothing after it: the test it was running.
  if (const auto id = leading_test_id(line)) return *id == line;
  return false;
}

// One past the run's closing result line, the first after its start. A
// run without one stopped (a crash, a kill, os._exit): pytest wrote
// nothing after its last test line, so the run ends there and what follows
// (the crash's own report, the job log around it) comes back as written.
// A text with no test line at all is the run to its end. `closed` tells
// which.
std::size_t run_end(std::span<const std::string_view> lines, std::size_t begin, bool& closed) {
  closed = true;
  for (std::size_t i = begin; i < lines.size(); ++i) {
    if (is_result_line(lines[i])) return i + 1;
  }
  closed = false;
  for (std::size_t i = lines.size(); i > begin; --i) {
    const std::string_view line = core::utils::unicode::trim(lines[i - 1]);
    if (contains(line, "::") && (status_line(line) || leading_test_id(line) ||
                                 (line.starts_with("[gw") && log_line_kit::compiled<kXdistStatus>().is_match(line)))) {
      return i;
    }
  }
  return lines.size();
}

// Whether the run that starts at `begin` opens there: anywhere in a text
// that is the whole output; in a piece of a longer output (which may start
// anywhere in a run) with its session header, or (a quiet run shows none)
// right after the command that ran it.
bool run_opens(std::span<const std::string_view> lines, std::size_t begin, bool whole) {
  if (whole || is_session_header(core::utils::unicode::trim(lines[begin]))) return true;
  std::size_t k = begin;
  while (k > 0 && core::utils::unicode::trim(lines[k - 1]).empty()) --k;
  if (k == 0) return false;
  return core::utils::command_lines::opens_block(core::utils::unicode::trim_end(lines[k - 1]));
}

std::uint64_t parse_count(std::string_view digits) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return (ec == std::errc{} && end == digits.data() + digits.size()) ? value : 0;
}

void add_closing_counts(std::string_view line, Counters& c) {
  log_line_kit::compiled<kCount>().for_each_captures(line, [&](const core::utils::regex::Captures& caps) {
    const std::uint64_t n = parse_count(caps.name("count").value_or(""));
    const std::string kind = text::to_ascii_lower(caps.name("kind").value_or(""));
    if (kind == "passed") c.passed += n;
    else if (kind == "failed") c.failed += n;
    else if (kind == "skipped") c.skipped += n;
    else if (kind == "error" || kind == "errors") c.errors += n;
    else if (kind == "xfailed") c.xfail += n;
    else if (kind == "xpassed") c.xpass += n;
    else if (kind == "rerun" || kind == "reruns") c.reruns += n;
  });
}

}  // namespace

std::string compact_test_id(std::string_view test_id, const core::dictionary_engine::DictionaryEngine& engine) {
  const std::size_t sep = test_id.find("::");
  if (sep == std::string_view::npos) return std::string(test_id);
  return fmt::format("{}::{}", engine.add_path_layered(test_id.substr(0, sep)), test_id.substr(sep + 2));
}

namespace {

// The summary lines of one run, from its first line to its closing line
// (or its last test line); `anchor_before`: a line before the run stands
// for it already.
itc::SummaryLines summarize_run(std::span<const std::string_view> lines, bool closed,
                                const core::dictionary_engine::DictionaryEngine& engine, bool anchor_before) {
  itc::SummaryLines out;
  if (!anchor_before) {
    for (const std::string_view line : lines) {
      // The first line stands for the run; as written, unless pytest wrote it.
      if (!core::utils::unicode::trim(line).empty()) {
        const std::string_view trimmed = core::utils::unicode::trim_end(line);
        out.emplace_back(is_pytest_line(trimmed) ? trimmed : line);
        break;
      }
    }
  }

  std::optional<std::string> collected;
  for (const std::string_view line : lines) {
    // "collected 9 items", or in a verbose run "collecting ... collected 9
    // items / 6 deselected / 3 selected": the one line that tells how many
    // tests were meant to run.
    const std::string_view t = core::utils::unicode::trim_start(line);
    if (t.starts_with("collected ") || (t.starts_with("collecting ") && contains(t, " collected "))) {
      collected = itc::compact_spaces(line);
      break;
    }
  }
  const std::string_view* closing = closed ? &lines.back() : nullptr;

  Counters counters;
  std::vector<std::string> notes;
  std::vector<std::string> failures;
  std::size_t details_left_out = 0;
  // The test a verbose run had named but not yet given a status.
  std::optional<std::string_view> running;
  // Every line that is not pytest's own stays as written, in its order,
  // after the summary: source lines of a failure, a crash's report, what
  // the tests printed, blank lines.
  std::vector<std::string_view> kept;
  bool anchor_seen = anchor_before;
  for (const std::string_view raw : closed ? lines.first(lines.size() - 1) : lines) {
    const std::string_view line = core::utils::unicode::trim_end(raw);
    const bool is_anchor = !anchor_seen && !line.empty();
    anchor_seen = anchor_seen || is_anchor;
    if (!is_pytest_line(line)) {
      if (const auto id = contains(line, "::") ? leading_test_id(line) : std::nullopt) running = id;
      // The first line is written above the summary already.
      if (!is_anchor) kept.push_back(raw);
      continue;
    }
    if (contains(line, "::")) {
      if (const auto status = status_line(line)) {
        count_status(status->status, status->test, counters, failures, engine);
        running.reset();
        continue;
      }
      if (line.starts_with("[gw")) {
        if (const auto caps = log_line_kit::compiled<kXdistStatus>().captures(line)) {
          count_status(caps->name("status").value_or(""), caps->name("test").value_or(""), counters, failures,
                       engine);
          continue;
        }
      }
      if (const auto id = leading_test_id(line)) running = id;
    }
    // The short test summary's lines (pytest-rerunfailures adds "RERUN ").
    if (line.starts_with("FAILED ") || line.starts_with("ERROR ") || line.starts_with("RERUN ")) {
      failures.push_back(itc::compact_spaces(line));
      continue;
    }
    if ((text::contains_ascii_ci(line, "created:") && text::contains_ascii_ci(line, "worker")) ||
        text::contains_ascii_ci(line, "scheduling tests via")) {
      notes.push_back("XDIST: " + itc::compact_spaces(line));
    } else if (has_xml_file_note(line)) {
      notes.push_back("JUNITXML: " + itc::compact_spaces(line));
    } else if (is_coverage_total(line)) {
      notes.push_back("COVERAGE: " + itc::compact_spaces(line));
    } else if (is_failure_detail(line) || is_failure_location(line)) {
      // Only the details are capped: every failing test keeps its line.
      if (failures.size() < kMaxFailures) {
        failures.push_back(itc::compact_spaces(line));
      } else {
        ++details_left_out;
      }
    }
  }

  // pytest's closing line is the run's own count: where it stands, the
  // counts line says what it says, and it closes the summary as written.
  if (closing != nullptr) {
    const std::uint64_t reruns = counters.reruns;
    counters = Counters{};
    add_closing_counts(*closing, counters);
    counters.reruns = std::max(counters.reruns, reruns);
    running.reset();
  }

  // A run of which nothing was read is no summary.
  if (!collected && !counters.any() && !running && notes.empty() && failures.empty() && closing == nullptr) return {};
  // A run that stopped ends with a line the summary stands for: its kept
  // lines go above the summary, so that a blank one is not left at the end.
  if (closing == nullptr) out.insert(out.end(), kept.begin(), kept.end());
  if (collected) out.push_back(*collected);
  if (counters.any() || running) {
    std::string counts = fmt::format("PYTEST: passed={} failed={} skipped={} errors={} xfail={} xpass={}",
                                     counters.passed, counters.failed, counters.skipped, counters.errors,
                                     counters.xfail, counters.xpass);
    if (counters.reruns > 0) counts += fmt::format(" reruns={}", counters.reruns);
    // Status lines without pytest's closing line are a run that stopped
    // (crashed, killed, cut off): its counts are not a clean result.
    if (closing == nullptr && ((counters.failed == 0 && counters.errors == 0) || running)) {
      counts += " (no closing result line)";
    }
    out.push_back(std::move(counts));
  }
  for (std::size_t i = 0; i < notes.size() && i < kMaxNotes; ++i) out.push_back(notes[i]);
  for (std::string& failure : failures) out.push_back(std::move(failure));
  if (running) out.push_back(compact_test_id(*running, engine) + ": no result");
  if (details_left_out > 0) out.push_back(fmt::format("({} more failure detail lines left out)", details_left_out));
  if (closing != nullptr) out.insert(out.end(), kept.begin(), kept.end());
  if (closing != nullptr) out.emplace_back(*closing);
  return out;
}

}  // namespace

std::string compact_pytest(std::string_view input, const core::dictionary_engine::DictionaryEngine& engine,
                           bool whole) {
  core::utils::log::Span span("compact_pytest");

  std::vector<std::string_view> all_lines;
  text::for_each_line(input, [&](std::string_view line) { all_lines.push_back(line); });
  const std::span<const std::string_view> all(all_lines);

  // Each run: from its session header (or its first status or progress
  // line) to its closing result line (see `run_end` for a run that has
  // none). A job log or shell transcript around it, and a piece of a run
  // that opened in an earlier slice, come back as written.
  std::string result;
  std::size_t copied = 0;  // bytes of `input` settled
  bool summarized = false;
  for (std::size_t from = 0; from < all.size();) {
    std::size_t begin = run_begin(all, from);
    // A whole text with no line that opens a run (a quiet run shows only
    // its dots and its closing line) is the run from its start.
    if (begin == std::string_view::npos && from == 0 && whole) begin = 0;
    if (begin == std::string_view::npos) break;
    bool closed = false;
    const std::size_t end = run_end(all, begin, closed);
    // Only a whole text may end in a run that stopped: a piece may stop
    // where the slice does.
    if (!run_opens(all, begin, whole) || (!closed && !whole)) {
      from = end > begin ? end : begin + 1;
      continue;
    }
    const std::size_t at = static_cast<std::size_t>(all[begin].data() - input.data());
    const bool anchor_before = core::utils::unicode::trim(input.substr(copied, at - copied)).size() > 0;
    itc::SummaryLines out = summarize_run(all.subspan(begin, end - begin), closed, engine, anchor_before);
    from = end;
    if (out.empty() || (!anchor_before && out.size() < 2)) continue;
    result.append(input.substr(copied, at - copied));
    result.append(itc::join(out, "\n"));
    copied = end < all.size() ? static_cast<std::size_t>(all[end].data() - input.data()) : input.size();
    if (end < all.size()) result.push_back('\n');
    summarized = true;
  }
  if (!summarized) return std::string(input);
  result.append(input.substr(copied));
  return result;
}

// pytest writes its records at a line's start: an indented one is quoted
// (a docstring, a report inside another).
bool PytestPlugin::owns_line(std::string_view line) const {
  return is_pytest_line(core::utils::unicode::trim_end(line));
}

bool PytestPlugin::writes_line(std::string_view line) const {
  static constexpr std::array<std::string_view, 4> kPrefixes = {"PYTEST: ", "XDIST: ", "JUNITXML: ", "COVERAGE: "};
  if (std::any_of(kPrefixes.begin(), kPrefixes.end(), [&](std::string_view p) { return line.starts_with(p); })) {
    return true;
  }
  // Failure details with their blanks run together, a test that gave no
  // result, the note on details left out.
  if (line.starts_with("E ") || line.starts_with("> ")) return true;
  if (line.ends_with(": no result")) return contains(line, "::");
  return line.starts_with("(") && line.ends_with(" more failure detail lines left out)");
}

std::string PytestPlugin::compact_piece(std::string_view plain, const core::dictionary_engine::DictionaryEngine& dict,
                                        bool whole) const {
  return compact_pytest(plain, dict, whole);
}

// A detect without one of these finds nothing.
std::span<const std::string_view> PytestPlugin::trigger_literals() const { return kDetectPhrases; }

core::plugin_dispatcher::DetectResult PytestPlugin::detect(const core::text_slicer::Slice& slice) const {
  // One pass of any letter case for the phrases.
  static const auto kPhrases =
      core::utils::multi_literal::MultiLiteral::build(kDetectPhrases, {.ascii_case_insensitive = true});
  if (!kPhrases || !kPhrases->contains_any(slice.content)) return {};
  // A JUnit report that pytest wrote (name="pytest") is a report, not a run.
  if (artifact_summary_plugin::looks_like_junit(slice.content)) return {};
  // The word "pytest" alone is prose; the run must show a line of its own.
  if (itc::any_line(slice.content, is_pytest_record)) return {true, 0.9f};
  return {};
}

std::string PytestPlugin::compact(std::string_view plain, const core::dictionary_engine::DictionaryEngine& dict) const {
  return compact_pytest(plain, dict);
}

}  // namespace plovarine::plugins::pytest_plugin
