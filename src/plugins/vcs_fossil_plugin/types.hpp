// Fossil output in compact form for AI readers: the line classifiers, the
// compactors of status, sync, undo, merge, stash and timeline output, the
// dispatcher and entry points the VCS plugin calls while its AI-compact
// switch is on, and the parsers of diff, changes and log-like output.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/plugin_config_loader/types.hpp"
#include "plugins/vcs_fossil_plugin/detectors.hpp"
#include "plugins/vcs_record_kit/types.hpp"

namespace plovarine::plugins::vcs_fossil_plugin {

using Capabilities = std::span<const core::plugin_config_loader::RunRouteCapability>;
using vcs_record_kit::VcsDocument;
using vcs_record_kit::VcsParser;
using vcs_record_kit::VcsRecord;

// ---- record kit, Fossil settings ----

std::string process_parser(const VcsParser& parser, std::string_view text);

// ---- line classifiers and subcommand compactors ----

bool is_fossil_narrative(std::string_view line);
bool is_fossil_meta_noise(std::string_view line);
std::optional<std::string> map_fossil_status(std::string_view line);
std::string compact_fossil_status_cmd(std::string_view text);
std::string compact_fossil_sync(std::string_view text);
std::string compact_fossil_undo(std::string_view text);
std::string compact_fossil_merge(std::string_view text);
std::string compact_fossil_stash(std::string_view text);

// ---- timeline ----

std::string compact_fossil_timeline(std::string_view text);

// ---- dispatch and entry points ----

std::string compact_fossil_dispatch(std::string_view text);
// The same, with the echoed subcommand read through given capabilities.
std::string compact_fossil_dispatch_with(std::string_view text, Capabilities capabilities);
std::string compact_fossil_log_for_ai(std::string_view text);
std::string compact_fossil_status_for_ai(std::string_view text);
std::string compact_fossil_log_family_for_ai(std::string_view text);
std::string compact_fossil_other_for_ai(std::string_view text);
std::string compact_fossil_diff_for_ai(std::string_view text);

// ---- parsers ----

#define PLOVARINE_FOSSIL_PARSER(Name)                                        \
  class Name final : public VcsParser {                                      \
   public:                                                                   \
    std::optional<VcsDocument> parse(std::string_view text) const override; \
  };
PLOVARINE_FOSSIL_PARSER(FossilDiffParser)
PLOVARINE_FOSSIL_PARSER(FossilChangesParser)
PLOVARINE_FOSSIL_PARSER(FossilTimelineParser)
PLOVARINE_FOSSIL_PARSER(FossilUndoParser)
PLOVARINE_FOSSIL_PARSER(FossilStashParser)
PLOVARINE_FOSSIL_PARSER(FossilMergeParser)
PLOVARINE_FOSSIL_PARSER(FossilSyncParser)
#undef PLOVARINE_FOSSIL_PARSER

}  // namespace plovarine::plugins::vcs_fossil_plugin
