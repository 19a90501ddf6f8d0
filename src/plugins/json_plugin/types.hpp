// JSON documents: a compact rewrite behind "$JSON|", with long keys as `$M`
// macros and long strings as path tokens. Also home of the small JSON value
// tree that the NDJSON plugin reads its events with, and of the bounded
// identifier restoring step that the document plugins share.
#pragma once

#include <span>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::json_plugin {

using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::Dictionary;
using core::plugin_dispatcher::PluginResult;
using core::plugin_dispatcher::Slice;

// Nesting deeper than this does not parse: deep trees overflow the stack of
// any recursive walk, and no real document needs them.
inline constexpr std::size_t kMaxJsonDepth = 128;

// A JSON value. Numbers keep the text they were written with, so long
// integers survive the rewrite digit for digit; objects are ordered by key
// bytes and the later of two equal keys wins.
struct JsonValue {
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // a number's lexeme or a string's (unescaped) value
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;
};

struct JsonParseOptions {
  // Fail when a key of the top-level object is given twice.
  bool reject_duplicate_top_keys = false;
};

// Parses the whole text as one JSON value (white space around it allowed).
// Nothing when it does not parse, nests deeper than `kMaxJsonDepth` or, with
// the option, repeats a top-level key. Never throws.
std::optional<JsonValue> parse_json(std::string_view text, JsonParseOptions options = {});

// Writes the value as compact JSON: no white space, members in key order.
void write_json(const JsonValue& value, std::string& out);

// Appends to `out` the compact rewrite of the JSON document `text` (white
// space around it allowed): what `write_json` writes of
// `compress_json_value_recursive` of its tree, registering the same
// identifiers in the same order, read with far less memory than the tree.
// False (and nothing appended) when the text does not parse as `parse_json`
// would not.
bool rewrite_document(std::string_view text, const core::dictionary_engine::DictionaryEngine& engine,
                      std::size_t path_threshold, bool macro_keys, std::string& out);

// Replaces every `$M`/`$P` identifier the dictionary holds by its value,
// drawing what that adds from the decompress call's expansion budget (or, in
// none, from the expansion cap of the text): an identifier whose value no
// longer fits stays as written, and so does one whose value holds
// identifiers itself, which the engine's final pass expands. An identifier
// ends where the engine's own rule ends it: one followed by a letter, digit
// or "_" is part of a longer word and stays.
std::string restore_identifiers(std::string_view text, const Dictionary& dict);
// The same appended to `out`: a large document is restored in place, not
// written once and then copied.
void append_restored(std::string_view text, const Dictionary& dict, std::string& out);

// Whether `line` is a line of a JSON document as a printer lays it out, or
// a whole compact document: JSON tokens alone (strings, numbers, "true",
// "false", "null" and "{}[]:,"), no two values without a "," or ":" between
// them, a ":" only after a string. A Pascal directive ("{$mode objfpc}") or
// a Tcl list ("{1 alpha {beta gamma}}") is none.
bool is_json_document_line(std::string_view line);

// Whether `line`, white space around it aside, is one complete JSON object.
bool is_json_object_line(std::string_view line);

// Literals without one of which `detect` cannot match (an array, an object or a quoted key).
inline constexpr std::string_view kTriggerLiterals[] = {"[", "{", "\""};

class JsonPlugin final : public core::plugin_dispatcher::Plugin {
 public:
  std::size_t path_token_threshold = 100;
  bool macro_keys = true;

  std::string_view name() const override { return "json"; }
  std::uint8_t priority() const override { return 146; }
  DetectResult detect(const Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override { return kTriggerLiterals; }
  PluginResult compress(const CompressContext& ctx) const override;
  std::optional<std::string> decompress(std::string_view text, const Dictionary& dict) const override;
  std::span<const core::plugin_dispatcher::DecoderLinePrefix> decoder_line_prefixes() const override;
  bool decodes_lines_alone() const override { return true; }
  // The compact form drops the document's layout: its lines are the
  // document's own, and the compact line is one of them.
  bool owns_line(std::string_view line) const override { return is_json_document_line(line); }

  JsonValue compress_json_value_recursive(JsonValue value, const core::dictionary_engine::DictionaryEngine& engine) const;

 private:
  std::optional<std::string> rewrite(std::string_view text, const CompressContext& ctx) const;
  PluginResult rewritten(std::string_view text, std::string kept) const;
  bool append_rewrite(std::string_view document, const CompressContext& ctx, std::string& out) const;
};

std::unique_ptr<core::plugin_dispatcher::Plugin> make_json_plugin();

}  // namespace plovarine::plugins::json_plugin
