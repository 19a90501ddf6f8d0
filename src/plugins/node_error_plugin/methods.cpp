#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

#include "core/utils/line_walk.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/log_line_kit/kit.hpp"
#include "plugins/node_error_plugin/types.hpp"
#include "plugins/stack_trace_common/lines.hpp"
#include "plugins/stack_trace_common/markers.hpp"

namespace plovarine::plugins::node_error_plugin {

namespace {

namespace line_walk = core::utils::line_walk;
using stack_trace_common::split_fields;

constexpr std::string_view kErrorClass =
    R"re(^(?:\(node:\d+\)\s*)?(?P<class>[A-Z]\w*(?:Error|Exception|Warning)): (?P<msg>.*)$)re";
constexpr std::string_view kFrame =
    R"re(^\s*at (?P<func>[^\s]+) \((?P<file>(?:[A-Za-z]:\\?)?[^:]+)(?::(?P<line>\d+):(?P<col>\d+))?\)$)re";

constexpr std::array<std::string_view, 13> kKnownClasses = {
    "Error",         "TypeError",      "ReferenceError", "SyntaxError", "RangeError",
    "URIError",      "EvalError",      "InternalError",  "AggregateError", "AssertionError",
    "Exception",     "DeprecationWarning", "UnhandledPromiseRejectionWarning"};

const core::utils::regex::Regex& error_class_re() { return log_line_kit::compiled<kErrorClass>(); }
const core::utils::regex::Regex& frame_re() { return log_line_kit::compiled<kFrame>(); }

using stack_trace_common::contains;

// Byte tests that every line the patterns accept passes.
// An error line opens with "(" or a capital and names its class right
// before ": ".
bool may_be_error_line(std::string_view line) {
  if (line.empty() || !(line.front() == '(' || (line.front() >= 'A' && line.front() <= 'Z'))) return false;
  return contains(line, "Error: ") || contains(line, "Exception: ") || contains(line, "Warning: ");
}
// A frame line ends with ")" and opens with "at " after blanks; a byte
// outside ASCII there may begin a Unicode blank.
bool may_be_frame_line(std::string_view line) {
  if (!line.ends_with(')')) return false;
  std::size_t at = 0;
  while (at < line.size() && (line[at] == ' ' || (line[at] >= '\t' && line[at] <= '\r'))) ++at;
  return line.substr(at).starts_with("at ") || (at < line.size() && static_cast<unsigned char>(line[at]) >= 0x80);
}

bool keeps_class_name(std::string_view name) {
  if (std::find(kKnownClasses.begin(), kKnownClasses.end(), name) != kKnownClasses.end()) return true;
  return name.ends_with("Error") || name.ends_with("Exception");
}

std::string indent_code(std::string_view line) {
  const std::string_view ws = line.substr(0, line.size() - core::utils::unicode::trim_start(line).size());
  if (ws == "    ") return "4";
  return fmt::format("\"{}\"", ws);
}

// A frame is rewritten only where the marker gives it back whole: not when
// its fields hold the marker's "|" or its indentation holds its quote. An
// error line loses the process id Node wrote before it ("(node:11898) "),
// the one part of a result that does not come back.
std::optional<std::string> marker_line(std::string_view line, const core::dictionary_engine::DictionaryEngine& engine) {
  if (may_be_error_line(line)) {
    if (const auto caps = error_class_re().captures(line)) {
      const std::string_view cls = caps->name("class").value_or("");
      return fmt::format("$ND|EX|{}|{}", keeps_class_name(cls) ? std::string(cls) : engine.add_package(cls),
                         caps->name("msg").value_or(""));
    }
  }
  if (may_be_frame_line(line)) {
    if (const auto caps = frame_re().captures(line)) {
      const std::string_view file = caps->name("file").value_or("");
      const std::string_view func = caps->name("func").value_or("");
      const std::string_view indent = line.substr(0, line.size() - core::utils::unicode::trim_start(line).size());
      if (contains(file, "|") || contains(func, "|") || contains(indent, "\"")) return std::nullopt;
      const std::string token = file == "<anonymous>" ? std::string(file) : engine.add_path_layered(file);
      const auto line_no = caps->name("line");
      if (line_no) {
        return fmt::format("$ND|FL|{}|{}|{}|{}|{}", indent_code(line), caps->name("func").value_or(""), token,
                           *line_no, caps->name("col").value_or(""));
      }
      return fmt::format("$ND|FL|{}|{}|{}", indent_code(line), caps->name("func").value_or(""), token);
    }
  }
  return std::nullopt;
}

}  // namespace

DetectResult NodeErrorPlugin::detect(const Slice& slice) const {
  std::size_t taken = 0;
  std::size_t hits = 0;
  bool class_seen = false;
  line_walk::for_each_line(slice.content, [&](const line_walk::Line& line) {
    ++taken;
    if (may_be_error_line(line.body) && error_class_re().is_match(line.body)) {
      ++hits;
      class_seen = true;
    } else if (may_be_frame_line(line.body) && frame_re().is_match(line.body)) {
      ++hits;
    }
    return taken < 10;
  });
  if (taken == 0) return {};
  if (class_seen && hits > 1) return {true, 0.8f};
  const float ratio = static_cast<float>(hits) / static_cast<float>(taken);
  if (ratio >= 0.4f) return {true, ratio};
  return {};
}

// Each line keeps its own break, so the text around the error comes back
// byte for byte.
PluginResult NodeErrorPlugin::compress(const CompressContext& ctx) const {
  const std::string_view input = ctx.slice.content;
  std::string out;
  out.reserve(input.size());
  bool lossy = false;
  line_walk::for_each_line(input, [&](const line_walk::Line& line) {
    if (auto marker = marker_line(line.body, ctx.dict)) {
      out.append(*marker);
      lossy = lossy || line.body.front() == '(';
    } else {
      out.append(line.body);
    }
    out.append(line.ending);
  });
  core::plugin_dispatcher::CompressResult result = log_line_kit::single_text_result(name(), input, std::move(out));
  result.lossy = lossy;
  return result;
}

// Node's warning or error line behind its process id: the line a result
// gives back without that prefix.
bool NodeErrorPlugin::owns_line(std::string_view line) const {
  return line.starts_with("(node:") && may_be_error_line(line) && error_class_re().is_match(line);
}

bool NodeErrorPlugin::writes_line(std::string_view line) const {
  return may_be_error_line(line) && line.front() != '(' && error_class_re().is_match(line);
}

// Only lines that open with a marker are rewritten; each keeps its own line
// break and every other byte stays as it came.
// The lines `decompress` rewrites.
std::span<const core::plugin_dispatcher::DecoderLinePrefix> NodeErrorPlugin::decoder_line_prefixes() const {
  static constexpr core::plugin_dispatcher::DecoderLinePrefix kShapes[] = {{"$ND|EX|"}, {"$ND|FL|"}};
  return kShapes;
}

std::optional<std::string> NodeErrorPlugin::decompress(std::string_view input, const Dictionary& dict) const {
  if (!contains(input, "$ND|")) return std::nullopt;
  std::string out;
  out.reserve(input.size() + input.size() / 2);
  line_walk::for_each_line(input, [&](const line_walk::Line& line) {
    const std::string_view body = line.body;
    bool done = false;
    if (body.starts_with("$ND|EX|")) {
      const auto fields = split_fields(body, 4);
      if (fields.size() == 4) {
        out.append(dict.resolve_or_self(fields[2]));
        out.append(": ");
        out.append(fields[3]);
        done = true;
      }
    } else if (body.starts_with("$ND|FL|")) {
      const auto fields = split_fields(body, 7);
      if (fields.size() >= 5) {
        std::string_view indent = fields[2];
        std::string indentation;
        if (indent == "4") {
          indentation = "    ";
        } else {
          while (!indent.empty() && indent.front() == '"') indent.remove_prefix(1);
          while (!indent.empty() && indent.back() == '"') indent.remove_suffix(1);
          indentation = std::string(indent);
        }
        const std::string file = fields[4] == "<anonymous>" ? std::string(fields[4]) : dict.resolve_or_self(fields[4]);
        if (fields.size() == 7) {
          out.append(fmt::format("{}at {} ({}:{}:{})", indentation, fields[3], file, fields[5], fields[6]));
        } else {
          out.append(fmt::format("{}at {} ({})", indentation, fields[3], file));
        }
        done = true;
      }
    }
    if (!done) out.append(body);
    out.append(line.ending);
  });
  return out;
}

}  // namespace plovarine::plugins::node_error_plugin
