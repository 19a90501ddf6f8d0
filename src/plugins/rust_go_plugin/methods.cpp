#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "core/dictionary_manager/types.hpp"
#include "core/plugin_dispatcher/summary_result.hpp"
#include "core/utils/byte_scan.hpp"
#include "core/utils/line_ends.hpp"
#include "core/utils/log.hpp"
#include "core/utils/multi_literal.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "core/utils/ws_scan.hpp"
#include "plugins/infra_tools_common/methods.hpp"
#include "plugins/infra_tools_common/summary_plugin.hpp"
#include "plugins/rust_go_plugin/types.hpp"

namespace plovarine::plugins::rust_go_plugin {

namespace {

using core::utils::regex::Regex;
using core::utils::unicode::trim;
using core::utils::unicode::trim_start;

// Detection reads this many lines of the slice, within this many bytes.
constexpr std::size_t kHeadLines = 15;
constexpr std::size_t kHeadBytes = 4096;

// Without one of these (any ASCII case) no line of the head scores. A slice
// made only of progress dots or bare "file:line" lines is not claimed: it
// holds no record of the family.
constexpr std::array<std::string_view, 17> kTriggers = {
    "error[e",    "error:",    "warning:", "panic:",       "test result:", "compiling ",
    "finished ",  "=== run",   "--- pass", "--- fail",     "running ",     "-->",
    "goroutine ", "note:",     "usage:",   "unexpected argument", "tip:",
};

const Regex& location_re() {
  static const Regex re{R"(^(?P<prefix>\s*-->\s*)(?P<file>[^:]+):(?P<line>\d+):(?P<col>\d+)$)"};
  return re;
}

const Regex& goroutine_header_re() {
  static const Regex re{R"(^goroutine\s+(?P<id>\d+)\s+\[(?P<state>[^\]]+)\]:$)"};
  return re;
}

const Regex& go_frame_re() {
  static const Regex re{R"(^\s+(?P<file>[^:]+):(?P<line>\d+)(?:\s+\+(?P<offset>0x[0-9a-fA-F]+))?$)"};
  return re;
}

// What a go test prints through t.Log: "cart_test.go:14: added 3 items".
const Regex& go_log_re() {
  static const Regex re{R"(^[\w./-]+\.go:\d+: )"};
  return re;
}

const Regex& error_pattern_re() {
  static const Regex re{R"(error\[(?P<code>E\d+)\])"};
  return re;
}

bool path_line_shape(std::string_view line) {
  // Location and frame lines hold ":" and start with blanks or "-->";
  // goroutine headers start with the word.
  return line.find(':') != std::string_view::npos;
}

// Whether `line` holds `needle`, compared only where the needle's byte at
// `anchor` (a byte rarer in text than its first) stands; that byte is found
// inline, with no call per occurrence.
bool holds_at_anchor(std::string_view line, std::string_view needle, std::size_t anchor) {
  using core::utils::byte_scan::find;
  for (std::size_t p = find(line, needle[anchor], anchor); p != std::string_view::npos;
       p = find(line, needle[anchor], p + 1)) {
    if (anchor > 0 && line[p - 1] != needle[anchor - 1]) continue;
    if (line.substr(p - anchor, needle.size()) == needle) return true;
  }
  return false;
}

// Byte tests that every line the three path patterns accept passes: a
// location holds "-->", a goroutine header starts with the word, and a Go
// frame starts with white space and ends in a digit (a hexadecimal one for
// the offset, or the last byte of a multi-byte one).
bool is_hex_or_multibyte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c >= 0x80;
}
bool may_be_path_line(std::string_view line) {
  if (!path_line_shape(line)) return false;
  if (line.find("-->") != std::string_view::npos || line.starts_with("goroutine")) return true;
  std::size_t len = 0;
  return core::utils::ws_scan::white_space_at(line, 0, len) &&
         is_hex_or_multibyte(static_cast<unsigned char>(line.back()));
}

// Each pattern's own share of those tests: a location opens with "-->"
// after blanks and ends in a digit; a Go frame starts with white space, has
// a digit right after its first ":" and ends in a digit. A byte outside
// ASCII may be a Unicode blank or digit.
bool may_be_location_line(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && (line[at] == ' ' || (line[at] >= '\t' && line[at] <= '\r'))) ++at;
  const bool opens = line.substr(at).starts_with("-->") ||
                     (at < line.size() && static_cast<unsigned char>(line[at]) >= 0x80);
  const auto last = static_cast<unsigned char>(line.back());
  return opens && ((last >= '0' && last <= '9') || last >= 0x80);
}
bool may_be_go_frame_line(std::string_view line) {
  std::size_t len = 0;
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon + 1 >= line.size()) return false;
  const auto after = static_cast<unsigned char>(line[colon + 1]);
  if (!((after >= '0' && after <= '9') || after >= 0x80)) return false;
  return core::utils::ws_scan::white_space_at(line, 0, len) &&
         is_hex_or_multibyte(static_cast<unsigned char>(line.back()));
}

// The bytes a line may start with where its trimmed start begins a cargo
// step or a progress run (white space and non-ASCII bytes included): on any
// other line neither trim is needed.
constexpr std::array<std::string_view, 13> kTrimmedStarts = {
    "Compiling ", "Finished ", ".", "i", "I", "s", "S", "u", "U", "e", "E", "f", "F",
};
constexpr auto kMayStartTrimmed = core::utils::ws_scan::may_start_trimmed(kTrimmedStarts);

// The two phrases a line may hold anywhere: whether the lines scored hold
// them at all, so that a line is searched only where they do.
struct HeadPhrases {
  bool unexpected_argument = false;
  bool test_result = false;
};

bool holds_unexpected_argument(std::string_view text) { return holds_at_anchor(text, "unexpected argument", 3); }
bool holds_test_result(std::string_view text) { return holds_at_anchor(text, " test result:", 12); }

// Both phrases in one pass: "unexpected argument" holds "ex" and
// " test result:" holds "t:", pairs found sixteen positions at a time where
// SSE2 is there; each pair is checked for its phrase in full.
HeadPhrases find_phrases(std::string_view text) {
  constexpr std::string_view kUnexpected = "unexpected argument";
  constexpr std::string_view kTestResult = " test result:";
  HeadPhrases found;
  // `at` holds the second byte of either pair.
  const auto check = [&](std::size_t at) {
    if (text[at] == 'x') {
      found.unexpected_argument = found.unexpected_argument || (at >= 3 && text.substr(at - 3).starts_with(kUnexpected));
    } else {
      found.test_result = found.test_result || (at >= 12 && text.substr(at - 12).starts_with(kTestResult));
    }
    return !(found.unexpected_argument && found.test_result);
  };
  std::size_t i = 1;
#if defined(__SSE2__)
  const __m128i x = _mm_set1_epi8('x');
  const __m128i e = _mm_set1_epi8('e');
  const __m128i colon = _mm_set1_epi8(':');
  const __m128i t = _mm_set1_epi8('t');
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i - 1));
    const __m128i pairs = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(v, x), _mm_cmpeq_epi8(before, e)),
                                       _mm_and_si128(_mm_cmpeq_epi8(v, colon), _mm_cmpeq_epi8(before, t)));
    for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(pairs)); bits != 0; bits &= bits - 1) {
      if (!check(i + static_cast<std::size_t>(__builtin_ctz(bits)))) return found;
    }
  }
#endif
  for (; i < text.size(); ++i) {
    if (((text[i] == 'x' && text[i - 1] == 'e') || (text[i] == ':' && text[i - 1] == 't')) && !check(i)) return found;
  }
  return found;
}

int line_score(std::string_view line, HeadPhrases phrases) {
  int score = 0;
  if (line.starts_with("error[E") || line.starts_with("warning: ") || line.starts_with("panic: ")) score += 2;
  if (line.starts_with("error[E") || line.starts_with("error:") || line.starts_with("Usage:") ||
      line.starts_with("tip:") || (phrases.unexpected_argument && holds_unexpected_argument(line)) ||
      (line.starts_with("cargo ") && line.find(" test") != std::string_view::npos)) {
    score += 2;
  }
  if (phrases.test_result && holds_test_result(line)) score += 2;
  if (!line.empty() && kMayStartTrimmed[static_cast<unsigned char>(line[0])] != 0) {
    const std::string_view start_trimmed = trim_start(line);
    if ((start_trimmed.starts_with("Compiling ") && is_cargo_compiling_line(start_trimmed)) ||
        (start_trimmed.starts_with("Finished ") && start_trimmed.find("] target(s) in") != std::string_view::npos)) {
      score += 2;
    }
    if (is_dot_progress(trim(line))) score += 1;
  }
  if (line.starts_with("=== RUN") || line.starts_with("--- PASS") || line.starts_with("--- FAIL") ||
      line.starts_with("PASS")) {
    score += 2;
  }
  if (line.starts_with("note:")) score += 1;
  if (may_be_path_line(line) && ((may_be_location_line(line) && location_re().is_match(line)) ||
                                  (line.starts_with("goroutine") && line.ends_with(':') &&
                                   goroutine_header_re().is_match(line)) ||
                                  (may_be_go_frame_line(line) && go_frame_re().is_match(line)))) {
    score += 1;
  }
  return score;
}

const core::utils::multi_literal::MultiLiteral& trigger_matcher() {
  static const auto matcher = *core::utils::multi_literal::MultiLiteral::build(std::span<const std::string_view>(kTriggers), {.ascii_case_insensitive = true});
  return matcher;
}

std::string path_token(std::string_view file, const core::dictionary_engine::DictionaryEngine& dict) {
  if (const auto& manager = dict.manager()) return core::dictionary_engine::to_readable_path_token(*manager, file);
  return std::string(file);
}

// One line of the rewrite: path lines with identifiers, goroutine headers
// in one spacing, rustc's gutter and marker lines dropped.
void rewrite_line(std::string_view line, const core::dictionary_engine::DictionaryEngine& dict, std::string& out) {
  if (path_line_shape(line)) {
    if (const auto c = location_re().captures(line)) {
      out += fmt::format("{}{}:{}:{}\n", c->name("prefix").value_or(""), path_token(c->name("file").value_or(""), dict),
                         c->name("line").value_or(""), c->name("col").value_or(""));
      return;
    }
    if (line.starts_with("goroutine")) {
      if (const auto c = goroutine_header_re().captures(line)) {
        out += fmt::format("goroutine {} [{}]:\n", c->name("id").value_or(""), c->name("state").value_or(""));
        return;
      }
    }
    // A frame keeps its indentation and spacing: a race report and a
    // goroutine dump nest their frames under their calls by it.
    if (const auto c = go_frame_re().captures(line)) {
      if (const auto file = c->name_match("file")) {
        out.append(line.substr(0, file->start)).append(path_token(file->str, dict)).append(line.substr(file->end));
        out.push_back('\n');
        return;
      }
    }
  }
  // A gutter line with a label on it stays.
  if (core::utils::text::is_bare_gutter_line(line)) return;
  out.append(line).push_back('\n');
}

}  // namespace

std::span<const std::string_view> RustGoPlugin::trigger_literals() const { return kTriggers; }

DetectResult RustGoPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.content;
  if (text.empty()) return {};
  const std::string_view head = text.substr(0, std::min(text.size(), kHeadBytes));
  bool triggered = false;
  trigger_matcher().for_each_match(head, [&](const auto&) {
    triggered = true;
    return false;
  });
  if (!triggered) return {};
  std::array<std::string_view, kHeadLines> lines;
  std::size_t taken = 0;
  core::utils::text::for_each_line(head, [&](std::string_view line) {
    lines[taken++] = line;
    return taken < kHeadLines;
  });
  if (taken == 0) return {};
  // The lines scored lie in this part of the head: a phrase it lacks, no
  // line holds.
  const std::string_view scored = head.substr(0, lines[taken - 1].data() + lines[taken - 1].size() - head.data());
  const HeadPhrases phrases = find_phrases(scored);
  int score = 0;
  for (std::size_t i = 0; i < taken; ++i) {
    if (is_cargo_test_head(lines[i])) return {true, 1.0f};
    score += line_score(lines[i], phrases);
  }
  const float ratio = static_cast<float>(score) / static_cast<float>(taken);
  if (!(ratio >= 0.15f)) return {};
  return {true, std::min(ratio, 1.0f)};
}

std::string extract_error_code_stats(std::string_view text) {
  if (text.find("error[E") == std::string_view::npos) return {};
  const core::utils::log::Span span("extract_error_code_stats");
  struct Code {
    std::string_view code;
    std::size_t count = 0;
  };
  std::vector<Code> codes;  // in order of first appearance
  std::unordered_map<std::string_view, std::size_t> index;
  core::utils::text::for_each_line(text, [&](std::string_view line) {
    std::string_view code;
    if (line.find("error[E") != std::string_view::npos) {
      if (const auto c = error_pattern_re().captures(line)) code = c->name("code").value_or("");
    }
    if (!code.empty()) {
      const auto [it, fresh] = index.try_emplace(code, codes.size());
      if (fresh) {
        codes.push_back({code, 1});
      } else {
        ++codes[it->second].count;
      }
    }
  });
  std::vector<Code> repeated;
  for (const Code& c : codes) {
    if (c.count >= 2) repeated.push_back(c);
  }
  if (repeated.empty()) return {};
  std::stable_sort(repeated.begin(), repeated.end(), [](const Code& a, const Code& b) { return a.count > b.count; });
  std::vector<std::string> items;
  for (const Code& c : repeated) items.push_back(fmt::format("error[{}] occurred {} times", c.code, c.count));
  return fmt::format("[ERROR_STATS] {}\n", infra_tools_common::join(items, "; "));
}

namespace {

// A rustc source excerpt line: a line number, blanks, then the gutter "|" or
// a suggestion's "+", "-" or "~", or the "..." of elided lines.
bool is_excerpt_line(std::string_view line) {
  const std::string_view t = trim(line);
  if (t == "...") return true;
  std::size_t k = 0;
  while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k;
  if (k == 0 || k == t.size() || (t[k] != ' ' && t[k] != '\t')) return false;
  while (k < t.size() && (t[k] == ' ' || t[k] == '\t')) ++k;
  return k < t.size() && std::string_view("|+-~").find(t[k]) != std::string_view::npos &&
         (k + 1 == t.size() || t[k + 1] == ' ' || t[k + 1] == '\t');
}

bool is_headline(std::string_view line) { return line.starts_with("error") || line.starts_with("warning"); }

}  // namespace

std::string brief_errors(std::string_view stats, std::string_view rewritten) {
  std::vector<std::string_view> lines;
  core::utils::text::for_each_line(rewritten, [&](std::string_view line) { lines.push_back(line); });
  std::string out(stats);
  std::unordered_set<std::string> seen;  // headline and first location of each error written
  std::size_t i = 0;
  while (i < lines.size()) {
    // One diagnostic: its headline up to a blank line or the next headline.
    std::size_t end = i + 1;
    if (is_headline(lines[i])) {
      while (end < lines.size() && !trim(lines[end]).empty() && !is_headline(lines[end])) ++end;
    }
    if (lines[i].starts_with("error")) {
      std::string key(lines[i]);
      for (std::size_t k = i + 1; k < end; ++k) {
        if (trim_start(lines[k]).starts_with("-->")) {
          key.append("\n").append(lines[k]);
          break;
        }
      }
      if (!seen.insert(std::move(key)).second) {
        i = end;
        continue;
      }
    }
    for (; i < end; ++i) {
      if (!trim(lines[i]).empty() && !is_excerpt_line(lines[i])) out.append(lines[i]).push_back('\n');
    }
  }
  return out;
}

std::string compress_text(std::string_view text, const core::dictionary_engine::DictionaryEngine& dict, bool whole) {
  const std::string folded = apply_advanced_compression(text, whole);
  std::string rewritten;
  rewritten.reserve(folded.size());
  core::utils::text::for_each_line(folded, [&](std::string_view line) { rewrite_line(line, dict, rewritten); });
  // Repeated codes: the counts stand first, then each distinct error with
  // its headline and location, without the source excerpts.
  const std::string stats = extract_error_code_stats(text);
  std::string summary = stats.empty() ? std::move(rewritten) : brief_errors(stats, rewritten);
  // Whatever a fold or the brief form left out that is no line of cargo,
  // rustc or go (a test's own output, a blank line) comes back in its place.
  static const RustGoPlugin plugin;
  std::string merged = core::plugin_dispatcher::keep_foreign_lines(plugin, text, std::move(summary));
  std::string result =
      core::utils::roi::prefer_non_expanding(text, infra_tools_common::keep_error_signal(text, std::move(merged)));
  core::utils::text::end_like(text, result);
  return result;
}

PluginResult RustGoPlugin::compress(const CompressContext& ctx) const {
  core::plugin_dispatcher::CompressResult result =
      infra_tools_common::single_text_result(compress_text(ctx.slice.content, ctx.dict, !ctx.slice.partial), kName);
  // Folds and the brief form leave out lines of the family; path tokens
  // alone would come back whole.
  result.lossy = true;
  return result;
}

bool RustGoPlugin::owns_line(std::string_view line) const { return is_rust_go_record(line); }

bool RustGoPlugin::writes_line(std::string_view line) const { return is_rust_go_summary_line(line); }

bool is_rust_go_summary_line(std::string_view line) {
  static constexpr std::array<std::string_view, 4> kTags = {"[CARGO] ", "[TEST] ", "[GO TEST] ", "[ERROR_STATS] "};
  if (std::any_of(kTags.begin(), kTags.end(), [&](std::string_view tag) { return line.starts_with(tag); })) return true;
  // A go test that reported nothing in a failed package: "TestX: no result".
  return line.starts_with("Test") && line.ends_with(": no result") && line.find(' ') == line.size() - 10;
}

bool is_rust_go_record(std::string_view line) {
  const std::string_view t = trim(line);
  if (t.empty()) return false;
  static constexpr std::array<std::string_view, 23> kHeads = {
      // rustc's diagnostics and their notes
      "error[E", "error:", "warning:", "warning[", "-->", "= note", "= help", "note: ", "help: ",
      // cargo's steps and its test runs
      "Checking ", "Running ", "Doc-tests ", "test result:", "failures:",
      // go test
      "=== RUN ", "=== CONT ", "=== PAUSE ", "=== NAME ", "--- PASS: ", "--- FAIL: ", "--- SKIP: ", "ok  \t",
      "FAIL\t"};
  if (std::any_of(kHeads.begin(), kHeads.end(), [&](std::string_view head) { return t.starts_with(head); })) {
    return true;
  }
  if (t == "PASS" || t == "FAIL" || t == "...") return true;
  if ((t.starts_with("Compiling ") && is_cargo_compiling_line(t)) ||
      (t.starts_with("Finished ") && is_cargo_finished_line(t))) {
    return true;
  }
  // rustc's excerpt, its gutter and the marks under it.
  if (core::utils::text::is_bare_gutter_line(line) || t.starts_with('|') || is_excerpt_line(line)) return true;
  if (is_cargo_test_head(t) || is_dot_progress(t)) return true;
  if (t.starts_with("test ") && t.find(" ... ") != std::string_view::npos) return true;
  if (t.starts_with("---- ") && t.ends_with(" stdout ----")) return true;
  if (t.ends_with(" --- FAILED") && t.find(' ') == t.size() - 11) return true;
  if (t.starts_with("thread '") && t.find("' panicked at ") != std::string_view::npos) return true;
  // A goroutine header or frame, and a go test's log line "cart_test.go:14: ...".
  if (may_be_path_line(line) && ((line.starts_with("goroutine") && goroutine_header_re().is_match(line)) ||
                                 (may_be_go_frame_line(line) && go_frame_re().is_match(line)))) {
    return true;
  }
  return t.find(".go:") != std::string_view::npos && go_log_re().is_match(t);
}

// Only location and frame lines that hold an identifier are rewritten, in
// place; every other byte, line ends included, stays. The engine's final
// pass would resolve the identifiers too; doing it here keeps a path whose
// value holds "$" from being read twice.
// The lines `decompress` rewrites: a location or frame line (one that opens
// with white space, in the Unicode sense, or with "-->") whose file holds a
// "$".
std::span<const core::plugin_dispatcher::DecoderLinePrefix> RustGoPlugin::decoder_line_prefixes() const {
  static constexpr core::plugin_dispatcher::DecoderLinePrefix kShapes[] = {
      {"-->", false, "$"},          {" ", false, "$"},            {"\t", false, "$"},
      {"\v", false, "$"},           {"\f", false, "$"},           {"\r", false, "$"},
      {"\xc2\x85", false, "$"},     {"\xc2\xa0", false, "$"},     {"\xe1\x9a\x80", false, "$"},
      {"\xe2\x80\x80", false, "$"}, {"\xe2\x80\x81", false, "$"}, {"\xe2\x80\x82", false, "$"},
      {"\xe2\x80\x83", false, "$"}, {"\xe2\x80\x84", false, "$"}, {"\xe2\x80\x85", false, "$"},
      {"\xe2\x80\x86", false, "$"}, {"\xe2\x80\x87", false, "$"}, {"\xe2\x80\x88", false, "$"},
      {"\xe2\x80\x89", false, "$"}, {"\xe2\x80\x8a", false, "$"}, {"\xe2\x80\xa8", false, "$"},
      {"\xe2\x80\xa9", false, "$"}, {"\xe2\x80\xaf", false, "$"}, {"\xe2\x81\x9f", false, "$"},
      {"\xe3\x80\x80", false, "$"}};
  return kShapes;
}

std::optional<std::string> RustGoPlugin::decompress(std::string_view text, const core::plugin_dispatcher::Dictionary& dict) const {
  // Only a line that holds a "$" can be rewritten: the walk goes from one
  // such line to the next, and a copy starts at the first rewrite.
  std::optional<std::string> out;
  std::size_t copied = 0;  // `text` is in `out` up to here
  std::size_t dollar = text.find('$');
  while (dollar != std::string_view::npos) {
    const std::size_t nl_before = text.rfind('\n', dollar);
    const std::size_t start = nl_before == std::string_view::npos ? 0 : nl_before + 1;
    const std::size_t nl = text.find('\n', dollar);
    std::string_view line = text.substr(start, (nl == std::string_view::npos ? text.size() : nl) - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::optional<core::utils::regex::Captures> caps;
    // Both shapes open with white space or "-->": other lines are never tried.
    std::size_t ws_len = 0;
    const bool shaped =
        !line.empty() && (core::utils::ws_scan::white_space_at(line, 0, ws_len) || line.starts_with("-->"));
    if (shaped && line.find(':') != std::string_view::npos) {
      caps = location_re().captures(line);
      if (!caps) caps = go_frame_re().captures(line);
    }
    const auto file = caps ? caps->name_match("file") : std::nullopt;
    if (file && file->str.find('$') != std::string_view::npos) {
      if (!out) out.emplace().reserve(text.size());
      out->append(text.substr(copied, start + file->start - copied));
      *out += dict.resolve_or_self(file->str);
      copied = start + file->end;
    }
    if (nl == std::string_view::npos) break;
    dollar = text.find('$', nl + 1);
  }
  if (!out) return std::nullopt;
  out->append(text.substr(copied));
  return out;
}

std::unique_ptr<core::plugin_dispatcher::Plugin> make_rust_go_plugin() { return std::make_unique<RustGoPlugin>(); }

}  // namespace plovarine::plugins::rust_go_plugin
