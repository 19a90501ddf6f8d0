// Where the engine looks for its optional configuration files, and a guarded
// reader for them.
//
// The plugin configuration directory is the first of these that exists:
// "./config/plugins", "config/plugins", "config/plugins" beside the running
// executable (inside Python: the interpreter), the same one directory higher,
// "../../config/plugins"; else "./config/plugins". The general configuration
// directory is its parent, else "config". Nothing is created, read or cached:
// every call tests the candidates afresh against the file system of that
// moment, so the functions may be called from any thread. The `_from`
// variants take the working directory and the executable path explicitly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "core/utils/json_records.hpp"

namespace plovarine::core::plugin_config_loader {

// Stateless holder of the two directory operations; never instantiated.
struct PluginConfigLoader {
  PluginConfigLoader() = delete;

  // The plugin configuration directory, in the form its candidate has
  // (relative candidates stay relative); "./config/plugins" when none exists.
  static std::filesystem::path find_config_dir();
  // The parent of `find_config_dir()`, or "config" when it has none.
  static std::filesystem::path resolve_config_dir();

  // The same, with relative candidates tested against `working_dir` (an empty
  // path means the process's working directory) and the executable-based
  // candidates built from `executable` (none when it is absent). The result
  // keeps the candidate's own form; it is not joined onto `working_dir`.
  static std::filesystem::path find_config_dir_from(const std::filesystem::path& working_dir,
                                                    const std::optional<std::filesystem::path>& executable);
  static std::filesystem::path resolve_config_dir_from(const std::filesystem::path& working_dir,
                                                       const std::optional<std::filesystem::path>& executable);
};

// The candidates in the order they are tested. The executable's directory and
// that directory's parent are left out when they do not exist as paths (no
// executable, or a path without a parent).
std::vector<std::filesystem::path> config_dir_candidates(const std::optional<std::filesystem::path>& executable);

// The running process's executable file (/proc/self/exe), or nothing when the
// operating system does not tell.
std::optional<std::filesystem::path> current_executable();

// The general configuration directory, `PluginConfigLoader::resolve_config_dir()`.
// It always holds a value; the optional only leaves room for callers that
// test it.
std::optional<std::filesystem::path> general_config_dir();

// An operating-system error number as "{reason} (os error {n})".
std::string os_error_text(int err);

// The entry names of a directory ("." and ".." left out) in byte order, so
// that what is read from it comes in the same order on every machine.
// `open_error` is the error number when the directory cannot be listed at
// all; `entry_error` when the listing failed part way (the names read until
// then are kept).
struct DirListing {
  std::vector<std::string> names;
  int open_error = 0;
  int entry_error = 0;
};
DirListing list_dir_names(const std::filesystem::path& dir);

// Largest configuration file `read_config_file` accepts.
inline constexpr std::uintmax_t kMaxConfigFileBytes = std::uintmax_t{64} * 1024 * 1024;

// The whole content of a configuration file as UTF-8 text. Errors are texts
// without the path (callers put the path in front):
//   - the operating system's error text in the form "{reason} (os error {n})"
//     when the file cannot be inspected, opened or read ("Is a directory
//     (os error 21)" for a directory);
//   - "not a regular file" for a FIFO, socket or device, which is refused
//     before any read, so a pipe without writer or an endless device never
//     blocks the caller;
//   - "file too large (more than {limit} bytes)" beyond `kMaxConfigFileBytes`;
//   - "stream did not contain valid UTF-8".
// `max_bytes` sets a smaller limit where a caller reads on every call.
tl::expected<std::string, std::string> read_config_file(const std::filesystem::path& path,
                                                        std::uintmax_t max_bytes = kMaxConfigFileBytes);

// ---------------------------------------------------------------- run routes
//
// A run route is a named class of shell commands, read from a JSON file whose
// name ends in "_route.json" or ".route.json". The version-control route is
// the capability named "vcs" or whose route group is "vcs"; its command
// keywords and parse hints drive the command-word grammar below, its tool
// aliases and intents the VCS plugin.

// One element of `command_arg_prefixes` (kept; nothing reads it).
struct RunRouteArgPrefix {
  std::string command;
  std::vector<std::string> args;
};

// How command lines reach a route.
struct RunRouteConfig {
  // First words of a command line (normalised by `command_keyword_for_route`)
  // that select the route; compared without regard to ASCII letter case.
  std::vector<std::string> command_keywords;
  // Kept as text; never compiled nor matched.
  std::optional<std::string> command_regex;
  std::vector<RunRouteArgPrefix> command_arg_prefixes;
  std::string route_group;
};

// Option hints for one command keyword. Compared with the words without
// regard to ASCII letter case, which is what lower-casing both sides gives,
// without building lower-cased copies per word.
struct RunParseHints {
  // Options whose value is the next word.
  std::vector<std::string> options_with_value;
  // Prefixes of words that carry an option and its value in one word.
  std::vector<std::string> inline_value_prefixes;
};

struct RunRouteCapability {
  std::string name;
  bool enabled = true;
  std::uint32_t priority = 10;
  RunRouteConfig route;
  std::vector<std::string> skills;
  std::unordered_map<std::string, std::vector<std::string>> workspace_commands;
  // Command keyword (exact, lower case) to its hints.
  std::unordered_map<std::string, RunParseHints> run_parse_hints;
  // Alias word to tool name.
  std::unordered_map<std::string, std::string> run_tool_aliases;
  // Tool name to (subcommand to intent word).
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> run_intents;
  bool is_fallback = false;
};

// The name or the route group is exactly "vcs". Enabled and fallback marks
// are not looked at.
bool is_vcs_capability(const RunRouteCapability& capability);

// A list holding only the built-in fallback capability "generic_text"
// (priority 0, route group "generic", `is_fallback`).
std::vector<RunRouteCapability> builtin_run_route_capabilities();

// One capability file's text as a record. Keys are exact; unknown keys are
// ignored; a repeated record key, a missing `name` or `route`, a value of the
// wrong kind, a `priority` outside u32, anything but white space after the
// object (a byte-order mark before it included) fail with the reader's error
// ("missing field `route` at line 1 column 15"). Inside the map-valued fields
// a repeated key keeps its later value.
utils::json_records::Result<RunRouteCapability> parse_run_route_capability(std::string_view text);

// Every enabled capability of the files in `dir` (when none is given, the
// plugin configuration directory), highest priority first; equal priorities
// keep the byte order of the file names. Nothing kept gives the built-in list;
// no fallback kept appends the built-in capability. Never fails: a directory
// that cannot be listed counts as empty; a file that cannot be read (FIFOs,
// devices and files beyond `kMaxConfigFileBytes` are refused unread) or
// parsed is skipped with one warning "{code}:{quoted path}:{error}", code
// "E_PLUGIN_CONFIG_READ" or "E_PLUGIN_CONFIG_PARSE".
std::vector<RunRouteCapability> load_run_route_capabilities(const std::optional<std::filesystem::path>& dir);

// The run-route directory fixed when the module was built (the source tree's
// "config/plugins", a CMake cache setting). Both the command-word grammar and
// the VCS plugin load this one.
const std::filesystem::path& run_route_dir();

// The capabilities of `run_route_dir()`, loaded once per process on first
// use, then shared read-only.
const std::vector<RunRouteCapability>& route_capabilities_cache();

// ---------------------------------------------------------------- command words

// The words of a command line, split as a shell does: Unicode white space
// separates words outside quotes; single quotes keep everything up to the
// next single quote; inside double quotes only \" and \\ are escapes; a
// backslash elsewhere is literal; touching quoted and unquoted pieces form
// one word; no empty word is produced. Nothing when a quote is left open.
std::optional<std::vector<std::string>> split_command_words(std::string_view line);

// The comparable program name of a command word: double quotes stripped from
// both ends, the last "/" component ("a/b/" gives "b"; a word without one,
// such as "/", "." or "x/..", is taken as given, quotes kept), ASCII letters
// lower-cased, then one of ".exe", ".cmd", ".bat", ".com", ".ps1" removed.
std::string command_keyword_for_route(std::string_view word);
// The same keyword for a word of at most `kShortKeywordBytes` bytes without
// "/" or '"', written into `out`; empty for any other word (and where the
// keyword is empty), which `command_keyword_for_route` then answers.
inline constexpr std::size_t kShortKeywordBytes = 16;
std::string_view short_command_keyword_for_route(std::string_view word, std::span<char, kShortKeywordBytes> out);

// Index, into `words` (the words after the command word), of the subcommand:
// the first word that is no option, after "--" the word that follows it;
// options glued to their value and options that take the next word are
// skipped as the capability's hints for `keyword` say.
std::optional<std::size_t> find_subcommand_index_for_route(const RunRouteCapability& capability,
                                                           std::string_view keyword,
                                                           std::span<const std::string> words);

// The command keyword and the words from the subcommand on (ASCII lower
// case; never empty).
using VcsCommandWords = std::pair<std::string, std::vector<std::string>>;

// The first enabled, non-fallback "vcs" capability of `capabilities` with
// command keywords that lists the keyword of `argv[0]` decides: its subcommand
// search gives the answer, or nothing (later capabilities are not asked).
std::optional<VcsCommandWords> parse_vcs_command_words_from_argv_with_caps(
    std::span<const std::string> argv, std::span<const RunRouteCapability> capabilities);

// `parse_vcs_command_words_from_argv_with_caps` over the words of `line` and
// `route_capabilities_cache()`. Nothing for a line with an open quote, and
// for every line where no run-route files exist.
std::optional<VcsCommandWords> parse_vcs_command_words_from_line(std::string_view line);

// ---------------------------------------------------------------- compiled plugin configuration

// The optional configuration slot of the "ansi_cleaner", "node_error" and
// "xml_html" plugins. Their constructors leave it empty and nothing in the
// system builds, reads or fills one, so it has no contents.
struct CompiledPluginConfig {};

}  // namespace plovarine::core::plugin_config_loader
