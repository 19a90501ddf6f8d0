// Summary-line functions shared by the plugins that turn a tool's output into
// an anchor line plus a few summary lines, and read such a block back.
//
// A summarising compactor starts an empty list, calls `push_anchor` with its
// input, appends summary lines, and ends with `fallback_if_anchor_only`. The
// plugin then passes the result through `keep_error_signal`, so that an
// error in the input is never summarised away. On the way back only the
// dictionary identifiers are resolved: summary lines are not rebuilt.
//
// All functions are pure and thread-safe; their two patterns are compiled
// once per process.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary_engine/types.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"

namespace plovarine::plugins::infra_tools_common {

using SummaryLines = std::vector<std::string>;

// The shared line rule (split at "\n", a "\r" before it dropped, no empty
// last line) and ASCII-case-insensitive substring tests.
using core::utils::text::contains_ascii_ci;
using core::utils::text::for_each_line;

// The parts joined with `sep` between them.
std::string join(std::span<const std::string> parts, std::string_view sep);

// Appends the first line of `text` that is not blank, trimmed; nothing when
// every line is blank.
void push_anchor(SummaryLines& lines, std::string_view text);

// The line mentions "error", "fatal", "panic", "failed" or "rollback" in any
// ASCII letter case, also inside a longer word.
bool is_error_line(std::string_view line);

// The line reports a failure: the word error, fatal, panic, exception,
// killed or timeout (any ASCII case), a crash ("segmentation fault", "core
// dumped"), an exception or traceback header, a "FAILED" status or pytest's
// "Interrupted:". Words inside identifiers ("test_error", "errors=0") do not
// count.
bool is_failure_report(std::string_view line);

// Whether `pred` holds for some line of `text`, each line trimmed; stops at
// the first one. The record test a summarising plugin's detect adds after
// its phrase test: a phrase that prose also uses is not enough.
template <class Pred>
bool any_line(std::string_view text, Pred&& pred);

// The first non-blank line, trimmed and with a leading "$ " prompt removed,
// begins with `command` followed by a blank or the line's end: the echoed
// command line of the tool.
bool echoes_command(std::string_view text, std::string_view command);

// `text` trimmed, each run of two or more spaces/tabs made one space.
std::string compact_spaces(std::string_view text);

// `compacted`, plus "\n" and the first input line naming "error", "fatal" or
// "panic" (trimmed) when the input names one and `compacted` names none.
std::string keep_error_signal(std::string_view input, std::string compacted);

// The lines joined with "\n" when there are two or more; else a copy of `text`.
std::string fallback_if_anchor_only(SummaryLines lines, std::string_view text);

// Each "$", upper-case letters and digits replaced by its dictionary value.
// Left as written: identifiers the dictionary does not hold, a token that runs
// on into a letter, digit or "_" (the engine reads those as one longer
// identifier), and values that hold identifiers themselves (the engine's
// bounded final pass expands those). Stops substituting at 64 MiB.
std::string decompress_with_dict(std::string_view text, const core::dictionary_engine::Dictionary& dictionary);

template <class Pred>
bool any_line(std::string_view text, Pred&& pred) {
  bool found = false;
  for_each_line(text, [&](std::string_view line) {
    found = pred(core::utils::unicode::trim(line));
    return !found;
  });
  return found;
}

}  // namespace plovarine::plugins::infra_tools_common
