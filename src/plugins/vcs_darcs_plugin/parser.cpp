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

std::optional<VcsDocument> DarcsStatusParser::parse(std::string_view text) const {
  return kit::parse_generic_status_for_tool(text, {"darcs status", "darcs whatsnew"}, hunk_step);
}

std::optional<VcsDocument> DarcsDiffParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  // Inside a hunk a changed or context line made of dashes or equals signs
  // is content, not a rule line.
  kit::HunkBody hunk_body;
  core::utils::text::for_each_line(text, [&](std::string_view raw) {
    while (raw.ends_with('\r')) raw.remove_suffix(1);
    const std::string_view t = unicode::trim(raw);
    if (t.empty()) return;
    const bool content = hunk_body.content(raw, t);
    if (kit::is_rule_line(t)) {
      if (content) records.push_back(VcsRecord::of(Kind::HunkLine, std::string(raw)));
      return;
    }
    if (kit::starts_with_ci(t, "darcs diff")) return;
    if (t.starts_with("Index: ") && !unicode::trim(t.substr(7)).empty()) {
      const std::string path(unicode::trim(t.substr(7)));
      records.push_back(VcsRecord::of(Kind::DiffFiles, path, path));
    } else if (t.starts_with("index ") || t.starts_with("--- ") || t.starts_with("+++ ")) {
      records.push_back(VcsRecord::text_line(std::string(t)));
    } else if (t.starts_with("@@")) {
      records.push_back(VcsRecord::of(Kind::HunkHeader, std::string(t)));
    } else if ((raw[0] == ' ' || raw[0] == '+' || raw[0] == '-') && !t.starts_with("+++") && !t.starts_with("---")) {
      records.push_back(VcsRecord::of(Kind::HunkLine, std::string(raw)));
    } else if (auto hunk = parse_darcs_hunk_record(t)) {
      records.push_back(std::move(*hunk));
    } else if (kit::is_bare_path(t)) {
      records.push_back(VcsRecord::file_status(std::nullopt, std::string(t)));
    } else {
      records.push_back(VcsRecord::text_line(std::string(t)));
    }
  });
  return kit::to_doc_if_any(std::move(records), 2);
}

}  // namespace plovarine::plugins::vcs_darcs_plugin
