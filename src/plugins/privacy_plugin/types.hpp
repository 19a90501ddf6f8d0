// The secret redactor: replaces keys, tokens, passwords and credentials by
// short markers such as "[AWSKEY]" and "[PK]". Irreversible by design.
//
// Three callers: its registry entry (which also redacts every input as a
// whole before any other step of a call reads it), the debug audit, and the
// SQL plugin through the process-wide `BUILTIN_REDACTOR`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_dispatcher/redaction_index.hpp"
#include "core/plugin_dispatcher/types.hpp"
#include "core/utils/regex.hpp"

namespace plovarine::plugins::privacy {

using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::Dictionary;
using core::plugin_dispatcher::PluginResult;
using core::text_slicer::Slice;

inline constexpr std::string_view kRuleFileName = ".plovarine-redact.toml";
inline constexpr std::string_view kAllowlistFileName = ".plovarine-redact-allowlist";
inline constexpr std::string_view kUserRuleMarker = "[UR]";
inline constexpr std::string_view kPluginName = "privacy";

class PrivacyPlugin : public core::plugin_dispatcher::Plugin, public core::plugin_dispatcher::IndexingRedactor {
 public:
  // The built-in rules alone: no user rules, an empty allowlist.
  static PrivacyPlugin base();
  // `base`, then the user rules and the allowlist of the working directory.
  static PrivacyPlugin new_();
  // `base`, then the rule and allowlist files of `dir`.
  static PrivacyPlugin from_dir(const std::filesystem::path& dir);
  // `base`, then user rules and an allowlist given as file texts.
  static PrivacyPlugin with_user_config(std::string_view rule_file_text, std::string_view allowlist_text);

  // The text with every secret replaced; a copy when nothing matched.
  std::string redact_text(std::string_view text) const;
  // The same, or nothing when no rule changes a byte.
  std::optional<std::string> redact_if_changed(std::string_view text) const;

  std::size_t user_rule_count() const { return user_rules_.size(); }

  std::string_view name() const override { return kPluginName; }
  std::uint8_t priority() const override { return 0; }
  DetectResult detect(const Slice& slice) const override;
  PluginResult compress(const CompressContext& ctx) const override;
  std::optional<std::string> redact_secrets(std::string_view text) const override { return redact_if_changed(text); }
  std::optional<std::string> redact_secrets_in_pieces(std::string_view text,
                                                      const core::plugin_dispatcher::ParallelFor& parallel) const override;
  bool holds_redaction_markers(std::string_view text) const override;
  core::plugin_dispatcher::IndexedRedaction redact_secrets_indexed(std::string_view text) const override;
  core::plugin_dispatcher::IndexedRedaction redact_secrets_indexed_in_pieces(
      std::string_view text, const core::plugin_dispatcher::ParallelFor& parallel) const override;
  const core::plugin_dispatcher::Plugin& for_unchanged_slices() const override;

 private:
  std::vector<core::utils::regex::Regex> user_rules_;
  std::set<std::string, std::less<>> allowlist_;
};

// The compiled user rules of a rule file's text: one pattern per trimmed
// line, blank lines and "#" comments skipped, lines that do not compile
// skipped without a word (the pattern is never logged).
std::vector<core::utils::regex::Regex> load_custom_patterns(std::string_view file_text);
// The exact texts of an allowlist file's text, by the same line handling.
std::set<std::string, std::less<>> load_allowlist(std::string_view file_text);

// The built-in rules alone over `text`, nothing when no byte changes:
// `redact_builtin` searches each rule only around its literals,
// `redact_builtin_whole_text` runs every rule over the whole text. Both give
// the same text; the second is kept as the reference the first is tested
// against.
std::optional<std::string> redact_builtin(std::string_view text);
std::optional<std::string> redact_builtin_whole_text(std::string_view text);

// One occurrence of a literal the redaction searches for: [start, end) and
// the literal's row.
struct LiteralHit {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t literal = 0;
  friend bool operator==(const LiteralHit&, const LiteralHit&) = default;
};
// Every occurrence of the redaction's literals in `text` (compared ignoring
// ASCII case, a credential format's literal as written; overlaps included)
// that may wake its rule, by start and then row (a credential format's or a
// command line's literal only where what follows it may begin its match).
// `literal_hits`
// finds them as the redaction does (with the vector scan where the CPU has
// one), `literal_hits_by_automaton` byte by byte; both give the same list,
// the second is the reference the first is tested against.
std::vector<LiteralHit> literal_hits(std::string_view text);
std::vector<LiteralHit> literal_hits_by_automaton(std::string_view text);

// `redact_builtin` worked out piece by piece, the pieces run through
// `parallel`: the text is cut near every `piece_bytes`, only at line starts
// that no match of any rule can span, so the pieces put together give
// exactly what `redact_builtin` gives for the whole text.
std::optional<std::string> redact_builtin_in_pieces(std::string_view text, std::size_t piece_bytes,
                                                    const core::plugin_dispatcher::ParallelFor& parallel);
// The same with the index of the text it leaves, which is the one the whole
// text's indexed redaction gives; no index where a piece's redaction ends
// without its line break.
core::plugin_dispatcher::IndexedRedaction redact_builtin_indexed_in_pieces(
    std::string_view text, std::size_t piece_bytes, const core::plugin_dispatcher::ParallelFor& parallel);
// The line starts where `redact_builtin_in_pieces` cuts `text`, in order.
std::vector<std::size_t> redaction_cuts(std::string_view text, std::size_t piece_bytes,
                                        const core::plugin_dispatcher::ParallelFor& parallel);

// Whether a value assigned to a secret's name says nothing secret: a number,
// a yes-or-no word, nothing, an authorization scheme or a redaction marker.
bool value_says_nothing_secret(std::string_view value);

// A variable names a secret by the words its name is made of (split at
// "_", letter case aside), not by letters inside a word: API_KEY, GH_TOKEN,
// CLIENT_SECRET, PGPASSWORD, AUTH_HEADER, MY_AUTH and AWS_CREDENTIALS do;
// MONKEY, AUTHOR, COMPASS_HEADING and KEY_COUNT do not. Gives that word
// ("key" of API_KEY, "password" of PGPASSWORD), or nothing.
std::optional<std::string_view> secret_variable_word(std::string_view name);
// Whether a variable's value is hidden: its name names a secret and the
// value says something secret (a path to a file of credentials is shown).
bool hides_variable_value(std::string_view name, std::string_view value);

// The credential formats known by their shape, by the names the shared
// tables of formats give them: the rule that redacts a format (the formats'
// own, or an older rule that knows it) and whether the formats' table holds
// its shape; nothing for a name neither knows.
struct FormatEntry {
  std::size_t rule;
  bool shaped;
};
std::optional<FormatEntry> format_entry(std::string_view name);
// Whether `text` holds a credential of the format `name`, by one of the
// shapes the formats' table gives it.
bool holds_format(std::string_view name, std::string_view text);

// Counts every redaction marker in `text` and builds the legend line when
// there are 3 or more; nothing otherwise.
std::optional<std::string> legend_line(std::string_view text);

// The process-wide redactor of the built-in rules, built on first use and
// shared read-only: `BUILTIN_REDACTOR.redact_text(sql)`.
struct BuiltinRedactor {
  const PrivacyPlugin& get() const;
  std::string redact_text(std::string_view text) const { return get().redact_text(text); }
};
inline constexpr BuiltinRedactor BUILTIN_REDACTOR{};

}  // namespace plovarine::plugins::privacy
