// The version-control plugin: claims the output of a version-control command
// echoed with its command line, names the tool, and passes the text through
// unchanged or compacts its lines with path identifiers. With the per-thread
// AI-compact switch on, it routes the text to per-tool compactors instead.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plugin_config_loader/types.hpp"
#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::vcs_plugin {

using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::Dictionary;
using core::plugin_dispatcher::PluginResult;
using core::plugin_dispatcher::Slice;

// ---------------------------------------------------------------- tools

// The eight tools, in the order the signature score visits them.
enum class VcsTool : std::uint8_t { Git, Svn, Hg, P4, Cvs, Bzr, Fossil, Darcs };
inline constexpr std::size_t kVcsToolCount = 8;
inline constexpr std::array<VcsTool, kVcsToolCount> kAllVcsTools = {
    VcsTool::Git, VcsTool::Svn, VcsTool::Hg, VcsTool::P4, VcsTool::Cvs, VcsTool::Bzr, VcsTool::Fossil, VcsTool::Darcs};

// The tool's key ("git", "svn", "hg", "p4", "cvs", "bzr", "fossil", "darcs").
std::string_view vcs_tool_as_str(VcsTool tool);
// The tool named by a key: trimmed, ASCII-lower-cased, long names
// ("subversion", "mercurial", "perforce", "bazaar") accepted.
std::optional<VcsTool> vcs_tool_from_key(std::string_view key);

// A list of words per tool; an absent entry differs from an empty list.
using ToolWordMap = std::array<std::optional<std::vector<std::string>>, kVcsToolCount>;

ToolWordMap default_signatures();
ToolWordMap default_command_whitelists();

// The command line at the head of a text, read through the run-route
// command-word grammar (absent wherever no run-route files exist).
struct ParsedCommand {
  std::string tool;
  std::string subcommand;
  std::vector<std::string> args;
};

// ---------------------------------------------------------------- command lines

std::optional<std::vector<std::string>> parse_command_line_tokens(std::string_view line);
std::string normalize_command_keyword(std::string_view word);
std::optional<VcsTool> vcs_tool_from_keyword(std::string_view keyword);
// The first non-blank line, left-trimmed (trailing characters stay).
std::string_view first_non_empty_line(std::string_view text);
std::optional<VcsTool> infer_tool_from_explicit_command(std::string_view text);
std::optional<std::string_view> first_explicit_command_line(std::string_view text);
std::optional<ParsedCommand> parse_command_from_raw(std::string_view text);
// The same over given capabilities instead of the process-wide ones.
std::optional<ParsedCommand> parse_command_from_raw_with(
    std::string_view text, std::span<const core::plugin_config_loader::RunRouteCapability> capabilities);
bool command_is(std::string_view text, std::string_view tool, std::string_view subcommand);
bool command_tool_is(std::string_view text, std::string_view tool);
bool command_first_arg_is(std::string_view text, std::string_view subcommand, std::string_view first_arg);
bool command_lines_equivalent(std::string_view a, std::string_view b);
// How many of `words` stand in `lower` (ASCII-lower-cased) between a space or
// line feed on each side (not line feed on both).
std::uint32_t command_hits(std::string_view lower, const std::vector<std::string>& words);

// The "vcs" run-route capability, loaded once per process, and its aliases.
const std::optional<core::plugin_config_loader::RunRouteCapability>& vcs_route_capability();
// The same choice over given capabilities (uncached).
std::optional<core::plugin_config_loader::RunRouteCapability> vcs_route_capability_from(
    const std::vector<core::plugin_config_loader::RunRouteCapability>& capabilities);

// ---------------------------------------------------------------- shape detectors

bool is_git_status_block(std::string_view text);
bool is_git_status_fragment(std::string_view text);
bool is_git_log_block(std::string_view text);
bool is_git_show_block(std::string_view text);
bool is_git_diff_block(std::string_view text);
bool is_hg_log_block(std::string_view text);
bool is_hg_diff_block(std::string_view text);
bool is_hg_status_block(std::string_view text);
bool is_svn_log_block(std::string_view text);
bool is_svn_diff_block(std::string_view text);
bool is_svn_info_block(std::string_view text);
bool is_svn_list_block(std::string_view text);
bool is_svn_prop_block(std::string_view text);
bool is_svn_blame_block(std::string_view text);
bool is_svn_status_block(std::string_view text);
bool is_p4_changes_block(std::string_view text);
bool is_p4_describe_block(std::string_view text);
bool is_p4_labels_block(std::string_view text);
bool is_p4_fstat_block(std::string_view text);
bool is_p4_where_block(std::string_view text);
bool is_p4_info_block(std::string_view text);
bool is_p4_dirs_block(std::string_view text);
bool is_p4_opened_block(std::string_view text);
bool is_cvs_log_block(std::string_view text);
bool is_cvs_diff_block(std::string_view text);
bool is_cvs_status_block(std::string_view text);
bool is_bzr_log_block(std::string_view text);
bool is_bzr_diff_block(std::string_view text);
bool is_bzr_status_block(std::string_view text);
bool is_fossil_log_block(std::string_view text);
bool is_fossil_diff_block(std::string_view text);
bool is_fossil_status_block(std::string_view text);
bool is_darcs_log_block(std::string_view text);
bool is_darcs_diff_block(std::string_view text);
bool is_darcs_status_block(std::string_view text);
bool is_git_name_only_or_status_block(std::string_view text);

// Hosting-client output with its command line: the first non-blank line,
// left-trimmed, begins with the client word and one space.
bool is_gh_log_block(std::string_view text);
bool is_glab_log_block(std::string_view text);
bool is_az_log_block(std::string_view text);
bool is_bitbucket_log_block(std::string_view text);
bool is_repo_log_block(std::string_view text);
bool is_gerrit_log_block(std::string_view text);
bool is_hosting_log_block(std::string_view text);  // any of the six

// Whether the text's first line that is not blank is a record of `tool`'s
// own: the first line of its output, or its command line as typed with
// output under it.
bool opens_with_tool_record(std::string_view text, VcsTool tool);
// Whether a line is a record of any tool's own: a command line as typed, or
// a line that opens a tool's output, at the margin.
bool is_vcs_record_line(std::string_view line);

bool has_prefixed_lines(std::string_view text, std::initializer_list<std::string_view> prefixes, std::size_t least);
bool looks_like_vcs_path(std::string_view token);
bool looks_like_git_name_status_line(std::string_view line);
// The path and the bytes it took up.
std::optional<std::pair<std::string, std::size_t>> parse_git_path_token(std::string_view text);

// ---------------------------------------------------------------- settings

struct VcsOverrideConfig {
  std::optional<bool> dictionaryize_paths;
  std::optional<bool> compact_leading_ws;
  std::optional<bool> collapse_blank_lines;
  std::optional<std::uint64_t> max_blank_lines;
  std::vector<std::pair<std::string, std::vector<std::string>>> command_whitelists;
  std::vector<std::pair<std::string, std::vector<std::string>>> signatures;
  bool replace_command_whitelists = false;
  bool replace_signatures = false;
};

// Largest override file read; anything longer, and anything but a regular
// file, is a read error (a FIFO or a device would block or never end).
inline constexpr std::uintmax_t kMaxOverrideFileBytes = std::uintmax_t{1} << 20;

// ---------------------------------------------------------------- AI-compact settings

// Per-thread switch and output profile; nothing in the module sets them.
bool vcs_ai_compact_mode();
std::uint8_t vcs_ai_profile();

// Sets the calling thread's switch and profile for its lifetime, then
// restores the previous pair.
class ScopedVcsAiCompact {
 public:
  ScopedVcsAiCompact(bool on, std::uint8_t profile);
  ~ScopedVcsAiCompact();
  ScopedVcsAiCompact(const ScopedVcsAiCompact&) = delete;
  ScopedVcsAiCompact& operator=(const ScopedVcsAiCompact&) = delete;

 private:
  bool prev_on_;
  std::uint8_t prev_profile_;
};

// ---------------------------------------------------------------- routes

enum class VcsRoute : std::uint8_t { None, Status, Diff, Log, Other };
// Outcomes beyond the route: git show text in the log route, cvs history.
enum class VcsOutcome : std::uint8_t { None, Status, Diff, Log, Show, Other, CvsHistory };

// ---------------------------------------------------------------- the plugin

struct AiRouteTables;

class VcsPlugin final : public core::plugin_dispatcher::Plugin {
 public:
  // Defaults, then the override files of the working directory and the file
  // named by PLOVARINE_VCS_CONFIG; diagnostics go to standard error.
  VcsPlugin();
  // Defaults only; reads nothing.
  struct DefaultsOnly {};
  explicit VcsPlugin(DefaultsOnly);

  std::string_view name() const override { return "vcs"; }
  std::uint8_t priority() const override { return 150; }
  DetectResult detect(const Slice& slice) const override;
  PluginResult compress(const CompressContext& ctx) const override;
  std::optional<std::string> decompress(std::string_view text, const Dictionary& dict) const override;
  // The line compaction writes its tool header (its own line) only above a
  // text that opens with a record of the tool's own (a line it owns), and
  // there folds indentation and caps blank runs: such lines are its own
  // too, and a folded line is what the folding makes of its line.
  bool owns_line(std::string_view line) const override;
  bool renders_line(std::string_view line, std::string_view decoded) const override;
  bool writes_line(std::string_view line) const override;

  std::optional<VcsTool> classify_tool(std::string_view text) const;
  // The tool the text's shape names (detectors, then signature phrases),
  // whatever its first line is.
  std::optional<VcsTool> classify_by_shape(std::string_view text) const;
  const std::vector<std::string>* commands_for(VcsTool tool) const;

  // The layers applied to this plugin; each diagnostic goes to `warn`.
  void apply_sources(const std::optional<std::filesystem::path>& working_dir, const char* env_value);
  static tl::expected<VcsOverrideConfig, std::string> read_override_file(const std::filesystem::path& path);
  void apply_first_valid_in_layer(const std::vector<std::filesystem::path>& paths, std::string_view layer);
  void apply_overrides(const VcsOverrideConfig& config);

  // The route a text takes (intent, then the tool's ladder with the profile).
  VcsOutcome select_outcome(std::string_view text, std::optional<VcsTool> tool, std::uint8_t profile) const;
  // The same with the command line and intents read from a given "vcs"
  // capability (absent: none), not the process-wide one.
  VcsOutcome select_outcome_with(std::string_view text, std::optional<VcsTool> tool, std::uint8_t profile,
                                 const std::optional<core::plugin_config_loader::RunRouteCapability>& capability) const;

  // One compacted line with its paths as dictionary tokens.
  std::string rewrite_line_with_paths(bool dictionaryize, std::string_view line,
                                      const core::dictionary_engine::DictionaryEngine& dict) const;
  // The line compaction of a whole text.
  std::string compact_lines(std::string_view text, std::optional<VcsTool> tool,
                            const core::dictionary_engine::DictionaryEngine& dict) const;

  // `compress` with the routing tables given (tests hand in stubs).
  PluginResult compress_with_tables(const CompressContext& ctx, const AiRouteTables& tables) const;

  bool dictionaryize_paths = true;
  bool compact_leading_ws = true;
  bool collapse_blank_lines = true;
  std::uint64_t max_blank_lines = 1;
  ToolWordMap command_whitelists;
  ToolWordMap signatures;

 private:
  // The AI-compact road: the compacted text and its "mode".
  std::pair<std::string, std::string_view> compact_for_ai(std::string_view raw, std::optional<VcsTool> tool,
                                                          VcsOutcome outcome, const CompressContext& ctx,
                                                          const AiRouteTables& tables) const;
  std::pair<std::string, std::string_view> compact_generic_for_ai(std::string_view raw, const CompressContext& ctx,
                                                                  const AiRouteTables& tables) const;
  std::string finish_status_steps(std::string_view raw, std::string text, const CompressContext& ctx,
                                  bool replace_paths) const;
  std::string finish_plain(std::string_view raw, std::string text) const;
  std::string add_revision_header(std::string_view raw, std::string text,
                                  const std::optional<ParsedCommand>& cmd) const;
  std::string place_lines_after_command(std::string_view raw, std::string text,
                                        const std::vector<std::string>& lines) const;
};

std::unique_ptr<core::plugin_dispatcher::Plugin> make_vcs_plugin();

// ---------------------------------------------------------------- line compaction pieces

struct WsContext {
  bool language_guard = false;
  bool diff_header_seen = false;
};
void update_ws_context_from_line(std::string_view line, WsContext& ctx);
std::string compact_leading_ws_with_language_guard(std::string_view line, bool language_guard);
std::string ensure_explicit_command_header(std::string_view raw, std::string output);
std::string align_trailing_newline_with_raw(std::string_view raw, std::string output);

}  // namespace plovarine::plugins::vcs_plugin
