// The interface every content plugin implements, and what a compression
// returns.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "core/compression/types.hpp"
#include "core/dedup_engine/types.hpp"
#include "core/dictionary_engine/types.hpp"
#include "core/error_isolation/types.hpp"
#include "core/plugin_dispatcher/units.hpp"
#include "core/text_slicer/types.hpp"
#include "core/timestamp_converter/types.hpp"
#include "core/utils/arena.hpp"
#include "core/utils/document_values.hpp"

namespace plovarine::core::plugin_dispatcher {

using compression::Token;
using compression::TokenList;
using dictionary_engine::Dictionary;
using text_slicer::Slice;

struct DetectResult {
  bool matched = false;
  float confidence = 0.0f;
};

struct CompressResult {
  TokenList tokens;
  // What the plugin says about its result.
  std::optional<std::map<std::string, std::string>> metadata;
  std::optional<std::string_view> plugin_name;  // static text of the producing plugin
  // The dispatcher's "parse_tier" and "parse_reason" (static texts, empty
  // until it tags the result): kept beside the plugin's metadata, so that
  // tagging a result costs no map.
  std::string_view parse_tier;
  std::string_view parse_reason;
  // Set by a plugin whose result is a summary: it leaves out or changes
  // lines of its own family (`Plugin::owns_line`) and may write lines of its
  // own (`Plugin::writes_line`). Any other result must decode to its slice
  // byte for byte; the engine checks either before it takes the result.
  bool lossy = false;
  // Set by a document plugin whose result rewrites the slice's document (or
  // the document under its command line) of this kind: the engine takes it
  // where the slice and the decoded result read as equal values.
  utils::document_values::DocumentKind document = utils::document_values::DocumentKind::None;

  // A metadata value; the dispatcher's tags come before the plugin's keys.
  std::optional<std::string_view> metadata_value(std::string_view key) const {
    if (key == "parse_tier" && !parse_tier.empty()) return parse_tier;
    if (key == "parse_reason" && !parse_reason.empty()) return parse_reason;
    if (metadata) {
      if (const auto it = metadata->find(std::string(key)); it != metadata->end()) return std::string_view(it->second);
    }
    return std::nullopt;
  }
};

// What the dispatcher hands a plugin with each slice.
struct CompressContext {
  const Slice& slice;
  const dictionary_engine::DictionaryEngine& dict;
  dedup_engine::DedupEngine& dedup;
  utils::arena::Arena& arena;
  timestamp_converter::TimestampConverter& timestamps;
};

using PluginResult = tl::expected<CompressResult, error_isolation::ExecutionError>;

// A line shape a plugin's `decompress` acts on: a line that begins with
// `text`, or, with `anywhere`, a line that holds it anywhere; with `holding`,
// only such a line that also holds `holding` after `text`.
struct DecoderLinePrefix {
  std::string_view text;
  bool anywhere = false;
  std::string_view holding = {};
};

// Plugins hold only immutable state after construction: every operation is
// const and may run on several threads at once.
// Runs `task(0)` .. `task(count - 1)`, possibly at once, and returns when
// every one has finished.
using ParallelFor = std::function<void(std::size_t count, const std::function<void(std::size_t)>& task)>;

class Plugin {
 public:
  virtual ~Plugin() = default;

  virtual std::string_view name() const = 0;
  virtual std::uint8_t priority() const = 0;
  virtual DetectResult detect(const Slice& slice) const = 0;
  // Literals without at least one of which `detect` cannot match, compared
  // ASCII case-insensitively anywhere in the slice. The dispatcher runs one
  // multi-literal pass per slice and calls `detect` only for plugins whose
  // literals occur there. An empty list means `detect` always runs.
  virtual std::span<const std::string_view> trigger_literals() const { return {}; }
  // Whether `detect` declines every slice whatever it holds (a rule plugin
  // given no rules): the dispatcher then never asks it.
  virtual bool detects_nothing() const { return false; }
  virtual PluginResult compress(const CompressContext& ctx) const = 0;
  virtual PluginResult compress_with_context(const CompressContext& ctx) const { return compress(ctx); }
  // The text with this plugin's markers restored, or nothing when that
  // would change no byte: a text the plugin leaves as it is costs no copy.
  virtual std::optional<std::string> decompress(std::string_view text, const Dictionary& dict) const {
    (void)text;
    (void)dict;
    return std::nullopt;
  }
  // `decompress` as a whole text, the input itself where it changes nothing.
  std::string decompressed(std::string_view text, const Dictionary& dict) const {
    std::optional<std::string> restored = decompress(text, dict);
    return restored ? std::move(*restored) : std::string(text);
  }
  // The line shapes `decompress` reads: exactly the prefixes (or, marked
  // `anywhere`, the texts) its decoder tests a line for, so that a text
  // holding none of them is one `decompress` leaves as it is. A plugin that
  // restores nothing declares none. The road keeps every input line of such
  // a shape out of the decoders' reach.
  virtual std::span<const DecoderLinePrefix> decoder_line_prefixes() const { return {}; }
  // Whether `decompress` reads each line of its shapes alone, so that it may
  // be handed only those lines (each run of them as one text) and its
  // answers put in their place: every other line, and the rest of the text,
  // plays no part in what it writes.
  virtual bool decodes_lines_alone() const { return false; }
  // For such a decoder, how many lines after `line` (one of its shapes,
  // without its line break) belong to it: a line that opens a block of the
  // lines after it. They are handed over with it, however they are marked.
  virtual std::size_t decoded_lines_after(std::string_view line) const {
    (void)line;
    return 0;
  }
  // For a plugin whose results may be lossy: whether a line of a slice (its
  // line feed left out) is a record of the plugin's own family, one its
  // summary may leave out or change. Foreign lines must come back as written.
  virtual bool owns_line(std::string_view line) const {
    (void)line;
    return false;
  }
  // Whether a line of a lossy result, as decoded, is one of the plugin's own
  // summary lines (its markers and prefixes).
  virtual bool writes_line(std::string_view line) const {
    (void)line;
    return false;
  }
  // Whether `decoded` is what the plugin makes of `line`, a record of its
  // own family (`owns_line`) that it rewrites in place into a line that is
  // no marker of its own (a container runtime's record into the message it
  // carries).
  virtual bool renders_line(std::string_view line, std::string_view decoded) const {
    (void)line;
    (void)decoded;
    return false;
  }
  // For a document plugin: whether a scalar of its rewritten document is a
  // note that stands for values it cut on purpose (`utils::document_values::
  // CutReader` tells what the answer means). The default names none.
  virtual std::optional<std::size_t> document_cut(std::string_view scalar) const {
    (void)scalar;
    return std::nullopt;
  }
  virtual std::vector<std::string_view> next_plugins() const { return {}; }
  // Whether a plugin named by `next_plugins` takes a text token only where
  // its own `detect` claims it, as a candidate must. A plugin that cuts
  // mixed input into pieces (a terminal transcript into command blocks)
  // says yes, so that a summarising follower never rewrites a piece of
  // another family. The default hands every token to every follower.
  virtual bool next_plugins_detect() const { return false; }
  // Whether the plugin reads a whole terminal transcript or a whole CI job
  // by design, across the lines that open its commands or steps. The road
  // cuts a slice at those lines (utils/command_lines) before it hands the
  // slice to any other plugin, so that a summary made for one command or
  // step never takes the next one.
  virtual bool reads_across_commands() const { return false; }
  // The kinds of run whose summary reads the run whole (units.hpp): the
  // road keeps each such run in one slice. None by default.
  virtual std::span<const UnitGrammar* const> unit_grammars() const { return {}; }
  virtual std::string normalize(std::string_view text) const { return std::string(text); }
  virtual std::optional<std::string> unwrap(std::string_view text) const {
    (void)text;
    return std::nullopt;
  }
  virtual std::optional<std::pair<std::string, std::string>> peel_document(std::string_view text) const {
    (void)text;
    return std::nullopt;
  }

  // Secret redaction, which runs ahead of everything else in a call. A
  // plugin that redacts gives the text with every secret replaced, or
  // nothing when that would change no byte; it also recognises the markers
  // its redaction writes. Every other plugin keeps these defaults.
  virtual std::optional<std::string> redact_secrets(std::string_view text) const {
    (void)text;
    return std::nullopt;
  }
  virtual bool holds_redaction_markers(std::string_view text) const {
    (void)text;
    return false;
  }
  // The text `redact_secrets` gives, worked out in pieces that `parallel`
  // may run at once. The default works on the whole text.
  virtual std::optional<std::string> redact_secrets_in_pieces(std::string_view text,
                                                              const ParallelFor& parallel) const {
    (void)parallel;
    return redact_secrets(text);
  }
};

using PluginList = std::vector<std::unique_ptr<Plugin>>;

}  // namespace plovarine::core::plugin_dispatcher
