// Git output in compact form for AI readers: the record kit that renders
// one line per record, the parsers of git's subcommand output, and the line
// and commit-identity helpers those parsers share.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace plovarine::plugins::vcs_git_plugin {

// One compact output line. The kind's number is its position here.
struct VcsRecord {
  enum class Kind : std::uint8_t {
    Section,      // "[{}]"
    Branch,       // "BR:{}"
    FileStatus,   // "{code} {path}", or the path alone without a code
    Field,        // "[{label}] {value}"
    DiffFiles,    // "--- {old}\n+++ {new}"
    Message,      // "{}"
    Author,       // "OW:@{}" through extract_author_local
    Date,         // "DT:{}" through normalize_git_datetime
    Change,       // "CH:{}" with the id cut to 10 bytes
    StatLine,     // "{}"
    BlameLine,    // "{}"
    TextLine,     // "{}"
    CommitEntry,  // "CH:{} OW:@{} DT:{} CM:{}"
  };

  Kind kind = Kind::TextLine;
  // Payload texts by kind: FileStatus (path, code); Field (label, value);
  // DiffFiles (old, new); CommitEntry (hash, author, date, message); every
  // other kind uses `a` alone.
  std::string a, b, c, d;
  bool has_code = false;  // FileStatus only

  static VcsRecord section(std::string text) { return one(Kind::Section, std::move(text)); }
  static VcsRecord branch(std::string text) { return one(Kind::Branch, std::move(text)); }
  static VcsRecord file_status(std::string path, std::optional<std::string> code) {
    VcsRecord r = one(Kind::FileStatus, std::move(path));
    if (code) {
      r.b = std::move(*code);
      r.has_code = true;
    }
    return r;
  }
  static VcsRecord field(std::string label, std::string value) {
    VcsRecord r = one(Kind::Field, std::move(label));
    r.b = std::move(value);
    return r;
  }
  static VcsRecord diff_files(std::string old_path, std::string new_path) {
    VcsRecord r = one(Kind::DiffFiles, std::move(old_path));
    r.b = std::move(new_path);
    return r;
  }
  static VcsRecord message(std::string text) { return one(Kind::Message, std::move(text)); }
  static VcsRecord author(std::string text) { return one(Kind::Author, std::move(text)); }
  static VcsRecord date(std::string text) { return one(Kind::Date, std::move(text)); }
  static VcsRecord change(std::string id) { return one(Kind::Change, std::move(id)); }
  static VcsRecord stat_line(std::string text) { return one(Kind::StatLine, std::move(text)); }
  static VcsRecord blame_line(std::string text) { return one(Kind::BlameLine, std::move(text)); }
  static VcsRecord text_line(std::string text) { return one(Kind::TextLine, std::move(text)); }
  static VcsRecord commit_entry(std::string hash, std::string author, std::string date, std::string message) {
    VcsRecord r = one(Kind::CommitEntry, std::move(hash));
    r.b = std::move(author);
    r.c = std::move(date);
    r.d = std::move(message);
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

// Kind 0 for lists of file states, 2 for diff, 3 for show and blame, 1
// otherwise. Nothing reads it; it documents what the parser read.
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

class GitLogParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

class GitStatusParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

class GitDiffParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

class GitShowParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

class GitBlameParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

class GitRmParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

class GitTagParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

class GitRemoteParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

class GitFetchParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

class GitPushParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

class GitPullParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

class GitCleanParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

class GitSubmoduleParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

class GitBranchParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

class GitStashParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

class GitMergeParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

class GitRebaseParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

class GitCherryPickParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

class GitRevertParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

class GitBisectParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

class GitResetParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

class GitRestoreParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

class GitSwitchParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

class GitCheckoutParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

// ---- record kit ----

// The first line that is not blank, untrimmed and without its break; empty
// when there is none.
std::string_view first_non_empty_line(std::string_view text);

// The first non-blank input line, then one line per record, trimmed; a copy
// of `text` when the parser gives nothing or the result is blank.
std::string process_parser(const VcsParser& parser, std::string_view text);

// ---- entries (AI-compact mode of the VCS plugin) ----

std::string compact_git_rm_for_ai(std::string_view text);
std::string compact_git_tag_for_ai(std::string_view text);
std::string compact_git_pull_for_ai(std::string_view text);
std::string compact_git_push_for_ai(std::string_view text);
std::string compact_git_show_for_ai(std::string_view text);
std::string compact_git_blame_for_ai(std::string_view text);
std::string compact_git_fetch_for_ai(std::string_view text);
std::string compact_git_bisect_for_ai(std::string_view text);
std::string compact_git_branch_for_ai(std::string_view text);
std::string compact_git_rebase_for_ai(std::string_view text);
std::string compact_git_remote_for_ai(std::string_view text);
std::string compact_git_revert_for_ai(std::string_view text);
std::string compact_git_checkout_for_ai(std::string_view text);
std::string compact_git_submodule_for_ai(std::string_view text);
std::string compact_git_cherry_pick_for_ai(std::string_view text);
std::string compact_git_status_for_ai(std::string_view text);
std::string compact_git_diff_for_ai(std::string_view text);
std::string compact_git_other_for_ai(std::string_view text);
std::string compact_git_log_for_ai(std::string_view text);
std::string compact_git_stash_for_ai(std::string_view text);
std::string compact_git_stash_list_for_ai(std::string_view text);
std::string compact_git_worktree_for_ai(std::string_view text);
std::string compact_git_help_for_ai(std::string_view text);
std::string compact_git_grep_for_ai(std::string_view text);
std::string compact_git_log_enhanced(std::string_view text);
std::string compact_git_rebase_enhanced(std::string_view text);
std::string compress_log_graph(std::string_view text);
std::string compress_reflog(std::string_view text);
std::string compress_rebase_interactive(std::string_view text);
std::string compact_git_rebase_todo_for_ai(std::string_view text);
std::string compact_redundant_git_tag_commands_for_ai(std::string_view text);
bool is_git_stash_list(std::string_view text);

// ---- commit identity ----

struct PrefixMapHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using PrefixMap = std::unordered_map<std::string, std::string, PrefixMapHash, std::equal_to<>>;

std::string extract_author_local(std::string_view text);
std::string normalize_git_datetime(std::string_view text);
std::vector<std::string> collect_git_log_hash_candidates(std::string_view text);
PrefixMap build_shortest_unique_prefix_map(const std::vector<std::string>& candidates);

// ---- shared line helpers ----

struct StatusPair {
  std::string code;  // one character
  std::string path;
};

bool is_git_hint_line(std::string_view line);
bool is_git_transfer_noise(std::string_view line);
bool looks_like_vcs_path(std::string_view word);
std::optional<StatusPair> parse_simple_status_path(std::string_view line);
std::string normalize_error_line(std::string_view line);
std::string collapse_multi_spaces(std::string_view text);
std::string compact_diff_stat_line(std::string_view line);
std::string compact_git_summary_line(std::string_view line);
std::string compact_git_reflog_line(std::string_view line);
// "Bisecting: {} left (~{})" from a bisect progress line, or the line.
std::string compact_bisecting_line(std::string_view line);
void flush_git_shortlog_bucket(std::vector<VcsRecord>& records, std::string& header,
                               std::vector<std::string>& lines);
std::vector<VcsRecord> parse_git_pull_records(std::string_view text);
std::vector<VcsRecord> parse_git_remote_transfer_records(std::string_view text, std::string_view prefix);

// A count written as an optional single "+" and decimal digits; nothing for
// any other text or a value out of range.
std::optional<std::uint32_t> parse_git_count_u32(std::string_view text);
std::optional<std::uint64_t> parse_git_count_u64(std::string_view text);

}  // namespace plovarine::plugins::vcs_git_plugin
