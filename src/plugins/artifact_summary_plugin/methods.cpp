/*
 * Recognises JUnit XML and SARIF JSON reports and condenses them into pipe-separated summary
 * records. Detection looks for marker strings; compression strips terminal escapes, then has the
 * report parsed into a summary struct and rendered as lines under an anchor taken from the
 * report's first line. Compression then walks the original slice again and puts back the text that
 * stood between the mark-up. One line classifier, read_report_line, decides what is mark-up, text
 * or both for compression, line ownership and the anchor, so a change there shifts all three
 * together. The record prefixes written by the renderers are matched again as plain strings
 * elsewhere, so both sides must change together.
 */
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/utils/json_tree.hpp"
#include "core/utils/line_ends.hpp"
#include "core/utils/line_walk.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "core/utils/xml_pull.hpp"
#include "plugins/artifact_summary_plugin/types.hpp"
#include "plugins/infra_tools_common/methods.hpp"
#include "plugins/infra_tools_common/summary_plugin.hpp"

namespace plovarine::plugins::artifact_summary_plugin {

namespace {

namespace itc = infra_tools_common;
namespace xml = core::utils::xml_pull;
namespace jt = core::utils::json_tree;
namespace unicode = core::utils::unicode;
using core::utils::text::contains_ascii_ci;

// Neither report can match without one of these.
constexpr std::array<std::string_view, 2> kTriggers = {"<testsuite", "\"runs\""};

// These caps limit detail, not totals. Failing cases and findings past their cap are still named
// on a MORE line, while skip samples, failed command lines and rules past theirs are left out of
// the output.
constexpr std::size_t kMaxFailLines = 10;
constexpr std::size_t kMaxSkipSamples = 4;
constexpr std::size_t kMaxFindings = 12;
constexpr std::size_t kMaxCommandLines = 3;
constexpr std::size_t kMaxRules = 6;
// Counted in bytes before truncate adds "...", so a cut anchor can reach 163 bytes.
constexpr std::size_t kMaxAnchorBytes = 160;

// Keeps a property only if its name is on the short list below and not yet present, so the first
// value wins. A hostname already taken from a suite's attribute also blocks a later hostname
// property.
void capture_junit_property(std::string_view attrs, JunitSummary& summary) {
  const auto name = xml_attr(attrs, "name");
  const auto value = xml_attr(attrs, "value");
  if (!name || !value) return;
  constexpr std::array<std::string_view, 5> kNames = {"commit", "python", "pytest", "workflow", "hostname"};
  if (std::find(kNames.begin(), kNames.end(), *name) == kNames.end()) return;
  for (const auto& p : summary.properties) {
    if (p.first == *name) return;
  }
  summary.properties.emplace_back(*name, *value);
}

// Adds one suite's own totals to the running ones; an attribute that is missing or malformed adds
// 0.
void count_suite(std::string_view attrs, JunitSummary& s) {
  ++s.suites;
  s.tests += attr_usize(attrs, "tests");
  s.failures += attr_usize(attrs, "failures");
  s.errors += attr_usize(attrs, "errors");
  s.skipped += attr_usize(attrs, "skipped");
  s.time += attr_f64(attrs);
}

// Meant for failing cases: a status other than error reads FAIL, so callers filter out skipped
// cases first.
std::string_view status_tag(CaseStatus s) { return s == CaseStatus::error ? "ERROR" : "FAIL"; }

// Whether a line opens with mark-up and holds a test suite's element: the
// report itself, not a program or a log record quoting one in a string.
bool has_report_line(std::string_view text) {
  bool found = false;
  core::utils::line_walk::for_each_line(text, [&](const core::utils::line_walk::Line& line) {
    // Keeps a later line from resetting found to false once one has matched.
    if (found) return;
    const std::string_view t = unicode::trim(line.body);
    // The line must begin with the mark-up: a log line such as 'wrote <testsuite name="a">' holds
    // the element but does not count.
    found = t.starts_with('<') && contains_ascii_ci(t, "<testsuite");
  });
  return found;
}

// Whether `text` stands in the message of one of the summary's failing
// cases ("!JUNIT|FAIL|... msg=text").
bool restated_in_message(std::string_view summary, std::string_view text) {
  // The search needs a line break before each record. The caller passes the summary from the
  // anchor's line break onward, so its first record is found too.
  for (std::size_t at = summary.find("\n!JUNIT|"); at != std::string_view::npos;
       at = summary.find("\n!JUNIT|", at + 1)) {
    // On the last line find gives npos, and min turns that into the end of the summary.
    const std::size_t end = std::min(summary.find('\n', at + 1), summary.size());
    const std::string_view line = summary.substr(at + 1, end - at - 1);
    const std::size_t msg = line.find(" msg=");
    // Skips the five bytes of " msg=". The message was shortened when rendered, so text beyond the
    // cut is not found here and stays in the output; cases named on the MORE line have no message
    // to match at all.
    if (msg != std::string_view::npos && line.substr(msg + 5).find(text) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

// ---- detect / compress / decompress ----

std::span<const std::string_view> ArtifactSummaryPlugin::trigger_literals() const { return kTriggers; }

// The two formats are exclusive here: a text that holds "<testsuite" but fails the other JUnit
// checks is not tried as SARIF.
pd::DetectResult ArtifactSummaryPlugin::detect(const core::text_slicer::Slice& slice) const {
  const std::string_view text = slice.content;
  if (contains_ascii_ci(text, "<testsuite")) {
    if (contains_ascii_ci(text, "<testcase") && has_report_line(text)) return {true, 1.0f};
  } else if (contains_ascii_ci(text, "\"runs\"") && looks_like_sarif(text)) {
    return {true, 1.0f};
  }
  return {};
}

// The summary is computed from the escape-free copy, but the kept lines are taken from the
// original slice, so those written back whole keep their bytes.
pd::PluginResult ArtifactSummaryPlugin::compress(const pd::CompressContext& ctx) const {
  const std::string_view slice = ctx.slice.content;
  const std::string plain = core::utils::strip_ansi(slice);
  std::string out = itc::keep_error_signal(plain, compact_artifact_summary(plain));
  if (out != plain) {
    // The text the report holds (a failure's output, a test's own lines)
    // stays, in its order; a line that holds mark-up too gives its text.
    // The summary lines stand after the anchor and the text of such lines
    // that come first, above the first line kept as written (each line
    // reads at its place: the report's mark-up goes, its text stays).
    const std::size_t anchor_end = std::min(out.find('\n'), out.size());
    // Starts with the line break that ended the anchor, so it can be appended anywhere after a
    // line without a separator of its own.
    const std::string summary = out.substr(anchor_end);
    out.resize(anchor_end);
    bool summary_placed = false;
    bool first = true;
    core::utils::line_walk::for_each_line(slice, [&](const core::utils::line_walk::Line& line) {
      ReportLine read = read_report_line(line.body);
      if (read.kind == ReportLineKind::blank) return;
      // The first line already stands as the anchor.
      const bool anchor = first;
      // Cleared only after the blank check above, so leading blank lines do not use up the
      // anchor's place.
      first = false;
      if (read.kind == ReportLineKind::markup || anchor) return;
      // A tag's text that a failing case's message restates whole (ctest's
      // "<system-out>expected 3 got 4") is not written twice.
      if (read.kind == ReportLineKind::mixed && restated_in_message(summary, read.text)) return;
      if (read.kind == ReportLineKind::text && !summary_placed) {
        out += summary;
        summary_placed = true;
      }
      // Each line brings its separator in front, which lets the summary, itself starting with a
      // line break, slot in between two lines.
      out += '\n';
      out += read.kind == ReportLineKind::mixed ? std::string_view(read.text) : line.body;
      // A two-byte ending is "\r\n": the "\r" goes here and the "\n" comes from whatever is
      // appended next.
      if (line.ending.size() == 2) out += '\r';
    });
    // With no pure text line in the report, the summary goes last, after the text taken from mixed
    // lines.
    if (!summary_placed) out += summary;
  }
  out = core::utils::roi::prefer_non_expanding(slice, std::move(out));
  core::utils::text::end_like(slice, out);
  // Compared with the original slice after the final adjustments, so the result also counts as
  // lossy when no summary was made but escapes were removed.
  const bool summary = out != slice;
  pd::CompressResult result = itc::single_text_result(std::move(out), name());
  result.lossy = summary;
  return result;
}

// Blank, mark-up and mixed lines belong to the report; only a line of pure text is foreign to it.
bool ArtifactSummaryPlugin::owns_line(std::string_view line) const {
  return read_report_line(line).kind != ReportLineKind::text;
}

bool ArtifactSummaryPlugin::writes_line(std::string_view line) const {
  // The anchor of a report written on one line: its head, cut.
  if (line.ends_with("...") && (line.starts_with('<') || line.starts_with('{'))) return true;
  // Failure, finding and MORE records carry a leading "!"; dropping it lets one test cover both
  // forms.
  if (line.starts_with('!')) line.remove_prefix(1);
  return line.starts_with("JUNIT|") || line.starts_with("SARIF|");
}

// The counterpart of compress writing a mixed line as its extracted text: the decoded line must
// equal exactly what read_report_line gives for the source line.
bool ArtifactSummaryPlugin::renders_line(std::string_view line, std::string_view decoded) const {
  const ReportLine read = read_report_line(line);
  return read.kind == ReportLineKind::mixed && read.text == decoded;
}

namespace {

// ASCII letters, digits and "_-:." only. Rejecting spaces and "=" is what keeps ordinary prose or
// code from passing as attributes.
bool is_attribute_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == ':' || c == '.';
  });
}

// The attributes of a start tag written over several lines: 'name="value"'
// pairs, the last maybe closing the tag ("/>" or ">").
bool is_attribute_line(std::string_view t) {
  // "/>" must be tested before ">", or a slash would be left behind and fail the pair loop.
  if (t.ends_with("/>")) {
    t.remove_suffix(2);
  } else if (t.ends_with('>')) {
    t.remove_suffix(1);
  }
  t = unicode::trim(t);
  if (t.empty()) return true;
  while (!t.empty()) {
    const std::size_t eq = t.find("=\"");
    // For 'assert x=="3"' the match falls on the second "=", leaving "assert x=" as the name; its
    // space and "=" make the line text, not mark-up.
    if (eq == std::string_view::npos || !is_attribute_name(t.substr(0, eq))) return false;
    const std::size_t close = t.find('"', eq + 2);
    if (close == std::string_view::npos) return false;
    t = unicode::trim_start(t.substr(close + 1));
  }
  return true;
}

// A line of a JSON document: brackets and commas, a member ('"key": ...'),
// an element ('"text",') or records written on one line ('{...},').
bool is_json_line(std::string_view t) {
  // Also true for an empty text, which makes the front and back calls below valid.
  if (t.find_first_not_of("{}[], ") == std::string_view::npos) return true;
  const char first = t.front();
  // Looks past one trailing comma, so '{"a": 1},' ends in "}" for the test below.
  const char last = t.back() == ',' && t.size() > 1 ? t[t.size() - 2] : t.back();
  if ((first == '{' || first == '[' || first == '}' || first == ']') &&
      (last == '{' || last == '[' || last == '}' || last == ']')) {
    return true;
  }
  if (first != '"') return false;
  const std::size_t close = t.find('"', 1);
  if (close == std::string_view::npos) return false;
  const std::string_view after = t.substr(close + 1);
  // '"key": 1', '"item"' and '"item",' pass, while '"item" was missing' stays text.
  return after.starts_with(":") || after.empty() || after == ",";
}

}  // namespace

// Sorts one line into blank, mark-up, text or mixed. Only a mixed result carries text, its pieces
// joined by single spaces; for a pure text line the callers use the line itself. '<failure
// message="x">got 4</failure>' gives mixed with "got 4", and '<testcase name="a"/>' gives mark-up.
ReportLine read_report_line(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::string_view t = unicode::trim(line);
  if (t.empty()) return {};
  if (t.find('<') == std::string_view::npos) {
    // Without a "<" the line may still be the JSON of a SARIF report or the rest of a tag begun on
    // an earlier line. The line is judged alone, with no memory of the lines before it.
    if (is_json_line(t) || t == ">" || t == "/>" || (t.find("=\"") != std::string_view::npos && is_attribute_line(t))) {
      return {ReportLineKind::markup, {}};
    }
    return {ReportLineKind::text, {}};
  }
  // An XML line: tags, comments and CDATA marks are mark-up, what lies
  // between them is text (a raw "<" in a report's text is always escaped).
  std::string text;
  // Takes a range of positions in t and drops it if only white space is left, so '<a>x</a>
  // <b>y</b>' yields "x y".
  auto piece = [&](std::size_t from, std::size_t to) {
    const std::string_view p = unicode::trim(t.substr(from, to - from));
    if (p.empty()) return;
    if (!text.empty()) text += ' ';
    text += p;
  };
  // from marks where text not yet collected begins, at where the scan goes on. They part at a "]"
  // that closes nothing: the scan moves past it while it stays in the pending text.
  std::size_t from = 0;
  std::size_t at = 0;
  while (at < t.size()) {
    const std::size_t open = t.find_first_of("<]", at);
    if (open == std::string_view::npos) break;
    if (t[open] == ']') {
      if (t.substr(open).starts_with("]]>")) {
        piece(from, open);
        from = open + 3;
      }
      at = open + 1;
      continue;
    }
    piece(from, open);
    const std::string_view rest = t.substr(open);
    if (rest.starts_with("<![CDATA[")) {
      from = at = open + 9;
      continue;
    }
    std::size_t end = std::string_view::npos;
    if (rest.starts_with("<!--")) {
      const std::size_t close = rest.find("-->");
      if (close != std::string_view::npos) end = open + close + 3;
    } else {
      // A ">" inside a quoted attribute value does not close the tag, as in '<failure message="a >
      // b">'.
      char quote = 0;
      for (std::size_t k = open + 1; k < t.size(); ++k) {
        const char c = t[k];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          end = k + 1;
          break;
        }
      }
    }
    // A tag that goes on over the next lines ends this line's text.
    if (end == std::string_view::npos) return text.empty() ? ReportLine{ReportLineKind::markup, {}}
                                                           : ReportLine{ReportLineKind::mixed, std::move(text)};
    from = at = end;
  }
  piece(from, t.size());
  if (text.empty()) return {ReportLineKind::markup, {}};
  return {ReportLineKind::mixed, std::move(text)};
}

// A blank line is not mark-up here, unlike in owns_line, which accepts both.
bool is_report_markup(std::string_view line) { return read_report_line(line).kind == ReportLineKind::markup; }

// ---- compaction ----

std::string compact_artifact_summary(std::string_view text) {
  itc::SummaryLines lines;
  itc::push_anchor(lines, text);
  if (!lines.empty()) {
    // Writers such as pytest put a whole report on its first line: the
    // anchor names the document, it does not repeat it. Where text stands
    // among the tags of that line (a failure's first line), the anchor is
    // that text, so that nothing the line holds is lost.
    ReportLine first = read_report_line(lines.back());
    if (first.kind == ReportLineKind::mixed) {
      lines.back() = std::move(first.text);
    } else {
      lines.back() = truncate(lines.back(), kMaxAnchorBytes);
    }
  }
  std::vector<std::string> rendered;
  // A text that looks like JUnit but fails to parse is not tried as SARIF afterwards.
  if (looks_like_junit(text)) {
    if (const auto summary = parse_junit(text)) rendered = render_junit_summary(*summary);
  } else if (looks_like_sarif(text)) {
    if (const auto summary = parse_sarif(text)) rendered = render_sarif_summary(*summary);
  }
  for (auto& line : rendered) lines.push_back(std::move(line));
  // With nothing rendered the input comes back whole instead of a lone anchor; compress compares
  // against it to see whether there is a summary.
  if (rendered.empty()) return std::string(text);
  return itc::fallback_if_anchor_only(std::move(lines), text);
}

// A suite without a single case is not enough, as there would be nothing to summarise.
bool looks_like_junit(std::string_view text) {
  return contains_ascii_ci(text, "<testsuite") && contains_ascii_ci(text, "<testcase");
}

// A cheap marker check that ignores case; parse_sarif then tests the real structure with exact key
// names.
bool looks_like_sarif(std::string_view text) {
  return contains_ascii_ci(text, "\"runs\"") && contains_ascii_ci(text, "\"tool\"") &&
         contains_ascii_ci(text, "\"results\"") &&
         (contains_ascii_ci(text, "sarif") || contains_ascii_ci(text, "\"ruleid\""));
}

// Reads the report as a stream with at most one case open. A failure, error or skipped element
// marks the open case, and its end tag moves it to kept_cases only if it was marked; passing cases
// are merely counted.
std::optional<JunitSummary> parse_junit(std::string_view text) {
  JunitSummary summary;
  std::string suite;
  std::optional<JunitCase> open;
  // Needs no reset per case: it is set in the same step that gives a case its status, and text is
  // collected only once a status is set.
  bool message_given = false;
  std::uint64_t case_count = 0;
  xml::Reader reader(text);
  while (const auto event = reader.next()) {
    const xml::Event& e = *event;
    const bool tag = e.kind == xml::EventKind::start || e.kind == xml::EventKind::empty;
    if (e.kind == xml::EventKind::text) {
      // A case's own message says what failed; the text of its element
      // (the failure's output) stays under the summary, where it reads
      // whole, line by line.
      if (open && open->status != CaseStatus::none && !message_given) {
        if (!open->message.empty()) open->message.push_back(' ');
        open->message.append(e.text);
      }
    } else if (e.kind == xml::EventKind::end) {
      if (e.name == "testcase" && open) {
        if (open->status != CaseStatus::none) summary.kept_cases.push_back(std::move(*open));
        open.reset();
      }
    } else if (e.name == "testsuite") {
      count_suite(e.attrs, summary);
      // A self-closed suite holds no cases, so it adds its totals but leaves the current suite
      // name alone.
      if (e.kind == xml::EventKind::start) {
        suite = xml_attr(e.attrs, "name").value_or("");
        if (auto host = xml_attr(e.attrs, "hostname")) summary.properties.emplace_back("hostname", std::move(*host));
      }
    } else if (e.name == "testcase") {
      ++case_count;
      // A self-closed testcase has no children that could mark it, so it is counted but never
      // opened.
      if (e.kind == xml::EventKind::start) {
        open = JunitCase{.suite = suite,
                         .name = xml_attr(e.attrs, "name").value_or("unknown"),
                         .class_name = xml_attr(e.attrs, "classname").value_or(""),
                         .message = {},
                         .time = attr_f64(e.attrs),
                         .status = CaseStatus::none};
      }
    } else if (tag && (e.name == "failure" || e.name == "error" || e.name == "skipped")) {
      // Outside a case the element is ignored. A second one inside the same case replaces both
      // status and message.
      if (open) {
        open->status = e.name == "failure" ? CaseStatus::failure
                       : e.name == "error" ? CaseStatus::error
                                           : CaseStatus::skipped;
        auto message = xml_attr(e.attrs, "message");
        message_given = message && !message->empty();
        // The type stands in only if there is no message attribute, and the element's text is then
        // added: type "AssertionError" with text "got 4" reads "AssertionError got 4". An empty
        // message attribute leaves just the text.
        if (!message) message = xml_attr(e.attrs, "type");
        open->message = message.value_or("");
      }
    } else if (tag && e.name == "property") {
      capture_junit_property(e.attrs, summary);
    }
  }
  // Any reader error, a report cut inside an open element included: the
  // report is not read, so no failing case is summarised away half-read.
  if (reader.error()) return std::nullopt;
  // Falls back to the counted cases when the suites state no total.
  if (summary.tests == 0) summary.tests = case_count;
  if (summary.suites == 0 && summary.tests > 0) summary.suites = 1;
  if (summary.tests == 0 && summary.kept_cases.empty()) return std::nullopt;
  // The totals never show fewer than the cases listed below them.
  std::uint64_t failures = 0, errors = 0, skipped = 0;
  // Each comparison adds 0 or 1. A suite that states failures="0" but holds two failed cases ends
  // up with 2.
  for (const auto& c : summary.kept_cases) {
    failures += c.status == CaseStatus::failure;
    errors += c.status == CaseStatus::error;
    skipped += c.status == CaseStatus::skipped;
  }
  summary.failures = std::max(summary.failures, failures);
  summary.errors = std::max(summary.errors, errors);
  summary.skipped = std::max(summary.skipped, skipped);
  return summary;
}

// The "!JUNIT|" prefix and the " msg=" field are searched for by restated_in_message, and
// writes_line matches the prefixes, so a change of format here must be made there too.
std::vector<std::string> render_junit_summary(const JunitSummary& s) {
  std::vector<std::string> lines;
  lines.push_back(fmt::format("JUNIT|SUMMARY|suites={} tests={} failures={} errors={} skipped={} time={:.3f}s",
                              s.suites, s.tests, s.failures, s.errors, s.skipped, s.time));
  if (!s.properties.empty()) {
    std::string props = "JUNIT|PROPS|";
    for (std::size_t i = 0; i < s.properties.size(); ++i) {
      if (i > 0) props.push_back(' ');
      props += fmt::format("{}={}", s.properties[i].first, s.properties[i].second);
    }
    lines.push_back(std::move(props));
  }
  // The first failing cases each get a line; every later one is named on
  // one line after them, so no failing case goes unmentioned.
  std::size_t listed = 0;
  std::vector<std::string> more;
  for (const auto& c : s.kept_cases) {
    if (c.status != CaseStatus::failure && c.status != CaseStatus::error) continue;
    // The counter rises for every failing case: with 12 of them, 10 get a line of their own and
    // MORE shows n=2.
    if (listed++ >= kMaxFailLines) {
      more.push_back(compact_test_name(c));
      continue;
    }
    lines.push_back(fmt::format("!JUNIT|{}|suite={} test={} time={:.3f}s msg={}", status_tag(c.status),
                                compact_junit_name(c.suite), compact_test_name(c), c.time,
                                truncate(one_line(c.message), 260)));
  }
  if (!more.empty()) lines.push_back(fmt::format("!JUNIT|MORE|n={} tests={}", more.size(), itc::join(more, ",")));
  std::string skips;
  std::size_t samples = 0;
  const JunitCase* slowest = nullptr;
  for (const auto& c : s.kept_cases) {
    if (c.status == CaseStatus::skipped && samples < kMaxSkipSamples) {
      if (samples++ > 0) skips.push_back(',');
      skips += compact_test_name(c);
      if (!c.message.empty()) skips += " reason=" + truncate(one_line(c.message), 120);
    }
    // Passing cases were never kept, so this is the slowest among failed, errored and skipped
    // ones. On equal times the earlier case stays.
    if (c.time > 0 && (!slowest || c.time > slowest->time)) slowest = &c;
  }
  if (samples > 0) lines.push_back("JUNIT|SKIP|sample=" + skips);
  if (slowest) lines.push_back(fmt::format("JUNIT|SLOW|test={} time={:.3f}s", compact_test_name(*slowest), slowest->time));
  return lines;
}

// Gives nothing unless the document is an object with a "runs" array; an empty array still yields
// a summary of zeros.
std::optional<SarifSummary> parse_sarif(std::string_view text) {
  const auto doc = jt::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto runs = doc->find("runs");
  if (runs == doc->end() || !runs->is_array()) return std::nullopt;
  SarifSummary s;
  s.runs = runs->size();
  for (const auto& run : *runs) {
    if (const auto tool = jt::string_at(run, {"tool", "driver", "name"})) {
      // Runs by the same tool name it once, in order of first appearance.
      if (std::find(s.tools.begin(), s.tools.end(), *tool) == s.tools.end()) s.tools.emplace_back(*tool);
    }
    if (!run.is_object()) continue;
    if (const auto inv = run.find("invocations"); inv != run.end() && inv->is_array()) {
      for (const auto& i : *inv) {
        const auto ok = i.is_object() ? i.find("executionSuccessful") : i.end();
        // Only an explicit false counts as a failure; a missing or non-boolean flag, or an entry
        // that is no object, counts as successful.
        if (i.is_object() && ok != i.end() && ok->is_boolean() && !ok->get<bool>()) {
          ++s.failed_invocations;
          const auto cmd = jt::string_at(i, {"commandLine"});
          // The failure count above keeps rising after the list of commands is full.
          if (cmd && s.failed_command_lines.size() < kMaxCommandLines) s.failed_command_lines.emplace_back(*cmd);
        } else {
          ++s.successful_invocations;
        }
      }
    }
    const auto results = run.find("results");
    if (results == run.end() || !results->is_array()) continue;
    for (const auto& r : *results) {
      ++s.results;
      // A missing level reads as warning. An unknown one is also counted as a warning below,
      // though its finding shows the level as written.
      std::string level(jt::string_at(r, {"level"}).value_or("warning"));
      level = core::utils::text::to_ascii_lower(level);
      if (level == "error") {
        ++s.error;
      } else if (level == "note") {
        ++s.note;
      } else if (level == "none") {
        ++s.none;
      } else {
        ++s.warning;
      }
      std::string rule(jt::string_at(r, {"ruleId"}).value_or("unknown"));
      // Must come before the rule name is moved into a finding below.
      ++s.rule_counts[rule];
      auto message = jt::string_at(r, {"message", "text"});
      if (!message) message = jt::string_at(r, {"message", "markdown"});
      std::string location = "?";
      std::optional<std::uint64_t> line;
      const auto locs = r.is_object() ? r.find("locations") : r.end();
      if (r.is_object() && locs != r.end() && locs->is_array() && !locs->empty()) {
        // Only the first location is used; where it gives no uri, the finding shows "?".
        const auto& first = (*locs)[0];
        location = std::string(jt::string_at(first, {"physicalLocation", "artifactLocation", "uri"}).value_or("?"));
        // Only a line written as plain digits counts.
        const auto* start = jt::member_at(first, {"physicalLocation", "region", "startLine"});
        if (start && start->is_number_unsigned()) line = start->get<std::uint64_t>();
      }
      // Findings are taken in document order, not by severity: of 15 results the first 12 are
      // listed in full and 3 go to MORE as rule@file:line.
      if (s.findings.size() < kMaxFindings) {
        s.findings.push_back(SarifFinding{std::move(level), std::move(rule), std::move(location), line,
                                          itc::compact_spaces(message.value_or(""))});
      } else {
        s.more_results.push_back(line ? fmt::format("{}@{}:{}", rule, location, *line)
                                      : fmt::format("{}@{}", rule, location));
      }
    }
  }
  return s;
}

std::vector<std::string> render_sarif_summary(const SarifSummary& s) {
  std::vector<std::string> lines;
  std::string tools = s.tools.empty() ? std::string("?") : itc::join(s.tools, ",");
  // Three successful invocations and one failed give " inv=4 exec=fail:1"; with none recorded the
  // field is left out.
  const std::uint64_t n = s.successful_invocations + s.failed_invocations;
  std::string inv;
  if (s.failed_invocations > 0) {
    inv = fmt::format(" inv={} exec=fail:{}", n, s.failed_invocations);
  } else if (n > 0) {
    inv = fmt::format(" inv={} exec=ok", n);
  }
  lines.push_back(fmt::format("SARIF|SUMMARY|runs={} results={} error={} warning={} note={} none={} tools={}{}",
                              s.runs, s.results, s.error, s.warning, s.note, s.none, tools, inv));
  for (const auto& cmd : s.failed_command_lines) lines.push_back("!SARIF|EXEC|cmd=" + truncate(one_line(cmd), 260));
  for (const auto& f : s.findings) {
    // Each listed finding gets the "!" prefix whatever its level, notes included.
    lines.push_back(fmt::format("!SARIF|RESULT|level={} rule={} loc={}{} msg={}", f.level, f.rule, f.location,
                                f.line ? fmt::format(":{}", *f.line) : std::string(),
                                truncate(one_line(f.message), 180)));
  }
  if (!s.more_results.empty()) {
    lines.push_back(fmt::format("!SARIF|MORE|n={} results={}", s.more_results.size(), itc::join(s.more_results, ",")));
  }
  if (!s.rule_counts.empty()) {
    // The names are views into s.rule_counts, valid because the summary outlives this function.
    std::vector<std::pair<std::string_view, std::uint64_t>> rules(s.rule_counts.begin(), s.rule_counts.end());
    // A stable sort, so rules with equal counts keep the order the container gave them.
    std::stable_sort(rules.begin(), rules.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string row = "SARIF|RULES|";
    for (std::size_t i = 0; i < rules.size() && i < kMaxRules; ++i) {
      if (i > 0) row.push_back(',');
      row += fmt::format("{}={}", rules[i].first, rules[i].second);
    }
    lines.push_back(std::move(row));
  }
  return lines;
}

std::optional<std::string> xml_attr(std::string_view attrs, std::string_view name) {
  return xml::attribute(attrs, name);
}

// Accepts digits with one optional leading "+": "+12" gives 12, while "-1", "1,024" and a number
// too large for 64 bits give 0.
std::uint64_t attr_usize(std::string_view attrs, std::string_view name) {
  const auto value = xml_attr(attrs, name);
  if (!value) return 0;
  std::string_view v = *value;
  // from_chars does not accept a leading plus sign, so it is removed first.
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty() || v.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  std::uint64_t out = 0;
  const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  return ec == std::errc() && ptr == v.data() + v.size() ? out : 0;
}

double attr_f64(std::string_view attrs) {
  const auto value = xml_attr(attrs, "time");
  if (!value) return 0.0;
  std::string_view v = *value;
  if (v.starts_with('+')) v.remove_prefix(1);
  // Digits, a point and an exponent only: "inf", "nan" and overflow read 0.
  if (v.empty() || v.find_first_not_of("0123456789.eE+-") != std::string_view::npos) return 0.0;
  double out = 0.0;
  const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  // The end pointer check rejects a partly read value: "1.2.3" stops after "1.2" and gives 0.
  if (ec != std::errc() || ptr != v.data() + v.size() || !std::isfinite(out)) return 0.0;
  return out;
}

// Puts "?" for an empty name so that the field in the record is never blank.
std::string compact_junit_name(std::string_view text) { return text.empty() ? std::string("?") : std::string(text); }

// Class "pkg.T" and name "adds" give "pkg.T::adds"; without a class the name stands alone.
std::string compact_test_name(const JunitCase& c) {
  if (!c.class_name.empty()) return fmt::format("{}::{}", compact_junit_name(c.class_name), c.name);
  return compact_junit_name(c.name);
}

// Line breaks must go before a value enters a record: a record is one line, and
// restated_in_message takes the next "\n" as its end.
std::string one_line(std::string_view text) {
  std::string flat(text);
  std::replace(flat.begin(), flat.end(), '\r', ' ');
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  return itc::compact_spaces(flat);
}

// The limit is in bytes and does not include the "..." added after a cut.
std::string truncate(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // The loop below steps back over UTF-8 continuation bytes so no character is split: if byte 160
  // is the second byte of a two-byte character, the cut falls at 159. Reading text[cut] is in
  // range because the text is longer than the limit.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

}  // namespace plovarine::plugins::artifact_summary_plugin
