// Special content of a slice: paths, compiler flags, a compile command,
// stack-trace frames and a bracketed timestamp header. Compiler flags and
// compile commands found here become "$M" and "$C" dictionary entries.
//
// Each regular expression sits behind a cheap literal test, is first asked
// only whether it matches, and its matches are collected only when it does.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/text_slicer/types.hpp"
#include "core/utils/log.hpp"
#include "core/utils/multi_literal.hpp"
#include "core/utils/regex.hpp"

namespace plovarine::core::text_slicer {

namespace {

using utils::multi_literal::MultiLiteral;
using utils::regex::Regex;

constexpr std::string_view kLogTarget = "plovarine::core::text_slicer::methods";

// Every later test needs one of these; a text with none of them has no
// special content.
constexpr std::string_view kTriggerLiterals[] = {"/", "-", "[", ":", "at ", "in ", "T", "Z"};

// Compiler options: defines, include and library directories, warnings,
// optimisation levels, machine options. No word boundary on purpose.
constexpr std::string_view kMacroPattern =
    R"((-[DIULfWom][\w\.\-\+=]+|-std=\w+|-O[0-9z]+|-Wall|-Wextra|-fPIC|-fomit-frame-pointer|-pipe))";
// A compiler or linker invocation with -c and -o at the very start of the
// text, after an optional bracketed timestamp.
constexpr std::string_view kCompileCmdPattern =
    R"(^(?:\[[\d\-:TZ]+\]\s*)?([\w\-\./]+(?:gcc|g\+\+|clang|ld)(?:\s*[\w\-\./]+)*)\s+.*?\s+-c\s+.*?\s+-o\s+(\S+))";
constexpr std::string_view kStackTracePattern = R"((?:at|in)\s+[\w:\(\)\[\]<>]+(?:\s+\(.*\))?)";
constexpr std::string_view kLogHeaderPattern = R"(^\[(?P<ts>\d{4}-\d{2}-\d{2}T[\w:\.]+Z)\]\s*)";

// The patterns are constants: failing to build one is a fault of this
// program, not of its input.
[[noreturn]] void internal_fault(std::string_view code, std::string_view detail) {
  const std::string message = fmt::format("{}: {}", code, detail);
  utils::log::error(kLogTarget, message);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

Regex compile_fixed(std::string_view pattern, std::string_view code) {
  auto re = Regex::compile(pattern);
  if (!re) internal_fault(code, re.error());
  return std::move(*re);
}

const MultiLiteral& special_trigger_ac() {
  static const MultiLiteral matcher = [] {
    auto built = MultiLiteral::build(kTriggerLiterals);
    if (!built) internal_fault("E_TEXT_SLICER_AC_TRIGGER_BUILD", "automaton too large");
    return std::move(*built);
  }();
  return matcher;
}

const Regex& macro_re() {
  static const Regex re = compile_fixed(kMacroPattern, "E_TEXT_SLICER_REGEX_MACRO_COMPILE");
  return re;
}

const Regex& compile_cmd_re() {
  static const Regex re = compile_fixed(kCompileCmdPattern, "E_TEXT_SLICER_REGEX_COMPILE_CMD_COMPILE");
  return re;
}

const Regex& stack_trace_re() {
  static const Regex re = compile_fixed(kStackTracePattern, "E_TEXT_SLICER_REGEX_STACK_TRACE_COMPILE");
  return re;
}

const Regex& log_header_re() {
  static const Regex re = compile_fixed(kLogHeaderPattern, "E_TEXT_SLICER_REGEX_LOG_HEADER_COMPILE");
  return re;
}

bool contains(std::string_view text, char c) { return text.find(c) != std::string_view::npos; }
bool contains(std::string_view text, std::string_view s) { return text.find(s) != std::string_view::npos; }

// A drive letter: "C:" followed by more.
bool has_drive_prefix(std::string_view text) { return text.size() >= 4 && text[1] == ':'; }

}  // namespace

SpecialFlags detect_and_add_special_content(std::string_view text, DictionaryManager* manager) {
  SpecialFlags flags;
  if (!special_trigger_ac().contains_any(text) && !has_drive_prefix(text)) return flags;

  flags.has_path = contains(text, '/') || has_drive_prefix(text);
  if (manager == nullptr) return flags;

  if (contains(text, '-')) {
    const Regex& macros = macro_re();
    if (macros.is_match(text)) {
      std::vector<std::string> found;
      macros.for_each_match(text, [&](const utils::regex::Match& m) { found.emplace_back(m.str); });
      manager->add_macros(std::move(found));
      flags.has_macros = true;
    }
    const Regex& command = compile_cmd_re();
    if (command.is_match(text)) {
      // Anchored at the start of the text: at most one match.
      std::vector<std::string> found;
      command.for_each_match(text, [&](const utils::regex::Match& m) { found.emplace_back(m.str); });
      manager->add_compile_commands(std::move(found));
      flags.has_compile_command = true;
    }
  }

  if (contains(text, "at ") || contains(text, "in ")) flags.has_stack_trace = stack_trace_re().is_match(text);

  if (contains(text, '[') && contains(text, 'T') && contains(text, 'Z')) {
    flags.has_log_header = log_header_re().is_match(text);
  }
  return flags;
}

}  // namespace plovarine::core::text_slicer
