/*
 * Turns Darcs output into record documents. The command parsers name the command lines they answer
 * for and leave the reading to the record kit's generic log or status reader; the status ones add
 * a step that reads hunk lines. The diff parser gives the kit's unified diff reader its own test
 * for head lines and the same hunk reader.
 */
#include <vector>

#include "core/utils/log.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/vcs_darcs_plugin/types.hpp"

namespace plovarine::plugins::vcs_darcs_plugin {

namespace kit = vcs_record_kit;
namespace unicode = core::utils::unicode;
using Span = core::utils::log::Span;
using Kind = VcsRecord::Kind;

namespace {

std::string_view split_first_token(std::string_view rest) {
  const Span span("split_first_token");
  std::size_t end = 0;
  while (end < rest.size()) {
    // decode_at moves next past one character; end follows only if that was no white space, so the
    // token stops right before it.
    std::size_t next = end;
    if (unicode::is_white_space(unicode::decode_at(rest, next))) break;
    end = next;
  }
  return rest.substr(0, end);
}

std::optional<VcsRecord> hunk_step(std::string_view t) { return parse_darcs_hunk_record(t); }

}  // namespace

std::optional<VcsRecord> parse_darcs_hunk_record(std::string_view line) {
  const Span span("parse_darcs_hunk_record");
  const std::string_view t = unicode::trim(line);
  // Trimming strips the blank from a bare "hunk", so such a line gives no record. Of a full line
  // just the path is used; the number after it is dropped and no state is set.
  if (t.size() <= 4 || !t.starts_with("hunk ")) return std::nullopt;
  const std::string_view token = split_first_token(unicode::trim(t.substr(5)));
  if (token.empty()) return std::nullopt;
  return VcsRecord::file_status(std::nullopt, std::string(token));
}

std::optional<VcsDocument> DarcsRecordParser::parse(std::string_view text) const {
  return kit::parse_generic_log_for_tool(text, {"darcs record"});
}

std::optional<VcsDocument> DarcsAmendParser::parse(std::string_view text) const {
  return kit::parse_generic_log_for_tool(text, {"darcs amend"});
}

std::optional<VcsDocument> DarcsObliterateParser::parse(std::string_view text) const {
  return kit::parse_generic_log_for_tool(text, {"darcs obliterate"});
}

std::optional<VcsDocument> DarcsWhatsnewParser::parse(std::string_view text) const {
  return kit::parse_generic_status_for_tool(text, {"darcs whatsnew"}, hunk_step);
}

// Accepts whatsnew as well, because the status entry point runs this parser alone.
std::optional<VcsDocument> DarcsStatusParser::parse(std::string_view text) const {
  return kit::parse_generic_status_for_tool(text, {"darcs status", "darcs whatsnew"}, hunk_step);
}

std::optional<VcsDocument> DarcsDiffParser::parse(std::string_view text) const {
  // Returns true for a line it has read: the command line leaves no record, while "Index: a.c"
  // adds a file record with its own copy of the path.
  const auto head = [](std::string_view t, std::vector<VcsRecord>& records) {
    if (kit::starts_with_ci(t, "darcs diff")) return true;
    const std::string_view path = t.starts_with("Index: ") ? unicode::trim(t.substr(7)) : std::string_view();
    if (path.empty()) return false;
    records.push_back(VcsRecord::of(Kind::DiffFiles, std::string(path), std::string(path)));
    return true;
  };
  return kit::parse_unified_diff(text, head, parse_darcs_hunk_record);
}

}  // namespace plovarine::plugins::vcs_darcs_plugin
