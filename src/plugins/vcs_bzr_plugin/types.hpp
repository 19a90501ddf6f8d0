// Bazaar output in compact form for AI readers: the chatter and long-status
// line rules, the compactors of pull, push, merge, commit, revert and log
// output, the dispatcher and entry points the VCS plugin calls while its
// AI-compact switch is on, and the parsers of diff, pull, push, merge,
// resolve and branch output.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/plugin_config_loader/types.hpp"
#include "plugins/vcs_bzr_plugin/detectors.hpp"
#include "plugins/vcs_record_kit/types.hpp"

namespace plovarine::plugins::vcs_bzr_plugin {

using Capabilities = std::span<const core::plugin_config_loader::RunRouteCapability>;
using vcs_record_kit::VcsDocument;
using vcs_record_kit::VcsParser;
using vcs_record_kit::VcsRecord;

// ---- record kit, Bazaar settings (a blank rendering gives the clean marker) ----

std::string process_parser(const VcsParser& parser, std::string_view text);

// ---- line rules and command compactors ----

bool is_bzr_noise(std::string_view line);
std::optional<std::string> map_bzr_long_status(std::string_view line);
std::string compact_bzr_pull(std::string_view text);
std::string compact_bzr_push(std::string_view text);
std::string compact_bzr_merge(std::string_view text);
std::string compact_bzr_commit(std::string_view text);
std::string compact_bzr_revert(std::string_view text);

// ---- log ----

std::string compact_bzr_log_cmd(std::string_view text);
std::optional<std::string> compact_bzr_log_structured(std::string_view text);

// ---- dispatch and entry points ----

std::string compact_bzr_dispatch(std::string_view text);
bool should_append_bzr_clean_marker(std::string_view text);
std::string compact_bzr_log_for_ai(std::string_view text);
std::string compact_bzr_status_for_ai(std::string_view text);
std::string compact_bzr_diff_for_ai(std::string_view text);
std::string compact_bzr_other_for_ai(std::string_view text);
std::string compact_bzr_log_family_for_ai(std::string_view text);
// The same, with the echoed subcommand read through given capabilities.
std::string compact_bzr_dispatch_with(std::string_view text, Capabilities capabilities);
bool should_append_bzr_clean_marker_with(std::string_view text, Capabilities capabilities);
std::string compact_bzr_log_for_ai_with(std::string_view text, Capabilities capabilities);
std::string compact_bzr_status_for_ai_with(std::string_view text, Capabilities capabilities);
std::string compact_bzr_other_for_ai_with(std::string_view text, Capabilities capabilities);
std::string compact_bzr_log_family_for_ai_with(std::string_view text, Capabilities capabilities);

// ---- parsers ----

std::optional<std::uint64_t> parse_bzr_revision_count_line(std::string_view line, std::string_view prefix);
std::optional<std::uint64_t> parse_bzr_total_revisions_line(std::string_view line);

#define PLOVARINE_BZR_PARSER(Name)                                           \
  class Name final : public VcsParser {                                      \
   public:                                                                   \
    std::optional<VcsDocument> parse(std::string_view text) const override; \
  };
PLOVARINE_BZR_PARSER(BzrDiffParser)
PLOVARINE_BZR_PARSER(BzrPullParser)
PLOVARINE_BZR_PARSER(BzrPushParser)
PLOVARINE_BZR_PARSER(BzrMergeParser)
PLOVARINE_BZR_PARSER(BzrResolveParser)
PLOVARINE_BZR_PARSER(BzrBranchParser)
#undef PLOVARINE_BZR_PARSER

}  // namespace plovarine::plugins::vcs_bzr_plugin
