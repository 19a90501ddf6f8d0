#include <vector>

#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/vcs_fossil_plugin/types.hpp"

namespace plovarine::plugins::vcs_fossil_plugin {

namespace kit = vcs_record_kit;
namespace unicode = core::utils::unicode;
using Kind = VcsRecord::Kind;

std::optional<VcsDocument> FossilDiffParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  kit::HunkBody hunk_body;
  core::utils::text::for_each_line(text, [&](std::string_view raw) {
    while (raw.ends_with('\r')) raw.remove_suffix(1);
    const std::string_view t = unicode::trim(raw);
    if (t.empty()) return;
    const bool content = hunk_body.content(raw, t);
    if (kit::is_rule_line(t)) {
      // A changed line of dashes in a hunk is content; elsewhere a rule.
      if (content) records.push_back(VcsRecord::of(Kind::HunkLine, std::string(raw)));
      return;
    }
    if (kit::starts_with_ci(t, "fossil diff") || kit::starts_with_ci(t, "fossil gdiff")) return;
    const std::string_view indexed = t.starts_with("Index: ") ? unicode::trim(t.substr(7)) : std::string_view();
    if (!indexed.empty() && kit::looks_like_vcs_path(indexed)) {
      records.push_back(VcsRecord::text_line("DIFF://" + std::string(indexed)));
    } else if (t.starts_with("index ") || t.starts_with("--- ") || t.starts_with("+++ ")) {
      records.push_back(VcsRecord::text_line(std::string(t)));
    } else if (t.starts_with("@@")) {
      records.push_back(VcsRecord::of(Kind::HunkHeader, std::string(t)));
    } else if ((raw[0] == ' ' || raw[0] == '+' || raw[0] == '-') && !t.starts_with("+++") && !t.starts_with("---")) {
      records.push_back(VcsRecord::of(Kind::HunkLine, std::string(raw)));
    } else if (kit::is_bare_path(t)) {
      records.push_back(VcsRecord::file_status(std::nullopt, std::string(t)));
    } else {
      records.push_back(VcsRecord::text_line(std::string(t)));
    }
  });
  return kit::to_doc_if_any(std::move(records), 2);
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
