// The AI-compact routing tables: per tool, which compactor each outcome and
// subcommand calls. A row whose compactor is not built yet (nullptr) sends
// the text to the generic compaction, as a text that no route recognises.
//
// To fill a row, put a function `std::string f(std::string_view)` (or a
// captureless lambda, e.g. one that runs `process_parser` with a named
// parser) in place of its nullptr in ai_routes.cpp.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "plugins/vcs_plugin/types.hpp"

namespace plovarine::plugins::vcs_plugin {

using AiCompactor = std::string (*)(std::string_view text);

struct AiRouteRow {
  VcsOutcome outcome;
  // The parsed subcommand this row is for; "" is the outcome's "else" row.
  std::string_view subcommand;
  // When not empty, the first argument must equal it as well.
  std::string_view first_arg;
  // What the row stands for: a compactor's name or "pp(ParserName)".
  std::string_view what;
  AiCompactor compactor;
};

// The rows of a tool, in the order they are tried.
std::span<const AiRouteRow> ai_route_rows(VcsTool tool);
// The rows of a hosting client ("gh", "glab", "az", "bitbucket", "repo",
// "gerrit") whose command line was classified as git; empty for any other
// program word.
std::span<const AiRouteRow> ai_hosting_route_rows(std::string_view program_word);

// Where the compress road looks rows up; tests hand in stubs.
struct AiRouteTables {
  std::span<const AiRouteRow> (*tool_rows)(VcsTool) = ai_route_rows;
  std::span<const AiRouteRow> (*hosting_rows)(std::string_view) = ai_hosting_route_rows;
};

// The first row of `rows` for the outcome that the subcommand (and first
// argument) selects: a row naming the subcommand, else the outcome's "else"
// row. Nothing when the table holds neither.
const AiRouteRow* find_ai_route(std::span<const AiRouteRow> rows, VcsOutcome outcome, std::string_view subcommand,
                                std::string_view first_arg);

}  // namespace plovarine::plugins::vcs_plugin
