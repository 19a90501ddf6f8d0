/*
 * Decides which kind of svn output a text holds. Each block test first asks whether the echoed
 * subcommand is one of its own words, and most then fall back to a scan for a line of a typical
 * shape. The tests are independent and can overlap, so a caller that tries several gets its answer
 * from the order it tries them in. The public overloads share one helper per kind and differ in
 * where the subcommand lookup takes its route capabilities from: null means the process-wide ones.
 */
#include <initializer_list>

#include "core/utils/unicode.hpp"
#include "plugins/vcs_svn_plugin/detectors.hpp"
#include "plugins/vcs_tool_kit/types.hpp"

namespace plovarine::plugins::vcs_svn_plugin {

namespace unicode = core::utils::unicode;
using vcs_tool_kit::any_line;

namespace {

using Caps = vcs_tool_kit::RouteCapabilities;

// Without given capabilities the process-wide run-route files decide.
bool sub_is(std::string_view t, std::initializer_list<std::string_view> words, const Caps* caps) {
  return caps ? vcs_tool_kit::subcommand_in_with(t, "svn", words, *caps) : vcs_tool_kit::subcommand_in(t, "svn", words);
}

// Empty input is false here, so a missing word never counts as a number.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Byte offset of the first white-space character, or npos.
std::size_t first_white_space(std::string_view s) {
  std::size_t pos = 0;
  // decode_at moves next past one whole character while pos stays on its start, so the offset
  // returned never falls inside a multi-byte character.
  while (pos < s.size()) {
    std::size_t next = pos;
    if (unicode::is_white_space(unicode::decode_at(s, next))) return pos;
    pos = next;
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<std::string> svn_subcommand_from_raw(std::string_view t) { return vcs_tool_kit::subcommand_for_tool(t, "svn"); }

std::optional<std::string> svn_subcommand_from_raw(std::string_view t, Caps caps) {
  return vcs_tool_kit::subcommand_for_tool_with(t, "svn", caps);
}

namespace {

bool log_block(std::string_view t, const Caps* caps) {
  // "switch" is also in the word list of status_block, so an echoed switch satisfies both tests.
  if (sub_is(t, {"log", "merge", "commit", "switch", "import", "propset", "relocate"}, caps)) return true;
  return any_line(t, [](std::string_view line) {
    const std::string_view s = unicode::trim(line);
    // Matches a header such as "r42 | ann | ..."; the bar needs a blank on both sides.
    return s.starts_with("r") && s.find(" | ") != std::string_view::npos;
  });
}

bool info_block(std::string_view t, const Caps* caps) {
  if (sub_is(t, {"info"}, caps)) return true;
  return any_line(t, [](std::string_view line) {
    const std::string_view s = unicode::trim_start(line);
    return s.starts_with("Path: ") || s.starts_with("URL: ") || s.starts_with("Relative URL: ") ||
           s.starts_with("Repository Root: ");
  });
}

bool list_block(std::string_view t, const Caps* caps) {
  if (sub_is(t, {"list"}, caps)) return true;
  return any_line(t, [](std::string_view line) {
    std::string_view s = unicode::trim(line);
    if (s.empty()) return false;
    if (s.ends_with("/")) return true;
    std::size_t words = 0;
    bool first_digits = false;
    while (!s.empty()) {
      const std::size_t ws = first_white_space(s);
      // With no white space left ws is npos, and substr then takes the whole rest as the last
      // word.
      const std::string_view word = s.substr(0, ws);
      if (words == 0) first_digits = all_digits(word);
      ++words;
      if (ws == std::string_view::npos) break;
      s = unicode::trim_start(s.substr(ws));
    }
    // "42 ann 340 Jan 05 10:20 a.c" has seven words and a numeric first one, so it passes; a prose
    // line that starts with a number needs five words to do the same.
    return words >= 5 && first_digits;
  });
}

bool prop_block(std::string_view t, const Caps* caps) {
  if (sub_is(t, {"proplist", "propget"}, caps)) return true;
  return any_line(t, [](std::string_view line) { return unicode::trim_start(line).starts_with("Properties on "); });
}

bool blame_block(std::string_view t, const Caps* caps) {
  if (sub_is(t, {"blame"}, caps)) return true;
  return any_line(t, [](std::string_view line) {
    const std::string_view s = unicode::trim_start(line);
    const std::size_t ws = first_white_space(s);
    // A lone word has no author or text after it, so it is no annotated row even when it is a
    // number.
    if (ws == std::string_view::npos) return false;
    const std::string_view head = s.substr(0, ws);
    return head == "-" || all_digits(head);
  });
}

bool status_block(std::string_view t, const Caps* caps) {
  // There is no line test here: without a recognised subcommand the answer is false.
  return sub_is(t, {"st", "status", "update", "switch", "revert", "lock", "unlock", "export", "resolve", "cleanup"}, caps);
}

}  // namespace

bool is_svn_log_block(std::string_view t) { return log_block(t, nullptr); }
// The pointer refers to this function's own copy of the capabilities, which lives until the helper
// returns.
bool is_svn_log_block(std::string_view t, Caps caps) { return log_block(t, &caps); }
bool is_svn_info_block(std::string_view t) { return info_block(t, nullptr); }
bool is_svn_info_block(std::string_view t, Caps caps) { return info_block(t, &caps); }
bool is_svn_list_block(std::string_view t) { return list_block(t, nullptr); }
bool is_svn_list_block(std::string_view t, Caps caps) { return list_block(t, &caps); }
bool is_svn_prop_block(std::string_view t) { return prop_block(t, nullptr); }
bool is_svn_prop_block(std::string_view t, Caps caps) { return prop_block(t, &caps); }
bool is_svn_blame_block(std::string_view t) { return blame_block(t, nullptr); }
bool is_svn_blame_block(std::string_view t, Caps caps) { return blame_block(t, &caps); }
bool is_svn_status_block(std::string_view t) { return status_block(t, nullptr); }
bool is_svn_status_block(std::string_view t, Caps caps) { return status_block(t, &caps); }

}  // namespace plovarine::plugins::vcs_svn_plugin
