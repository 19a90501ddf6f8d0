#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/plugin_dispatcher/summary_result.hpp"
#include "core/utils/line_walk.hpp"
#include "core/utils/log.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/line_ends.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/java_stack_plugin/types.hpp"
#include "plugins/log_line_kit/kit.hpp"
#include "plugins/stack_trace_common/lines.hpp"
#include "plugins/stack_trace_common/markers.hpp"
#include "plugins/stack_trace_common/summary.hpp"

namespace plovarine::plugins::java_stack_plugin {

namespace {

namespace line_walk = core::utils::line_walk;
namespace text = core::utils::text;
namespace unicode = core::utils::unicode;
using stack_trace_common::join_from;
using stack_trace_common::split_fields;

constexpr std::string_view kExceptionInThread = "Exception in thread";
constexpr std::string_view kExceptionHead =
    R"(^\s*[\w$]+(?:\.[\w$]+)*(?:Exception|Error|Throwable)(?::.*)?$)";
constexpr std::size_t kShownFrames = 20;

constexpr std::array<std::string_view, 61> kKnownThrowables = {
    "Throwable", "Exception", "Error", "RuntimeException", "NullPointerException", "IllegalArgumentException",
    "IllegalStateException", "IllegalAccessException", "IllegalMonitorStateException",
    "IllegalThreadStateException", "IndexOutOfBoundsException", "ArrayIndexOutOfBoundsException",
    "StringIndexOutOfBoundsException", "ClassCastException", "ClassNotFoundException", "ClassFormatError",
    "NumberFormatException", "UnsupportedOperationException", "ArithmeticException",
    "ConcurrentModificationException", "NoSuchElementException", "NoSuchMethodException", "NoSuchFieldException",
    "NoSuchMethodError", "NoSuchFieldError", "StackOverflowError", "OutOfMemoryError", "NoClassDefFoundError",
    "IncompatibleClassChangeError", "VerifyError", "ExceptionInInitializerError", "AbstractMethodError",
    "AssertionError", "BootstrapMethodError", "CloneNotSupportedException", "InstantiationException",
    "InstantiationError", "InternalError", "InterruptedException", "NegativeArraySizeException", "LinkageError",
    "SecurityException", "TypeNotPresentException", "UnknownError", "UnsatisfiedLinkError",
    "UnsupportedClassVersionError", "IOException", "EOFException", "FileNotFoundException", "UncheckedIOException",
    "InvalidObjectException", "NotSerializableException", "StreamCorruptedException", "SQLException",
    "SQLTimeoutException", "SQLSyntaxErrorException", "CancellationException", "CompletionException",
    "ExecutionException", "RejectedExecutionException", "TimeoutException"};

using stack_trace_common::contains;

// How long the prefix a container runtime writes before each line of a
// service is: its name, blanks and a bar ("web-1  | "); 0 without one.
std::size_t service_prefix_size(std::string_view line) {
  // Most lines hold no bar near their start: one scan for it decides.
  if (line.empty() || std::isalnum(static_cast<unsigned char>(line[0])) == 0 ||
      line.substr(0, 64).find('|') == std::string_view::npos) {
    return 0;
  }
  std::size_t i = 0;
  while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) != 0 || line[i] == '_' ||
                             line[i] == '-' || line[i] == '.')) {
    ++i;
  }
  std::size_t j = i;
  while (j < line.size() && line[j] == ' ') ++j;
  if (i == 0 || j == i || j >= line.size() || line[j] != '|') return 0;
  ++j;
  if (j < line.size() && line[j] == ' ') ++j;
  return j;
}

// A line as the traced program wrote it, without a service prefix: every
// test of a trace's lines reads this.
std::string_view body_of(std::string_view line) { return line.substr(service_prefix_size(line)); }

bool is_exception_line(std::string_view line) { return contains(line, kExceptionInThread); }
// Optional leading white space, then "at ".
bool is_frame_line(std::string_view line) { return unicode::trim_start(body_of(line)).starts_with("at "); }
bool is_caused_by_line(std::string_view line) {
  line = body_of(line);
  if (line.starts_with('\t')) line.remove_prefix(1);
  return line.starts_with("Caused by:");
}
bool is_suppressed_line(std::string_view line) { return unicode::trim_start(body_of(line)).starts_with("Suppressed:"); }
bool is_blank(std::string_view line) { return unicode::trim(body_of(line)).empty(); }

// A line that is only a qualified throwable name, with an optional message.
bool is_exception_head_line(std::string_view line) {
  line = body_of(line);
  if (!contains(line, "Exception") && !contains(line, "Error") && !contains(line, "Throwable")) return false;
  return log_line_kit::compiled<kExceptionHead>().is_match(line);
}

bool opens_section(std::string_view line) {
  return is_exception_line(line) || is_caused_by_line(line) || is_exception_head_line(line);
}

bool is_known_simple_name(std::string_view name) {
  if (std::find(kKnownThrowables.begin(), kKnownThrowables.end(), name) != kKnownThrowables.end()) return true;
  return name.ends_with("Error") || name.ends_with("Exception") || name.ends_with("Throwable");
}

using stack_trace_common::write_line;

using stack_trace_common::split_lines;

std::string package_token(std::string_view package, const core::dictionary_engine::DictionaryEngine& engine) {
  return engine.add_package(package);
}

// Class and rest of a line from `start`: the class runs to the first ":"
// after it (or the end), the rest from that ":" on.
std::pair<std::string_view, std::string_view> class_and_rest(std::string_view line, std::size_t start) {
  const std::size_t colon = line.find(':', start);
  if (colon == std::string_view::npos) return {line.substr(start), {}};
  return {line.substr(start, colon - start), line.substr(colon)};
}

// The marker form of one line, or nothing to keep it as written.
std::optional<std::string> marker_line(std::string_view line, const core::dictionary_engine::DictionaryEngine& engine) {
  // A marker restores its line from the margin: a line behind a service
  // prefix stays as written.
  if (service_prefix_size(line) != 0) return std::nullopt;
  if (is_exception_line(line)) {
    const std::size_t java = line.find("java.");
    if (java == std::string_view::npos) return std::nullopt;
    const std::string_view prefix = line.substr(0, java);
    // A "|" inside the prefix would be read as a field break on the way back.
    if (contains(prefix, "|")) return std::nullopt;
    const auto [cls, rest] = class_and_rest(line, java);
    return fmt::format("$JEX|{}|{}|{}", prefix, encode_exception_class_name(cls, engine), rest);
  }
  if (is_frame_line(line)) {
    const std::string_view at = unicode::trim_start(line);
    const std::string_view indent = line.substr(0, line.size() - at.size());
    std::string_view body = at.substr(3);
    const std::size_t paren = body.find('(');
    if (paren == std::string_view::npos) return std::nullopt;
    const std::size_t last_dot = body.substr(0, paren).rfind('.');
    if (last_dot == std::string_view::npos || last_dot == 0) return std::nullopt;
    const std::size_t package_dot = body.substr(0, last_dot).rfind('.');
    if (package_dot == std::string_view::npos) return std::nullopt;
    if (package_dot == 0) return std::nullopt;
    const std::string package = package_token(body.substr(0, package_dot), engine);
    const std::string_view member = body.substr(package_dot + 1, paren - package_dot - 1);
    // Java indents a frame with one tab; any other indentation (blanks from
    // a build tool, two tabs under a suppressed exception, none) rides in
    // the marker as a field of its own, ahead of the package (which is never
    // blank), so the frame comes back as it stood.
    if (indent == "\t") return fmt::format("$JST|{}|{}|{}", package, member, body.substr(paren));
    return fmt::format("$JST|{}|{}|{}|{}", indent, package, member, body.substr(paren));
  }
  // A cause indented with a tab (one under a suppressed exception) stays as
  // written: the marker restores a cause at the line start.
  if (is_caused_by_line(line) && !line.starts_with('\t')) {
    constexpr std::string_view kCausedBy = "Caused by: ";
    const std::size_t at = line.find(kCausedBy);
    if (at == std::string_view::npos) return std::nullopt;
    const auto [cls, rest] = class_and_rest(line, at + kCausedBy.size());
    return fmt::format("$JCB|{}|{}", encode_exception_class_name(cls, engine), rest);
  }
  return std::nullopt;
}

}  // namespace

std::string encode_exception_class_name(std::string_view qualified,
                                        const core::dictionary_engine::DictionaryEngine& engine) {
  const std::size_t dot = qualified.rfind('.');
  if (dot == std::string_view::npos) return package_token(qualified, engine);
  const std::string_view simple = qualified.substr(dot + 1);
  if (!is_known_simple_name(simple)) return package_token(qualified, engine);
  if (dot == 0) return std::string(simple);
  return package_token(qualified.substr(0, dot), engine) + "." + std::string(simple);
}

// Identical traces (keyed by their whole text) are shown once. A block is
// written as soon as the blank line that ends it arrives, so what follows
// the trace stays behind it.
std::string dedupe_same_stack(std::string_view input) {
  core::utils::log::Span span("dedupe_same_stack");
  std::string out;
  out.reserve(input.size() + 1);
  std::string block;
  bool in_block = false;
  std::map<std::string, std::uint64_t, std::less<>> seen;
  const auto flush = [&] {
    if (block.empty()) return;
    auto [it, inserted] = seen.try_emplace(block, 0);
    const std::uint64_t count = ++it->second;
    if (count == 1) {
      out.append(block);
    } else if (count == 2) {
      write_line(out, fmt::format("[DUPLICATE] Same exception occurred {} times (first shown)", count));
    }
    block.clear();
  };
  text::for_each_line(input, [&](std::string_view line) {
    if (is_exception_line(line)) {
      flush();
      write_line(block, line);
      in_block = true;
    } else if (!in_block) {
      write_line(out, line);
    } else if (is_blank(line) && !is_frame_line(line) && !is_caused_by_line(line)) {
      in_block = false;
      flush();
    } else {
      write_line(block, line);
    }
  });
  flush();
  return out;
}

// Each section (after an exception, cause or throwable-name line) shows its
// first 20 frames; the note counts the frames of that section.
std::string truncate_deep_stack(std::string_view input) {
  core::utils::log::Span span("truncate_deep_stack");
  const std::vector<std::string_view> lines = split_lines(input);
  std::vector<std::size_t> section_frames;
  bool in_section = false;
  for (const std::string_view line : lines) {
    if (opens_section(line)) {
      section_frames.push_back(0);
      in_section = true;
    } else if (in_section) {
      if (is_frame_line(line)) {
        ++section_frames.back();
      } else if (is_blank(line)) {
        in_section = false;
      }
    }
  }

  std::string out;
  out.reserve(input.size() + 1);
  std::size_t section = 0;
  std::size_t total = 0;
  std::size_t frame = 0;
  in_section = false;
  for (const std::string_view line : lines) {
    if (opens_section(line)) {
      write_line(out, line);
      total = section_frames[section++];
      frame = 0;
      in_section = true;
    } else if (in_section && is_frame_line(line)) {
      ++frame;
      if (frame <= kShownFrames) {
        write_line(out, line);
      } else if (frame == kShownFrames + 1) {
        write_line(out, fmt::format("[STACK] {} frames (first {} shown, {} omitted)", total, kShownFrames,
                                    total - kShownFrames));
      }
    } else {
      write_line(out, line);
      if (in_section && is_blank(line)) in_section = false;
    }
  }
  return out;
}

// The first suppressed exception is written in full; from the second on,
// only their non-frame lines. A section ends at a blank line or at a line
// that starts without white space (Java prints no blank line after one).
std::string compress_suppressed_exceptions(std::string_view input) {
  core::utils::log::Span span("compress_suppressed_exceptions");
  const std::size_t headers = [&] {
    std::size_t n = 0;
    text::for_each_line(input, [&](std::string_view line) { n += is_suppressed_line(line) ? 1 : 0; });
    return n;
  }();
  std::string out;
  out.reserve(input.size() + 1);
  std::uint32_t count = 0;
  bool in_suppressed = false;
  text::for_each_line(input, [&](std::string_view line) {
    if (is_suppressed_line(line)) {
      if (count == 0) {
        write_line(out, line);
      } else if (count == 1) {
        write_line(out, fmt::format("[SUPPRESSED] {} exceptions (details omitted)", headers - 1));
      }
      in_suppressed = true;
      ++count;
      return;
    }
    if (in_suppressed) {
      const bool blank = is_blank(line);
      if (blank || is_frame_line(line)) {
        if (count < 2) write_line(out, line);
        if (blank) in_suppressed = false;
        return;
      }
      if (line.front() != ' ' && line.front() != '\t') {
        in_suppressed = false;
      }
    }
    write_line(out, line);
  });
  return out;
}

std::string extract_exception_summary(std::string_view input) {
  core::utils::log::Span span("extract_exception_summary");
  std::string out;
  out.reserve(input.size() + 64);
  std::map<std::string, std::uint64_t> counts;
  // The causes of the exceptions counted: each is an exception of its own,
  // as a chained one is in a Python summary (known throwable names only).
  std::map<std::string, std::uint64_t> causes;
  constexpr std::string_view kCausedBy = "Caused by: ";
  text::for_each_line(input, [&](std::string_view line) {
    write_line(out, line);
    if (is_caused_by_line(line)) {
      const std::size_t at = line.find(kCausedBy);
      if (at == std::string_view::npos) return;
      const std::string_view qualified = unicode::trim(class_and_rest(line, at + kCausedBy.size()).first);
      const std::string_view simple = qualified.substr(qualified.rfind('.') + 1);
      if (qualified.find_first_of(" \t") == std::string_view::npos && is_known_simple_name(simple)) {
        ++causes[std::string(simple)];
      }
      return;
    }
    if (!is_exception_line(line)) return;
    const std::size_t java = line.find("java.");
    if (java == std::string_view::npos) return;
    const std::string_view qualified = class_and_rest(line, java).first;
    ++counts[std::string(qualified.substr(qualified.rfind('.') + 1))];
  });
  if (!counts.empty()) {
    for (const auto& [name, n] : causes) counts[name] += n;
  }
  out.append(stack_trace_common::exception_summary_line(counts));
  return out;
}

std::string compress_lines_to_text(std::string_view input, const core::dictionary_engine::DictionaryEngine& engine,
                                   core::timestamp_converter::TimestampConverter* converter, bool* lossy) {
  core::utils::log::Span span("compress_lines_to_text");
  std::string folded =
      extract_exception_summary(compress_suppressed_exceptions(truncate_deep_stack(dedupe_same_stack(input))));
  // The folds take out frames and traces; what is not a trace's own line
  // (a log line between traces, a blank line) comes back as written.
  static const JavaStackPlugin plugin;
  folded = core::plugin_dispatcher::keep_foreign_lines(plugin, input, std::move(folded));
  std::string out;
  out.reserve(folded.size());
  bool retimed = false;
  text::for_each_line(folded, [&](std::string_view line) {
    std::string converted;
    if (converter != nullptr) {
      auto cow = converter->convert_line(line);
      converted = std::string(cow.view());
      retimed = retimed || converted != line;
      line = converted;
    }
    if (auto marker = marker_line(line, engine)) {
      write_line(out, *marker);
    } else {
      write_line(out, line);
    }
  });
  core::utils::text::end_like(input, out);
  out = core::utils::roi::prefer_non_expanding(input, std::move(out));
  if (lossy != nullptr) *lossy = (retimed || folded != input) && out != input;
  return out;
}

bool JavaStackPlugin::owns_line(std::string_view line) const {
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::string_view t = unicode::trim_start(body_of(line));
  if (t.starts_with("at ")) {
    // "at pkg.Class.method(File.java:12)": a qualified name, then its
    // place in parentheses closing the line (Maven writes a blank between).
    std::string_view name = t.substr(3, t.find('(') - 3);
    if (name.ends_with(' ')) name.remove_suffix(1);
    return t.ends_with(')') && t.find('(') != std::string_view::npos && contains(name, ".") &&
           name.find_first_of(" \t") == std::string_view::npos;
  }
  if (t.starts_with("... ") && t.ends_with(" more")) {
    const std::string_view n = t.substr(4, t.size() - 9);
    return !n.empty() && n.find_first_not_of("0123456789") == std::string_view::npos;
  }
  if (is_exception_line(line) || opens_section(t) || is_suppressed_line(line)) return true;
  // A log line of the traced program under its bracketed time, which
  // becomes an offset: "[2024-05-01T12:00:00.123Z] ERROR ...".
  const std::size_t close = line.substr(0, 30).find(']');
  return line.size() > 11 && line[0] == '[' && line[1] >= '0' && line[1] <= '9' && line[5] == '-' &&
         close != std::string_view::npos && line.substr(0, close).find('T') != std::string_view::npos;
}

bool JavaStackPlugin::writes_line(std::string_view line) const {
  if (line.starts_with("[T+")) {
    const std::size_t close = line.find("ms]");
    return close != std::string_view::npos && close > 3 &&
           line.substr(3, close - 3).find_first_not_of("0123456789") == std::string_view::npos;
  }
  return line.starts_with("[SUMMARY] ") || line.starts_with("[SUPPRESSED] ") || line.starts_with("[STACK] ") ||
         line.starts_with("[DUPLICATE] ");
}

DetectResult JavaStackPlugin::detect(const Slice& slice) const {
  const std::string_view t = slice.content;
  if (contains(t, "at ") && (contains(t, ".java:") || contains(t, ".kt:"))) return {true, 0.9f};
  if (contains(t, kExceptionInThread) || contains(t, "Caused by:")) return {true, 0.95f};
  return {};
}

PluginResult JavaStackPlugin::compress(const CompressContext& ctx) const {
  core::plugin_dispatcher::CompressResult result;
  result.tokens.push_back(
      core::compression::Token::text(compress_lines_to_text(ctx.slice.content, ctx.dict, nullptr, &result.lossy)));
  result.plugin_name = name();
  return result;
}

PluginResult JavaStackPlugin::compress_with_context(const CompressContext& ctx) const {
  core::plugin_dispatcher::CompressResult result;
  result.tokens.push_back(core::compression::Token::text(
      compress_lines_to_text(ctx.slice.content, ctx.dict, &ctx.timestamps, &result.lossy)));
  result.plugin_name = name();
  return result;
}

// Only lines that open with a marker are rewritten, each keeping its own
// line break; every other byte stays as it came.
// The lines `decompress` rewrites.
std::span<const core::plugin_dispatcher::DecoderLinePrefix> JavaStackPlugin::decoder_line_prefixes() const {
  static constexpr core::plugin_dispatcher::DecoderLinePrefix kShapes[] = {{"$JEX|"}, {"$JST|"}, {"$JCB|"}};
  return kShapes;
}

std::optional<std::string> JavaStackPlugin::decompress(std::string_view input, const Dictionary& dict) const {
  if (!contains(input, "$JEX|") && !contains(input, "$JST|") && !contains(input, "$JCB|")) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(input.size() + input.size() / 2);
  line_walk::for_each_line(input, [&](const line_walk::Line& line) {
    const std::string_view body = line.body;
    bool done = false;
    if (body.size() > 4 && body.starts_with('$')) {
      const auto fields = split_fields(body);
      // A frame: its indentation, "at ", the package from `pkg` on, the
      // member and the rest.
      const auto append_frame = [&](std::string_view indent, std::size_t pkg) {
        out.append(indent);
        out.append("at ");
        out.append(dict.resolve_or_self(fields[pkg]));
        out.push_back('.');
        out.append(fields[pkg + 1]);
        out.append(join_from(fields, pkg + 2));
      };
      if (body.starts_with("$JEX|") && fields.size() >= 4) {
        out.append(fields[1]);
        out.append(dict.resolve_or_self(fields[2]));
        out.append(join_from(fields, 3));
        done = true;
      } else if (body.starts_with("$JST|") && fields.size() >= 5 && unicode::trim(fields[1]).empty()) {
        // The frame's own indentation, then the package.
        append_frame(fields[1], 2);
        done = true;
      } else if (body.starts_with("$JST|") && fields.size() >= 4) {
        append_frame("\t", 1);
        done = true;
      } else if (body.starts_with("$JCB|") && fields.size() >= 3) {
        out.append("Caused by: ");
        out.append(dict.resolve_or_self(fields[1]));
        out.append(join_from(fields, 2));
        done = true;
      }
    }
    if (!done) out.append(body);
    out.append(line.ending);
  });
  return out;
}

}  // namespace plovarine::plugins::java_stack_plugin
