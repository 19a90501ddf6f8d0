#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/plugin_dispatcher/summary_result.hpp"
#include "core/utils/line_ends.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text_utils.hpp"
#include "plugins/dotnet_plugin/types.hpp"

namespace plovarine::plugins::dotnet_plugin {

namespace {

using core::utils::regex::Regex;

// Detection reads this much of the slice.
constexpr std::size_t kHeadBytes = 4096;

// A frame holds "at" and a blank; a compiler error holds "error". Without
// one of these detect cannot reach its threshold.
constexpr std::array<std::string_view, 3> kTriggers = {"at ", "at\t", "error"};

const Regex& stack_frame_re() {
  static const Regex re{R"((?m)^\s*at\s+(?P<method>[\w\.<>]+)\((?P<args>.*)\)(?:\s+in\s+(?P<file>.*?):line\s+(?P<line>\d+))?)"};
  return re;
}

// The location after a frame's " in ": a file, ":line " and its number.
const Regex& location_re() {
  static const Regex re{R"(^(?P<file>.*?):line\s+(?P<line>\d+))"};
  return re;
}

const Regex& msbuild_err_re() {
  static const Regex re{R"((?m)^(?P<file>.*)\((?P<line>\d+),(?P<col>\d+)\):\s+error\s+(?P<code>CS\d+):\s+(?P<msg>.*))"};
  return re;
}

// The head ends at a line break so that no line is cut in two.
std::string_view bounded_head(std::string_view text) {
  if (text.size() <= kHeadBytes) return text;
  const std::size_t cut = text.rfind('\n', kHeadBytes);
  return text.substr(0, cut == std::string_view::npos ? kHeadBytes : cut + 1);
}

}  // namespace

std::span<const std::string_view> DotNetPlugin::trigger_literals() const { return kTriggers; }

namespace {

bool is_ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Whether some line may begin, after white space, with "at" and white space,
// as every frame line does. A byte beyond ASCII where that is read may be
// white space of another script: such a line counts as may. Text without
// such a line never meets the frame pattern, which is then not compiled.
bool may_start_frame_line(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t at = pos;
    while (at < text.size() && is_ascii_blank(text[at])) ++at;
    if (at < text.size() && static_cast<unsigned char>(text[at]) >= 0x80) return true;
    if (at + 2 < text.size() && text[at] == 'a' && text[at + 1] == 't' &&
        (is_ascii_blank(text[at + 2]) || static_cast<unsigned char>(text[at + 2]) >= 0x80)) {
      return true;
    }
    const std::size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return false;
}

}  // namespace

DetectResult DotNetPlugin::detect(const Slice& slice) const {
  const std::string_view head = bounded_head(slice.content);
  const bool frame_word = head.find("at ") != std::string_view::npos || head.find("at\t") != std::string_view::npos;
  const bool error_word = head.find("error") != std::string_view::npos;
  if (!frame_word && !error_word) return {};
  float score = 0.0f;
  if (head.find("System.") != std::string_view::npos || head.find("Microsoft.") != std::string_view::npos) {
    score = 0.3f;
  }
  if (frame_word && may_start_frame_line(head) && stack_frame_re().is_match(head)) score += 0.4f;
  if (error_word && head.find("CS") != std::string_view::npos && msbuild_err_re().is_match(head)) score += 0.5f;
  if (!(score > 0.3f)) return {};
  return {true, std::min(score, 1.0f)};
}

namespace {

// Whether a frame's argument list may be one .NET writes ("Int32 id,
// String[] args", or none). A JVM frame holds its place there instead
// ("Chain.java:11", "Native Method", "Unknown Source").
bool is_dotnet_argument_list(std::string_view args) {
  // The pattern reads to the line's last ")"; a path after " in " may hold one.
  args = args.substr(0, args.find(')'));
  return args.find(':') == std::string_view::npos && args.find(".java") == std::string_view::npos &&
         args.find(".kt") == std::string_view::npos && args != "Native Method" && args != "Unknown Source";
}

}  // namespace

std::string compress_stack_frames(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  core::utils::text::for_each_line(text, [&](std::string_view line) {
    const auto c = line.find("at") != std::string_view::npos ? stack_frame_re().captures(line) : std::nullopt;
    if (!c || c->whole().start != 0 || !is_dotnet_argument_list(c->name("args").value_or(""))) {
      out.append(line).push_back('\n');
      return;
    }
    std::string_view file = c->name("file").value_or("");
    std::string_view line_no = c->name("line").value_or("");
    if (file.empty()) {
      // A path holding ")" ends the argument list too late for the pattern
      // to see the location: it is read from the frame's last " in ".
      const std::size_t in = line.rfind(" in ");
      const auto at = in == std::string_view::npos || in < c->name_match("args")->start
                          ? std::nullopt
                          : location_re().captures(line.substr(in + 4));
      if (at) {
        file = at->name("file").value_or("");
        line_no = at->name("line").value_or("");
      }
    }
    std::string location;
    if (!file.empty()) location = fmt::format(" in {}:line {}", file, line_no);
    out += fmt::format("  at {}(...){}\n", c->name("method").value_or(""), location);
  });
  return out;
}

std::string compress_msbuild(std::string_view text) {
  return msbuild_err_re().replace_all(text, [](const core::utils::regex::Captures& c) {
    return fmt::format("{}({},{}): error {}: {}", c.name("file").value_or(""), c.name("line").value_or(""),
                       c.name("col").value_or(""), c.name("code").value_or(""), c.name("msg").value_or(""));
  });
}

PluginResult DotNetPlugin::compress(const CompressContext& ctx) const {
  const std::string_view slice = ctx.slice.content;
  std::string text(slice);
  if (compact_stack_frames && stack_frame_re().is_match(text)) text = compress_stack_frames(text);
  if (normalize_msbuild_errors && text.find("CS") != std::string::npos && msbuild_err_re().is_match(text)) {
    text = compress_msbuild(text);
  }
  // The frame pass ends every line; the slice's own last line may not end.
  core::utils::text::end_like(slice, text);
  return core::plugin_dispatcher::summary_result(*this, slice, std::move(text));
}

bool DotNetPlugin::owns_line(std::string_view line) const {
  const std::size_t lead = line.find_first_not_of(" \t");
  if (lead != std::string_view::npos && line.substr(lead).starts_with("at")) {
    const auto c = stack_frame_re().captures(line);
    return c && c->whole().start == 0 && is_dotnet_argument_list(c->name("args").value_or(""));
  }
  // A C# compiler's diagnostic: "file(line,col): error CSnnnn: message".
  return line.find("): ") != std::string_view::npos && line.find("CS") != std::string_view::npos &&
         msbuild_err_re().is_match(line);
}

bool DotNetPlugin::writes_line(std::string_view line) const {
  return line.starts_with("  at ") && line.find("(...)") != std::string_view::npos;
}

std::string DotNetPlugin::normalize(std::string_view text) const {
  const Regex re{R"([a-zA-Z]:\\Users\\[^\\]+\\)"};
  return re.replace_all(text, [](const core::utils::regex::Captures&) { return std::string(R"(C:\Users\[USER]\)"); });
}

std::unique_ptr<core::plugin_dispatcher::Plugin> make_dotnet_plugin() { return std::make_unique<DotNetPlugin>(); }

}  // namespace plovarine::plugins::dotnet_plugin
