/*
 * Turns rule files on disk into one list of detection configs ordered by priority. Control runs
 * from the loader through a directory listing to one parse per file, and each parsed record is
 * then moved into its loaded form. The parsing helpers share a single reader passed by reference,
 * so each must consume its own value in full before it returns, and errors travel up as results. A
 * bad file costs only itself, a failed listing ends the load, and the outermost function turns
 * that failure into an empty list. The rule directory is the only state a loader keeps, so each
 * load reads the disk again.
 */
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/plugin_config_loader/types.hpp"
#include "core/text_slicer/config_loader/types.hpp"
#include "core/utils/log.hpp"
#include "core/utils/text_utils.hpp"
#include "utils/i18n/types.hpp"

namespace plovarine::core::text_slicer::config_loader {

namespace fs = std::filesystem;
namespace jr = utils::json_records;
namespace pcl = plugin_config_loader;

namespace {

// Messages about single files and directories go out under this target; the one-line summary of a
// whole load uses the next one.
constexpr std::string_view kLogTarget = "plovarine::core::text_slicer::config_loader";
constexpr std::string_view kSummaryTarget = "plovarine::core::text_slicer::methods";

// ---------------------------------------------------------------- record shapes

constexpr jr::FieldSpec kFileFields[] = {
    {"name", false}, {"description", true}, {"rules", false}, {"slice_type", false}, {"priority", false},
};
// The position of a field in the list is the index that `read_file` switches on, so reordering the
// list means reordering the cases. The flag is true for a field that may be absent.
constexpr jr::StructSpec kFileSpec{"struct FrameworkConfigFile", "struct FrameworkConfigFile with 5 elements",
                                   kFileFields};

// `read_pattern` switches on these positions: 0 is the type, 1 the pattern, and the end delimiter
// falls to the default case.
constexpr jr::FieldSpec kPatternFields[] = {{"pattern_type", false}, {"pattern", false}, {"end_delimiter", true}};
constexpr jr::StructSpec kPatternSpec{"struct FeaturePattern", "struct FeaturePattern with 3 elements",
                                      kPatternFields};

// Rule variants in the order of `DetectionRule::Kind`.
constexpr std::array<std::string_view, 3> kRuleTags = {"any", "all", "combo"};
// Shared by "any" and "all", which differ only in their tag; index 0 is the main pattern list here
// and in the combo fields alike.
constexpr jr::FieldSpec kPatternsField[] = {{"patterns", false}};
constexpr jr::FieldSpec kComboFields[] = {{"required", false}, {"optional", false}};
constexpr jr::StructSpec kRuleSpecs[] = {
    {"struct variant DetectionRuleFile::Any", "struct variant DetectionRuleFile::Any with 1 element",
     kPatternsField},
    {"struct variant DetectionRuleFile::All", "struct variant DetectionRuleFile::All with 1 element",
     kPatternsField},
    {"struct variant DetectionRuleFile::Combo", "struct variant DetectionRuleFile::Combo with 2 elements",
     kComboFields},
};

// The index of a name is cast straight to `FeaturePatternType`, so the order here must follow that
// enum.
constexpr std::array<std::string_view, 6> kPatternTypeNames = {
    "contains", "starts_with", "ends_with", "regex", "prefix_char", "paired_delimiters",
};

// A unit enum written as its name (or as an object with the name and null).
jr::Result<std::size_t> read_unit_variant(jr::Reader& reader, std::span<const std::string_view> names) {
  std::size_t chosen = 0;
  auto r = reader.read_enum(names, [&](std::size_t index, jr::VariantForm form) -> jr::Result<void> {
    chosen = index;
    // In the object form the value after the name is still unread; it has to be consumed here, or
    // the next read would start in the wrong place.
    if (form == jr::VariantForm::Tagged) return reader.read_unit();
    return {};
  });
  if (!r) return tl::unexpected(std::move(r.error()));
  return chosen;
}

jr::Result<void> read_pattern(jr::Reader& reader, FeaturePattern& out) {
  return reader.read_struct(kPatternSpec, [&](std::size_t field) -> jr::Result<void> {
    switch (field) {
      case 0: {
        auto type = read_unit_variant(reader, kPatternTypeNames);
        if (!type) return tl::unexpected(std::move(type.error()));
        out.pattern_type = static_cast<FeaturePatternType>(*type);
        return {};
      }
      case 1: return reader.read_string(out.pattern);
      default: return reader.read_optional_string(out.end_delimiter);
    }
  });
}

jr::Result<void> read_patterns(jr::Reader& reader, std::vector<FeaturePattern>& out) {
  return reader.read_seq("a sequence", [&]() -> jr::Result<void> {
    FeaturePattern pattern;
    // The pattern is appended only once it has been read whole, so a failure adds no half-filled
    // entry.
    if (auto r = read_pattern(reader, pattern); !r) return r;
    out.push_back(std::move(pattern));
    return {};
  });
}

// An internally tagged rule: the "type" member is found first on a copy of
// the reader (it may stand after the fields it selects), then the object is
// read as that variant, "type" being one of the members it ignores.
jr::Result<void> read_rule(jr::Reader& reader, DetectionRule& out) {
  jr::Reader probe = reader;
  std::optional<std::size_t> tag;
  auto scanned =
      probe.read_map("internally tagged enum DetectionRuleFile", [&](std::string&& key) -> jr::Result<void> {
        if (key != "type") return probe.skip_value();
        // A second "type" has to be caught in this pass, because the later struct read ignores
        // that key.
        if (tag) return tl::unexpected(jr::duplicate_field("type"));
        auto variant = read_unit_variant(probe, kRuleTags);
        if (!variant) return tl::unexpected(std::move(variant.error()));
        tag = *variant;
        return {};
      });
  if (!scanned) return tl::unexpected(std::move(scanned.error()));
  // The error is given its position by the probe, which has gone through the object; `reader`
  // still stands before it.
  if (!tag) return tl::unexpected(probe.fix_position(jr::missing_field("type")));
  out.kind = static_cast<DetectionRule::Kind>(*tag);
  // For "combo" the tag is 2, so the third spec applies: field 0 fills `patterns` and field 1
  // fills `optional`. The other two variants have field 0 only and leave `optional` empty.
  return reader.read_struct(kRuleSpecs[*tag], [&](std::size_t field) -> jr::Result<void> {
    return read_patterns(reader, field == 0 ? out.patterns : out.optional);
  });
}

jr::Result<void> read_file(jr::Reader& reader, FrameworkConfigFile& out) {
  return reader.read_struct(kFileSpec, [&](std::size_t field) -> jr::Result<void> {
    switch (field) {
      case 0: return reader.read_string(out.name);
      case 1: return reader.read_optional_string(out.description);
      case 2:
        return reader.read_seq("a sequence", [&]() -> jr::Result<void> {
          DetectionRule rule;
          if (auto r = read_rule(reader, rule); !r) return r;
          out.rules.push_back(std::move(rule));
          return {};
        });
      case 3: {
        std::array<std::string_view, 24> names{};
        // Taking the names from `slice_type_name` in enum order makes each index equal its
        // `SliceType` value, which the cast below relies on. The array size must grow with the
        // enum.
        for (std::size_t i = 0; i < names.size(); ++i) names[i] = slice_type_name(static_cast<SliceType>(i));
        auto kind = read_unit_variant(reader, names);
        if (!kind) return tl::unexpected(std::move(kind.error()));
        out.slice_type = static_cast<SliceType>(*kind);
        return {};
      }
      default: {
        auto priority = reader.read_u8();
        if (!priority) return tl::unexpected(std::move(priority.error()));
        out.priority = *priority;
        return {};
      }
    }
  });
}

// ---------------------------------------------------------------- files

bool path_exists(const fs::path& path) {
  // Any failure of stat counts as absent, a denied permission included, and a plain file counts as
  // present just as a directory does.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string quoted(const fs::path& path) {
  std::string out;
  utils::append_debug_quoted(out, path.native());
  return out;
}

// The file-name extension is exactly "json": the part after the last "." of
// a name that does not merely begin with that dot.
bool has_json_extension(std::string_view name) {
  if (name == "..") return false;
  // For "a.b.json" the last dot is at 3 and the rest is "json", so it passes; ".json" has its dot
  // at 0 and is turned down, as is "a.JSON".
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "json";
}

void report_failed(const fs::path& path, std::string_view error) {
  utils::log::warn(kLogTarget,
                   plovarine::utils::i18n::t2("core_framework_config_load_failed", quoted(path), std::string(error)));
}

}  // namespace

FrameworkDetectionConfig to_detection_config(FrameworkConfigFile file) {
  FrameworkDetectionConfig config;
  config.rules = std::move(file.rules);
  config.name = std::move(file.name);
  config.slice_type = file.slice_type;
  config.priority = file.priority;
  return config;
}

jr::Result<FrameworkConfigFile> parse_framework_config_file(std::string_view text) {
  jr::Reader reader(text);
  FrameworkConfigFile file;
  if (auto r = read_file(reader, file); !r) return tl::unexpected(reader.fix_position(r.error()));
  if (auto r = reader.end(); !r) return tl::unexpected(std::move(r.error()));
  return file;
}

fs::path default_rule_dir(const std::optional<fs::path>& executable) {
  // Relative to the working directory, so the same executable can pick different rules depending
  // on where it is started.
  const fs::path local("./config");
  if (path_exists(local)) return local;
  fs::path base(".");
  if (executable && executable->has_parent_path()) base = executable->parent_path();
  fs::path beside = base / "config";
  if (path_exists(beside)) return beside;
  // Returned without a check; if it does not exist either, the load reports the missing
  // subdirectories.
  return base / "../../config";
}

ConfigLoader ConfigLoader::create() { return ConfigLoader(default_rule_dir(pcl::current_executable())); }

tl::expected<FrameworkConfigList, std::string> ConfigLoader::load_all_configs() const {
  const fs::path frameworks = rule_dir_ / "frameworks";
  const fs::path languages = rule_dir_ / "languages";
  const bool has_frameworks = path_exists(frameworks);
  const bool has_languages = path_exists(languages);
  if (!has_frameworks && !has_languages) {
    // This is logged but is not a failure: the loop below skips both directories and an empty list
    // is returned. The empty argument padded to width 18 puts 18 spaces into the message.
    utils::log::error(kLogTarget, fmt::format("E_FRAMEWORK_CONFIG_DIR_MISSING:{} (frameworks/ and languages/ both "
                                              "absent;{:18}framework/language detection will run with ZERO configs)",
                                              quoted(rule_dir_), ""));
  }
  FrameworkConfigList all;
  for (const auto& [present, dir] : {std::pair{has_frameworks, &frameworks}, std::pair{has_languages, &languages}}) {
    if (!present) continue;
    auto configs = load_configs_from_dir(*dir);
    // Configs already gathered from the first directory are dropped along with the error.
    if (!configs) return tl::unexpected(std::move(configs.error()));
    std::move(configs->begin(), configs->end(), std::back_inserter(all));
  }
  // Stability keeps frameworks ahead of languages, and names in listing order, among equal
  // priorities: 5, 9, 5 becomes 9, then the two fives in their former order.
  std::stable_sort(all.begin(), all.end(), [](const FrameworkDetectionConfig& a, const FrameworkDetectionConfig& b) {
    return a.priority > b.priority;
  });
  return all;
}

tl::expected<FrameworkConfigList, std::string> ConfigLoader::load_configs_from_dir(const fs::path& dir) const {
  const pcl::DirListing listing = pcl::list_dir_names(dir);
  if (listing.open_error != 0) {
    return tl::unexpected(
        fmt::format("E_FRAMEWORK_CONFIG_READ_DIR:{}:{}", quoted(dir), pcl::os_error_text(listing.open_error)));
  }
  // Names listed before the error are not used, so a partial listing never passes for a full one.
  if (listing.entry_error != 0) {
    return tl::unexpected(fmt::format("E_FRAMEWORK_CONFIG_READ_ENTRY:{}", pcl::os_error_text(listing.entry_error)));
  }
  FrameworkConfigList configs;
  for (const std::string& name : listing.names) {
    if (!has_json_extension(name)) continue;
    const fs::path path = dir / name;
    auto text = pcl::read_config_file(path);
    if (!text) {
      report_failed(path, fmt::format("E_FRAMEWORK_CONFIG_READ_FILE:{}:{}", quoted(path), text.error()));
      continue;
    }
    auto file = parse_framework_config_file(*text);
    if (!file) {
      report_failed(path,
                    fmt::format("E_FRAMEWORK_CONFIG_PARSE_JSON:{}:{}", quoted(path), file.error().to_string()));
      continue;
    }
    FrameworkDetectionConfig config = to_detection_config(std::move(*file));
    // Logged before the push, since the move would leave `config.name` in an unspecified state.
    utils::log::info(kLogTarget, plovarine::utils::i18n::t2("core_framework_config_loaded", config.name, quoted(path)));
    configs.push_back(std::move(config));
  }
  return configs;
}

FrameworkConfigList load_framework_configs(const ConfigLoader& loader) {
  auto configs = loader.load_all_configs();
  // The caller cannot tell this empty list from a load that found no rules; only the log shows the
  // difference.
  if (!configs) {
    utils::log::warn(kSummaryTarget, plovarine::utils::i18n::t1("core_framework_config_summary_failed", configs.error()));
    return {};
  }
  utils::log::info(kSummaryTarget, plovarine::utils::i18n::t1("core_framework_config_summary_loaded", configs->size()));
  // `configs` is the wrapper and not the list, so without the explicit move the list would be
  // copied. Its size is logged first for the same reason.
  return std::move(*configs);
}

}  // namespace plovarine::core::text_slicer::config_loader
