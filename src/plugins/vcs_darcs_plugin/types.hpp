// Darcs output in compact form for AI readers: the prompt and progress test,
// the compactors of amend, rebase, record, status and obliterate output, the
// structured log, the dispatcher and entry points the VCS plugin calls while
// its AI-compact switch is on, and the parsers of record, amend, obliterate,
// status and diff output.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/plugin_config_loader/types.hpp"
#include "plugins/vcs_darcs_plugin/detectors.hpp"
#include "plugins/vcs_record_kit/types.hpp"

namespace plovarine::plugins::vcs_darcs_plugin {

using Capabilities = std::span<const core::plugin_config_loader::RunRouteCapability>;
using vcs_record_kit::VcsDocument;
using vcs_record_kit::VcsParser;
using vcs_record_kit::VcsRecord;

// ---- record kit, Darcs settings (records read as labels) ----

std::string process_parser(const VcsParser& parser, std::string_view text);

// ---- command compactors ----

bool is_darcs_noise(std::string_view line);
std::string compact_darcs_amend_cmd(std::string_view text);
std::string compact_darcs_rebase_cmd(std::string_view text);
std::string compact_darcs_record_cmd(std::string_view text);
std::string compact_darcs_status_cmd(std::string_view text);
std::string compact_darcs_obliterate_cmd(std::string_view text);

// ---- log ----

// One line per patch after the text's first line; nothing without a patch
// or author block.
std::optional<std::string> compact_darcs_log_structured(std::string_view text);

// ---- dispatch and entry points ----

std::string cost_gate(std::string_view input, std::string candidate);
std::string compact_darcs_dispatch(std::string_view text);
// The same, with the echoed subcommand read through given capabilities.
std::string compact_darcs_dispatch_with(std::string_view text, Capabilities capabilities);
std::string compact_darcs_log_for_ai(std::string_view text);
std::string compact_darcs_log_family_for_ai(std::string_view text);
std::string compact_darcs_other_for_ai(std::string_view text);
std::string compact_darcs_diff_for_ai(std::string_view text);
std::string compact_darcs_status_for_ai(std::string_view text);

// ---- parsers ----

// "hunk ./src/a.c 3" as a path record of ./src/a.c.
std::optional<VcsRecord> parse_darcs_hunk_record(std::string_view line);

#define PLOVARINE_DARCS_PARSER(Name)                                         \
  class Name final : public VcsParser {                                      \
   public:                                                                   \
    std::optional<VcsDocument> parse(std::string_view text) const override; \
  };
PLOVARINE_DARCS_PARSER(DarcsRecordParser)
PLOVARINE_DARCS_PARSER(DarcsAmendParser)
PLOVARINE_DARCS_PARSER(DarcsObliterateParser)
PLOVARINE_DARCS_PARSER(DarcsWhatsnewParser)
PLOVARINE_DARCS_PARSER(DarcsStatusParser)
PLOVARINE_DARCS_PARSER(DarcsDiffParser)
#undef PLOVARINE_DARCS_PARSER

}  // namespace plovarine::plugins::vcs_darcs_plugin
