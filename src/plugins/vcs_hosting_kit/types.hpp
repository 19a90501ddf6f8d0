// What the hosting-service compactors (gh, glab, az, bitbucket, gerrit, repo)
// share: reading trimmed lines, check marks, failure words and alert lines,
// column headers, a flat JSON value reader, web-address shortening, reviewer
// lists, number words, the echoed command's words, and the safety net that
// hands a text to the generic pass when a route kept nothing of it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_config_loader/types.hpp"

namespace plovarine::plugins::vcs_hosting_kit {

using Capabilities = std::span<const core::plugin_config_loader::RunRouteCapability>;

inline constexpr std::string_view kCheckMark = "\xE2\x9C\x93";    // U+2713
inline constexpr std::string_view kBallotX = "\xE2\x9C\x97";      // U+2717
inline constexpr std::string_view kWhiteCircle = "\xE2\x97\x8B";  // U+25CB

// A web host and the short prefix that replaces it.
struct HostPrefix {
  std::string_view address;
  std::string_view prefix;
};

// The hosts every client shortens, one table; each client picks its order.
inline constexpr HostPrefix kGithubHost{"https://github.com/", "gh:"};
inline constexpr HostPrefix kGitlabHost{"https://gitlab.com/", "gl:"};
inline constexpr HostPrefix kAzureHost{"https://dev.azure.com/", "az:"};
inline constexpr HostPrefix kBitbucketHost{"https://bitbucket.org/", "bb:"};
inline constexpr HostPrefix kGistHost{"https://gist.github.com/", "gist:"};
inline constexpr HostPrefix kGithubApiHost{"https://api.github.com/repos/", "api:"};
inline constexpr HostPrefix kGerritHost{"https://review.example.com/", "gr:"};
inline constexpr HostPrefix kGerritSshHost{"ssh://review.example.com:29418/", "ssh:gr:"};

// Every occurrence of `from` (non-empty) replaced by `to` in one pass.
std::string replaced(std::string_view text, std::string_view from, std::string_view to);

// Every occurrence of each host, in the order given, replaced by its prefix.
std::string shorten_urls(std::string_view text, std::span<const HostPrefix> order);

// Calls fn(raw, trimmed) for each line (a "\r" before "\n" belongs to the
// break); `trimmed` has Unicode White_Space removed at both ends.
template <class F>
void for_each_trimmed(std::string_view text, F&& fn);

// The text's first line, trimmed (empty for an empty text).
std::string_view first_line_trimmed(std::string_view text);

// The non-empty trimmed lines.
std::vector<std::string_view> read_lines(std::string_view text);

// Leading check marks removed, then trimmed.
std::string_view strip_check_marks(std::string_view line);

bool starts_with_ci(std::string_view text, std::string_view lower_prefix);
// Begins with one of the lower-case prefixes, ASCII case-insensitively.
bool starts_with_any_ci(std::string_view text, std::span<const std::string_view> lower_prefixes);
bool equals_ci(std::string_view text, std::string_view lower_word);

// "conflict", "error:", "failed" or "rejected" in ASCII lower case.
bool has_alert_word(std::string_view line);
// The alert line: left-trimmed with one leading "!"; none without an alert word.
std::optional<std::string> map_az_alert(std::string_view line);
// The line left-trimmed with one leading "!".
std::string bang(std::string_view line);
// A word that reports a failure ("error", "fatal", "failed", "rejected",
// "conflict", "panic", "exception", "uncaught", "cannot", "could not"): such
// a line is never dropped.
bool has_failure_word(std::string_view line);
// "error", "fatal", "panic", "exception" or "uncaught".
bool has_preserved_keyword(std::string_view line);

// At least `min_len` bytes of `chars` only.
bool is_rule_line(std::string_view line, std::string_view chars, std::size_t min_len = 10);
// Three capitalised words of two letters or more; with `with_names`, or
// three of the usual column names.
bool is_column_header(std::string_view line, bool with_names);

// The value of `"key"` in flat JSON text (no escapes read).
std::optional<std::string_view> extract_json_value(std::string_view body, std::string_view key);
// The lines after the first, trimmed, without empty lines and lone braces,
// joined by single spaces.
std::string json_body(std::string_view text);

// Items split at ",", each cut before its first "(" and trimmed, joined by ",".
std::string reviewer_list(std::string_view value);
// Every " -> " replaced by "->".
std::string join_arrows(std::string_view value);
// Uppercase ASCII copy.
std::string to_ascii_upper(std::string_view text);

// A decimal number after at most one "+", fitting the type.
bool is_u32_word(std::string_view word);
bool is_u64_word(std::string_view word);

// The program word and command words of the first non-blank line, through
// the given capabilities, or the process-wide ones when `caps` is null.
std::optional<core::plugin_config_loader::VcsCommandWords> command_words(std::string_view text,
                                                                         const Capabilities* caps);

// The text without ANSI escape sequences; `storage` holds the copy only
// when the text has an escape byte or "[" that stripping could remove.
std::string_view without_ansi(std::string_view text, std::string& storage);

// Output lines joined by single line feeds.
std::string join_lines(const std::vector<std::string>& lines);

// Output lines written straight into one text, joined by single line feeds
// (no per-line allocation on the long generic passes).
class LineWriter {
 public:
  explicit LineWriter(std::size_t bytes) { text_.reserve(bytes); }
  void emplace_back(std::string_view line) {
    if (any_) text_ += '\n';
    text_ += line;
    any_ = true;
  }
  void push_back(std::string_view line) { emplace_back(line); }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
  bool any_ = false;
};

// A route's output that kept nothing but command lines while the text held
// another non-blank line: the caller falls back to its generic pass, so a
// failure the route cannot read is never shown as an empty result.
bool route_lost_text(std::string_view text, std::string_view out, bool (*is_command)(std::string_view));

using Compactor = std::string (*)(std::string_view);

// The route's result, or the generic pass's where the route kept nothing
// but command lines of a text that held more (a route is null: generic).
std::string route_or_generic(std::string_view text, Compactor route, bool (*is_command)(std::string_view),
                             Compactor generic);

// Lines a route would drop that report a failure, written after its other
// lines in input order.
struct KeptFailures {
  std::vector<std::string> lines;
  // Remembers `line` when it carries a failure word; true when it did.
  bool keep(std::string_view line);
  void append_to(std::vector<std::string>& out) const;
};

}  // namespace plovarine::plugins::vcs_hosting_kit

#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"

namespace plovarine::plugins::vcs_hosting_kit {

template <class F>
void for_each_trimmed(std::string_view text, F&& fn) {
  core::utils::text::for_each_line(text,
                                   [&](std::string_view raw) { fn(raw, core::utils::unicode::trim(raw)); });
}

}  // namespace plovarine::plugins::vcs_hosting_kit
