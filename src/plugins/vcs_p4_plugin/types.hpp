// Perforce output in compact form for AI readers: the record kit that
// renders one line per record, the parsers of where, revert, resolve,
// unshelve, info, labels and dirs output, the line compactors of the file
// actions, history, metadata and listings, and the dispatchers the VCS
// plugin calls while its AI-compact switch is on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/vcs_p4_plugin/detectors.hpp"

namespace plovarine::plugins::vcs_p4_plugin {

// ---- record kit ----

// One compact output line. The kind's number is its value here.
struct VcsRecord {
  enum class Kind : std::uint32_t {
    Section = 0,     // "[{}]"
    Branch = 1,      // "branch: {}"
    FileStatus = 2,  // "{code} {path}", or the path alone without a code
    Field = 3,       // "{label}: {value}"
    DiffFiles = 4,   // "--- {old}\n+++ {new}"
    Message = 5,     // "{}"
    Author = 6,      // "au:{}", leading "Author:" labels cut
    Date = 7,        // "Date: {}"
    Change = 8,      // "commit {}"
    StatLine = 9,    // "{}" (no role in this module)
    TextLine = 10,   // "{}"
    HunkLine = 11,   // "{}" (no role in this module)
    HunkHeader = 12, // "{}" (no role in this module)
  };

  Kind kind = Kind::TextLine;
  std::string a;  // the text; the label of a Field, the old path of DiffFiles
  std::string b;  // the value of a Field, the new path of DiffFiles
  std::optional<std::string> code;  // FileStatus only: one character

  static VcsRecord text_line(std::string text) { return one(Kind::TextLine, std::move(text)); }
  static VcsRecord change(std::string number) { return one(Kind::Change, std::move(number)); }
  static VcsRecord file_status(std::optional<std::string> code, std::string path) {
    VcsRecord r = one(Kind::FileStatus, std::move(path));
    r.code = std::move(code);
    return r;
  }
  static VcsRecord field(std::string label, std::string value) {
    VcsRecord r = one(Kind::Field, std::move(label));
    r.b = std::move(value);
    return r;
  }
  static VcsRecord of(Kind kind, std::string text, std::string second = {}) {
    VcsRecord r = one(kind, std::move(text));
    r.b = std::move(second);
    return r;
  }

  // The compact line, without a line break of its own.
  std::string render() const;

 private:
  static VcsRecord one(Kind kind, std::string text) {
    VcsRecord r;
    r.kind = kind;
    r.a = std::move(text);
    return r;
  }
};

struct VcsDocument {
  std::vector<VcsRecord> records;  // never empty
  std::uint8_t kind = 0;           // chosen by the parser; nothing reads it
};

class VcsParser {
 public:
  virtual ~VcsParser() = default;
  // Nothing when the text made no record.
  virtual std::optional<VcsDocument> parse(std::string_view text) const = 0;
};

#define PLOVARINE_P4_PARSER(Name)                                        \
  class Name final : public VcsParser {                                  \
   public:                                                               \
    std::optional<VcsDocument> parse(std::string_view text) const override; \
  };
PLOVARINE_P4_PARSER(P4WhereParser)
PLOVARINE_P4_PARSER(P4RevertParser)
PLOVARINE_P4_PARSER(P4ResolveParser)
PLOVARINE_P4_PARSER(P4UnshelveParser)
PLOVARINE_P4_PARSER(P4InfoParser)
PLOVARINE_P4_PARSER(P4LabelsParser)
PLOVARINE_P4_PARSER(P4DirsParser)
#undef PLOVARINE_P4_PARSER

// The records rendered one per line and trimmed; a copy of `text` when the
// parser gives nothing or everything renders blank. Never adds the echoed
// command line: the entry points put it back through the anchor rule.
std::string process_parser(const VcsParser& parser, std::string_view text);

// The first non-blank line of `text`, trimmed, put in front of `result`
// (whose leading white space goes) unless `result` is empty or already
// begins with it.
std::string apply_anchor(std::string_view text, std::string result);

// `compactor(text)` under the anchor rule.
template <class Compactor>
std::string anchor_guard(std::string_view text, Compactor&& compactor) {
  return apply_anchor(text, compactor(text));
}

// ---- parser line functions ----

std::optional<std::pair<std::string_view, std::string_view>> split_first_token(std::string_view text);
std::optional<std::string_view> parse_p4_depot_spec(std::string_view text);
std::optional<std::string> parse_p4_change_number(std::string_view text);
std::optional<std::string> compact_p4_files_summary(std::string_view line, std::string_view label);
std::optional<std::pair<std::string, std::string>> parse_p4_action_path_line(std::string_view line);
std::string collapse_inline_whitespace(std::string_view line);
void push_compact_raw_line(std::vector<VcsRecord>& records, const std::vector<std::string>& texts);
std::string compact_info_timestamp(std::string_view value);
std::optional<std::string> compact_size_metadata_value(std::string_view key, std::string_view value);

// ---- line classifiers ----

bool is_p4_narrative_noise(std::string_view line);
std::string_view detect_p4_opened_action_from_line(std::string_view line);

// ---- dispatchers (the VCS plugin's entry points) ----

std::string compact_p4_status_for_ai(std::string_view text);
std::string compact_p4_other_for_ai(std::string_view text);
std::string compact_p4_log_family_for_ai(std::string_view text);
// The same, with the echoed subcommand read through given capabilities.
std::string compact_p4_status_for_ai_with(std::string_view text, Capabilities capabilities);
std::string compact_p4_other_for_ai_with(std::string_view text, Capabilities capabilities);
std::string compact_p4_log_family_for_ai_with(std::string_view text, Capabilities capabilities);

// ---- compactors ----

std::string compact_p4_opened_for_ai(std::string_view text);
std::string compact_p4_generic(std::string_view text);

std::string compact_p4_edit_for_ai(std::string_view text);
inline std::string compact_p4_add_for_ai(std::string_view text) { return compact_p4_edit_for_ai(text); }
inline std::string compact_p4_delete_for_ai(std::string_view text) { return compact_p4_edit_for_ai(text); }
std::string compact_p4_copy_for_ai(std::string_view text);
inline std::string compact_p4_integrate_for_ai(std::string_view text) { return compact_p4_copy_for_ai(text); }
std::string compact_p4_move_for_ai(std::string_view text);
std::string compact_p4_sync_for_ai(std::string_view text);
std::string compact_p4_shelve_for_ai(std::string_view text);
inline std::string compact_p4_submit_for_ai(std::string_view text) { return compact_p4_shelve_for_ai(text); }
std::string compact_p4_tag_for_ai(std::string_view text);
std::string compact_p4_branch_label_for_ai(std::string_view text);

std::string compact_p4_simple_status(std::string_view text);
std::string compact_p4_copy_cmd(std::string_view text);
std::string compact_p4_move_cmd(std::string_view text);
std::string compact_p4_sync(std::string_view text);
std::string compact_p4_submit_cmd(std::string_view text);

std::string compact_p4_info_for_ai(std::string_view text);
std::string compact_p4_where_for_ai(std::string_view text);
std::string compact_p4_revert_for_ai(std::string_view text);
std::string compact_p4_resolve_for_ai(std::string_view text);
std::string compact_p4_unshelve_for_ai(std::string_view text);

std::string compact_p4_changes_for_ai(std::string_view text);
std::string compact_p4_filelog_for_ai(std::string_view text);
std::string compact_p4_describe_for_ai(std::string_view text);
std::string compact_p4_context_diff_for_ai(std::string_view text);
std::optional<std::string> compact_p4_diff_head(std::string_view line);
std::pair<std::string, std::string> extract_change_field_on(std::string_view text);
std::pair<std::string, std::string> extract_change_field_by(std::string_view text);

std::string compact_p4_fstat_for_ai(std::string_view text);
std::optional<std::string_view> abbreviate_fstat_key(std::string_view key);
void flush_fstat_block(std::vector<std::string>& rows, std::optional<std::string>& open_block,
                       std::vector<std::string>& fields);
std::string compact_p4_files_for_ai(std::string_view text);
std::string compact_p4_depot_for_ai(std::string_view text);
std::string compact_p4_dirs_for_ai(std::string_view text);
std::string maybe_factor_p4_dirs_root(std::string_view text);

std::string compact_p4_users_for_ai(std::string_view text);
std::string compact_p4_workspaces_for_ai(std::string_view text);
std::string compact_p4_labels_for_ai(std::string_view text);

}  // namespace plovarine::plugins::vcs_p4_plugin
