#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/path_compressor/types.hpp"
#include "core/utils/log.hpp"
#include "core/utils/multi_literal.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "core/utils/ws_scan.hpp"
#include "plugins/smart_path_plugin/types.hpp"

namespace plovarine::plugins::smart_path {

namespace {

using core::compression::Token;
using core::plugin_dispatcher::CompressResult;
namespace unicode = core::utils::unicode;

constexpr float kOtherToolConfidence = 0.15f;
constexpr float kPathConfidence = 0.9f;

constexpr std::array<std::string_view, 6> kDiagnosticAnchors = {"-->", "warning:", "note:", "help:", "error[",
                                                                "error:"};

// Line beginnings of other tools' output.
constexpr std::array<std::string_view, 24> kOtherToolPrefixes = {
    // Unified diffs: the diff plugin shortens them, paths and all
    "diff --git ", "@@ -",
    // Go and cargo
    "Compiling ",
    // Docker
    "=> [internal]", "failed to solve:", "writing image sha256:", "naming to docker.io/", "CONTAINER ID",
    // Kubernetes
    "kubectl ", "deployment.apps/", "statefulset.apps/", "daemonset.apps/", "waiting for deployment",
    "error: deployment",
    // Node.js and its package managers
    "node_modules", "npm ", "npm_", "pnpm ", "yarn ", "npx ", "at async ",
    // JavaScript test and build tools
    "jest ", "PASS ", "FAIL "};

// Substrings of other tools' output anywhere in the line.
constexpr std::array<std::string_view, 11> kOtherToolParts = {
    " test result:", "docker build", "docker buildx", "docker compose", "docker-compose", "node:internal/",
    "internal/modules/cjs/loader.js", " jest ", "eslint", "webpack", "vitest"};

constexpr std::array<std::string_view, 4> kScriptLocations = {".js:", ".cjs:", ".mjs:", ".ts:"};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& parts) {
  for (std::string_view part : parts) {
    if (contains(text, part)) return true;
  }
  return false;
}

// A Docker build step: the first word is "#" and one or more ASCII digits.
bool starts_with_step_number(std::string_view t) {
  if (t.size() < 2 || t[0] != '#') return false;
  std::size_t i = 1;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  if (i == 1) return false;
  if (i == t.size()) return true;
  std::size_t pos = i;
  return unicode::is_white_space(unicode::decode_at(t, pos));
}

// Lines no anchor can start are turned away on their first byte.
constexpr auto kMayStartAnchor = core::utils::ws_scan::may_start_trimmed(kDiagnosticAnchors);

// 1 for the first bytes of the other tools' line beginnings.
constexpr std::array<std::uint8_t, 256> kMayStartOtherTool = [] {
  std::array<std::uint8_t, 256> t{};
  for (std::string_view prefix : kOtherToolPrefixes) t[static_cast<unsigned char>(prefix[0])] = 1;
  for (const char c : std::string_view("gFra#")) t[static_cast<unsigned char>(c)] = 1;  // the checks below
  return t;
}();

// The other tools' parts as one matcher: a text none of whose lines can
// hold one is told by a single pass.
const core::utils::multi_literal::MultiLiteral& other_tool_parts() {
  static const auto matcher = *core::utils::multi_literal::MultiLiteral::build(kOtherToolParts);
  return matcher;
}

// `is_other_tool_line`, with the parts tested only when `parts_possible`.
bool is_other_tool_line_in(std::string_view t, bool parts_possible) {
  if (parts_possible && contains_any(t, kOtherToolParts)) return true;
  if (t.empty() || kMayStartOtherTool[static_cast<unsigned char>(t[0])] == 0) return false;
  for (std::string_view prefix : kOtherToolPrefixes) {
    if (t.starts_with(prefix)) return true;
  }
  if (t.starts_with("goroutine ") && contains(t, "[") && contains(t, "]")) return true;
  if (t.starts_with("Finished ") && contains(t, "] target(s) in")) return true;
  if (t.starts_with("running ") && contains(t, " test")) return true;
  if (t.starts_with("at ") && contains(t, "(") && contains_any(t, kScriptLocations)) return true;
  return starts_with_step_number(t) && contains(t, "[internal]");
}

bool starts_with_anchor(std::string_view t) {
  if (t.empty()) return false;
  for (std::string_view anchor : kDiagnosticAnchors) {
    if (t[0] == anchor[0] && t.starts_with(anchor)) return true;
  }
  return false;
}

// A source line of an excerpt: its number, blanks, "|" ("12 |     x = 1;").
bool is_numbered_source_line(std::string_view t) {
  std::size_t k = 0;
  while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k;
  if (k == 0) return false;
  while (k < t.size() && (t[k] == ' ' || t[k] == '\t')) ++k;
  return k < t.size() && t[k] == '|';
}

// A line that opens a compiler's excerpt: a diagnostic anchor, but "-->"
// only with the location after it (" --> src/main.rs:2:13"); the "-->" that
// closes an XML or HTML comment opens none.
bool opens_excerpt(std::string_view t) {
  if (t.starts_with("-->")) return t.size() > 4 && (t[3] == ' ' || t[3] == '\t') && !unicode::is_blank(t.substr(4));
  return starts_with_anchor(t);
}

// The text without the bare gutter lines of the compiler's excerpts: a line
// opening with "|" is one where it stands under a diagnostic, among the
// excerpt's numbered source lines, "..." and "= note" lines. A "|" line
// anywhere else (a comment's margin, a document's table) is no gutter.
std::string without_gutter_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  bool in_excerpt = false;
  core::utils::text::for_each_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim_start(line);
    if (t.starts_with('|')) {
      // A marker with a label on it ("^^^ help: replace it with ...") stays.
      if (in_excerpt && core::utils::text::is_bare_gutter_line(line)) return;
    } else if (opens_excerpt(t)) {
      in_excerpt = true;
    } else if (!(is_numbered_source_line(t) || t.starts_with("...") || t.starts_with("= "))) {
      in_excerpt = false;
    }
    out += line;
    out += '\n';
  });
  // The text ends with a break only where the slice did.
  if (!text.ends_with('\n') && out.ends_with('\n')) out.pop_back();
  return out;
}

}  // namespace

bool has_diagnostic_anchor(std::string_view text) {
  // Line by line from each line's first byte; a line's "\r\n" ending cannot
  // change what an anchor at its start reads.
  for (std::size_t pos = 0; pos < text.size();) {
    const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
    const std::size_t end = nl == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char*>(nl) - text.data());
    if (kMayStartAnchor[static_cast<unsigned char>(text[pos])] != 0 &&
        starts_with_anchor(unicode::trim_start(text.substr(pos, end - pos)))) {
      return true;
    }
    pos = end + 1;
  }
  return false;
}

bool is_other_tool_line(std::string_view t) { return is_other_tool_line_in(t, true); }

namespace {

// A carriage return inside a line: one that neither ends a line with its
// line feed nor stands alone as the text's last byte after a line break.
bool holds_redrawn_line(std::string_view s) {
  for (std::size_t pos = s.find('\r'); pos != std::string_view::npos; pos = s.find('\r', pos + 1)) {
    if (pos + 1 < s.size() ? s[pos + 1] != '\n' : pos > 0 && s[pos - 1] != '\n') return true;
  }
  return false;
}

}  // namespace

DetectResult SmartPathPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.content;
  if (text.find_first_of("/\\") == std::string_view::npos) return {};
  // Progress redrawn in place ("12% (1/302)\r…") is a terminal's own output:
  // its summary keeps the last state, which path tokens alone never do.
  if (holds_redrawn_line(text)) return {true, kOtherToolConfidence};
  // A part held by a line is held by the slice.
  const bool parts_possible = other_tool_parts().contains_any(text);
  bool other_tool = false;
  core::utils::text::for_each_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim_start(line);
    other_tool = starts_with_anchor(t) || is_other_tool_line_in(t, parts_possible);
    return !other_tool;
  });
  return {true, other_tool ? kOtherToolConfidence : kPathConfidence};
}

PluginResult SmartPathPlugin::compress(const CompressContext& ctx) const {
  core::utils::log::Span span("smart_path_compress");
  std::string_view text = ctx.slice.content;
  // Compiler diagnostics: the source excerpt's gutter lines go.
  if (has_diagnostic_anchor(text)) text = ctx.arena.copy(without_gutter_lines(text));
  // A rewritten text is moved into its token, not copied into the arena.
  auto scoped = core::path_compressor::replace_paths_in_text_scoped(text, ctx.dict);
  CompressResult result;
  result.tokens.push_back(scoped.is_owned() ? Token::text(std::move(scoped).into_string())
                                            : Token::text_view(scoped.view()));
  result.plugin_name = name();
  return result;
}

}  // namespace plovarine::plugins::smart_path
