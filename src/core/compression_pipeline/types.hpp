// The object one `compress` call works through: its settings, the shared
// state of the call, the compression roads and the pipeline's error.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/compression/types.hpp"
#include "core/compression_pipeline/tool_runs.hpp"
#include "core/content_analyzer/types.hpp"
#include "core/debug_audit/types.hpp"
#include "core/dedup_engine/types.hpp"
#include "core/dictionary_engine/json_form.hpp"
#include "core/dictionary_engine/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "core/log_reorderer/types.hpp"
#include "core/metrics/types.hpp"
#include "core/plugin_dispatcher/dispatcher.hpp"
#include "core/stream_reader/types.hpp"
#include "core/text_slicer/types.hpp"
#include "core/timestamp_converter/types.hpp"
#include "core/utils/arena.hpp"
#include "core/utils/big_buffer.hpp"
#include "core/utils/command_lines.hpp"
#include "core/utils/multi_literal.hpp"

namespace plovarine::core::compression_pipeline {

using ReorderConfig = log_reorderer::ReorderConfig;

struct PipelineConfig {
  std::optional<std::string> debug_audit_path;
  debug_audit::DebugAuditAttribution audit_attribution;
  ReorderConfig reorder;
  std::uint64_t plugin_timeout_ms = 1000;
  dedup_engine::DedupConfig dedup;
  std::uint64_t parallel_threshold = 1048576;
  bool suppress_newline_slices = true;
  std::uint8_t slicer_mode = 1;
  // Rule sets for tag slicing (modes other than 0 and 1) in place of the
  // process-wide rule files; null: those.
  std::shared_ptr<const text_slicer::FrameworkConfigList> framework_rules;
};

struct PipelineError {
  enum class Kind { Stream, Slicer, Dispatcher, Dictionary, Dedup, Io, Custom };
  Kind kind;
  std::string detail;
  std::string to_string() const;
};

// What one road (or one parallel chunk) learned about its dispatches, handed
// to the metrics collector in one step at its end.
struct DispatchMetricsDelta {
  struct DegradedEvent {
    std::optional<std::string> plugin;
    std::string kind;
    std::string message;
    std::optional<std::uint64_t> slice;
  };
  // Per producing plugin (or the passthrough): its dispatches, their time,
  // and how many fell back. Names are static texts that outlive the road;
  // a slice usually goes where the one before went, so that tally is tried
  // first.
  struct Tally {
    std::string_view plugin;
    std::uint64_t count = 0;
    std::chrono::nanoseconds total{0};
    std::uint64_t fallbacks = 0;
  };
  std::vector<DegradedEvent> degraded_events;
  std::vector<Tally> tallies;
  std::size_t last_tally = 0;

  Tally& tally_for(std::string_view plugin) {
    auto same = [&](std::string_view name) {
      return name.size() == plugin.size() && (name.data() == plugin.data() || name == plugin);
    };
    if (last_tally < tallies.size() && same(tallies[last_tally].plugin)) return tallies[last_tally];
    for (last_tally = 0; last_tally < tallies.size(); ++last_tally) {
      if (same(tallies[last_tally].plugin)) return tallies[last_tally];
    }
    return tallies.emplace_back(Tally{plugin});
  }
};

void collect_dispatch_metrics_delta(DispatchMetricsDelta& delta, const plugin_dispatcher::CompressResult& result,
                                    std::chrono::nanoseconds elapsed, std::uint64_t slice_id);

// Input lines that some decoder would act on: each plugin's declared line
// shapes and the engine's own. The road keeps such a line as a "$M"
// identifier written inside a `Text` token, so that no decoder sees it and
// only the final resolution writes it back (line_shield.cpp).
class LineShield {
 public:
  struct Shape {
    std::string text;
    bool anywhere = false;   // anywhere in the line, not only at its start
    bool word_end = false;   // not followed by a letter, digit or "_"
  };
  explicit LineShield(const plugin_dispatcher::PluginList& plugins);
  // One scan: false when no line of `text` can be one to keep.
  bool may_hold(std::string_view text) const;
  // Whether the line (without its break) has a shape some decoder reads.
  bool covers(std::string_view line) const;
  // Whether some line of `text`, cut at "\n" or "\r", has one.
  bool covers_a_line(std::string_view text) const;

 private:
  bool hit(std::string_view line) const;
  // Whether a shape that must open its line starts at `pos`.
  bool opens_at(std::string_view text, std::size_t pos) const;
  // Whether a shape that may stand anywhere holds the anchor byte at `pos`.
  bool anchored_at(std::string_view text, std::size_t pos) const;
  std::vector<Shape> shapes_;
  // The shapes that must open their line, and their first bytes.
  std::vector<std::size_t> line_openers_;
  std::array<bool, 256> opens_with_{};
  std::shared_ptr<const utils::multi_literal::MultiLiteral> matcher_;
  // Every other shape is looked for at one byte of it, its rarest:
  // `may_hold` searches the text for those few bytes and compares only
  // around them.
  struct Anchor {
    std::size_t shape;
    std::size_t offset;
  };
  std::vector<std::pair<unsigned char, std::vector<Anchor>>> anchors_;
  // Every byte `may_hold` stops at (the escape byte and the anchor bytes
  // anywhere, the first bytes of line-opening shapes at line starts), each
  // a group of its own in two nibble tables, so that one pass finds them
  // 32 bytes at a time where the CPU allows; set when there are at most
  // eight such bytes.
  bool one_pass_ = false;
  std::array<std::uint8_t, 16> stop_low_{};
  std::array<std::uint8_t, 16> stop_high_{};
  std::uint8_t stop_rare_ = 0;
  std::uint8_t stop_opening_ = 0;
};

// A token text longer than this is renamed, and read for the entries it
// reaches, in line-aligned pieces on several workers (a chunk a plugin wrote
// as one text would otherwise keep one worker busy while the rest wait).
inline constexpr std::size_t kLongTokenText = std::size_t{1} << 16;

// Drops from `dict` every entry that `tokens` reach neither directly nor
// through the values of reached entries.
void keep_reached_entries(dictionary_engine::Dictionary& dict, const compression::TokenList& tokens);
// The same for a dictionary's entries viewed where they are kept.
void keep_reached_entries(dictionary_engine::DictionaryEntries& dict, std::span<const compression::Token> tokens);
// The same for a token list held in consecutive parts.
void keep_reached_entries(dictionary_engine::DictionaryEntries& dict,
                          std::span<const std::span<const compression::Token>> parts);

// Which road `compress_stream` takes for an input of `len` bytes.
enum class Road { Empty, Small, Serial, Parallel };
Road choose_road(std::size_t len, const PipelineConfig& config);

class CompressionPipeline {
 public:
  CompressionPipeline(PipelineConfig config, plugin_dispatcher::PluginList plugins,
                      metrics::MetricsCollector metrics);

  tl::expected<compression::CompressionOutput, PipelineError> compress_str(std::string text);
  // The same over a text the caller keeps alive for the whole call, without
  // the copy (the Python entry's argument lives as long as the call).
  tl::expected<compression::CompressionOutput, PipelineError> compress_borrowed(std::string_view text);
  compression::CompressionOutput compress_stream(const stream_reader::StreamReader& reader);

  // Whether `compress_borrowed_json` serves an input of `len` bytes: the
  // parallel road writes its JSON chunk by chunk on the workers.
  bool writes_json(std::size_t len) const;
  // The JSON `to_json` gives for `compress_borrowed(text)`, held as a
  // string or, from the parallel road, as bytes of its own.
  tl::expected<utils::big_buffer::Text, PipelineError> compress_borrowed_json(std::string_view text);
  // The same on the roads other than the parallel one: written as the road
  // finishes, from the tokens and the dictionary manager's entries, without
  // an output record in between.
  tl::expected<utils::big_buffer::Text, PipelineError> compress_road_json(std::string_view text);

  // The redaction the debug audit uses; the privacy plugin's by default.
  void set_audit_redactor(debug_audit::RedactorFactory factory) { audit_redactor_ = std::move(factory); }

  const PipelineConfig& config() const { return config_; }
  const std::shared_ptr<dictionary_manager::DictionaryManager>& dict_manager() const { return dict_manager_; }
  plugin_dispatcher::PluginDispatcher& dispatcher() { return dispatcher_; }
  const metrics::MetricsCollector& metrics() const { return metrics_; }

 private:
  // What one road keeps while it runs.
  // The slicer and timestamp converter are the pipeline's on the serial and
  // small-input roads and a chunk's own on the parallel road.
  struct RoadState {
    RoadState(const dedup_engine::DedupConfig& dedup, plugin_dispatcher::StickySlot sticky_start,
              text_slicer::TextSlicer& slicer_ref, timestamp_converter::TimestampConverter& timestamps_ref,
              const dictionary_engine::DictionaryEngine& dict_ref, dedup_engine::SharedDedupEngine& shared_ref)
        : sticky(sticky_start),
          dedup_engine(dedup),
          slicer(slicer_ref),
          timestamps(timestamps_ref),
          dict(dict_ref),
          shared_dedup(shared_ref) {}
    utils::arena::Arena arena;
    compression::TokenList tokens;
    DispatchMetricsDelta delta;
    plugin_dispatcher::StickySlot sticky;
    dedup_engine::DedupEngine dedup_engine;
    text_slicer::TextSlicer& slicer;
    timestamp_converter::TimestampConverter& timestamps;
    // The call's on the serial and small-input roads, a chunk's own on the
    // parallel road.
    const dictionary_engine::DictionaryEngine& dict;
    dedup_engine::SharedDedupEngine& shared_dedup;
    std::vector<text_slicer::Slice> pending;
    // Whether a line after the first of the paragraph the slicer holds may
    // open a command or a CI step (utils/command_lines `may_open`): where
    // none may, the dispatcher looks for user@host prompts alone.
    bool paragraph_may_open = false;
    // Repeated lines are looked up only on the serial and parallel roads,
    // which alone make the local identifier map.
    std::optional<dedup_engine::LocalIdMap> local_ids;
    // Set per text read: whether any of its lines may be one to shield.
    bool shield_on = false;
    // Set per text read: where the tool runs kept in one slice lie.
    ToolRuns runs;
    // The whole text when the road reads it as one piece (the serial road
    // with one chunk): a slice that covers it is no part of something larger.
    std::string_view whole;
    // On the parallel road, the line keys of the chunks and this chunk's
    // index: a line an earlier chunk holds is a repeat here, whichever chunk
    // finishes first. Null for the first chunk and on the serial road.
    const dedup_engine::FirstChunkKeys* earlier = nullptr;
    std::uint32_t chunk_index = 0;
    // On the parallel road, the keys of the chunk's lines, worked out before
    // it started: one for each line long enough to be looked up, in line
    // order, in the parts they were worked out in. Empty elsewhere, and for
    // a chunk whose text is not the one they were read from. Beside each
    // key, whether an earlier chunk holds it (one byte per key, each part
    // as long as its keys), when the chunk is not the first.
    struct KeysAhead {
      struct Key {
        dedup_engine::DedupKey key = 0;
        bool held_before = false;
      };
      std::span<const std::span<const dedup_engine::DedupKey>> parts;
      std::span<const std::span<const std::uint8_t>> held;
      std::size_t part = 0;
      std::size_t at = 0;
      // The next key; nothing past the last.
      std::optional<Key> next() {
        while (part < parts.size() && at == parts[part].size()) {
          ++part;
          at = 0;
        }
        if (part == parts.size()) return std::nullopt;
        const bool before = part < held.size() && held[part][at] != 0;
        return Key{parts[part][at++], before};
      }
    } keys_ahead;
    // Line numbers not followed by a break: at most the last line of each chunk.
    std::vector<std::size_t> unterminated;
  };

  // One compression, traced and audited when the settings name an audit file.
  tl::expected<compression::CompressionOutput, PipelineError> compress_audited(const stream_reader::StreamReader& reader);
  // With `in_pieces`, the redactor may work on pieces of the text at once.
  std::string_view redact_secrets(std::string_view text, bool in_pieces = false);
  // Redaction, identifiers the input writes, the call's metrics scope.
  std::string_view begin_call(std::string_view input, Road road);
  plugin_dispatcher::StickySlot initial_sticky(std::string_view text) const;
  compression::CompressionOutput compress_small(std::string_view text);
  compression::CompressionOutput compress_small_shielded(std::string_view text);
  std::optional<compression::TokenList> try_two_tier_compress(std::string_view text);
  compression::CompressionOutput compress_serial(std::string_view text, plugin_dispatcher::StickySlot sticky);
  // Whether a document plugin takes `text` whole (see `kDocumentPlugins`),
  // and its dispatch as one slice.
  bool is_whole_document(std::string_view text) const;
  void dispatch_whole(RoadState& road, std::string_view text);
  compression::CompressionOutput compress_parallel(std::string_view text);
  struct ChunkResult {
    compression::TokenList tokens;
    std::optional<std::string> base_timestamp;
    DispatchMetricsDelta delta;
    std::uint64_t lines = 0;
    std::shared_ptr<dictionary_manager::DictionaryManager> dict;
    // Its manager's entries, read for the take-over as the chunk ended.
    dictionary_manager::DictionaryManager::ReadAhead entries;
    // The texts of its renamed tokens, which view them here.
    utils::big_buffer::Bytes renamed_texts;
    // The other texts its tokens view, gathered as the chunk ended.
    utils::big_buffer::Bytes texts;
  };
  // The parallel road up to its chunks' tokens, identifiers renamed into the
  // call's dictionary manager (parallel_road.cpp). `renamed(results)`, when
  // given, runs once every token is renamed, while the manager still fills
  // its tables: it may read the tokens, not the manager. Each result still
  // holds its chunk's manager, taken over already: the caller releases it.
  // With `snapshot`, the call's manager's `snapshot_entries` are read into
  // it meanwhile.
  std::vector<ChunkResult> run_chunks(std::string_view text,
                                      const std::function<void(std::vector<ChunkResult>&)>& renamed = {},
                                      dictionary_engine::DictionaryEntries* snapshot = nullptr);
  utils::big_buffer::Text compress_parallel_json(std::string_view text);
  // `tokens`: an empty list, its room taken ahead for the chunk. `line_keys`:
  // the keys `chunk_line_keys` gives for the chunk's text, in order, and
  // `held_before`, beside them, whether `earlier` holds each for a chunk
  // before this one (empty for the first chunk).
  ChunkResult compress_chunk(const stream_reader::SliceInput& chunk, plugin_dispatcher::StickySlot sticky,
                             const dedup_engine::FirstChunkKeys* earlier, std::uint32_t index,
                             compression::TokenList tokens,
                             std::span<const std::span<const dedup_engine::DedupKey>> line_keys,
                             std::span<const std::span<const std::uint8_t>> held_before);
  // The dedup keys of the lines of `text` (a chunk or a line-aligned piece
  // of one), cut as the chunk task cuts them, added to `keys`.
  void chunk_line_keys(std::string_view text, std::vector<dedup_engine::DedupKey>& keys) const;
  // Whether an earlier chunk holds the line whose key is `key`.
  bool met_in_earlier_chunk(const RoadState& road, dedup_engine::DedupKey key) const;
  // Reads `text` line by line into the slicer and dispatches every slice,
  // putting each line break into the tokens exactly once.
  // `chunk_lines` cuts only at "\n" (a lone "\r" stays in its line), as the
  // parallel road does.
  std::uint64_t slice_lines(RoadState& road, std::string_view text, std::uint64_t first_line,
                            std::uint64_t first_offset, const void* source, bool chunk_lines = false);
  void flush_slicer(RoadState& road);
  // A line inside a tool run (`ToolRuns`): it stays in the run's slice, never
  // a repeated-line reference, a blank line one of its lines; the run's
  // slice starts at its opening line and ends at its closing line. `pos` is
  // the line's offset in the text read.
  [[gnu::noinline, gnu::cold]] void read_run_line(RoadState& road, const stream_reader::SliceInput& input,
                                                   std::size_t pos, bool has_break);
  // Keeps a line some decoder would act on as a "$M" identifier in the
  // tokens; false (nothing done) for any other line.
  bool shield_line(RoadState& road, std::string_view line, bool has_break);
  // The reordering road: lines go through the log reorderer and the lines it
  // releases are handled in the order released (reorder_road.cpp).
  struct ReorderProgress {
    std::vector<std::string_view> released;
    std::uint64_t next_line = 1;
    bool last_read_had_break = false;
  };
  std::uint64_t reorder_lines(RoadState& road, std::string_view text, std::uint64_t first_line,
                              std::uint64_t first_offset, const void* source, ReorderProgress& progress);
  void flush_reorderer(RoadState& road, ReorderProgress& progress);
  void handle_released_line(RoadState& road, std::string_view line, std::uint64_t line_no, std::uint64_t offset,
                            const void* source, bool has_break);
  void dispatch_pending(RoadState& road, const std::string_view* blank_line, bool blank_has_break);
  void dispatch_slice(RoadState& road, const text_slicer::Slice& slice, bool openers_absent = false);
  // The dispatch of one slice, its metrics noted, its tokens not yet taken.
  plugin_dispatcher::CompressResult dispatched(RoadState& road, const text_slicer::Slice& slice,
                                               bool openers_absent);
  // A slice holding whole tool runs: the summary its plugin makes, or, where
  // none takes it, its lines read as any others (repeats as references).
  void dispatch_run(RoadState& road, const text_slicer::Slice& slice, bool openers_absent);
  // The reference for `line` (followed by a line break) where the road has
  // met it before; null the first time, which registers it.
  const dedup_engine::Registered* repeat_of(RoadState& road, std::string_view line);
  // Notes, before the slicer takes `line`, whether it may open a command or
  // a step inside the paragraph it joins. Called for every line: inline, and
  // settled by its first two bytes.
  static void note_line_opener(RoadState& road, std::string_view line) {
    if (road.paragraph_may_open || line.empty() || !road.slicer.has_pending_paragraph()) return;
    const auto second = line.size() > 1 ? static_cast<unsigned char>(line[1]) : 0U;
    road.paragraph_may_open = utils::command_lines::may_open(static_cast<unsigned char>(line[0]), second);
  }
  void apply_dispatch_metrics_delta_ref(const DispatchMetricsDelta& delta);
  compression::CompressionOutput finish(compression::TokenList tokens, std::size_t len,
                                        std::uint64_t slice_count, std::chrono::steady_clock::time_point started);

  PipelineConfig config_;
  std::shared_ptr<dictionary_manager::DictionaryManager> dict_manager_;
  plugin_dispatcher::PluginDispatcher dispatcher_;
  text_slicer::TextSlicer slicer_;
  dictionary_engine::DictionaryEngine dict_engine_;
  timestamp_converter::TimestampConverter timestamps_;
  std::shared_ptr<dedup_engine::SharedDedupEngine> shared_dedup_;
  log_reorderer::LogReorderer reorderer_;
  content_analyzer::ContentAnalyzer analyzer_;
  metrics::MetricsCollector metrics_;
  debug_audit::RedactorFactory audit_redactor_ = debug_audit::privacy_redactor_factory();
  LineShield shield_;
  // Where the plugins' runs open and close, for the road to keep each whole.
  UnitTable units_;
  // The input with its secrets replaced, when it held any, and the input's size.
  utils::big_buffer::Text redacted_input_;
  std::size_t input_len_ = 0;
  // Set by `compress_road_json` for its call: `finish` writes the JSON here
  // and hands back an empty output.
  utils::big_buffer::Text* json_out_ = nullptr;
};

// Appends `token` to `tokens`, owning its texts; a `Text` after a `Text` is
// joined to it at once, so a road's list never holds two texts in a row.
void push_token(compression::TokenList& tokens, compression::Token token);

// Joins every run of neighbouring `Text` tokens into one.
compression::TokenList merge_adjacent_tokens_static(compression::TokenList tokens);

// Sizes, estimates and ratios of a merged token list for an input of `len` bytes.
compression::CompressionMetadata compute_metadata(const compression::TokenList& merged, std::size_t len);
// The same in steps: each merged token's sizes added, then the ratios.
void add_token_cost(compression::CompressionMetadata& meta, const compression::Token& token);
// `add_token_cost` of a Text token of `bytes` bytes, for a text written in parts.
void add_text_cost(compression::CompressionMetadata& meta, std::uint64_t bytes);
void finish_metadata(compression::CompressionMetadata& meta, std::size_t len);

}  // namespace plovarine::core::compression_pipeline
