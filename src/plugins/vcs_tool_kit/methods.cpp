#include "core/plugin_config_loader/types.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/vcs_tool_kit/types.hpp"

namespace plovarine::plugins::vcs_tool_kit {

std::string_view first_non_blank_line_trimmed(std::string_view text) {
  std::string_view found;
  core::utils::text::for_each_line(text, [&](std::string_view line) {
    const std::string_view t = core::utils::unicode::trim(line);
    if (t.empty()) return true;
    found = t;
    return false;
  });
  return found;
}

std::optional<std::string> subcommand_for_tool(std::string_view text, std::string_view tool_word) {
  auto parsed = core::plugin_config_loader::parse_vcs_command_words_from_line(first_non_blank_line_trimmed(text));
  if (!parsed || parsed->first != tool_word || parsed->second.empty()) return std::nullopt;
  return std::move(parsed->second.front());
}

namespace {

bool one_of(const std::optional<std::string>& sub, std::initializer_list<std::string_view> words) {
  if (!sub) return false;
  for (const std::string_view w : words) {
    if (*sub == w) return true;
  }
  return false;
}

}  // namespace

bool subcommand_in(std::string_view text, std::string_view tool_word, std::initializer_list<std::string_view> words) {
  return one_of(subcommand_for_tool(text, tool_word), words);
}

std::optional<std::string> subcommand_for_tool(std::string_view text, std::string_view tool_word,
                                               RouteCapabilities capabilities) {
  namespace loader = core::plugin_config_loader;
  const auto argv = loader::split_command_words(first_non_blank_line_trimmed(text));
  if (!argv) return std::nullopt;
  auto parsed = loader::parse_vcs_command_words_from_argv_with_caps(*argv, capabilities);
  if (!parsed || parsed->first != tool_word || parsed->second.empty()) return std::nullopt;
  return std::move(parsed->second.front());
}

bool subcommand_in(std::string_view text, std::string_view tool_word, std::initializer_list<std::string_view> words,
                   RouteCapabilities capabilities) {
  return one_of(subcommand_for_tool(text, tool_word, capabilities), words);
}

}  // namespace plovarine::plugins::vcs_tool_kit
