// Reading framework rule files: JSON files in the "frameworks" and
// "languages" subdirectories of a rule directory, each one rule set.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/text_slicer/types.hpp"
#include "core/utils/json_records.hpp"

namespace plovarine::core::text_slicer::config_loader {

// A rule object of a file: tagged by its "type" key ("any", "all", "combo"),
// which may stand anywhere in the object.
using DetectionRuleFile = DetectionRule;

// One rule file as written.
struct FrameworkConfigFile {
  std::string name;
  std::optional<std::string> description;
  std::vector<DetectionRuleFile> rules;
  SliceType slice_type = SliceType::Unknown;
  std::uint8_t priority = 0;
};

// The loaded form: the description is dropped.
FrameworkDetectionConfig to_detection_config(FrameworkConfigFile file);

// One rule file's text. Required: "name", "rules", "slice_type" (one of the 24
// kind names, exact case), "priority" (0 to 255). A repeated key, a value of
// the wrong kind, an unknown rule or pattern type fail with the reader's
// error; unknown keys are ignored.
utils::json_records::Result<FrameworkConfigFile> parse_framework_config_file(std::string_view text);

// "./config" when it exists; else "config" in the executable's directory
// ("." when unknown) when that exists; else "../../config" from there.
std::filesystem::path default_rule_dir(const std::optional<std::filesystem::path>& executable);

class ConfigLoader {
 public:
  // Bound to `default_rule_dir` of the running executable.
  static ConfigLoader create();
  explicit ConfigLoader(std::filesystem::path rule_dir) : rule_dir_(std::move(rule_dir)) {}

  const std::filesystem::path& rule_dir() const { return rule_dir_; }

  // The rule sets of "frameworks" then "languages", highest priority first
  // (stable). Neither present: one error line "E_FRAMEWORK_CONFIG_DIR_MISSING:..."
  // and no rule sets. A subdirectory that cannot be listed, or an entry the
  // listing fails on, fails the whole load.
  tl::expected<FrameworkConfigList, std::string> load_all_configs() const;

  // The rule sets of the "*.json" entries of one directory, in the byte order
  // of their names. A file that cannot be read (FIFOs, devices and oversized
  // files are refused unread) or parsed is skipped with a warning.
  tl::expected<FrameworkConfigList, std::string> load_configs_from_dir(const std::filesystem::path& dir) const;

 private:
  std::filesystem::path rule_dir_;
};

// `load_all_configs` with its summary logged: the list, or empty after the
// summary-failed warning.
FrameworkConfigList load_framework_configs(const ConfigLoader& loader);

}  // namespace plovarine::core::text_slicer::config_loader
