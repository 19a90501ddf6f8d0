// CVS output in compact form for AI readers: line filters, the compactors of
// tag, commit, status, edit and log output, the dispatcher that picks one by
// the echoed subcommand, the entry points the VCS plugin calls while its
// AI-compact switch is on, and the parsers of update, commit, tag and edit
// output.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/plugin_config_loader/types.hpp"
#include "plugins/vcs_cvs_plugin/detectors.hpp"
#include "plugins/vcs_record_kit/types.hpp"

namespace plovarine::plugins::vcs_cvs_plugin {

using Capabilities = std::span<const core::plugin_config_loader::RunRouteCapability>;
using vcs_record_kit::VcsDocument;
using vcs_record_kit::VcsParser;
using vcs_record_kit::VcsRecord;

// ---- record kit, CVS settings ----

std::string process_parser(const VcsParser& parser, std::string_view text);

// ---- line filters ----

bool is_cvs_noise(std::string_view line);
std::optional<std::string> map_cvs_status(std::string_view line);
bool is_cvs_log_boilerplate(std::string_view line);
// Tabs and runs of blanks folded into one blank, then trimmed.
std::string collapse_ws(std::string_view line);
// A trimmed line echoing a cvs command ("cvs " in lower case).
bool is_cvs_command_line(std::string_view t);
// A later "cvs {command}: ..." line that only reports progress through
// directories; CVS's other such lines are its diagnostics and stay.
bool is_cvs_progress_line(std::string_view t);

// ---- command compactors ----

std::string compact_cvs_tag(std::string_view text);
std::string compact_cvs_commit(std::string_view text);
std::string compact_cvs_status(std::string_view text);
std::string compact_cvs_unedit(std::string_view text);
std::string compact_cvs_log_cmd(std::string_view text);

// ---- dispatch and entry points ----

std::string compact_cvs_dispatch(std::string_view text);
std::string compact_cvs_log_for_ai(std::string_view text);
std::string compact_cvs_status_for_ai(std::string_view text);
std::string compact_cvs_diff_for_ai(std::string_view text);
std::string compact_cvs_other_for_ai(std::string_view text);
std::string compact_cvs_log_family_for_ai(std::string_view text);
std::string compact_cvs_history_lines(std::string_view text);
// The same, with the echoed subcommand read through given capabilities.
std::string compact_cvs_dispatch_with(std::string_view text, Capabilities capabilities);
std::string compact_cvs_log_for_ai_with(std::string_view text, Capabilities capabilities);
std::string compact_cvs_status_for_ai_with(std::string_view text, Capabilities capabilities);
std::string compact_cvs_other_for_ai_with(std::string_view text, Capabilities capabilities);
std::string compact_cvs_log_family_for_ai_with(std::string_view text, Capabilities capabilities);

// ---- parsers ----

std::optional<std::pair<char, std::string_view>> parse_single_char_status_path(std::string_view line,
                                                                                std::string_view codes);
std::optional<std::string_view> parse_cvs_quoted_path(std::string_view line);

#define PLOVARINE_CVS_PARSER(Name)                                           \
  class Name final : public VcsParser {                                      \
   public:                                                                   \
    std::optional<VcsDocument> parse(std::string_view text) const override; \
  };
PLOVARINE_CVS_PARSER(CvsUpdateParser)
PLOVARINE_CVS_PARSER(CvsCommitParser)
PLOVARINE_CVS_PARSER(CvsTagParser)
PLOVARINE_CVS_PARSER(CvsEditParser)
#undef PLOVARINE_CVS_PARSER

}  // namespace plovarine::plugins::vcs_cvs_plugin
