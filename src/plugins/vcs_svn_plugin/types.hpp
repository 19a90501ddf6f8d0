// Subversion output in compact form for AI readers: the record kit that
// renders one line per record, the parsers of svn's subcommand output, the
// line helpers they share, and the entries the VCS plugin calls while its
// AI-compact switch is on.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plovarine::plugins::vcs_svn_plugin {

// One compact output line. The kind's number is its position here.
struct VcsRecord {
  enum class Kind : std::uint32_t {
    Section,     // "[{}]"
    Branch,      // "BR:{}"
    FileStatus,  // "{code} {path}", or the path alone without a code
    Field,       // "[{label}] {value}"
    DiffFiles,   // "--- {old}\n+++ {new}"
    Message,     // "{}"
    Author,      // "OW:@{}" with the author cut to its local part
    Date,        // "DT:{}" with the date as year-month-day time
    Change,      // "CH:{}"
    StatLine,    // "{}"
    TextLine,    // "{}"
    HunkLine,    // "{}"
    HunkHeader,  // "{}"
  };

  Kind kind = Kind::TextLine;
  // FileStatus: the path; Field: the label; DiffFiles: the old path; every
  // other kind: its one text.
  std::string text;
  // Field: the value; DiffFiles: the new path.
  std::string second;
  static VcsRecord section(std::string t) { return one(Kind::Section, std::move(t)); }
  static VcsRecord branch(std::string t) { return one(Kind::Branch, std::move(t)); }
  // `code` is one character (UTF-8, longer text is cut to its first
  // character); empty for a path without a code.
  static VcsRecord file_status(std::string path, std::string_view code = {}) {
    VcsRecord r = one(Kind::FileStatus, std::move(path));
    std::size_t n = code.empty() ? 0 : 1;
    while (n < code.size() && n < r.code_.size() && (static_cast<unsigned char>(code[n]) & 0xC0) == 0x80) ++n;
    for (std::size_t i = 0; i < n; ++i) r.code_[i] = code[i];
    r.code_len_ = static_cast<std::uint8_t>(n);
    return r;
  }
  // A status of several columns as svn prints them ("MC", " M", "A  +"),
  // blank columns kept, trailing blanks cut; up to eight ASCII columns.
  static VcsRecord file_status_columns(std::string path, std::string_view columns) {
    VcsRecord r = one(Kind::FileStatus, std::move(path));
    while (!columns.empty() && columns.back() == ' ') columns.remove_suffix(1);
    const std::size_t n = std::min(columns.size(), r.code_.size());
    for (std::size_t i = 0; i < n; ++i) r.code_[i] = columns[i];
    r.code_len_ = static_cast<std::uint8_t>(n);
    return r;
  }
  // FileStatus only: its code, empty when it has none.
  std::string_view code() const { return {code_.data(), code_len_}; }
  static VcsRecord field(std::string label, std::string value) {
    VcsRecord r = one(Kind::Field, std::move(label));
    r.second = std::move(value);
    return r;
  }
  static VcsRecord diff_files(std::string old_path, std::string new_path) {
    VcsRecord r = one(Kind::DiffFiles, std::move(old_path));
    r.second = std::move(new_path);
    return r;
  }
  static VcsRecord message(std::string t) { return one(Kind::Message, std::move(t)); }
  static VcsRecord author(std::string t) { return one(Kind::Author, std::move(t)); }
  static VcsRecord date(std::string t) { return one(Kind::Date, std::move(t)); }
  static VcsRecord change(std::string t) { return one(Kind::Change, std::move(t)); }
  static VcsRecord stat_line(std::string t) { return one(Kind::StatLine, std::move(t)); }
  static VcsRecord text_line(std::string t) { return one(Kind::TextLine, std::move(t)); }
  static VcsRecord hunk_line(std::string t) { return one(Kind::HunkLine, std::move(t)); }
  static VcsRecord hunk_header(std::string t) { return one(Kind::HunkHeader, std::move(t)); }

  // The compact line, without a line break of its own.
  std::string render() const;
  // The same, appended to `out`.
  void render_into(std::string& out) const;

 private:
  // Records are many and short-lived: the code lives inline.
  std::array<char, 8> code_{};
  std::uint8_t code_len_ = 0;

  static VcsRecord one(Kind kind, std::string t) {
    VcsRecord r;
    r.kind = kind;
    r.text = std::move(t);
    return r;
  }
};

// The records of one parse and a kind byte chosen by the parser; nothing
// reads the kind.
struct VcsDocument {
  std::vector<VcsRecord> records;  // never empty
  std::uint8_t kind = 0;
};

class VcsParser {
 public:
  virtual ~VcsParser() = default;
  // Nothing when the text held nothing the parser recognised.
  virtual std::optional<VcsDocument> parse(std::string_view text) const = 0;
};

#define PLOVARINE_SVN_PARSER(Name)                                          \
  class Name final : public VcsParser {                                     \
   public:                                                                  \
    std::optional<VcsDocument> parse(std::string_view text) const override; \
  }
PLOVARINE_SVN_PARSER(SvnLogParser);
PLOVARINE_SVN_PARSER(SvnDiffParser);
PLOVARINE_SVN_PARSER(SvnInfoParser);
PLOVARINE_SVN_PARSER(SvnListParser);
PLOVARINE_SVN_PARSER(SvnPropParser);
PLOVARINE_SVN_PARSER(SvnStatusParser);
PLOVARINE_SVN_PARSER(SvnUpdateParser);
PLOVARINE_SVN_PARSER(SvnSwitchParser);
PLOVARINE_SVN_PARSER(SvnRelocateParser);
PLOVARINE_SVN_PARSER(SvnLockParser);
PLOVARINE_SVN_PARSER(SvnUnlockParser);
PLOVARINE_SVN_PARSER(SvnRevertParser);
PLOVARINE_SVN_PARSER(SvnCleanupParser);
PLOVARINE_SVN_PARSER(SvnResolveParser);
PLOVARINE_SVN_PARSER(SvnExportParser);
#undef PLOVARINE_SVN_PARSER

// ---- record kit ----

// The records one per line, trimmed; a copy of `text` when the parser gives
// nothing or the result is blank. Never adds the echoed command line.
std::string process_parser(const VcsParser& parser, std::string_view text);

// Runs `compactor` on `text` and puts the first non-blank line of `text`
// (trimmed) in front of a result that does not already begin with it.
std::string anchor_guard(std::string_view text, const std::function<std::string(std::string_view)>& compactor);

// ---- shared line helpers ----

struct StatusPath {
  std::string code;  // one status letter, or two written together
  std::string path;
};

bool looks_like_vcs_path(std::string_view text);
std::optional<StatusPath> parse_simple_status_path(std::string_view line);
std::string collapse_inline_whitespace(std::string_view line);
std::optional<std::string> parse_svn_first_quoted_path(std::string_view line);
std::optional<std::string> parse_svn_path_after_prefix(std::string_view line, std::string_view prefix);
std::optional<std::string> parse_svn_update_path(std::string_view line);
std::optional<std::string> parse_svn_revision_line(std::string_view line, std::string_view prefix);
std::optional<std::string> extract_svn_cmd_target(std::string_view text, std::string_view prefix);
// A line that svn itself writes about a failure or a warning ("svn: E…",
// "svn: warning: W…"), trimmed form beginning "svn: ".
bool is_svn_error_line(std::string_view trimmed);

// ---- working-copy helpers ----

// The status columns svn writes before a path, as written (blank columns
// kept), and the path after them: four columns and a blank for update and
// merge rows, seven and a blank for status rows. Nothing when the line does
// not have that layout or every column is blank.
struct StatusColumns {
  std::string_view columns;
  std::string_view path;
};
std::optional<StatusColumns> read_svn_update_columns(std::string_view raw);
std::optional<StatusColumns> read_svn_status_columns(std::string_view raw);

std::optional<std::string> compact_svn_file_count_line(std::string_view line);
std::string parse_svn_lock_label(std::string_view line);

// ---- log dates ----

std::string compact_log_date_value(std::string_view date);
std::optional<std::string> compact_hg_date_value(std::string_view text);
bool looks_like_hg_weekday(std::string_view word);
std::optional<std::uint32_t> hg_month_number(std::string_view word);
bool looks_like_hg_time_token(std::string_view word);
bool looks_like_hg_year(std::string_view word);
std::string strip_seconds(std::string_view text);

// ---- diff statistics ----

bool looks_like_diff_stat_line(std::string_view line);
std::string compact_diff_stat_line(std::string_view line);

// ---- info ----

std::vector<VcsRecord> compact_svn_info_records(std::string_view text);
std::vector<VcsRecord> compact_svn_info_xml_records(std::string_view text);
void push_compact_raw_line(std::vector<VcsRecord>& records, const std::vector<std::string>& pieces);
std::optional<std::string> xml_tag_text(std::string_view line, std::string_view open, std::string_view close);
std::vector<std::pair<std::string, std::string>> parse_xml_attrs(std::string_view line);
bool is_pure_xml_markup(std::string_view line);
std::optional<std::string> compact_svn_schedule(std::string_view value);
std::string compact_info_timestamp(std::string_view value);
std::optional<std::string> compact_human_size_token(std::string_view digits);

// ---- list and properties ----

std::optional<std::string> parse_svn_list_entry(std::string_view line);
bool looks_like_hhmm_token(std::string_view word);
void flush_prop_block(std::vector<VcsRecord>& records, std::optional<std::string>& target,
                      std::vector<std::string>& entries);

// ---- summaries ----

std::string compress_merge(std::string_view text);
std::string compress_annotate(std::string_view text);

// ---- entries (AI-compact mode of the VCS plugin) ----

std::string compact_svn_log_for_ai(std::string_view text);
std::string compact_svn_diff_for_ai(std::string_view text);
std::string compact_svn_info_for_ai(std::string_view text);
std::string compact_svn_list_for_ai(std::string_view text);
std::string compact_svn_prop_for_ai(std::string_view text);
std::string compact_svn_blame_for_ai(std::string_view text);
std::string compact_svn_merge_enhanced(std::string_view text);
std::string compact_svn_commit_for_ai(std::string_view text);
std::string compact_svn_other_for_ai(std::string_view text);

}  // namespace plovarine::plugins::vcs_svn_plugin
