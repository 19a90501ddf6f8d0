/*
 * Turns Fossil command output into VcsDocument records by handing the text to the shared parsers
 * of vcs_record_kit. Changes output goes through the kit's status parser and the log-like
 * subcommands through its log parser, each called with the command it belongs to. Only the diff
 * parser adds logic of its own, a callback that recognises header lines for the kit's unified-diff
 * parser.
 */
#include <vector>

#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/vcs_fossil_plugin/types.hpp"

namespace plovarine::plugins::vcs_fossil_plugin {

namespace kit = vcs_record_kit;
namespace unicode = core::utils::unicode;
using Kind = VcsRecord::Kind;

std::optional<VcsDocument> FossilDiffParser::parse(std::string_view text) const {
  const auto head = [](std::string_view t, std::vector<VcsRecord>& records) {
    if (kit::starts_with_ci(t, "fossil diff") || kit::starts_with_ci(t, "fossil gdiff")) return true;
    const std::string_view path = t.starts_with("Index: ") ? unicode::trim(t.substr(7)) : std::string_view();
    if (path.empty() || !kit::looks_like_vcs_path(path)) return false;
    records.push_back(VcsRecord::text_line("DIFF://" + std::string(path)));
    return true;
  };
  return kit::parse_unified_diff(text, head, [](std::string_view) { return std::optional<VcsRecord>(); });
}

std::optional<VcsDocument> FossilChangesParser::parse(std::string_view text) const {
  return kit::parse_generic_status_for_tool(text, {"fossil changes"});
}

std::optional<VcsDocument> FossilTimelineParser::parse(std::string_view text) const {
  return kit::parse_generic_log_for_tool(text, {"fossil timeline"});
}

std::optional<VcsDocument> FossilUndoParser::parse(std::string_view text) const {
  return kit::parse_generic_log_for_tool(text, {"fossil undo"});
}

std::optional<VcsDocument> FossilStashParser::parse(std::string_view text) const {
  return kit::parse_generic_log_for_tool(text, {"fossil stash"});
}

std::optional<VcsDocument> FossilMergeParser::parse(std::string_view text) const {
  return kit::parse_generic_log_for_tool(text, {"fossil merge"});
}

std::optional<VcsDocument> FossilSyncParser::parse(std::string_view text) const {
  return kit::parse_generic_log_for_tool(text, {"fossil sync"});
}

}  // namespace plovarine::plugins::vcs_fossil_plugin
