/*
 * Recognises Maven console output and rewrites it into shorter text. The rewrite walks the lines
 * once, trying the folds in a fixed order at each line; a fold that applies appends its summary
 * and moves the index past the lines it took, and a line that no rule takes is copied. The section
 * functions signal "not here" by consuming 0 lines, which lets the later rules see the same line.
 * The closing build summary is read from the original lines, because the folds may already have
 * dropped the ones it needs. Last come the line ending, the size check and the error-word check,
 * in that order.
 */
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/dictionary_engine/types.hpp"
#include "core/plugin_dispatcher/summary_result.hpp"
#include "core/utils/line_ends.hpp"
#include "core/utils/line_walk.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/maven_plugin/types.hpp"

namespace plovarine::plugins::maven_plugin {

namespace {

using core::utils::regex::Regex;
using core::utils::unicode::trim;

// Each way `detect` can score needs one of these literals in the text, so a new scoring rule there
// needs its literal here too.
constexpr std::array<std::string_view, 4> kTriggers = {"[INFO] Building", "from pom.xml", "Generating", "Download"};

// Matches a rule made only of five or more dashes; "[INFO] ---< a:b >---" does not match, so
// module headers are not dropped as rules.
const Regex& dep_sep_re() {
  static const Regex re{R"(^\[INFO\]\s*-{5,}\s*$)"};
  return re;
}
const Regex& javadoc_re() {
  static const Regex re{R"(\[\d+-\d+-\d+T[\d:\.]+Z\]\s+Generating\s+.*\.html\.\.\.)"};
  return re;
}
// Anchored at the line's start, so a download line behind "[INFO]" does not match here, though the
// run fold in `rewrite` still counts it. The url group runs to the end of the line and takes in
// any text after the address.
const Regex& download_re() {
  static const Regex re{R"(^(?:Download(?:ing|ed)\s+from\s+[\w\-]+:\s+)(?P<url>https?://.*)$)"};
  return re;
}
// Takes group:artifact, packaging, version and an optional lower-case scope. Coordinates with a
// classifier, such as "a:b:jar:linux:1.0:test", have one part too many and do not match, so they
// stay as written.
const Regex& dep_tree_node_re() {
  static const Regex re{
      R"(^\[INFO\]\s+(?P<tree>[\s|+\-\\]+?)(?P<ga>[\w.\-]+:[\w.\-]+):(?:jar|war|pom|zip|test-jar):(?P<ver>[\w.\-]+)(?::(?P<scope>[a-z]+))?$)"};
  return re;
}
// The optional drive prefix lets "C:\src\A.java:[12,5] text" match although the rest of the file
// part may hold no colon.
const Regex& javac_warning_re() {
  static const Regex re{
      R"(^\[WARNING\]\s+(?P<file>(?:[A-Za-z]:\\?)?[^:]+):\[(?P<line>\d+),(?P<col>\d+)\]\s+(?P<message>.+)$)"};
  return re;
}
const Regex& javac_error_re() {
  static const Regex re{
      R"(^\[ERROR\]\s+(?P<file>(?:[A-Za-z]:\\?)?[^:]+):\[(?P<line>\d+),(?P<col>\d+)\]\s+(?P<message>.+)$)"};
  return re;
}
// Reads totals under "[INFO]" only; callers must handle a "Tests run:" line under another level as
// unreadable.
const Regex& test_result_re() {
  static const Regex re{
      R"(^\[INFO\]\s+Tests run:\s+(?P<run>\d+),\s+Failures:\s+(?P<failures>\d+),\s+Errors:\s+(?P<errors>\d+),\s+Skipped:\s+(?P<skipped>\d+))"};
  return re;
}

bool has(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }
bool blank(std::string_view line) { return trim(line).empty(); }
bool continuation(std::string_view line) { return line.size() >= 2 && line[0] == ' ' && line[1] == ' '; }

// ASCII digits only; a value that does not fit gives nothing.
template <class T>
std::optional<T> parse_number(std::string_view text) {
  // The end pointer is checked as well as the error code, since from_chars stops quietly at the
  // first character it cannot use: "12a" would otherwise give 12.
  if (text.empty()) return std::nullopt;
  T value{};
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// A missing group and a number too large for T both come out as 0, so 3000000000 gives 0 as a
// 32-bit signed value.
template <class T>
T number_or_zero(std::optional<std::string_view> text) {
  return text ? parse_number<T>(*text).value_or(T{0}) : T{0};
}

// The first white-space-separated word that reads as an unsigned number.
std::optional<std::uint64_t> first_number(std::string_view line) {
  // One leading "+" is dropped because from_chars does not accept it. "[INFO] Compiling 12 source
  // files" gives 12: the first two words fail to parse whole and are passed over.
  for (std::string_view word : core::utils::text::split_words(line)) {
    if (word.starts_with('+')) word.remove_prefix(1);
    if (word.empty() || word[0] == '-' || word[0] == '+') continue;
    if (auto n = parse_number<std::uint64_t>(word)) return n;
  }
  return std::nullopt;
}

// The plain search comes first so that the regex runs only on lines that could match.
bool javadoc_line(std::string_view line) { return has(line, "Generating") && javadoc_re().is_match(line); }

}  // namespace

// The section functions test this before their general "[INFO]" rule; every header starts with
// "[INFO] " and would otherwise be swallowed as filler.
bool is_build_header(std::string_view line) {
  if (!line.starts_with("[INFO] ")) return false;
  const std::string_view rest = line.substr(7);
  if (rest.starts_with("Building ")) {
    // "Building core 1.0" opens a module; "Building jar: ..." is a step's
    // own line.
    std::string_view what = rest.substr(9);
    // The first word decides: "Building core 1.0" gives "core" and is a header, while "Building
    // jar: x.jar" gives "jar:" and is not.
    what = what.substr(0, what.find(' '));
    return !what.empty() && !what.ends_with(':');
  }
  if (rest.starts_with("Reactor Summary") || rest.starts_with("Reactor Build Order") ||
      rest.starts_with("Skipping ")) {
    return true;
  }
  if (!rest.starts_with("---")) return false;
  // "---< group:artifact >---", "---[ jar ]---" and a plugin step's
  // "--- plugin:version:goal (id) @ artifact ---".
  return (has(rest, "< ") && has(rest, " >")) || (has(rest, "[ ") && has(rest, " ]")) || has(rest, " @ ");
}

std::span<const std::string_view> MavenPlugin::trigger_literals() const { return kTriggers; }

// Each of the three signs is enough alone to pass the 0.3 threshold. A build line plus a Javadoc
// line makes 0.5 + 0.6 = 1.1, which is capped at 1.0.
core::plugin_dispatcher::DetectResult MavenPlugin::detect(const core::text_slicer::Slice& slice) const {
  const std::string_view text = slice.content;
  float score = (has(text, "[INFO] Building") || has(text, "from pom.xml")) ? 0.5f : 0.0f;
  // Only the lines that hold "Generating" can be Javadoc progress lines; a
  // run of them shows in the slice's first 4 KiB.
  const std::string_view head = text.substr(0, std::min<std::size_t>(text.size(), 4096));
  for (std::size_t pos = head.find("Generating"); pos != std::string_view::npos;
       pos = head.find("Generating", pos + 1)) {
    // The line's bounds are searched in the whole text, not in the 4 KiB head, so a line that
    // crosses the head's edge is still tested whole.
    const std::size_t begin = text.rfind('\n', pos) == std::string_view::npos ? 0 : text.rfind('\n', pos) + 1;
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    if (javadoc_re().is_match(text.substr(begin, end - begin))) {
      score += 0.6f;
      break;
    }
    // Continues from the line's end, so a line that holds "Generating" several times is tested
    // once.
    pos = end;
    if (pos >= text.size()) break;
  }
  // The whole slice is one download line.
  if (text.starts_with("Download") && !has(text, "\n") && download_re().is_match(text)) score += 0.6f;
  if (!(score > 0.3f)) return {};
  return {true, score > 1.0f ? 1.0f : score};
}

core::plugin_dispatcher::PluginResult MavenPlugin::compress(const core::plugin_dispatcher::CompressContext& ctx) const {
  return core::plugin_dispatcher::summary_result(*this, ctx.slice.content, rewrite(ctx.slice.content, ctx.dict));
}

bool MavenPlugin::owns_line(std::string_view line) const {
  if (line.ends_with('\r')) line.remove_suffix(1);
  // Maven's log lines open with their level in brackets.
  for (std::string_view level : {"[INFO]", "[ERROR]", "[WARNING]", "[DEBUG]"}) {
    // A level must stand alone or be followed by a blank; "[INFO]x" is refused at once, without
    // trying the later rules.
    if (line.starts_with(level)) return line.size() == level.size() || line[level.size()] == ' ';
  }
  // javac's detail lines under an error: "  symbol:   method uno()".
  if (continuation(line)) {
    const std::string_view detail = trim(line);
    return detail.starts_with("symbol:") || detail.starts_with("location:");
  }
  return line.starts_with("Download") ? download_re().is_match(line) : javadoc_line(line);
}

// These prefixes mirror what `rewrite` and its section functions put out, and the last test
// mirrors the line added by `keep_maven_error_signal`. A changed or new summary prefix has to be
// changed here as well.
bool MavenPlugin::writes_line(std::string_view line) const {
  for (std::string_view prefix : {"[MAVEN] ", "[JAVAC] ", "[JUNIT] ", "[JAVADOC] ", "Downloading http", "Downloading $P"}) {
    if (line.starts_with(prefix)) return true;
  }
  return line == "Errors: 0";
}

std::string MavenPlugin::rewrite(std::string_view text, const core::dictionary_engine::DictionaryEngine& dict) const {
  // Short text goes back untouched, with no build summary and no added error line.
  if (text.size() < 200) return std::string(text);
  // The text's closing line end (a "\r" after the last "\n" among them) is no
  // line of the build: `end_like` puts it back after the summary.
  const std::string_view body = text.substr(0, text.size() - core::utils::text::closing_line_ends(text).size());
  const std::vector<std::string_view> lines = core::utils::line_walk::lines(body);
  // Found once, from the back, and handed to each test section, so a log with many test headers is
  // not searched again for each one.
  std::size_t last_tests_run = lines.size();
  for (std::size_t k = lines.size(); k-- > 0;) {
    if (has(lines[k], "Tests run:")) {
      last_tests_run = k;
      break;
    }
  }
  std::string out;
  out.reserve(text.size() + 1);
  std::size_t i = 0;
  while (i < lines.size()) {
    const std::string_view line = lines[i];
    // The run also takes in blank lines and "[INFO]" lines between and after the downloads, and
    // these vanish with it. It stops at build headers, Building or Compiling lines, warnings,
    // errors and other plain text, which must remain for the rules below.
    if (fold_downloads && (has(line, "Downloading from") || has(line, "Downloaded from"))) {
      std::int32_t downloads = 0;
      std::size_t j = i;
      for (; j < lines.size(); ++j) {
        const std::string_view l = lines[j];
        if (has(l, "Downloading from") || has(l, "Downloaded from")) {
          if (downloads < std::numeric_limits<std::int32_t>::max()) ++downloads;
          continue;
        }
        const bool info = l.starts_with("[INFO]");
        if ((info && (has(l, "Building") || has(l, "Compiling"))) || is_build_header(l) || l.starts_with("[WARNING]") ||
            l.starts_with("[ERROR]") || (!blank(l) && !info))
          break;
      }
      // With one or two downloads nothing is consumed: the index stays put and the later
      // single-line rule handles each of them.
      if (downloads >= 3) {
        out += "[MAVEN] Resolving " + std::to_string(downloads) + " dependencies (details suppressed)\n";
        i = j;
        continue;
      }
    }
    // When nothing is consumed the line falls through to the rules below and in the end is copied.
    if (line.size() > 8 && line.starts_with("[WARNING]") && has(line, ".java:[")) {
      Section s = compress_javac_warnings(lines, i);
      if (s.consumed > 0) {
        out += s.text;
        i += s.consumed;
        continue;
      }
    }
    if (line.size() > 6 && line.starts_with("[ERROR]") && has(line, ".java") && has(line, ":[")) {
      Section s = compress_javac_errors(lines, i);
      if (s.consumed > 0) {
        out += s.text;
        i += s.consumed;
        continue;
      }
    }
    if (has(line, "T E S T S")) {
      Section s = compress_junit_output(lines, i, last_tests_run);
      if (s.consumed > 0) {
        out += s.text;
        i += s.consumed;
        continue;
      }
    }
    if (fold_javadoc && javadoc_line(line)) {
      std::size_t j = i + 1;
      while (j < lines.size() && javadoc_line(lines[j])) ++j;
      // A run of three or fewer progress lines is copied as it stands; four become one line with
      // the count 4.
      if (j - i >= 4) {
        out += "[JAVADOC] Generating HTML documentation (" + std::to_string(j - i) + " lines suppressed)\n";
        i = j;
        continue;
      }
    }
    // Handles downloads left over from short runs. Both "Downloading" and "Downloaded" lines come
    // out as "Downloading", without the repository's name.
    if (fold_downloads && line.starts_with("Download")) {
      if (auto caps = download_re().captures(line)) {
        const std::string_view url = *caps->name("url");
        out += "Downloading ";
        // The address is turned into a dictionary token only when the dictionary has a manager;
        // otherwise it is written in full.
        if (const auto& manager = dict.manager()) {
          out += core::dictionary_engine::to_readable_path_token(*manager, url);
        } else {
          out += url;
        }
        out += '\n';
        ++i;
        continue;
      }
    }
    if (line.starts_with("[INFO]") && has(line, ":")) {
      // "[INFO] |  +- org.x:lib:jar:1.2:test" becomes "[INFO] |  +- org.x:lib:1.2:test"; without a
      // scope the line ends after the version.
      if (auto caps = dep_tree_node_re().captures(line)) {
        // Maven indents a last child's children with blanks: the text before
        // the coordinates is kept as it stands so the depth survives.
        const auto ga = *caps->name_match("ga");
        out += line.substr(0, ga.start);
        out += ga.str;
        out += ':';
        out += *caps->name("ver");
        const std::string_view scope = caps->name("scope").value_or(std::string_view{});
        if (!scope.empty()) {
          out += ':';
          out += scope;
        }
        out += '\n';
        ++i;
        continue;
      }
    }
    if (line.starts_with("[INFO]") && has(line, "-----") && dep_sep_re().is_match(line)) {
      ++i;
      continue;
    }
    // Every line gets a break here, the last one included; `end_like` settles the real ending
    // afterwards.
    out += line;
    out += '\n';
    ++i;
  }
  out += extract_build_summary(lines);
  core::utils::text::end_like(text, out);
  // The error check runs last so that it judges the text that is really returned, whichever one
  // the size check picked.
  return keep_maven_error_signal(text, core::utils::roi::prefer_non_expanding(text, std::move(out)));
}

// Groups warnings by their exact message and keeps the first location of each. Three equal
// messages, the first at A.java:[3,5], give one line ending in "in A.java:3:5 (2 similar warnings
// suppressed)". The groups and the index hold views into the log, so its text must outlive the
// call's work.
Section compress_javac_warnings(Lines lines, std::size_t start) {
  struct Location {
    std::string_view file;
    std::uint64_t line = 0;
    std::uint64_t col = 0;
  };
  struct Group {
    std::string_view message;
    Location first;
    std::size_t count = 0;
  };
  std::vector<Group> groups;  // first-appearance order
  std::unordered_map<std::string_view, std::size_t> index;
  std::size_t j = start;
  std::size_t consumed_to = start;
  while (j < lines.size()) {
    const std::string_view line = lines[j];
    std::optional<core::utils::regex::Captures> caps;
    if (line.starts_with("[WARNING]") && has(line, ":[")) caps = javac_warning_re().captures(line);
    if (caps) {
      const std::string_view message = *caps->name("message");
      // The size before the push is the index the new group will get; a known message keeps its
      // old index and only its count grows.
      auto [it, fresh] = index.try_emplace(message, groups.size());
      if (fresh) {
        groups.push_back({message,
                          {*caps->name("file"), number_or_zero<std::uint64_t>(caps->name("line")),
                           number_or_zero<std::uint64_t>(caps->name("col"))},
                          0});
      }
      ++groups[it->second].count;
      ++j;
      while (j < lines.size() && continuation(lines[j])) ++j;
      consumed_to = j;
      continue;
    }
    if (is_build_header(line)) break;
    // Filler between warnings is consumed without output. A "[WARNING]" line holding "warnings",
    // such as a total, ends the section instead and so stays in the text.
    if (line.starts_with("[INFO]") || (line.starts_with("[WARNING]") && !has(line, "warnings")) || blank(line)) {
      consumed_to = ++j;
      continue;
    }
    break;
  }
  Section s;
  s.consumed = consumed_to - start;
  for (const Group& g : groups) {
    s.text += "[JAVAC] Warning: ";
    s.text += g.message;
    s.text += " in ";
    s.text += g.first.file;
    s.text += ':' + std::to_string(g.first.line) + ':' + std::to_string(g.first.col);
    if (g.count > 1) s.text += " (" + std::to_string(g.count - 1) + " similar warnings suppressed)";
    s.text += '\n';
  }
  return s;
}

// Errors are not grouped: each located one is written in order with its details, and other
// "[ERROR]" lines are kept as they are.
Section compress_javac_errors(Lines lines, std::size_t start) {
  Section s;
  std::size_t j = start;
  while (j < lines.size()) {
    const std::string_view line = lines[j];
    std::optional<core::utils::regex::Captures> caps;
    if (line.starts_with("[ERROR]") && has(line, ":[")) caps = javac_error_re().captures(line);
    if (caps) {
      s.text += "[JAVAC] Error: ";
      s.text += *caps->name("message");
      s.text += " in ";
      s.text += *caps->name("file");
      s.text += ':' + std::to_string(number_or_zero<std::int32_t>(caps->name("line"))) + ':' +
                std::to_string(number_or_zero<std::int32_t>(caps->name("col"))) + '\n';
      ++j;
      std::string joined;
      // Detail lines are trimmed and joined into one: "  symbol:   method uno()" and "  location:
      // class A" become "  symbol:   method uno() location: class A". Blanks inside a detail stay.
      while (j < lines.size() && continuation(lines[j])) {
        if (!joined.empty()) joined += ' ';
        joined += trim(lines[j]);
        ++j;
      }
      if (!joined.empty()) s.text += "  " + joined + '\n';
      continue;
    }
    // A "COMPILATION ERROR" banner is left out here and ends the section, so `rewrite` copies it;
    // a located error after it opens a new section.
    if (line.starts_with("[ERROR]") && !has(line, "COMPILATION ERROR")) {
      std::string_view kept = line;
      while (kept.ends_with('\r')) kept.remove_suffix(1);
      s.text += kept;
      s.text += '\n';
      ++j;
      continue;
    }
    // The next module's or the reactor's lines are not this section's.
    if (is_build_header(line)) break;
    if (line.starts_with("[INFO]") || blank(line)) {
      ++j;
      continue;
    }
    break;
  }
  s.consumed = j - start;
  return s;
}

// Finds the last totals line at or after the start itself, for callers that have not scanned the
// log beforehand.
Section compress_junit_output(Lines lines, std::size_t start) {
  std::size_t last = lines.size();
  for (std::size_t k = lines.size(); k-- > start;) {
    if (has(lines[k], "Tests run:")) {
      last = k;
      break;
    }
  }
  return compress_junit_output(lines, start, last);
}

// Walks one or more test sections and writes a single pair of summary lines for them. Returning an
// empty section at any point discards all that was gathered, and the caller then keeps the
// original lines.
Section compress_junit_output(Lines lines, std::size_t start, std::size_t last_tests_run) {
  const bool no_totals_ahead_from_start = last_tests_run >= lines.size() || last_tests_run < start;
  if (no_totals_ahead_from_start) return {};  // no totals can be read, so nothing is consumed
  std::uint64_t run = 0, failures = 0, errors = 0, skipped = 0;
  std::vector<std::string> failed;
  bool in_section = false;
  bool in_failed_list = false;
  // Moves only past lines that belong to a section. Lines passed over between two sections count
  // as consumed only once a later test header is met; if none comes, they stay in the text.
  std::size_t consumed_to = start;
  for (std::size_t j = start; j < lines.size(); ++j) {
    const std::string_view line = lines[j];
    if (has(line, "T E S T S")) {
      in_section = true;
      consumed_to = j + 1;
      continue;
    }
    // A section never reads into the next module's or the reactor's lines.
    if (is_build_header(line)) break;
    if (!in_section) {
      // A later section can only count when a totals line still follows.
      if (j > last_tests_run) break;
      continue;
    }
    // Must come before the failed-list test, because a totals line also holds "Failures:" and
    // "Errors:" and would open a list. Each match overwrites the counts: class lines of 3 and 5
    // followed by a total of 8 give 8, not 16.
    if (auto caps = line.starts_with("[INFO]") ? test_result_re().captures(line) : std::nullopt) {
      run = number_or_zero<std::uint64_t>(caps->name("run"));
      failures = number_or_zero<std::uint64_t>(caps->name("failures"));
      errors = number_or_zero<std::uint64_t>(caps->name("errors"));
      skipped = number_or_zero<std::uint64_t>(caps->name("skipped"));
    } else if (has(line, "Failed tests:") || has(line, "Errors:") || has(line, "Failures:")) {
      in_failed_list = true;
    } else if (in_failed_list) {
      // "[INFO]   FooTest.bar:12" is stored as "FooTest.bar:12". The second trim removes the
      // blanks that stood behind the level mark.
      std::string_view item = trim(line);
      while (item.starts_with("[INFO]")) item.remove_prefix(6);
      item = trim(item);
      // The line that closes the list is consumed too, and it also ends the section until another
      // test header appears.
      if (item.empty() || item.starts_with("----") || item.starts_with("Tests run:") || has(item, "BUILD")) {
        in_failed_list = false;
        in_section = false;
      } else {
        failed.emplace_back(item);
      }
    } else if (line.starts_with("[ERROR]") && has(line, "<<<")) {
      // Keeps the part before the marker, so "[ERROR] testA(FooTest) <<< FAILURE!" is stored as
      // "[ERROR] testA(FooTest)".
      failed.emplace_back(trim(line.substr(0, line.find("<<<"))));
    } else if (!(has(line, "Results:") || line.starts_with("[INFO]") || blank(line))) {
      // Any other line, an "[ERROR]" of the build included, ends the section
      // so the build's own errors stay in the text.
      break;
    }
    consumed_to = j + 1;
  }
  // Covers both a section with no readable totals and one that ran no tests.
  if (run == 0) return {};
  // Totals that count no failure beside a list of failed tests are not the
  // run's totals (surefire writes failing ones under "[ERROR]"): keep the text.
  if (!failed.empty() && failures == 0 && errors == 0) return {};
  Section s;
  s.consumed = consumed_to - start;
  s.text = "[JUNIT] Tests run: " + std::to_string(run) + ", Failures: " + std::to_string(failures) +
           ", Errors: " + std::to_string(errors) + ", Skipped: " + std::to_string(skipped) + '\n';
  if (!failed.empty()) {
    // The set holds views into `failed`, which must not change while the set is in use. Repeats
    // are skipped and the order of first appearance is kept.
    std::unordered_set<std::string_view> seen;
    std::string list;
    for (const std::string& f : failed) {
      if (!seen.insert(f).second) continue;
      if (!list.empty()) list += ", ";
      list += f;
    }
    s.text += "[JUNIT] Failed tests: " + list + '\n';
  }
  return s;
}

// The last figure found wins for each value; nothing is added up across modules, so Compiling
// lines of 12 and then 5 report 5.
std::string extract_build_summary(Lines lines) {
  std::uint64_t compiled = 0, warnings = 0;
  std::int32_t tests_run = 0, tests_failed = 0;
  std::string_view total_time;
  std::string_view status;
  bool seen_results = false;
  for (const std::string_view line : lines) {
    // Totals count only after the first "Results:", which skips the class lines before it. The
    // flag is not cleared, so later class lines are read too, until a following total overwrites
    // them.
    if (has(line, "Results:")) seen_results = true;
    if (has(line, "Compiling") && has(line, "source files")) {
      if (auto n = first_number(line)) compiled = *n;
    }
    if (line.size() > 8 && line.starts_with("[WARNING]") && has(line, "warnings")) {
      if (auto n = first_number(line)) warnings = *n;
    }
    if (seen_results && has(line, "Tests run:")) {
      // A totals line the pattern cannot read (surefire's "[ERROR]" totals)
      // resets the counts rather than leaving an earlier module's figures.
      auto caps = test_result_re().captures(line);
      tests_run = caps ? number_or_zero<std::int32_t>(caps->name("run")) : 0;
      tests_failed = caps ? number_or_zero<std::int32_t>(caps->name("failures")) : 0;
    }
    if (const std::size_t at = line.find("Total time:"); at != std::string_view::npos) {
      // 11 is the length of "Total time:". Should the label occur again on the line, only the text
      // between the two is kept.
      std::string_view rest = line.substr(at + 11);
      rest = rest.substr(0, rest.find("Total time:"));
      total_time = trim(rest);
    }
    if (has(line, "BUILD SUCCESS")) {
      status = "SUCCESS";
    } else if (has(line, "BUILD FAILURE")) {
      status = "FAILURE";
    }
  }
  // Without a BUILD status no line is written, even when other figures were found.
  if (status.empty()) return {};
  std::string summary = "[MAVEN] BUILD ";
  summary += status;
  // Zero figures are left out with their separators: 12 compiled and 40 tests give "[MAVEN] BUILD
  // SUCCESS: 12 classes compiled, 40 tests (0 failed)".
  if (compiled != 0) summary += ": " + std::to_string(compiled) + " classes compiled";
  if (warnings != 0) summary += ", " + std::to_string(warnings) + " warnings";
  if (tests_run > 0) summary += ", " + std::to_string(tests_run) + " tests (" + std::to_string(tests_failed) + " failed)";
  if (!total_time.empty()) {
    summary += " (";
    summary += total_time;
    summary += ')';
  }
  summary += '\n';
  return summary;
}

// If the original held "error", "fatal" or "panic" in any letter case and the folds removed every
// such word, a line with "Errors" is added so the result still holds one. The words are
// interchangeable: any one left in the result is enough.
std::string keep_maven_error_signal(std::string_view slice_text, std::string compressed) {
  using core::utils::text::contains_ascii_ci;
  auto signal = [](std::string_view t) {
    return contains_ascii_ci(t, "error") || contains_ascii_ci(t, "fatal") || contains_ascii_ci(t, "panic");
  };
  if (!signal(slice_text) || signal(compressed)) return compressed;
  // Ten bytes either way; the text keeps ending with a break where it did.
  compressed += compressed.ends_with('\n') ? "Errors: 0\n" : "\nErrors: 0";
  return compressed;
}

}  // namespace plovarine::plugins::maven_plugin
