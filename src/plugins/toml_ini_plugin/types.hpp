// Configuration text: valid TOML is written back in the TOML writer's normal
// form behind "$TOML|" (comments and spacing gone); INI that is not TOML is
// left as it is.
#pragma once

#include <span>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::toml_ini_plugin {

using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::Dictionary;
using core::plugin_dispatcher::PluginResult;
using core::plugin_dispatcher::Slice;

// A key or table header of more dotted parts than this is refused before the
// TOML reader sees it: the reader recurses per part.
inline constexpr std::size_t kMaxDottedParts = 128;

// What the first 40 lines hold: section headers and "key =" lines as a
// configuration file lays them out. A header or key line counts at the
// margin; an indented key line only under a header, an indented header only
// after one at the margin.
struct ConfigShape {
  std::size_t sections = 0;
  std::size_t margin_sections = 0;  // headers at the margin
  std::size_t keys = 0;
};
ConfigShape config_shape(std::string_view text);

// At least one section header and one key line, or at least `min_key_lines`
// key lines (see `ConfigShape`).
bool is_config_like(std::string_view text, std::size_t min_key_lines);

// The text holds a "#" comment outside quoted strings (one the TOML
// writer's normal form would drop).
bool holds_comment(std::string_view text);

// The TOML document written back in the writer's normal form; nothing when
// the text is not TOML (or has keys dotted too deeply).
std::optional<std::string> normalize_toml(std::string_view text);

// Literals without one of which `detect` cannot match.
inline constexpr std::string_view kTriggerLiterals[] = {"="};

class TomlIniPlugin final : public core::plugin_dispatcher::Plugin {
 public:
  std::size_t min_key_value_lines = 3;

  std::string_view name() const override { return "toml_ini"; }
  std::uint8_t priority() const override { return 145; }
  DetectResult detect(const Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override { return kTriggerLiterals; }
  PluginResult compress(const CompressContext& ctx) const override;
  std::optional<std::string> decompress(std::string_view text, const Dictionary& dict) const override;
  std::span<const core::plugin_dispatcher::DecoderLinePrefix> decoder_line_prefixes() const override;
  std::vector<std::string_view> next_plugins() const override { return {"smart_path"}; }
  std::string normalize(std::string_view text) const override;
  // The lines the normal form rewrites: `is_toml_line`.
  bool owns_line(std::string_view line) const override;
};

// A line of a TOML document: blank, a "#" comment, a table header, a key
// ("name", "a.b", "\"quoted key\"") and "=", or a line of values that
// continues an array or inline table (strings, numbers, dates, booleans
// and "[]{},", a value after each "," only).
bool is_toml_line(std::string_view line);

std::unique_ptr<core::plugin_dispatcher::Plugin> make_toml_ini_plugin();

}  // namespace plovarine::plugins::toml_ini_plugin
