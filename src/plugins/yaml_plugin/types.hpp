// YAML documents: one document read into a value tree, rewritten (long
// strings as path tokens, keys as `$M` macros, long sequences and deep values
// cut) and written back behind the marker line "$YAML|".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::yaml_plugin {

using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::Dictionary;
using core::plugin_dispatcher::PluginResult;
using core::plugin_dispatcher::Slice;

// More open collections than this and the text does not parse: libyaml's
// scanner slows down sharply with flow depth, and deep trees are no config.
inline constexpr std::size_t kMaxYamlDepth = 128;

struct YamlNode;
using YamlNodePtr = std::shared_ptr<const YamlNode>;

// A value of the tree. Aliases share the anchored node, so the tree read
// from the text is a graph as small as the text; rewriting keeps it shared,
// and the writer writes a node met more than once as an anchor and aliases.
struct YamlNode {
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Sequence, Mapping, Tagged };
  // How a string is written: as the writer sees fit, or in the form the
  // text gave it where that is a block ("content: |"), or quoted where the
  // string stands for another (a path token for a long string that could
  // not be written plain).
  enum class Style : std::uint8_t { Any, SingleQuoted, DoubleQuoted, Literal, Folded };
  Kind kind = Kind::Null;
  Style style = Style::Any;
  std::string text;                // a scalar's text (a string's value, a number as written)
  std::string tag;                 // Tagged only
  std::string anchor;              // the name the text gave the node ("&defaults"); only such nodes are shared
  bool merge = false;              // a plain "<<": a YAML 1.1 reader's merge key, which a quoted '<<' is not
  std::vector<YamlNodePtr> items;  // sequence elements; mapping keys and values alternating; a tag's value
};

// Reads exactly one document whose root is a mapping or a sequence. Nothing
// when the text does not parse, holds more or fewer than one document, is a
// lone scalar, folds a plain scalar over several lines other than a wrapped
// line of words, nests deeper than
// `kMaxYamlDepth`, or
// names an anchor that is unknown or not yet complete. With `build` off only
// the checks run and the result holds a null node.
std::optional<YamlNodePtr> parse_yaml_document(std::string_view text, bool build = true);

// A YAML document as a file or a tool lays it out starts at the margin: its
// first line that is not blank, a comment, a directive or a "---" marker is
// not indented. An indented text (a docstring's "name: text" lines, a list in
// a comment) is a piece of something else.
bool starts_at_margin(std::string_view text);

// A line of a YAML document's structure: blank, a "#" comment, a document
// marker, a sequence entry ("- …", a lone "-") or a key ("name:", "name:
// value", a quoted key) whose name has no blank or "(" in it. A line that
// continues a scalar or holds a line of code ("f0({'a': 1})", "10: x := x +
// 1;" as a key aside) is none.
bool is_yaml_line(std::string_view line);

// Writes a tree as YAML text, a node met more than once as an anchor at its
// first place (named as the text named it) and aliases after; nothing when
// the writer refuses it.
std::optional<std::string> write_yaml(const YamlNode& node);

class YamlPlugin final : public core::plugin_dispatcher::Plugin {
 public:
  std::size_t max_sequence_items = 50;
  std::size_t path_token_threshold = 100;
  std::size_t max_depth = 20;
  bool macro_keys = true;

  std::string_view name() const override { return "yaml"; }
  std::uint8_t priority() const override { return 145; }
  DetectResult detect(const Slice& slice) const override;
  PluginResult compress(const CompressContext& ctx) const override;
  std::optional<std::string> decompress(std::string_view text, const Dictionary& dict) const override;
  std::span<const core::plugin_dispatcher::DecoderLinePrefix> decoder_line_prefixes() const override;
  std::vector<std::string_view> next_plugins() const override { return {"smart_path"}; }
  std::string normalize(std::string_view text) const override;
  // The lines the writer lays out anew: `is_yaml_line`.
  bool owns_line(std::string_view line) const override;
  // The notes the rewrite puts where it cut: "...depth limit..." stands for
  // one value, "... n more elements truncated ..." for n sequence items.
  std::optional<std::size_t> document_cut(std::string_view scalar) const override;

  // The rewritten value. An anchored node is rewritten once and its aliases
  // share the result wherever it comes out the same (no depth limit falls
  // inside it there); elsewhere the alias is rewritten in full. Nothing when
  // the rewrite would visit more than `node_budget` nodes (it could not be
  // written back shorter than the text it came from), or when a mapping
  // holds one key twice (one entry would swallow the other).
  std::optional<YamlNodePtr> compress_yaml_value_recursive(const YamlNodePtr& value, const core::dictionary_engine::DictionaryEngine& engine,
                                                           std::size_t depth, std::size_t& node_budget) const;

 private:
  struct Walk;
  std::optional<YamlNodePtr> rewrite_value(const YamlNodePtr& value, const core::dictionary_engine::DictionaryEngine& engine, std::size_t depth,
                                           Walk& walk) const;
  std::optional<YamlNodePtr> rewrite_node(const YamlNodePtr& value, const core::dictionary_engine::DictionaryEngine& engine, std::size_t depth,
                                          Walk& walk) const;
  std::vector<std::string_view> documents_of(std::string_view text) const;
  std::optional<std::string> rewrite_documents(std::string_view text, const CompressContext& ctx) const;
};

std::string restore_yaml_string(std::string_view text, const Dictionary& dict);

std::unique_ptr<core::plugin_dispatcher::Plugin> make_yaml_plugin();

}  // namespace plovarine::plugins::yaml_plugin
