// Reading the run-route capability files of one directory.
#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/plugin_config_loader/types.hpp"
#include "core/utils/log.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"

#ifndef PLOVARINE_RUN_ROUTE_DIR
// Used when the build does not define its own directory. Being relative, it is resolved against
// the working directory of the process.
#define PLOVARINE_RUN_ROUTE_DIR "config/plugins"
#endif

namespace plovarine::core::plugin_config_loader {

namespace fs = std::filesystem;
namespace jr = utils::json_records;

namespace {

constexpr std::string_view kLogTarget = "plovarine::core::plugin_config_loader";
constexpr std::string_view kRouteSuffixes[] = {"_route.json", ".route.json"};
// Both suffixes are 11 bytes long, so a shorter name cannot match, while a name that is nothing
// but the suffix does.
constexpr std::size_t kMinRouteFileName = 11;

// ---------------------------------------------------------------- record shapes

constexpr jr::FieldSpec kCapabilityFields[] = {
    {"name", false},
    {"enabled", true},
    {"priority", true},
    {"route", false},
    {"skills", true},
    {"workspace_commands", true},
    {"run_parse_hints", true},
    {"run_tool_aliases", true},
    {"run_intents", true},
    {"is_fallback", true},
};
// The switch in `read_capability` goes by position in this field list, so moving or inserting a
// field means renumbering its cases, and the count in the text has to follow.
constexpr jr::StructSpec kCapabilitySpec{"struct RunRouteCapability", "struct RunRouteCapability with 10 elements",
                                         kCapabilityFields};

constexpr jr::FieldSpec kRouteFields[] = {
    {"command_keywords", true},
    {"command_regex", true},
    {"command_arg_prefixes", true},
    {"route_group", true},
};
constexpr jr::StructSpec kRouteSpec{"struct RunRouteConfig", "struct RunRouteConfig with 4 elements", kRouteFields};

constexpr jr::FieldSpec kArgPrefixFields[] = {{"command", false}, {"args", true}};
constexpr jr::StructSpec kArgPrefixSpec{"struct RunRouteArgPrefix", "struct RunRouteArgPrefix with 2 elements",
                                        kArgPrefixFields};

constexpr jr::FieldSpec kHintsFields[] = {{"options_with_value", true}, {"inline_value_prefixes", true}};
constexpr jr::StructSpec kHintsSpec{"struct RunParseHints", "struct RunParseHints with 2 elements", kHintsFields};

// Appends to `out` without clearing it, and items read before an error stay there. The map readers
// below hand it a fresh list for each key.
jr::Result<void> read_string_list(jr::Reader& reader, std::vector<std::string>& out) {
  return reader.read_seq("a sequence", [&]() -> jr::Result<void> {
    std::string item;
    if (auto r = reader.read_string(item); !r) return r;
    out.push_back(std::move(item));
    return {};
  });
}

// A JSON object whose values `read_value` reads; a repeated key keeps its
// later value.
template <class Map, class ReadValue>
jr::Result<void> read_last_wins_map(jr::Reader& reader, Map& out, ReadValue read_value) {
  return reader.read_map("a map", [&](std::string&& key) -> jr::Result<void> {
    // Each value is built from scratch and stored once it has been read in full. A repeated key
    // therefore replaces and does not merge: of two lists under one key, the second alone remains.
    typename Map::mapped_type value{};
    if (auto r = read_value(value); !r) return r;
    out.insert_or_assign(std::move(key), std::move(value));
    return {};
  });
}

jr::Result<void> read_arg_prefix(jr::Reader& reader, RunRouteArgPrefix& out) {
  return reader.read_struct(kArgPrefixSpec, [&](std::size_t field) -> jr::Result<void> {
    if (field == 0) return reader.read_string(out.command);
    return read_string_list(reader, out.args);
  });
}

jr::Result<void> read_route(jr::Reader& reader, RunRouteConfig& out) {
  return reader.read_struct(kRouteSpec, [&](std::size_t field) -> jr::Result<void> {
    switch (field) {
      case 0: return read_string_list(reader, out.command_keywords);
      case 1: {
        // The regex may be null, which leaves it unset, so null is tried before a string is
        // demanded. The attempt can itself fail, which is why its error is checked before its
        // answer.
        auto null = reader.take_null();
        if (!null) return tl::unexpected(std::move(null.error()));
        if (*null) {
          out.command_regex.reset();
          return {};
        }
        std::string regex;
        if (auto r = reader.read_string(regex); !r) return r;
        out.command_regex = std::move(regex);
        return {};
      }
      case 2:
        return reader.read_seq("a sequence", [&]() -> jr::Result<void> {
          RunRouteArgPrefix prefix;
          if (auto r = read_arg_prefix(reader, prefix); !r) return r;
          out.command_arg_prefixes.push_back(std::move(prefix));
          return {};
        });
      default: return reader.read_string(out.route_group);
    }
  });
}

jr::Result<void> read_hints(jr::Reader& reader, RunParseHints& out) {
  return reader.read_struct(kHintsSpec, [&](std::size_t field) -> jr::Result<void> {
    return read_string_list(reader, field == 0 ? out.options_with_value : out.inline_value_prefixes);
  });
}

// Fills `out` field by field and stops at the first error, leaving what was already read in place;
// the caller then discards the whole record.
jr::Result<void> read_capability(jr::Reader& reader, RunRouteCapability& out) {
  auto read_bool_into = [&](bool& target) -> jr::Result<void> {
    auto value = reader.read_bool();
    if (!value) return tl::unexpected(std::move(value.error()));
    target = *value;
    return {};
  };
  auto read_text = [&](std::string& target) { return reader.read_string(target); };
  return reader.read_struct(kCapabilitySpec, [&](std::size_t field) -> jr::Result<void> {
    switch (field) {
      case 0: return reader.read_string(out.name);
      case 1: return read_bool_into(out.enabled);
      case 2: {
        auto priority = reader.read_u32();
        if (!priority) return tl::unexpected(std::move(priority.error()));
        out.priority = *priority;
        return {};
      }
      case 3: return read_route(reader, out.route);
      case 4: return read_string_list(reader, out.skills);
      case 5:
        return read_last_wins_map(reader, out.workspace_commands,
                                  [&](std::vector<std::string>& v) { return read_string_list(reader, v); });
      case 6:
        return read_last_wins_map(reader, out.run_parse_hints,
                                  [&](RunParseHints& v) { return read_hints(reader, v); });
      case 7: return read_last_wins_map(reader, out.run_tool_aliases, read_text);
      case 8:
        // Two levels of map: a repeated outer key replaces its entire inner map, and a repeated
        // inner key replaces one text.
        return read_last_wins_map(reader, out.run_intents, [&](std::unordered_map<std::string, std::string>& v) {
          return read_last_wins_map(reader, v, read_text);
        });
      default: return read_bool_into(out.is_fallback);
    }
  });
}

// ---------------------------------------------------------------- directory

bool is_route_file_name(std::string_view name) {
  // Names come from the directory as raw bytes. One that is not valid UTF-8 is passed over without
  // a warning, like a name with another ending.
  if (name.size() < kMinRouteFileName || !utils::unicode::is_valid_utf8(name)) return false;
  return std::any_of(std::begin(kRouteSuffixes), std::end(kRouteSuffixes),
                     [&](std::string_view suffix) { return name.ends_with(suffix); });
}

// Joins the code, the quoted path and the error text with colons and no spaces, in that order.
void warn_file(std::string_view code, const fs::path& path, std::string_view error) {
  std::string message(code);
  message += ':';
  utils::append_debug_quoted(message, path.native());
  message += ':';
  message += error;
  utils::log::warn(kLogTarget, message);
}

}  // namespace

// Either the name or the route group is enough, and both are compared exactly, case included.
bool is_vcs_capability(const RunRouteCapability& capability) {
  return capability.name == "vcs" || capability.route.route_group == "vcs";
}

// The list used when no file gives a usable route, and the source of the fallback when the loaded
// files have none. It names no command keywords.
std::vector<RunRouteCapability> builtin_run_route_capabilities() {
  RunRouteCapability fallback;
  fallback.name = "generic_text";
  fallback.enabled = true;
  fallback.priority = 0;
  fallback.route.route_group = "generic";
  fallback.is_fallback = true;
  std::vector<RunRouteCapability> out;
  out.push_back(std::move(fallback));
  return out;
}

jr::Result<RunRouteCapability> parse_run_route_capability(std::string_view text) {
  jr::Reader reader(text);
  RunRouteCapability capability;
  // Errors from the record itself get their position corrected from the reader; an error from the
  // closing check is passed on as it is.
  if (auto r = read_capability(reader, capability); !r) return tl::unexpected(reader.fix_position(r.error()));
  if (auto r = reader.end(); !r) return tl::unexpected(std::move(r.error()));
  return capability;
}

// A file that cannot be read or parsed costs a warning and is skipped, and the others still load.
// A directory that cannot be opened yields no names and is treated like an empty one. The result
// always holds at least one route.
std::vector<RunRouteCapability> load_run_route_capabilities(const std::optional<fs::path>& dir) {
  const fs::path root = dir ? *dir : PluginConfigLoader::find_config_dir();
  std::vector<RunRouteCapability> kept;
  for (const std::string& name : list_dir_names(root).names) {
    if (!is_route_file_name(name)) continue;
    const fs::path path = root / name;
    auto text = read_config_file(path);
    if (!text) {
      warn_file("E_PLUGIN_CONFIG_READ", path, text.error());
      continue;
    }
    auto capability = parse_run_route_capability(*text);
    if (!capability) {
      warn_file("E_PLUGIN_CONFIG_PARSE", path, capability.error().to_string());
      continue;
    }
    // Disabled routes are dropped before the fallback check, so a disabled fallback does not count
    // and the built-in one is added in its place.
    if (capability->enabled) kept.push_back(std::move(*capability));
  }
  if (kept.empty()) return builtin_run_route_capabilities();
  if (std::none_of(kept.begin(), kept.end(), [](const RunRouteCapability& c) { return c.is_fallback; })) {
    for (RunRouteCapability& builtin : builtin_run_route_capabilities()) {
      if (builtin.is_fallback) {
        kept.push_back(std::move(builtin));
        break;
      }
    }
  }
  // Highest priority first. The names were sorted on listing and the sort is stable, so equal
  // priorities stay in file name order: a, b and c with 10, 20 and 10 come out as b, a, c. A
  // built-in fallback, added last with priority 0, stays last.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const RunRouteCapability& a, const RunRouteCapability& b) { return a.priority > b.priority; });
  return kept;
}

const fs::path& run_route_dir() {
  static const fs::path dir(PLOVARINE_RUN_ROUTE_DIR);
  return dir;
}

// The files are read on the first call and the result is kept until the process ends, so later
// changes to them have no effect. The returned reference stays valid for that time.
const std::vector<RunRouteCapability>& route_capabilities_cache() {
  static const std::vector<RunRouteCapability> capabilities = load_run_route_capabilities(run_route_dir());
  return capabilities;
}

}  // namespace plovarine::core::plugin_config_loader
