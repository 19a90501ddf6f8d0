// webpack and Vite builds and dev servers: banner lines dropped, runs of
// hot updates, module groups, asset tables and module lines folded into
// tagged count lines, long hashes as dictionary identifiers, and one line
// counting the errors and warnings. The count lines are lossy.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::webpack_vite_plugin {

using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::PluginResult;
using core::plugin_dispatcher::Slice;

class WebpackVitePlugin final : public core::plugin_dispatcher::Plugin {
 public:
  std::string_view name() const override { return "webpack_vite"; }
  std::uint8_t priority() const override { return 82; }
  DetectResult detect(const Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override;
  PluginResult compress(const CompressContext& ctx) const override;
  std::string normalize(std::string_view text) const override;
  bool owns_line(std::string_view line) const override;
  bool writes_line(std::string_view line) const override;
};

// A version, timing or hash banner line that is dropped.
bool is_noise_line(std::string_view line);

// The size of an asset line in KiB.
std::optional<double> extract_size_kb(std::string_view line);

// Counts the error and warning lines of one walk.
class ErrorClassifier {
 public:
  // `previous` is the line before this one: a parse failure right after
  // its "ERROR in" line is the same error.
  void classify_error(std::string_view line, std::string_view previous = {});
  void classify_warning(std::string_view line);
  // "[BUILD_SUMMARY] 1 errors, 2 warnings", or nothing when none was seen.
  std::optional<std::string> generate_summary() const;

 private:
  std::vector<std::string_view> errors_;
  std::vector<std::string_view> warnings_;
};

}  // namespace plovarine::plugins::webpack_vite_plugin
