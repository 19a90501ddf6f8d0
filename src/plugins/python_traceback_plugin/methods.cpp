#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/path_compressor/types.hpp"
#include "core/utils/line_ends.hpp"
#include "core/utils/line_walk.hpp"
#include "core/utils/log.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/log_line_kit/kit.hpp"
#include "plugins/python_traceback_plugin/types.hpp"
#include "plugins/stack_trace_common/lines.hpp"
#include "plugins/stack_trace_common/markers.hpp"
#include "plugins/stack_trace_common/summary.hpp"

namespace plovarine::plugins::python_traceback_plugin {

namespace {

namespace line_walk = core::utils::line_walk;
namespace text = core::utils::text;
using core::utils::regex::Regex;

constexpr std::string_view kHeader = "Traceback (most recent call last):";
constexpr std::string_view kFrameLead = "  File ";
constexpr std::string_view kChainSeparator = "During handling of the above exception";
constexpr std::string_view kFileQuoteLine = ".py\", line ";

constexpr std::string_view kFramePattern = R"re(  File "([^"]+)", line (\d+), in (.+))re";
constexpr std::string_view kExceptionPattern = R"(^([a-zA-Z0-9_.]+): (.*)$)";

const Regex& frame_re() { return log_line_kit::compiled<kFramePattern>(); }
const Regex& exception_re() { return log_line_kit::compiled<kExceptionPattern>(); }

constexpr std::array<std::string_view, 66> kBuiltinNames = {
    "BaseException", "Exception", "SystemExit", "KeyboardInterrupt", "GeneratorExit", "ArithmeticError",
    "FloatingPointError", "OverflowError", "ZeroDivisionError", "LookupError", "IndexError", "KeyError", "OSError",
    "IOError", "EnvironmentError", "BlockingIOError", "ChildProcessError", "ConnectionError", "BrokenPipeError",
    "ConnectionAbortedError", "ConnectionRefusedError", "ConnectionResetError", "FileExistsError",
    "FileNotFoundError", "InterruptedError", "IsADirectoryError", "NotADirectoryError", "PermissionError",
    "ProcessLookupError", "TimeoutError", "ImportError", "ModuleNotFoundError", "NameError", "UnboundLocalError",
    "SyntaxError", "IndentationError", "TabError", "AssertionError", "AttributeError", "BufferError", "EOFError",
    "MemoryError", "NotImplementedError", "RecursionError", "ReferenceError", "RuntimeError", "StopIteration",
    "StopAsyncIteration", "SystemError", "TypeError", "ValueError", "UnicodeError", "UnicodeDecodeError",
    "UnicodeEncodeError", "UnicodeTranslateError", "Warning", "DeprecationWarning", "PendingDeprecationWarning",
    "UserWarning", "SyntaxWarning", "RuntimeWarning", "FutureWarning", "ImportWarning", "UnicodeWarning",
    "BytesWarning", "ResourceWarning"};

using stack_trace_common::contains;

std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t p = text.find(needle); p != std::string_view::npos; p = text.find(needle, p + needle.size())) ++n;
  return n;
}

using stack_trace_common::write_line;

using stack_trace_common::split_lines;

// Python writes a traceback's header and chain lines at a line's start, or
// behind a logger's time and level. Text before them that is only blanks (a
// doctest inside a docstring) or the "| " and "+ " rails of an exception
// group is not such a line: it stays out of every rewrite and fold, so a
// group's sub-tracebacks and a docstring keep their indentation.
bool printed_after(std::string_view prefix) {
  return prefix.empty() ||
         (prefix.find_first_not_of(" \t|+") != std::string_view::npos && !prefix.ends_with("Exception Group "));
}

// The header ends its line, as Python prints it (a header quoted inside
// code is followed by the rest of the statement).
bool opens_traceback(std::string_view line) {
  const std::size_t at = line.find(kHeader);
  return at != std::string_view::npos && printed_after(line.substr(0, at)) &&
         core::utils::unicode::trim_end(line.substr(at + kHeader.size())).empty();
}

bool is_chain_separator(std::string_view line) {
  const std::size_t at = line.find(kChainSeparator);
  return at != std::string_view::npos && printed_after(line.substr(0, at));
}

// Headers that open a traceback; the literal count first, so a text with
// fewer than two headers is not walked.
std::size_t count_tracebacks(std::string_view text) {
  const std::size_t literal = count_occurrences(text, kHeader);
  if (literal < 2) return literal;
  std::size_t n = 0;
  text::for_each_line(text, [&](std::string_view line) { n += opens_traceback(line) ? 1 : 0; });
  return n;
}

bool has_chain_separator(std::string_view text) {
  bool found = false;
  text::for_each_line(text, [&](std::string_view line) {
    found = is_chain_separator(line);
    return !found;
  });
  return found;
}

// The line a traceback ends at: it holds ":" and does not open with the two
// spaces of frame and source lines.
bool ends_traceback(std::string_view line) { return contains(line, ":") && !line.starts_with("  "); }

using stack_trace_common::join_from;
using stack_trace_common::split_fields;

// The marks under a source line that point at the failing expression.
bool is_caret_line(std::string_view line) {
  const std::string_view marks = core::utils::unicode::trim(line);
  return !marks.empty() && line.starts_with("    ") && marks.find_first_not_of("^~") == std::string_view::npos;
}

}  // namespace

// A line a traceback is made of, apart from the source lines it quotes: its
// header, a frame, the marks under a source line, a chain line, or the
// exception line.
bool is_traceback_line(std::string_view line) {
  if (opens_traceback(line) || is_chain_separator(line) || is_caret_line(line)) return true;
  if (line.starts_with("  File \"")) return frame_re().is_match(line);
  return !line.starts_with(' ') && extract_exception_type(line).has_value();
}

bool is_known_exception_name(std::string_view name) {
  if (std::find(kBuiltinNames.begin(), kBuiltinNames.end(), name) != kBuiltinNames.end()) return true;
  return name.ends_with("Error") || name.ends_with("Exception") || name.ends_with("Warning");
}

std::optional<std::string> extract_exception_type(std::string_view line) {
  core::utils::log::Span span("extract_exception_type");
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view head = core::utils::unicode::trim(line.substr(0, colon));
  if (head.empty() || !is_known_exception_name(head)) return std::nullopt;
  return std::string(head);
}

std::string compress_chained_exceptions(std::string_view input) {
  core::utils::log::Span span("compress_chained_exceptions");
  std::string out;
  out.reserve(input.size() + 1);
  std::uint32_t separators = 0;
  text::for_each_line(input, [&](std::string_view line) {
    if (!is_chain_separator(line)) {
      write_line(out, line);
      return;
    }
    ++separators;
    if (separators == 1) {
      write_line(out, line);
    } else if (separators == 2) {
      write_line(out, fmt::format("[CHAINED] {} exceptions (see details below)", separators));
    }
  });
  return out;
}

// Frames past the fifteenth are dropped, except the last one: Python prints
// the innermost frame (where the exception was raised) last. The note
// counts the frames of its own traceback.
std::string truncate_deep_stack(std::string_view input) {
  core::utils::log::Span span("truncate_deep_stack");
  const std::vector<std::string_view> lines = split_lines(input);
  // Frames per traceback, in order of their headers.
  std::vector<std::size_t> frames_per_traceback;
  bool in_traceback = false;
  for (const std::string_view line : lines) {
    if (opens_traceback(line)) {
      frames_per_traceback.push_back(0);
      in_traceback = true;
    } else if (in_traceback) {
      if (contains(line, kFrameLead)) {
        ++frames_per_traceback.back();
      } else if (ends_traceback(line)) {
        in_traceback = false;
      }
    }
  }

  constexpr std::size_t kShown = 15;
  std::string out;
  out.reserve(input.size() + 1);
  std::size_t traceback = 0;
  std::size_t total = 0;
  std::size_t frame = 0;
  in_traceback = false;
  for (const std::string_view line : lines) {
    if (opens_traceback(line)) {
      write_line(out, line);
      total = frames_per_traceback[traceback++];
      frame = 0;
      in_traceback = true;
      continue;
    }
    if (!in_traceback) {
      write_line(out, line);
      continue;
    }
    if (contains(line, kFrameLead)) {
      ++frame;
      if (frame <= kShown || frame == total) {
        write_line(out, line);
      } else if (frame == kShown + 1) {
        write_line(out, fmt::format("[STACK] {} frames (first {} shown, {} omitted)", total, kShown,
                                    total - kShown - 1));
      }
      continue;
    }
    write_line(out, line);
    if (ends_traceback(line)) in_traceback = false;
  }
  return out;
}

// A block is written as soon as its exception line closes it, so that the
// lines after it (a chain's "direct cause" or "During handling" line) keep
// their place behind the traceback they follow.
std::string dedupe_similar_exceptions(std::string_view input) {
  core::utils::log::Span span("dedupe_similar_exceptions");
  const std::vector<std::string_view> lines = split_lines(input);
  std::map<std::string, std::uint64_t> summary;
  for (const std::string_view line : lines) {
    if (auto type = extract_exception_type(line)) ++summary[*type];
  }

  std::string out;
  out.reserve(input.size() + 64);
  std::vector<std::string_view> block;
  std::string block_type;
  std::string_view block_exception;
  std::string_view block_site;  // the innermost frame: where it was raised
  bool in_block = false;
  // Only the same failure folds: the same exception line (type and
  // message) raised at the same frame. Another message or another call
  // site is another failure and keeps its traceback.
  std::map<std::string, std::uint64_t> occurrences;

  const auto flush = [&] {
    if (block.empty()) return;
    std::uint64_t seen = 1;
    if (!block_type.empty()) {
      std::string key(block_exception);
      key.push_back('\n');
      key.append(block_site);
      seen = ++occurrences[key];
    }
    if (seen == 1) {
      for (const std::string_view line : block) write_line(out, line);
    } else {
      // The note stands for the traceback's own lines; the source lines
      // it quoted are no part of that shape and stay as written.
      write_line(out, fmt::format("[DUPLICATE] Similar {} #{}: {}", block_type, seen, block_exception));
      for (const std::string_view line : block) {
        if (!is_traceback_line(line)) write_line(out, line);
      }
    }
    block.clear();
    block_type.clear();
    block_exception = {};
    block_site = {};
  };

  for (const std::string_view line : lines) {
    if (opens_traceback(line)) {
      flush();
      block.push_back(line);
      in_block = true;
    } else if (in_block) {
      block.push_back(line);
      if (contains(line, kFrameLead)) block_site = line;
      if (auto type = extract_exception_type(line)) {
        block_type = std::move(*type);
        block_exception = line;
        in_block = false;
        flush();
      }
    } else {
      write_line(out, line);
    }
  }
  flush();

  out.append(stack_trace_common::exception_summary_line(summary));
  return out;
}

DetectResult PythonTracebackPlugin::detect(const Slice& slice) const {
  const std::string_view t = slice.content;
  if (contains(t, kHeader) || contains(t, kFileQuoteLine)) return {true, 0.9f};
  return {};
}

PluginResult PythonTracebackPlugin::compress(const CompressContext& ctx) const {
  const std::string_view input = ctx.slice.content;
  const std::size_t headers = count_tracebacks(input);
  const std::size_t frames = count_occurrences(input, kFrameLead);
  std::string folded;
  std::string_view work = input;
  if (headers >= 2) {
    folded = dedupe_similar_exceptions(input);
    work = folded;
  } else if (frames >= 16) {
    folded = truncate_deep_stack(input);
    work = folded;
  } else if (contains(input, kChainSeparator) && has_chain_separator(input)) {
    folded = compress_chained_exceptions(input);
    work = folded;
  }

  // Each line keeps its own break, so a log around the traceback comes back
  // byte for byte. Only lines that the markers give back whole are
  // rewritten: the bare header, and frame lines at their line's start with
  // nothing the marker's fields would split or trim. A header behind a
  // logger's prefix stays as written and still opens the traceback.
  std::string out;
  out.reserve(work.size() + 1);
  bool in_traceback = false;
  const auto rewrite = [&](std::string_view line) {
    if (contains(line, kHeader)) {
      if (line == kHeader) {
        out.append("$PY|TB");
        in_traceback = true;
        return;
      }
      in_traceback = in_traceback || opens_traceback(line);
      out.append(line);
      return;
    }
    if (in_traceback && line.starts_with("  File \"")) {
      const auto caps = frame_re().captures(line);
      if (caps && caps->whole().start == 0 && !contains((*caps)[3], "|") &&
          core::utils::unicode::trim_end((*caps)[1]).size() == (*caps)[1].size()) {
        const auto file = core::path_compressor::replace_paths_in_text_scoped((*caps)[1], ctx.dict);
        out.append("$PY|FL|");
        out.append((*caps)[2]);
        out.push_back('|');
        out.append((*caps)[3]);
        out.push_back('|');
        out.append(file.view());
        return;
      }
    }
    if (in_traceback && contains(line, ": ")) {
      if (const auto caps = exception_re().captures(line)) {
        const std::string_view type = (*caps)[1];
        out.append("$PY|EX|");
        out.append(is_known_exception_name(type) ? std::string(type) : ctx.dict.add_package(type));
        out.push_back('|');
        out.append((*caps)[2]);
        in_traceback = false;
        return;
      }
    }
    out.append(line);
  };
  line_walk::for_each_line(work, [&](const line_walk::Line& line) {
    rewrite(line.body);
    out.append(line.ending);
  });
  // A folding pass's summary line ends with a break of its own.
  core::utils::text::end_like(input, out);
  core::plugin_dispatcher::CompressResult result = log_line_kit::single_text_result(name(), input, std::move(out));
  // The folds leave out lines of the traceback and write notes; the markers
  // alone give every line back.
  result.lossy = !folded.empty() && folded != input;
  return result;
}

bool PythonTracebackPlugin::owns_line(std::string_view line) const { return is_traceback_line(line); }

bool PythonTracebackPlugin::writes_line(std::string_view line) const {
  return line.starts_with("[STACK] ") || line.starts_with("[CHAINED] ") || line.starts_with("[DUPLICATE] Similar ") ||
         line.starts_with("[SUMMARY] ");
}

// Only lines that carry a marker are rewritten, each keeping its own line
// break; every other byte comes back as it was, since rehydration runs this
// over text that other plugins wrote.
// The lines `decompress` rewrites.
std::span<const core::plugin_dispatcher::DecoderLinePrefix> PythonTracebackPlugin::decoder_line_prefixes() const {
  static constexpr core::plugin_dispatcher::DecoderLinePrefix kShapes[] = {{"$PY|TB", true}, {"$PY|FL|", true}, {"$PY|EX|", true}};
  return kShapes;
}

std::optional<std::string> PythonTracebackPlugin::decompress(std::string_view input, const Dictionary& dict) const {
  if (!contains(input, "$PY|")) return std::nullopt;
  std::string out;
  out.reserve(input.size() + input.size() / 2);
  line_walk::for_each_line(input, [&](const line_walk::Line& line) {
    const std::string_view body = line.body;
    const std::string_view prefix_end = line.ending.empty() ? std::string_view("\n") : line.ending;
    const auto emit_prefix = [&](std::size_t marker) {
      std::string_view prefix = body.substr(0, marker);
      while (!prefix.empty() && prefix.back() == '\r') prefix.remove_suffix(1);
      if (core::utils::unicode::trim(prefix).empty()) return;
      out.append(prefix);
      out.append(prefix_end);
    };
    if (const std::size_t m = body.find("$PY|TB"); m != std::string_view::npos) {
      emit_prefix(m);
      out.append(kHeader);
    } else if (const std::size_t f = body.find("$PY|FL|"); f != std::string_view::npos &&
                                                           split_fields(body.substr(f)).size() >= 5) {
      const auto fields = split_fields(body.substr(f));
      emit_prefix(f);
      const std::string file = join_from(fields, 4);
      out.append(fmt::format("  File \"{}\", line {}, in {}",
                             dict.resolve_or_self(core::utils::unicode::trim_end(file)), fields[2], fields[3]));
    } else if (const std::size_t e = body.find("$PY|EX|"); e != std::string_view::npos &&
                                                           split_fields(body.substr(e)).size() >= 4) {
      const auto fields = split_fields(body.substr(e));
      emit_prefix(e);
      out.append(dict.resolve_or_self(fields[2]));
      out.append(": ");
      out.append(join_from(fields, 3));
    } else {
      out.append(body);
    }
    out.append(line.ending);
  });
  return out;
}

}  // namespace plovarine::plugins::python_traceback_plugin
