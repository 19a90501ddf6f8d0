// Mercurial output in compact form for AI readers: the record kit that
// renders one line per record, the parsers of hg's subcommand output, the
// changeset reader and value shorteners they share, and the routes the VCS
// plugin calls in its AI-compact mode.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plugin_config_loader/types.hpp"
#include "plugins/vcs_hg_plugin/detectors.hpp"

namespace plovarine::plugins::vcs_hg_plugin {

// One compact output line. The kind's number is its position here.
struct VcsRecord {
  enum class Kind : std::uint8_t {
    Section,     // "[{}]"
    Branch,      // "BR:{}"
    FileStatus,  // "{code} {path}", or the path alone without a code
    Field,       // "[{label}] {value}"
    DiffFiles,   // "--- {old}\n+++ {new}"
    Message,     // "CM:{}"
    Author,      // "OW:{}" as stored
    Date,        // "DT:{}" as stored
    Change,      // "CH:{}" whole
    StatLine,    // "{}"
    HunkHeader,  // "{}"
    HunkLine,    // "{}"
    TextLine,    // "{}"
  };

  Kind kind = Kind::TextLine;
  // FileStatus: `a` the path, `b` the status character (one character) when
  // `has_code`. Field: label, value. DiffFiles: old, new. Others: `a` alone.
  std::string a, b;
  bool has_code = false;

  static VcsRecord section(std::string t) { return one(Kind::Section, std::move(t)); }
  static VcsRecord branch(std::string t) { return one(Kind::Branch, std::move(t)); }
  static VcsRecord file_status(std::string path, std::optional<std::string> code) {
    VcsRecord r = one(Kind::FileStatus, std::move(path));
    if (code) {
      r.b = std::move(*code);
      r.has_code = true;
    }
    return r;
  }
  static VcsRecord field(std::string label, std::string value) { return two(Kind::Field, std::move(label), std::move(value)); }
  static VcsRecord diff_files(std::string old_path, std::string new_path) {
    return two(Kind::DiffFiles, std::move(old_path), std::move(new_path));
  }
  static VcsRecord message(std::string t) { return one(Kind::Message, std::move(t)); }
  static VcsRecord author(std::string t) { return one(Kind::Author, std::move(t)); }
  static VcsRecord date(std::string t) { return one(Kind::Date, std::move(t)); }
  static VcsRecord change(std::string id) { return one(Kind::Change, std::move(id)); }
  static VcsRecord stat_line(std::string t) { return one(Kind::StatLine, std::move(t)); }
  static VcsRecord hunk_header(std::string t) { return one(Kind::HunkHeader, std::move(t)); }
  static VcsRecord hunk_line(std::string t) { return one(Kind::HunkLine, std::move(t)); }
  static VcsRecord text_line(std::string t) { return one(Kind::TextLine, std::move(t)); }

  // The compact line, without a line break of its own.
  std::string render() const;
  // The same, appended to `out`.
  void render_into(std::string& out) const;

 private:
  static VcsRecord one(Kind kind, std::string t) {
    VcsRecord r;
    r.kind = kind;
    r.a = std::move(t);
    return r;
  }
  static VcsRecord two(Kind kind, std::string x, std::string y) {
    VcsRecord r = one(kind, std::move(x));
    r.b = std::move(y);
    return r;
  }
};

// Kind 0 for lists of file states, 2 for diff, 1 otherwise. Nothing reads it.
struct VcsDocument {
  std::vector<VcsRecord> records;  // never empty
  std::uint8_t kind = 1;
};

class VcsParser {
 public:
  virtual ~VcsParser() = default;
  // Nothing when the text held nothing the parser recognised.
  virtual std::optional<VcsDocument> parse(std::string_view text) const = 0;
};

#define PLOVARINE_HG_PARSER(Name)                                                \
  class Name final : public VcsParser {                                          \
   public:                                                                       \
    std::optional<VcsDocument> parse(std::string_view text) const override;      \
  }

PLOVARINE_HG_PARSER(HgLogParser);
PLOVARINE_HG_PARSER(HgHeadsParser);
PLOVARINE_HG_PARSER(HgParentsParser);
PLOVARINE_HG_PARSER(HgIncomingParser);
PLOVARINE_HG_PARSER(HgOutgoingParser);
PLOVARINE_HG_PARSER(HgDiffParser);
PLOVARINE_HG_PARSER(HgStatusParser);
PLOVARINE_HG_PARSER(HgMergeParser);
PLOVARINE_HG_PARSER(HgRollbackParser);
PLOVARINE_HG_PARSER(HgBackoutParser);
PLOVARINE_HG_PARSER(HgShelveParser);
PLOVARINE_HG_PARSER(HgPhaseParser);
PLOVARINE_HG_PARSER(HgBookmarksParser);
PLOVARINE_HG_PARSER(HgTagParser);
PLOVARINE_HG_PARSER(HgBranchesParser);
PLOVARINE_HG_PARSER(HgCloneParser);
PLOVARINE_HG_PARSER(HgCommitParser);
PLOVARINE_HG_PARSER(HgPullParser);
PLOVARINE_HG_PARSER(HgPushParser);
PLOVARINE_HG_PARSER(HgUpdateParser);
PLOVARINE_HG_PARSER(HgCopyParser);
PLOVARINE_HG_PARSER(HgMoveParser);
PLOVARINE_HG_PARSER(HgPurgeParser);
PLOVARINE_HG_PARSER(HgPathsParser);
PLOVARINE_HG_PARSER(HgVerifyParser);
PLOVARINE_HG_PARSER(HgConfigParser);
PLOVARINE_HG_PARSER(HgArchiveParser);
PLOVARINE_HG_PARSER(HgIdentifyParser);
PLOVARINE_HG_PARSER(HgSummarizeParser);
PLOVARINE_HG_PARSER(HgTransplantParser);

#undef PLOVARINE_HG_PARSER

// ---- record kit ----

// The first line that is not blank, untrimmed and without its break; empty
// when there is none.
std::string_view first_non_empty_line(std::string_view text);

// A document of `records` with `kind`; nothing when there is no record.
std::optional<VcsDocument> to_doc_if_any(std::uint8_t kind, std::vector<VcsRecord> records);

// One line per record, trimmed as a whole, with the first non-blank input
// line in front unless the records already begin with it byte for byte; a
// copy of `text` when the parser gives nothing or the result is blank.
std::string process_parser(const VcsParser& parser, std::string_view text);

// ---- changeset fields and value shorteners ----

std::vector<VcsRecord> parse_hg_changeset_like_records(std::string_view text,
                                                       std::span<const std::string_view> skip_prefixes);
std::string enforce_hg_changeset_boundaries(std::string_view text);
std::optional<std::string_view> strip_hg_field_prefix(std::string_view line, std::string_view prefix);
std::string extract_hg_author(std::string_view value);
std::optional<std::string> compact_hg_date_value(std::string_view value);
std::optional<unsigned> hg_month_number(std::string_view word);
bool looks_like_hg_weekday(std::string_view word);
bool looks_like_hg_year(std::string_view word);
bool looks_like_hg_time_token(std::string_view word);
std::string compact_hg_branch_line(std::string_view line);
std::optional<std::string> compact_hg_update_summary_line(std::string_view line);
bool looks_like_vcs_path(std::string_view text);
// (status character, path)
std::optional<std::pair<std::string, std::string>> parse_simple_status_path(std::string_view line);
bool parse_generic_patch_or_stat_line(std::string_view raw, std::string_view trimmed, std::vector<VcsRecord>& records);
bool is_hg_log_compact_oneline(std::string_view text);
std::string collapse_inline_whitespace(std::string_view text);
std::optional<std::pair<std::string, std::string>> split_on_repeated_whitespace(std::string_view text);

// ---- routes (AI-compact mode of the VCS plugin) ----

std::string compact_hg_log_for_ai(std::string_view text);
std::string compact_hg_heads_for_ai(std::string_view text);
std::string compact_hg_parents_for_ai(std::string_view text);
std::string compact_hg_incoming_for_ai(std::string_view text);
std::string compact_hg_outgoing_for_ai(std::string_view text);
std::string compact_hg_diff_for_ai(std::string_view text);
std::string compact_hg_status_for_ai(std::string_view text);
std::string compact_hg_log_family_for_ai(std::string_view text);
std::string compact_hg_other_for_ai(std::string_view text);
std::string compress_graft(std::string_view text);
std::string compress_histedit(std::string_view text);
std::string compress_shelve_list(std::string_view text);
std::string compact_hg_graft_enhanced(std::string_view text);
std::string compact_hg_histedit_enhanced(std::string_view text);
std::string compact_hg_shelve_enhanced(std::string_view text);

// The two routes that read the subcommand, over given run-route
// capabilities instead of the process-wide ones.
std::string compact_hg_log_family_for_ai_with(
    std::string_view text, std::span<const core::plugin_config_loader::RunRouteCapability> capabilities);
std::string compact_hg_other_for_ai_with(
    std::string_view text, std::span<const core::plugin_config_loader::RunRouteCapability> capabilities);

}  // namespace plovarine::plugins::vcs_hg_plugin
