// What the per-tool version-control modules share: the subcommand of the
// command line echoed at the head of a text, read through the run-route
// command-word grammar (so nothing wherever no run-route files exist), and
// a walk over a text's lines.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/plugin_config_loader/types.hpp"

namespace plovarine::plugins::vcs_tool_kit {

// The first line of `text` that is not blank, trimmed at both ends; empty
// when there is none.
std::string_view first_non_blank_line_trimmed(std::string_view text);

// The subcommand (lower case) when the first non-blank line is a command of
// `tool_word` ("hg", "svn", "p4", ...) with at least one command word.
std::optional<std::string> subcommand_for_tool(std::string_view text, std::string_view tool_word);

// The subcommand is one of `words`.
bool subcommand_in(std::string_view text, std::string_view tool_word, std::initializer_list<std::string_view> words);

// ---- over given run-route capabilities ----
// The same questions read through the capabilities handed in instead of the
// process-wide ones, so tests (and any host holding its own route list) can
// drive the subcommand rows of every tool without a route file on disk.
using RouteCapabilities = std::span<const core::plugin_config_loader::RunRouteCapability>;

std::optional<std::string> subcommand_for_tool_with(
    std::string_view text, std::string_view tool_word,
    std::span<const core::plugin_config_loader::RunRouteCapability> capabilities);

bool subcommand_in_with(std::string_view text, std::string_view tool_word,
                        std::initializer_list<std::string_view> words,
                        std::span<const core::plugin_config_loader::RunRouteCapability> capabilities);

// Some line of `text` (line feeds, a carriage return before one belonging to
// the break) passes `pred`.
template <class Pred>
bool any_line(std::string_view text, Pred&& pred);

}  // namespace plovarine::plugins::vcs_tool_kit

#include "core/utils/text_utils.hpp"

namespace plovarine::plugins::vcs_tool_kit {

template <class Pred>
bool any_line(std::string_view text, Pred&& pred) {
  bool hit = false;
  core::utils::text::for_each_line(text, [&](std::string_view line) {
    if (pred(line)) {
      hit = true;
      return false;
    }
    return true;
  });
  return hit;
}

}  // namespace plovarine::plugins::vcs_tool_kit
