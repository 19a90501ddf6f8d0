#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/dictionary_engine/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "core/utils/line_ends.hpp"
#include "core/utils/line_walk.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/infra_tools_common/summary_plugin.hpp"
#include "plugins/stack_trace_common/markers.hpp"
#include "plugins/xcode_log_plugin/types.hpp"

namespace plovarine::plugins::xcode_log_plugin {

namespace {

using core::utils::regex::Regex;
namespace unicode = core::utils::unicode;
namespace line_walk = core::utils::line_walk;
using stack_trace_common::split_fields;

// Detection takes this many lines of the slice.
constexpr std::size_t kDetectLines = 20;
// A longer line is not read by detect (it cannot be one of the short step
// or tool lines that make up a build log's head).
constexpr std::size_t kDetectLineBytes = 64 * 1024;

// A build step needs its target note, a tool line its tool's directory; the
// other detection phrases are counted as they are.
constexpr std::array<std::string_view, 6> kTriggers = {"(in target",         "/Applications/Xcode.app/", "/usr/bin/",
                                                       "xcodebuild",         "CompileC ",                "Linking "};

// The note that stands for a run of compiler probes: "$XC|PROBE|x3".
constexpr std::string_view kProbeNote = "$XC|PROBE|x";

const Regex& build_step_re() {
  static const Regex re{
      R"(^(?P<cmd>[A-Z][a-zA-Z0-9_]+)\s+(?P<dest>[^\s]+)(?:\s+(?P<src>[^\s]+))?\s+(?P<rest>\(in target.*)$)"};
  return re;
}

const Regex& tool_invocation_re() {
  static const Regex re{R"(^(?P<indent>\s*)(?P<bin>/Applications/Xcode\.app/[^\s]+|/usr/bin/[^\s]+)\s+(?P<args>.*)$)"};
  return re;
}

const Regex& derived_data_hash_re() {
  static const Regex re{R"(/DerivedData/[^/]+-[a-z0-9]+/)"};
  return re;
}

bool contains(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

bool may_be_step(std::string_view line) { return contains(line, "(in target"); }
bool may_be_tool(std::string_view line) {
  return contains(line, "/usr/bin/") || contains(line, "/Applications/Xcode.app/");
}

// A compiler probe run against /dev/null. A line that reports an error (the
// compiler's own "clang: error: ..." about that probe) is no probe: it stays.
bool is_probe(std::string_view line) {
  return contains(line, "/dev/null") && (contains(line, "clang") || contains(line, "libtool")) &&
         !core::utils::text::contains_ascii_ci(line, "error:");
}

// Leading white-space characters of a line, and the bytes they take.
struct Indent {
  std::size_t chars = 0;
  std::size_t bytes = 0;
};

Indent leading_white_space(std::string_view line) {
  Indent indent;
  std::size_t pos = 0;
  while (pos < line.size()) {
    std::size_t next = pos;
    if (!unicode::is_white_space(unicode::decode_at(line, next))) break;
    ++indent.chars;
    pos = next;
  }
  indent.bytes = pos;
  return indent;
}

// An unsigned decimal of ASCII digits, saturating just past `kMaxIndent`;
// nothing when the text is not such a number.
std::optional<std::size_t> parse_indent(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = std::min<std::size_t>(value * 10 + static_cast<std::size_t>(c - '0'), kMaxIndent + 1);
  }
  return value;
}

struct Registrar {
  const core::dictionary_engine::DictionaryEngine& dict;
  std::string path(std::string_view p) const {
    if (const auto& manager = dict.manager()) return core::dictionary_engine::to_readable_path_token(*manager, p);
    return std::string(p);
  }
  std::string macro(std::string_view text) const {
    if (const auto& manager = dict.manager()) return manager->get_or_add_macro(text);
    return std::string(text);
  }
};

// Marker fields other than the last are cut at "|": a field holding one
// would not split back, so such a line stays text.
bool plain_field(std::string_view text) { return !contains(text, "|"); }

// The marker of one line, or nothing when the line stays text.
std::optional<std::string> marker_of(std::string_view line, const Registrar& reg) {
  if (may_be_step(line)) {
    if (const auto c = build_step_re().captures(line)) {
      const std::string_view cmd = c->name("cmd").value_or("");
      const std::string_view dest = c->name("dest").value_or("");
      const std::string_view src = c->name("src").value_or("");
      // The marker puts single blanks between its fields: a line spaced
      // otherwise stays text.
      const std::string_view rest = c->name("rest").value_or("");
      const std::string shape = src.empty() ? fmt::format("{} {} {}", cmd, dest, rest)
                                            : fmt::format("{} {} {} {}", cmd, dest, src, rest);
      if (plain_field(dest) && plain_field(src) && shape == line) {
        const std::string dest_tok = reg.path(dest);
        const std::string src_tok = src.empty() ? std::string() : reg.path(src);
        if (plain_field(dest_tok) && plain_field(src_tok)) {
          return fmt::format("$XC|C|{}|{}|{}|{}", cmd, dest_tok, src_tok, reg.macro(rest));
        }
      }
    }
  }
  if (may_be_tool(line)) {
    if (const auto c = tool_invocation_re().captures(line)) {
      const std::string_view indent = c->name("indent").value_or("");
      const std::string_view bin = c->name("bin").value_or("");
      const std::string_view args = c->name("args").value_or("");
      // Restored as blanks and one blank after the tool: a tab, or a wider
      // gap, stays text (a `grep -rn` hit in /usr/bin/ holds either).
      const bool blanks = indent.find_first_not_of(' ') == std::string_view::npos &&
                          indent.size() + bin.size() + 1 + args.size() == line.size() &&
                          line[indent.size() + bin.size()] == ' ';
      if (indent.size() <= kMaxIndent && plain_field(bin) && blanks) {
        const std::string bin_tok = reg.path(bin);
        if (plain_field(bin_tok)) {
          return fmt::format("$XC|B|{}|{}|{}", indent.size(), bin_tok, reg.macro(args));
        }
      }
    }
  }
  const Indent indent = leading_white_space(line);
  if (indent.chars > kMaxIndent) return std::nullopt;
  // The indentation comes back as blanks, the path right after its lead.
  if (line.substr(0, indent.bytes).find_first_not_of(' ') != std::string_view::npos) return std::nullopt;
  const std::string_view body = line.substr(indent.bytes);
  const auto exact_path = [](std::string_view path) { return !path.empty() && unicode::trim(path) == path; };
  if (body.starts_with("cd ") && exact_path(body.substr(3))) {
    return fmt::format("$XC|CD|{}|{}", indent.chars, reg.path(body.substr(3)));
  }
  constexpr std::string_view kResponse = "Using response file: ";
  if (body.starts_with(kResponse) && exact_path(body.substr(kResponse.size()))) {
    return fmt::format("$XC|RF|{}|{}", indent.chars, reg.path(body.substr(kResponse.size())));
  }
  return std::nullopt;
}

// The restored form of one marker line, or nothing when it stays.
std::optional<std::string> restore_line(std::string_view line, const core::dictionary_engine::Dictionary& dict) {
  std::vector<std::string_view> parts;
  std::size_t indent = 0;
  std::string body;
  if (line.starts_with("$XC|C|")) {
    parts = split_fields(line, 6);
    if (parts.size() != 6) return std::nullopt;
    body = fmt::format("{} {}", parts[2], dict.resolve_or_self(parts[3]));
    if (!parts[4].empty()) fmt::format_to(std::back_inserter(body), " {}", dict.resolve_or_self(parts[4]));
    fmt::format_to(std::back_inserter(body), " {}", dict.resolve_or_self(parts[5]));
  } else {
    std::string_view lead;
    std::size_t want = 0;
    if (line.starts_with("$XC|B|")) {
      want = 5;
    } else if (line.starts_with("$XC|CD|")) {
      want = 4, lead = "cd ";
    } else if (line.starts_with("$XC|RF|")) {
      want = 4, lead = "Using response file: ";
    } else {
      return std::nullopt;
    }
    parts = split_fields(line, want);
    if (parts.size() != want) return std::nullopt;
    // An indent that does not parse is no indentation; one deeper than any
    // marker records was not written by compress and stays as it is.
    const auto parsed = parse_indent(parts[2]);
    if (parsed && *parsed > kMaxIndent) return std::nullopt;
    indent = parsed.value_or(0);
    if (want == 5) {
      body = fmt::format("{} {}", dict.resolve_or_self(parts[3]), dict.resolve_or_self(parts[4]));
    } else {
      body = fmt::format("{}{}", lead, dict.resolve_or_self(parts[3]));
    }
  }
  // What the line grows by draws on the call's expansion budget.
  const std::size_t grown = indent + body.size() > line.size() ? indent + body.size() - line.size() : 0;
  if (auto* budget = core::dictionary_engine::ExpansionBudget::current(); budget && !budget->take(grown)) {
    return std::nullopt;
  }
  std::string out(indent, ' ');
  out += body;
  return out;
}

}  // namespace

std::span<const std::string_view> XcodeLogPlugin::trigger_literals() const { return kTriggers; }

std::span<const core::plugin_dispatcher::DecoderLinePrefix> XcodeLogPlugin::decoder_line_prefixes() const {
  static constexpr core::plugin_dispatcher::DecoderLinePrefix kShapes[] = {
      {"$XC|C|"}, {"$XC|B|"}, {"$XC|CD|"}, {"$XC|RF|"}};
  return kShapes;
}

DetectResult XcodeLogPlugin::detect(const Slice& slice) const {
  std::size_t taken = 0;
  std::size_t hits = 0;
  line_walk::for_each_line(slice.content, [&](const line_walk::Line& l) {
    ++taken;
    const std::string_view line = l.body;
    if (line.size() <= kDetectLineBytes &&
        ((may_be_step(line) && build_step_re().is_match(line)) ||
         (may_be_tool(line) && tool_invocation_re().is_match(line)) || contains(line, "xcodebuild") ||
         contains(line, "CompileC ") || contains(line, "Linking "))) {
      ++hits;
    }
    return taken < kDetectLines;
  });
  if (taken == 0) return {};
  const float ratio = static_cast<float>(hits) / static_cast<float>(taken);
  if (!(ratio >= 0.2f)) return {};
  return {true, ratio};
}

std::string compress_xcode(std::string_view text, const core::dictionary_engine::DictionaryEngine& dict, bool* lossy) {
  const Registrar reg{dict};
  std::string out;
  out.reserve(text.size());
  std::size_t probes = 0;
  std::string_view probe_ending;
  const auto flush_probes = [&] {
    if (probes > 0) fmt::format_to(std::back_inserter(out), "{}{}{}", kProbeNote, probes, probe_ending);
    probes = 0;
  };
  // Every line keeps its own line ending.
  line_walk::for_each_line(text, [&](const line_walk::Line& l) {
    const std::string_view ending = l.ending.empty() ? std::string_view("\n") : l.ending;
    if (is_probe(l.body)) {
      ++probes;
      probe_ending = ending;
      if (lossy != nullptr) *lossy = true;
      return;
    }
    flush_probes();
    if (auto marker = marker_of(l.body, reg)) {
      out += *marker;
    } else {
      out.append(l.body);
    }
    out.append(ending);
  });
  flush_probes();
  core::utils::text::end_like(text, out);
  return out;
}

PluginResult XcodeLogPlugin::compress(const CompressContext& ctx) const {
  const std::string_view slice = ctx.slice.content;
  bool folded = false;
  std::string out = core::utils::roi::prefer_non_expanding(slice, compress_xcode(slice, ctx.dict, &folded));
  const bool lossy = folded && out != slice;
  auto result = infra_tools_common::single_text_result(std::move(out), kName);
  result.lossy = lossy;
  return result;
}

bool XcodeLogPlugin::owns_line(std::string_view line) const { return is_probe(line); }

bool XcodeLogPlugin::writes_line(std::string_view line) const {
  return line.starts_with(kProbeNote) && line.size() > kProbeNote.size() && line[kProbeNote.size()] >= '0' &&
         line[kProbeNote.size()] <= '9';
}

std::string decompress_xcode(std::string_view text, const core::dictionary_engine::Dictionary& dict) {
  if (!contains(text, "$XC|")) return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  line_walk::for_each_line(text, [&](const line_walk::Line& line) {
    if (auto restored = restore_line(line.body, dict)) {
      out += *restored;
    } else {
      out.append(line.body);
    }
    out.append(line.ending);
  });
  return out;
}

std::optional<std::string> XcodeLogPlugin::decompress(std::string_view text,
                                                      const core::plugin_dispatcher::Dictionary& dict) const {
  if (!contains(text, "$XC|")) return std::nullopt;
  return decompress_xcode(text, dict);
}

std::string XcodeLogPlugin::normalize(std::string_view text) const {
  return derived_data_hash_re().replace_all(
      text, [](const core::utils::regex::Captures&) { return std::string("/DerivedData/[PROJECT]/"); });
}

std::unique_ptr<core::plugin_dispatcher::Plugin> make_xcode_log_plugin() { return std::make_unique<XcodeLogPlugin>(); }

}  // namespace plovarine::plugins::xcode_log_plugin
