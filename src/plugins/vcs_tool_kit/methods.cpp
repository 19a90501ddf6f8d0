/*
 * Finds which subcommand a text's echoed command line runs: the first non-blank line is parsed
 * into a tool word and command words, and the first command word is kept if the tool matches. The
 * plain functions give the loader the whole line, while the `_with` ones split it first and pass
 * on the caller's capabilities. Both routes end in the same two helpers, and no state is kept
 * between calls.
 */
#include "core/plugin_config_loader/types.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/vcs_tool_kit/types.hpp"

namespace plovarine::plugins::vcs_tool_kit {

namespace loader = core::plugin_config_loader;

namespace {

// An absent subcommand matches no list; the comparison is exact, case included.
bool one_of(const std::optional<std::string>& sub, std::initializer_list<std::string_view> words) {
  if (!sub) return false;
  for (const std::string_view w : words) {
    if (*sub == w) return true;
  }
  return false;
}

std::optional<std::string> first_word_for_tool(std::optional<loader::VcsCommandWords> parsed,
                                               std::string_view tool_word) {
  // The emptiness test protects `front()` below, which is undefined on an empty container.
  if (!parsed || parsed->first != tool_word || parsed->second.empty()) return std::nullopt;
  return std::move(parsed->second.front());
}

}  // namespace

std::string_view first_non_blank_line_trimmed(std::string_view text) {
  std::string_view found;
  core::utils::text::for_each_line(text, [&](std::string_view line) {
    const std::string_view t = core::utils::unicode::trim(line);
    // True moves the walk on, false ends it: "\n  svn log \nsvn diff" gives "svn log".
    if (t.empty()) return true;
    found = t;
    return false;
  });
  return found;
}

std::optional<std::string> subcommand_for_tool(std::string_view text, std::string_view tool_word) {
  return first_word_for_tool(loader::parse_vcs_command_words_from_line(first_non_blank_line_trimmed(text)),
                             tool_word);
}

bool subcommand_in(std::string_view text, std::string_view tool_word, std::initializer_list<std::string_view> words) {
  return one_of(subcommand_for_tool(text, tool_word), words);
}

// ---- over given run-route capabilities ----

std::optional<std::string> subcommand_for_tool_with(std::string_view text, std::string_view tool_word,
                                                    std::span<const loader::RunRouteCapability> capabilities) {
  const auto words = loader::split_command_words(first_non_blank_line_trimmed(text));
  // A failed split and an empty one both mean no subcommand, settled before `*words` is read.
  if (!words || words->empty()) return std::nullopt;
  return first_word_for_tool(loader::parse_vcs_command_words_from_argv_with_caps(*words, capabilities), tool_word);
}

bool subcommand_in_with(std::string_view text, std::string_view tool_word,
                        std::initializer_list<std::string_view> words,
                        std::span<const loader::RunRouteCapability> capabilities) {
  return one_of(subcommand_for_tool_with(text, tool_word, capabilities), words);
}

}  // namespace plovarine::plugins::vcs_tool_kit
