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

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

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
tl::expected<std::string, std::string> read_config_file(const std::filesystem::path& path);

}  // namespace plovarine::core::plugin_config_loader
