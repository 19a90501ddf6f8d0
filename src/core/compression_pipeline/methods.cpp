#include <algorithm>
#include <array>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "core/compression/methods.hpp"
#include "core/compression_pipeline/types.hpp"
#include "core/content_classifier/recall.hpp"
#include "core/utils/big_buffer.hpp"
#include "core/utils/command_lines.hpp"
#include "core/utils/hash_index.hpp"
#include "core/utils/line_walk.hpp"
#include "core/utils/log.hpp"
#include "core/utils/text_memo.hpp"
#include "core/utils/unicode.hpp"
#include "core/utils/workers.hpp"

namespace plovarine::core::compression_pipeline {

using compression::CompressionMetadata;
using compression::CompressionOutput;
using compression::Token;
using compression::TokenList;
using compression::TokenKind;
using stream_reader::SliceInput;
using stream_reader::StreamReader;
using text_slicer::Slice;

namespace {

// Inputs below this size are neither chunked nor deduplicated.
constexpr std::size_t kSmallInputLimit = 2048;

struct TokenCost {
  std::uint64_t bytes;
  std::uint64_t tokens;
};

TokenCost text_cost(std::uint64_t len) { return {len, len / 4}; }

TokenCost token_cost(const Token& token) {
  const std::uint64_t len = token.str().size();
  switch (token.kind) {
    case TokenKind::Text:
      return text_cost(len);
    case TokenKind::DictRef:
      return {len, 1};
    case TokenKind::Marker:
      return {len + 4, 2};
  }
  return text_cost(len);
}

// The parallel road's lines: cut at every "\n" only (a lone "\r" stays in
// its line), one "\r" before the "\n" removed; `fn(line, has_break)`.
template <class Fn>
void for_each_chunk_line(std::string_view text, Fn&& fn) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    const bool has_break = nl != std::string_view::npos;
    std::string_view line = has_break ? text.substr(pos, nl - pos) : text.substr(pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    fn(line, has_break);
    pos = has_break ? nl + 1 : text.size();
  }
}

// A line of a Java or Kotlin stack trace that repeats from trace to trace
// ("\tat pkg.Cls.m(Cls.java:12)", "\t... 3 more", "Caused by: …",
// "\tSuppressed: …"): the trace plugin folds repeated frames and traces
// itself, so such a line stays in its paragraph rather than becoming a
// repeated-line reference that would cut the trace apart.
bool is_java_trace_line(std::string_view line) {
  if (line.empty()) return false;
  if (line.front() == 'C') return line.starts_with("Caused by: ");
  if (line.front() != '\t' && line.front() != ' ') return false;
  // Java indents with a tab or two (or a few blanks); most indented lines
  // (code) are turned away by the first byte after them.
  constexpr std::size_t kDeepestIndent = 12;
  std::size_t k = 1;
  while (k < line.size() && k < kDeepestIndent && (line[k] == '\t' || line[k] == ' ')) ++k;
  if (k == line.size() || std::string_view("a.SC").find(line[k]) == std::string_view::npos) return false;
  const std::string_view t = line.substr(k);
  if (t.starts_with("at ")) {
    return t.find(".java:") != std::string_view::npos || t.find(".kt:") != std::string_view::npos ||
           t.ends_with("(Native Method)") || t.ends_with("(Unknown Source)");
  }
  return (t.starts_with("... ") && t.ends_with(" more")) || t.starts_with("Suppressed: ") ||
         t.starts_with("Caused by: ");
}

// Whether a line goes to the slicer as it is, never as a repeated-line
// reference: a trace line, or a line of a JUnit report still open.
bool keeps_whole_record(const text_slicer::TextSlicer& slicer, std::string_view line) {
  return slicer.holds_open_report() || is_java_trace_line(line);
}

// Whether the line road would give `text` back changed: it holds a carriage
// return, or a line of white space alone.
bool line_road_would_change(std::string_view text) {
  if (text.find('\r') != std::string_view::npos) return true;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    if (end > pos && utils::unicode::is_blank(text.substr(pos, end - pos))) return true;
    pos = end + 1;
  }
  return false;
}

// Whether reading `text` line by line would change a line end: it holds a
// "\r\n", or a "\r" after its last "\n".
bool reading_lines_changes_breaks(std::string_view text) {
  if (text.find('\r') == std::string_view::npos) return false;
  const std::size_t last = text.rfind('\n');
  if (last != std::string_view::npos && text.find('\r', last) != std::string_view::npos) return true;
  return last == std::string_view::npos || text.find("\r\n") != std::string_view::npos;
}

// Whether every line break of `text` is "\r\n" (and it has one).
bool every_break_is_crlf(std::string_view text) {
  std::size_t breaks = 0;
  for (std::size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', nl + 1)) {
    if (nl == 0 || text[nl - 1] != '\r') return false;
    ++breaks;
  }
  return breaks > 0;
}

// `text` with the "\r" of each "\r\n" taken away.
std::string with_lf_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', nl + 1)) {
    out.append(text.substr(from, nl - 1 - from));
    from = nl;
  }
  out.append(text.substr(from));
  return out;
}

// Every "\n" of the texts the tokens carry written as "\r\n" again.
void restore_crlf(TokenList& tokens) {
  for (Token& token : tokens) {
    if (token.kind == TokenKind::DictRef) continue;
    const std::string_view value = token.str();
    if (value.find('\n') == std::string_view::npos) continue;
    std::string out;
    out.reserve(value.size() + value.size() / 16 + 2);
    for (const char c : value) {
      if (c == '\n') out.push_back('\r');
      out.push_back(c);
    }
    token.value = compression::CowStr::owned(std::move(out));
  }
}

float ratio(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return 1.0f;
  return static_cast<float>(part) / static_cast<float>(whole);
}

}  // namespace

std::string PipelineError::to_string() const {
  switch (kind) {
    case Kind::Stream:
      return fmt::format("E_PIPELINE_STREAM:{}", detail);
    case Kind::Slicer:
      return fmt::format("E_PIPELINE_SLICER:{}", detail);
    case Kind::Dispatcher:
      return fmt::format("E_PIPELINE_DISPATCHER:{}", detail);
    case Kind::Dictionary:
      return fmt::format("E_PIPELINE_DICTIONARY:{}", detail);
    case Kind::Dedup:
      return fmt::format("E_PIPELINE_DEDUP:{}", detail);
    case Kind::Io:
      return fmt::format("E_PIPELINE_IO:{}", detail);
    case Kind::Custom:
      break;
  }
  return fmt::format("E_PIPELINE_CUSTOM:{}", detail);
}

Road choose_road(std::size_t len, const PipelineConfig& config) {
  if (len == 0) return Road::Empty;
  if (len < kSmallInputLimit) return Road::Small;
  const std::uint64_t threshold = config.parallel_threshold == 0 ? 1 : config.parallel_threshold;
  if (len >= threshold && !config.reorder.enabled) return Road::Parallel;
  return Road::Serial;
}

namespace {
text_slicer::TextSlicer new_slicer(const PipelineConfig& config,
                                   const std::shared_ptr<dictionary_manager::DictionaryManager>& dict_manager) {
  auto slicer =
      text_slicer::TextSlicer::with_dict_manager(config.suppress_newline_slices, config.slicer_mode, dict_manager);
  slicer.use_framework_rules(config.framework_rules);
  return slicer;
}
}  // namespace

CompressionPipeline::CompressionPipeline(PipelineConfig config, plugin_dispatcher::PluginList plugins,
                                         metrics::MetricsCollector metrics)
    : config_(std::move(config)),
      dict_manager_(std::make_shared<dictionary_manager::DictionaryManager>()),
      dispatcher_(std::move(plugins), config_.plugin_timeout_ms, error_isolation::SafeExecutor{}),
      slicer_(new_slicer(config_, dict_manager_)),
      dict_engine_(dictionary_engine::DictionaryEngine::with_manager(dict_manager_)),
      shared_dedup_(std::make_shared<dedup_engine::SharedDedupEngine>(config_.dedup)),
      reorderer_(config_.reorder),
      metrics_(std::move(metrics)),
      shield_(dispatcher_.plugins()),
      units_(dispatcher_.plugins()) {}

tl::expected<CompressionOutput, PipelineError> CompressionPipeline::compress_str(std::string text) {
  const auto reader = StreamReader::from_str_owned(std::move(text));
  return compress_audited(reader);
}

tl::expected<CompressionOutput, PipelineError> CompressionPipeline::compress_borrowed(std::string_view text) {
  const auto reader = StreamReader::from_str_view(text);
  return compress_audited(reader);
}

CompressionOutput CompressionPipeline::compress_stream(const StreamReader& reader) {
  const content_classifier::DebugLinesSnapshot classifier_debug;
  // A pending paragraph may view its call's input. Only a call left by an
  // exception keeps one past its end, and that input may be gone: the slicer
  // starts afresh rather than read it.
  if (slicer_.has_pending_paragraph()) {
    slicer_ = new_slicer(config_, dict_manager_);
  }
  Road road = choose_road(reader.text().size(), config_);
  const std::string_view text = begin_call(reader.text(), road);
  // The short road takes the text as one slice; a line that must be kept
  // from the decoders needs the line-by-line road, which ends every line
  // with "\n" alone and empties lines of white space. A short text comes
  // back exactly: one that holds either keeps its lines as written instead.
  if (road == Road::Small && shield_.may_hold(text) && shield_.covers_a_line(text)) {
    if (line_road_would_change(text)) {
      CompressionOutput output = compress_small_shielded(text);
      metrics_.end_module("compression_pipeline");
      return output;
    }
    road = Road::Serial;
  }
  CompressionOutput output;
  switch (road) {
    case Road::Empty:
    case Road::Serial:
      output = compress_serial(text, input_len_ >= kSmallInputLimit ? initial_sticky(text) : std::nullopt);
      break;
    case Road::Parallel:
      output = compress_parallel(text);
      break;
    case Road::Small:
      output = compress_small(text);
      break;
  }
  metrics_.end_module("compression_pipeline");
  return output;
}

std::string_view CompressionPipeline::begin_call(std::string_view input, Road road) {
  input_len_ = input.size();
  const std::string_view text = redact_secrets(input, road == Road::Parallel);
  metrics_.start_module("compression_pipeline");
  // Identifiers the input writes itself must never be minted again.
  dict_manager_->reserve_literal_identifiers(text);
  return text;
}

// Secrets are replaced in the whole text before any step may store or emit
// a part of it: repeated lines become dictionary values, special content
// registers flags and commands, the skin road writes an envelope, and a
// secret may span lines (a key block, "password =" and its value on the
// next line). The sizes in the metadata stay those of the input. Pieces
// of a large input are redacted on the workers, cut where no secret spans.
std::string_view CompressionPipeline::redact_secrets(std::string_view text, bool in_pieces) {
  const plugin_dispatcher::ParallelFor parallel = [](std::size_t count, const std::function<void(std::size_t)>& task) {
    utils::workers::for_each_index(count, task);
  };
  return dispatcher_.redact_input(text, redacted_input_, in_pieces ? &parallel : nullptr);
}

// The first plugin of the document's category starts every sticky slot.
plugin_dispatcher::StickySlot CompressionPipeline::initial_sticky(std::string_view text) const {
  // The category only names a plugin to start with: with none registered
  // there is nothing to name, and the window is not worth classifying.
  if (dispatcher_.plugins().empty()) return std::nullopt;
  utils::log::Span span("document_dispatch_seed");
  const auto category = analyzer_.document_category(content_analyzer::document_window(text));
  if (!category) return std::nullopt;
  const auto plugins = content_classifier::candidate_plugins(*category);
  if (plugins.empty()) return std::nullopt;
  return plugins.front();
}

CompressionOutput CompressionPipeline::compress_small(std::string_view text) {
  const auto started = std::chrono::steady_clock::now();
  // A short text comes back with its line ends as written. Where every line
  // ends in "\r\n", plugins read it with "\n" alone (a summary writes its
  // lines with "\n"), and the tokens get their "\r" back.
  std::string lf_text;
  const bool crlf = every_break_is_crlf(text);
  if (crlf) {
    lf_text = with_lf_breaks(text);
    text = lf_text;
  }
  timestamps_.reset();
  RoadState road(config_.dedup, std::nullopt, slicer_, timestamps_, dict_engine_, *shared_dedup_);
  metrics_.start_module("plugin_dispatcher");

  if (auto two_tier = try_two_tier_compress(text)) {
    road.tokens = std::move(*two_tier);
  } else {
    // The whole text, unwrapped, is one slice.
    const std::string_view body = road.arena.copy(dispatcher_.unwrap_recursive(text, road.arena));
    Slice slice;
    slice.content = body;
    slice.id = slicer_.take_slice_id();
    slice.start_offset = 0;
    slice.start_line = 1;
    slice.end_line = 1;
    slice.set_flags(text_slicer::detect_and_add_special_content(body, slicer_.dict_manager().get()));
    slice.slice_type = text_slicer::SliceType::Line;
    dispatch_slice(road, slice);
  }

  metrics_.end_module("plugin_dispatcher");
  apply_dispatch_metrics_delta_ref(road.delta);
  if (crlf) restore_crlf(road.tokens);
  return finish(std::move(road.tokens), input_len_, 1, started);
}

// The text as written, each line that must be kept from the decoders (its
// ending aside) a macro of its own; no plugin is asked.
CompressionOutput CompressionPipeline::compress_small_shielded(std::string_view text) {
  const auto started = std::chrono::steady_clock::now();
  timestamps_.reset();
  TokenList tokens;
  std::size_t plain_from = 0;  // the text before a kept line goes in as it stands
  for_each_chunk_line(text, [&](std::string_view line, bool) {
    if (!shield_.covers(line)) return;
    const auto pos = static_cast<std::size_t>(line.data() - text.data());
    if (plain_from < pos) push_token(tokens, Token::text_view(text.substr(plain_from, pos - plain_from)));
    push_token(tokens, Token::text(dict_manager_->add_shielded_line(line)));
    plain_from = pos + line.size();
  });
  if (plain_from < text.size()) push_token(tokens, Token::text_view(text.substr(plain_from)));
  return finish(std::move(tokens), input_len_, 1, started);
}

// A short document in a log skin: the skin plugin peels off an envelope, the
// body is sliced and dispatched; kept only when smaller than the input.
std::optional<TokenList> CompressionPipeline::try_two_tier_compress(std::string_view text) {
  utils::log::Span span("try_two_tier_compress");
  const std::string whole = utils::unicode::to_valid_utf8_lossy(text);
  const auto skin = analyzer_.document_skin(whole);
  if (!skin) return std::nullopt;
  const plugin_dispatcher::Plugin* plugin = dispatcher_.find(content_classifier::category_name(*skin));
  if (plugin == nullptr) return std::nullopt;
  auto peeled = dispatcher_.peel_document(*plugin, text);
  if (!peeled) {
    utils::log::debug("plovarine::core::compression_pipeline::methods",
                      fmt::format("two-tier peel_miss: plugin '{}' returned None", plugin->name()));
    return std::nullopt;
  }
  auto& [envelope, body_text] = *peeled;
  // The body is read line by line, which ends each line with "\n" alone and
  // takes a "\r" past the last "\n" for a line break; a short text keeps its
  // line ends as written, so a body that holds either is not taken apart.
  if (reading_lines_changes_breaks(body_text)) return std::nullopt;

  RoadState body(config_.dedup, std::nullopt, slicer_, timestamps_, dict_engine_, *shared_dedup_);
  {
    utils::log::Span inner("compress_inner_body");
    const std::string_view body_view = dispatcher_.unwrap_recursive(body_text, body.arena);
    slice_lines(body, body_view, 1, 0, nullptr);
    flush_slicer(body);
  }
  apply_dispatch_metrics_delta_ref(body.delta);

  std::string head = envelope;
  if (head.empty()) {
    std::string_view first = text.substr(0, text.find('\n'));
    if (first.ends_with('\r')) first.remove_suffix(1);
    head = std::string(first) + "\n";
  } else if (!head.ends_with('\n')) {
    head += '\n';
  }
  std::uint64_t size = head.size();
  for (const auto& token : body.tokens) size += token_cost(token).bytes;
  if (size >= text.size()) return std::nullopt;

  TokenList tokens;
  tokens.reserve(body.tokens.size() + 1);
  tokens.push_back(Token::text(std::move(head)));
  for (auto& token : body.tokens) push_token(tokens, std::move(token));
  return tokens;
}

CompressionOutput CompressionPipeline::compress_serial(std::string_view text, plugin_dispatcher::StickySlot sticky) {
  const auto started = std::chrono::steady_clock::now();
  timestamps_.reset();
  RoadState road(config_.dedup, sticky, slicer_, timestamps_, dict_engine_, *shared_dedup_);
  road.local_ids.emplace();
  // About one token per 20 bytes of real tool output: sized once, the list
  // is not moved again as it grows (a text past one chunk, on the
  // reordering road, grows it as usual).
  utils::big_buffer::reserve(road.tokens, std::min(text.size(), stream_reader::kMaxChunkTarget) / 16);
  metrics_.start_module("plugin_dispatcher");

  std::uint64_t line_count = 0;
  const auto whole = StreamReader::from_str_view(text);
  ReorderProgress reorder;
  // Up to the largest chunk size the text is its own single chunk: no cut
  // to look for and no lines to count.
  std::vector<SliceInput> chunks;
  if (!text.empty() && text.size() <= stream_reader::kMaxChunkTarget) {
    chunks.push_back(SliceInput{text, 0, 1, whole.source()});
  } else if (!text.empty()) {
    // No tool run is cut between two chunks.
    chunks = keep_runs_whole(text, whole.split_for_parallel(1), units_);
    std::vector<std::uint64_t> breaks;
    for (const SliceInput& chunk : chunks) breaks.push_back(utils::line_walk::count_breaks(chunk.content));
    stream_reader::number_chunks(chunks, breaks);
  }
  if (chunks.size() == 1 && !config_.reorder.enabled && is_whole_document(text)) {
    // A document is read whole: cut at its repeated lines and blank lines,
    // no piece of it would parse.
    dispatch_whole(road, text);
    line_count = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) + (text.ends_with('\n') ? 0 : 1);
    metrics_.end_module("plugin_dispatcher");
    apply_dispatch_metrics_delta_ref(road.delta);
    return finish(std::move(road.tokens), input_len_, line_count, started);
  }
  for (const SliceInput& chunk : chunks) {
    const std::string_view chunk_text = dispatcher_.unwrap_recursive(chunk.content, road.arena);
    if (chunks.size() == 1) road.whole = chunk_text;
    if (config_.reorder.enabled) {
      line_count += reorder_lines(road, chunk_text, chunk.start_line, chunk.start_offset, chunk.source, reorder);
    } else {
      line_count += slice_lines(road, chunk_text, chunk.start_line, chunk.start_offset, chunk.source);
    }
  }
  if (config_.reorder.enabled) flush_reorderer(road, reorder);
  flush_slicer(road);

  metrics_.end_module("plugin_dispatcher");
  apply_dispatch_metrics_delta_ref(road.delta);
  return finish(std::move(road.tokens), input_len_, line_count, started);
}

namespace {

// The plugins of the document families, each of which answers with
// confidence 0.95 or more only for a text that is its document whole (a
// command line above it allowed; a diff whose file headers all show).
constexpr std::string_view kDocumentPlugins[] = {"json", "yaml", "toml_ini", "xml_html", "git_diff"};
constexpr float kWholeDocument = 0.95f;

// Whether the text, past a command line and white space, opens as a
// document may: a bracket, a brace, mark-up, a YAML marker, a diff's first
// header, or a first line that is a key with ":" or "=" after it. One look at the first bytes keeps
// logs and transcripts from the detectors.
bool opens_like_document(std::string_view text) {
  text.remove_prefix(utils::command_lines::command_line_before_document(text));
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  if (at >= text.size()) return false;
  const char c = text[at];
  const std::string_view rest = text.substr(at);
  if (c == '{' || c == '[' || c == '<' || c == '#' || rest.starts_with("---") || rest.starts_with("diff --git ") ||
      rest.starts_with("@@ -")) {
    return true;
  }
  std::size_t end = at;
  while (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z') || (text[end] >= 'A' && text[end] <= 'Z') ||
                               (text[end] >= '0' && text[end] <= '9') || text[end] == '_' || text[end] == '-' ||
                               text[end] == '.')) {
    ++end;
  }
  while (end < text.size() && text[end] == ' ') ++end;
  return end > at && end < text.size() && (text[end] == ':' || text[end] == '=');
}

}  // namespace

bool CompressionPipeline::is_whole_document(std::string_view text) const {
  // Lines kept from the decoders take the line road. "\r\n" ends do not:
  // the line road would end every line with "\n" alone, and a document read
  // whole keeps its line ends (its plugin's rewrite is taken only where it
  // gives them back). Past one paragraph's limit a document is read in
  // paragraphs as before: the whole-text detectors' work stays bounded.
  if (text.size() > text_slicer::TextSlicer::kMaxParagraphBytes || shield_.may_hold(text) ||
      !opens_like_document(text)) {
    return false;
  }
  Slice slice;
  slice.content = text;
  for (const std::string_view name : kDocumentPlugins) {
    const plugin_dispatcher::Plugin* plugin = dispatcher_.find(name);
    if (plugin == nullptr) continue;
    const auto answer = plugin->detect(slice);
    if (answer.matched && answer.confidence >= kWholeDocument) return true;
  }
  return false;
}

void CompressionPipeline::dispatch_whole(RoadState& road, std::string_view text) {
  Slice slice;
  slice.content = text;
  slice.id = slicer_.take_slice_id();
  slice.start_line = 1;
  slice.end_line = 1;
  slice.set_flags(text_slicer::detect_and_add_special_content(text, slicer_.dict_manager().get()));
  slice.slice_type = text_slicer::SliceType::Paragraph;
  road.whole = text;
  dispatch_slice(road, slice, false);
}

// Large inputs: the chunks of `run_chunks`, their tokens joined in chunk
// order, so the output depends on the input alone.
CompressionOutput CompressionPipeline::compress_parallel(std::string_view text) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<ChunkResult> results = run_chunks(text);
  utils::workers::for_each_index(results.size(), [&](std::size_t i) { results[i].dict.reset(); });
  std::size_t total = 0;
  for (const auto& result : results) total += result.tokens.size();
  // Moved, not appended: the texts that meet at chunk boundaries are joined
  // once, at their exact size, by the merge in `finish`.
  TokenList tokens;
  tokens.reserve(total);
  std::uint64_t lines = 0;
  for (auto& result : results) {
    for (auto& token : result.tokens) tokens.push_back(std::move(token));
    result.tokens = {};
    lines += result.lines;
  }
  // A parallel call reports no base: each chunk's offsets are relative to its own first timestamp.
  auto output = finish(std::move(tokens), input_len_, lines, started);
  output.metadata.base_timestamp.reset();
  return output;
}

void CompressionPipeline::chunk_line_keys(std::string_view text, std::vector<dedup_engine::DedupKey>& keys) const {
  const std::uint64_t shortest = dedup_engine::min_dedup_len(config_.dedup);
  for_each_chunk_line(text, [&](std::string_view line, bool has_break) {
    const auto key = dedup_engine::KeyText::line(line, has_break);
    if (key.size() >= shortest) keys.push_back(dedup_engine::dedup_key(key));
  });
}

bool CompressionPipeline::met_in_earlier_chunk(const RoadState& road, dedup_engine::DedupKey key) const {
  return road.earlier != nullptr && road.earlier->held_before(key, road.chunk_index);
}

CompressionPipeline::ChunkResult CompressionPipeline::compress_chunk(
    const SliceInput& chunk, plugin_dispatcher::StickySlot sticky, const dedup_engine::FirstChunkKeys* earlier,
    std::uint32_t index, TokenList tokens,
    std::span<const std::span<const dedup_engine::DedupKey>> line_keys,
    std::span<const std::span<const std::uint8_t>> held_before) {
  // Everything the chunk's output depends on is its own: identifiers,
  // repeated lines and the failures that pass a plugin over.
  ChunkResult result;
  const content_classifier::DebugLinesSnapshot classifier_debug;
  result.dict = dict_manager_->make_chunk_manager();
  const auto dict = dictionary_engine::DictionaryEngine::with_manager(result.dict);
  dedup_engine::SharedDedupEngine shared_dedup(config_.dedup);
  const plugin_dispatcher::FailureScope failures;
  auto slicer = new_slicer(config_, result.dict);
  timestamp_converter::TimestampConverter timestamps;
  RoadState road(config_.dedup, sticky, slicer, timestamps, dict, shared_dedup);
  road.earlier = index > 0 ? earlier : nullptr;
  road.chunk_index = index;
  road.local_ids.emplace();
  road.tokens = std::move(tokens);
  const std::string_view text = dispatcher_.unwrap_recursive(chunk.content, road.arena);
  // An unwrapped text has lines of its own: they are keyed as they come.
  if (text.data() == chunk.content.data() && text.size() == chunk.content.size()) {
    road.keys_ahead.parts = line_keys;
    road.keys_ahead.held = held_before;
  }
  result.lines = slice_lines(road, text, chunk.start_line, chunk.start_offset, chunk.source, true);
  flush_slicer(road);
  result.tokens = std::move(road.tokens);
  result.base_timestamp = timestamps.base_rfc3339();
  result.delta = std::move(road.delta);
  return result;
}

std::uint64_t CompressionPipeline::slice_lines(RoadState& road, std::string_view text, std::uint64_t first_line,
                                               std::uint64_t first_offset, const void* source, bool chunk_lines) {
  road.shield_on = shield_.may_hold(text);
  road.runs.start(text, first_offset, units_);
  road.slicer.keep_run_together(false);
  // A reference written as JSON within this call may view the identifier
  // where the call's own dedup engine keeps it; any other list of tokens
  // (an output record, a chunk's, whose engine is gone by then) owns it.
  const bool view_ids = json_out_ != nullptr && &road.shared_dedup == shared_dedup_.get();
  const std::uint64_t shortest = dedup_engine::min_dedup_len(config_.dedup);
  auto handle = [&](std::string_view line, std::size_t line_no, std::uint64_t offset, bool has_break) {
    if (!has_break) road.unterminated.push_back(line_no);
    // A key worked out ahead is taken for every line that has one, a
    // shielded line's too, so that each meets its own.
    std::optional<RoadState::KeysAhead::Key> ahead;
    if (!road.keys_ahead.parts.empty() && line.size() + (has_break ? 1 : 0) >= shortest) ahead = road.keys_ahead.next();
    if (shield_line(road, line, has_break)) return;
    // A line inside a tool run is read as one of the run (`read_run_line`).
    if (road.runs.inside(line, offset - first_offset)) [[unlikely]] {
      read_run_line(road, SliceInput{line, offset, line_no, source}, offset - first_offset, has_break);
      return;
    }
    if (road.local_ids && !keeps_whole_record(road.slicer, line)) {
      const auto key = dedup_engine::KeyText::line_of_text(line, has_break);
      // A later chunk looks a line up in the earlier chunks' keys too: the
      // key is worked out once for every look-up.
      const bool earlier = road.earlier != nullptr && key.size() >= shortest;
      const dedup_engine::DedupKey hash = ahead ? ahead->key : earlier ? dedup_engine::dedup_key(key) : 0;
      const dedup_engine::DedupKey* given = ahead || earlier ? &hash : nullptr;
      const dedup_engine::Registered* reference = road.shared_dedup.reference(key, road.dict, *road.local_ids, given);
      // First met in this chunk but held by an earlier one: the second look-up
      // finds it seen and makes the reference. A key worked out ahead knows
      // already whether an earlier chunk holds it.
      if (reference == nullptr && earlier && (ahead ? ahead->held_before : met_in_earlier_chunk(road, hash))) {
        reference = road.shared_dedup.reference(key, road.dict, *road.local_ids, given);
      }
      if (reference) {
        // The paragraph before the line is dispatched first: the reference
        // keeps the line's place. Most lines between two repeats are repeats
        // too: with no paragraph pending there is nothing to dispatch.
        if (road.slicer.has_pending_paragraph()) flush_slicer(road);
        // A reference is never joined to a neighbour: it goes in as it is.
        // Built in place: the identifier is moved as few times as it can be.
        // (A compiler without aggregate initialisation from parentheses, such
        // as the fuzz build's clang, moves it once more.)
#if defined(__cpp_aggregate_paren_init)
        road.tokens.emplace_back(TokenKind::DictRef, compression::MarkerKind::StackFrame,
                                 view_ids ? compression::CowStr::borrowed(reference->id)
                                          : compression::CowStr::owned(std::string(reference->id)));
#else
        road.tokens.push_back(compression::Token{TokenKind::DictRef, compression::MarkerKind::StackFrame,
                                                 view_ids ? compression::CowStr::borrowed(reference->id)
                                                          : compression::CowStr::owned(std::string(reference->id))});
#endif
        return;
      }
    }
    const SliceInput input{line, offset, line_no, source};
    note_line_opener(road, line);
    road.slicer.push_slices_by_mode(input, road.pending);
    dispatch_pending(road, &line, has_break);
  };
  std::uint64_t count = 0;
  if (chunk_lines) {
    for_each_chunk_line(text, [&](std::string_view line, bool has_break) {
      handle(line, first_line + count, first_offset + static_cast<std::uint64_t>(line.data() - text.data()), has_break);
      ++count;
    });
    return count;
  }
  const auto reader = StreamReader::from_str_view(text);
  auto lines = reader.iter_lines();
  while (auto line = lines.next()) {
    ++count;
    const bool has_break = line->start_offset + line->content.size() < text.size();
    handle(line->content, first_line - 1 + line->start_line, first_offset + line->start_offset, has_break);
  }
  return count;
}

bool CompressionPipeline::shield_line(RoadState& road, std::string_view line, bool has_break) {
  if (!road.shield_on || !shield_.covers(line)) return false;
  // The paragraph before the line is dispatched first, so the line keeps its place.
  if (road.slicer.has_pending_paragraph()) flush_slicer(road);
  // A run's lines after it are kept together as they come (`read_run_line`).
  road.slicer.keep_run_together(false);
  std::string id = road.dict.manager()->add_shielded_line(line);
  if (has_break) id += '\n';
  push_token(road.tokens, Token::text(std::move(id)));
  return true;
}

void CompressionPipeline::flush_slicer(RoadState& road) {
  road.slicer.flush_into(road.pending);
  dispatch_pending(road, nullptr, false);
}

void CompressionPipeline::read_run_line(RoadState& road, const SliceInput& input, std::size_t pos, bool has_break) {
  // A run glued to other output with no blank line between is a slice of
  // its own all the same, and the plugin that took the output before it
  // does not go on with the run.
  if (road.runs.opens_at(pos)) {
    if (road.slicer.has_pending_paragraph()) flush_slicer(road);
    road.sticky.reset();
  }
  // Blank lines are the run's up to its closing line.
  const std::size_t end = pos + input.content.size();
  road.slicer.keep_run_together(!road.runs.closes_at(end));
  note_line_opener(road, input.content);
  road.slicer.push_slices_by_mode(input, road.pending);
  dispatch_pending(road, &input.content, has_break);
  if (road.runs.ends_glued(end)) flush_slicer(road);
}

namespace {

// A slice that starts where the text starts and reaches its last line (a
// final run of line breaks aside).
bool covers_whole_text(const Slice& slice, std::string_view whole) {
  if (whole.empty() || slice.start_offset != 0) return false;
  std::size_t end = whole.size();
  while (end > 0 && (whole[end - 1] == '\n' || whole[end - 1] == '\r')) --end;
  return slice.content.size() >= end;
}

}  // namespace

// Every line break of the input reaches the tokens exactly once: inside a
// paragraph's text, after a slice whose last line had one, as a break slice,
// or for a blank line that makes no slice.
void CompressionPipeline::dispatch_pending(RoadState& road, const std::string_view* line, bool line_has_break) {
  const bool line_mode = config_.slicer_mode == 0;
  const bool break_slices = !config_.suppress_newline_slices;
  // Called for every line: one that left no slice and takes no break of its
  // own returns here.
  const bool blank_may_break = line != nullptr && !line_mode && !break_slices && line_has_break;
  if (road.pending.empty() && !blank_may_break) return;
  auto followed_by_break = [&](std::size_t line_no) {
    return std::find(road.unterminated.begin(), road.unterminated.end(), line_no) == road.unterminated.end();
  };
  auto is_break_slice = [&](const Slice& s) {
    return break_slices && s.slice_type == text_slicer::SliceType::Line && !s.content.empty() &&
           s.content.find_first_not_of('\n') == std::string_view::npos;
  };
  const auto newline = [] { return Token::text_view("\n"); };
  // The slices were made of the lines noted since the last dispatch.
  const bool openers_absent = !road.paragraph_may_open;
  if (!road.pending.empty()) road.paragraph_may_open = false;
  for (std::size_t i = 0; i < road.pending.size(); ++i) {
    // A slice holding a whole tool run counts the run: its summary states
    // the run's counts.
    road.pending[i].tool_run = road.runs.holds_whole_run(road.pending[i].start_offset, road.pending[i].content.size());
    road.pending[i].partial = !road.pending[i].tool_run && !covers_whole_text(road.pending[i], road.whole);
    const Slice& slice = road.pending[i];
    if (slice.tool_run && road.local_ids) {
      dispatch_run(road, slice, openers_absent);
    } else {
      dispatch_slice(road, slice, openers_absent);
    }
    if (line_mode) {
      if (followed_by_break(slice.end_line)) push_token(road.tokens, newline());
      continue;
    }
    if (is_break_slice(slice)) continue;
    const bool double_break_follows = i + 1 < road.pending.size() && is_break_slice(road.pending[i + 1]) &&
                                      road.pending[i + 1].content.size() == 2;
    if (!double_break_follows && followed_by_break(slice.end_line)) push_token(road.tokens, newline());
  }
  road.pending.clear();
  // A line that opens with a visible ASCII byte is not blank: only others
  // take the full white-space test, and not again where the slicer has
  // just read the line as a paragraph's.
  const auto blank = [&road](std::string_view text) {
    if (const std::optional<bool> known = road.slicer.last_line_blank()) return *known;
    const auto first = text.empty() ? 0U : static_cast<unsigned char>(text.front());
    return !(first > 0x20 && first < 0x7f) && utils::unicode::is_blank(text);
  };
  if (blank_may_break && blank(*line)) push_token(road.tokens, newline());
}

plugin_dispatcher::CompressResult CompressionPipeline::dispatched(RoadState& road, const Slice& slice,
                                                                  bool openers_absent) {
  const auto started = std::chrono::steady_clock::now();
  const auto hints = [this](const Slice& s) { return analyzer_.candidate_plugins_for_slice(s); };
  const plugin_dispatcher::HintSource source(hints, &content_analyzer::ContentAnalyzer::answers_naming);
  auto result = dispatcher_.dispatch_slice_sticky(slice, source, road.dict, road.dedup_engine, road.arena,
                                                  road.timestamps, road.sticky, openers_absent);
  collect_dispatch_metrics_delta(road.delta, result, std::chrono::steady_clock::now() - started, slice.id);
  return result;
}

void CompressionPipeline::dispatch_slice(RoadState& road, const Slice& slice, bool openers_absent) {
  auto result = dispatched(road, slice, openers_absent);
  for (auto& token : result.tokens) push_token(road.tokens, std::move(token));
}

const dedup_engine::Registered* CompressionPipeline::repeat_of(RoadState& road, std::string_view line) {
  const auto key = dedup_engine::KeyText::line_of_text(line, true);
  const bool earlier = road.earlier != nullptr && key.size() >= dedup_engine::min_dedup_len(config_.dedup);
  const dedup_engine::DedupKey hash = earlier ? dedup_engine::dedup_key(key) : 0;
  const dedup_engine::DedupKey* given = earlier ? &hash : nullptr;
  const dedup_engine::Registered* reference = road.shared_dedup.reference(key, road.dict, *road.local_ids, given);
  if (reference == nullptr && earlier && met_in_earlier_chunk(road, hash)) {
    reference = road.shared_dedup.reference(key, road.dict, *road.local_ids, given);
  }
  return reference;
}

void CompressionPipeline::dispatch_run(RoadState& road, const Slice& slice, bool openers_absent) {
  auto result = dispatched(road, slice, openers_absent);
  // A result that is the slice as written: no plugin took the run.
  const bool untouched = result.tokens.empty() || (result.tokens.size() == 1 && result.tokens.front().is_text() &&
                                                   result.tokens.front().str() == slice.content);
  if (!untouched) {
    for (auto& token : result.tokens) push_token(road.tokens, std::move(token));
    return;
  }
  // No plugin took the run: keeping it whole switches nothing off. Its
  // lines are read as any others, a repeated one becoming a reference and
  // the lines between repeats dispatched as pieces. The last line stays in
  // the last piece, whose line break the road writes.
  const std::string_view text = slice.content;
  std::size_t piece_from = 0;
  std::size_t piece_line = slice.start_line;
  const auto dispatch_piece = [&](std::size_t to, std::size_t last_line) {
    if (to <= piece_from) return;
    Slice piece = slice;
    piece.content = text.substr(piece_from, to - piece_from);
    piece.start_offset = slice.start_offset + piece_from;
    piece.start_line = piece_line;
    piece.end_line = last_line;
    piece.tool_run = false;
    piece.partial = true;
    dispatch_slice(road, piece, openers_absent);
  };
  std::size_t line_no = slice.start_line;
  for (std::size_t at = 0; at < text.size(); ++line_no) {
    const std::size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) break;
    if (const dedup_engine::Registered* reference = repeat_of(road, text.substr(at, nl - at))) {
      if (at > piece_from) {
        dispatch_piece(at - 1, line_no - 1);
        push_token(road.tokens, Token::text_view("\n"));
      }
      road.tokens.push_back(compression::Token{TokenKind::DictRef, compression::MarkerKind::StackFrame,
                                               compression::CowStr::owned(std::string(reference->id))});
      piece_from = nl + 1;
      piece_line = line_no + 1;
    }
    at = nl + 1;
  }
  dispatch_piece(text.size(), slice.end_line);
}

void push_token(TokenList& tokens, Token token) {
  if (token.is_text() && !tokens.empty() && tokens.back().is_text()) {
    tokens.back().value.append(token.str());
    return;
  }
  // An owning token is moved in once; a view is made an owner first, with
  // room for the line break that mostly follows a text, so that joining
  // the break does not move the text again.
  if (token.value.is_owned()) {
    tokens.push_back(std::move(token));
    return;
  }
  const std::string_view view = token.str();
  std::string owned;
  owned.reserve(view.size() + (token.is_text() ? 2 : 0));
  owned.append(view);
  tokens.push_back(Token{token.kind, token.marker_kind, compression::CowStr::owned(std::move(owned))});
}

void collect_dispatch_metrics_delta(DispatchMetricsDelta& delta, const plugin_dispatcher::CompressResult& result,
                                    std::chrono::nanoseconds elapsed, std::uint64_t slice_id) {
  const std::string_view name = result.plugin_name.value_or("dispatcher_passthrough");
  DispatchMetricsDelta::Tally& tally = delta.tally_for(name);
  tally.count += 1;
  tally.total += elapsed;
  // The dispatcher tags every result: its tags are read without a key search.
  const std::string_view tier =
      !result.parse_tier.empty() ? result.parse_tier : result.metadata_value("parse_tier").value_or("unknown");
  const std::string_view reason =
      !result.parse_reason.empty() ? result.parse_reason : result.metadata_value("parse_reason").value_or("unknown");
  if (tier == "degraded" || reason == "plugin_failed") {
    tally.fallbacks += 1;
    delta.degraded_events.push_back(
        {result.plugin_name ? std::optional<std::string>(std::string(*result.plugin_name)) : std::nullopt,
         "dispatcher_degraded", fmt::format("parse_tier={}, parse_reason={}", tier, reason), slice_id});
  }
}

void CompressionPipeline::apply_dispatch_metrics_delta_ref(const DispatchMetricsDelta& delta) {
  for (const auto& [name, count] : dispatcher_.take_fault_counts()) {
    for (std::uint32_t i = 0; i < count; ++i) metrics_.inc_plugin_panic(name);
  }
  // Every dispatch is counted as one detect and one compress.
  for (const auto& tally : delta.tallies) metrics_.record_plugin_detect_batch(tally.plugin, tally.count, tally.total);
  for (const auto& tally : delta.tallies) metrics_.record_plugin_compress_batch(tally.plugin, tally.count, tally.total);
  for (const auto& tally : delta.tallies) metrics_.inc_plugin_fallback_by(tally.plugin, tally.fallbacks);
  for (const auto& event : delta.degraded_events) {
    metrics_.log_plugin_error("plugin_dispatcher",
                              event.plugin ? std::optional<std::string_view>(*event.plugin) : std::nullopt,
                              event.kind, event.message, event.slice);
  }
}

namespace {

// The sizes of `tokens` added to `meta`, and the bytes of their texts, in
// one pass. The roads hand over lists without neighbouring texts; a list
// with some is merged first, as the output record's list is.
std::size_t size_tokens(TokenList& tokens, std::size_t len, CompressionMetadata& meta) {
  std::size_t bytes = 0;
  bool neighbours = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    bytes += tokens[i].str().size();
    add_token_cost(meta, tokens[i]);
    neighbours |= i > 0 && tokens[i].is_text() && tokens[i - 1].is_text();
  }
  if (neighbours) {
    tokens = merge_adjacent_tokens_static(std::move(tokens));
    meta = compute_metadata(tokens, len);
    bytes = 0;
    for (const Token& token : tokens) bytes += token.str().size();
    return bytes;
  }
  finish_metadata(meta, len);
  return bytes;
}

void write_road_json(utils::big_buffer::Text& json, std::span<const Token> tokens, std::size_t bytes,
                     dictionary_engine::DictionaryEntries& entries, const CompressionMetadata& meta);

}  // namespace

CompressionOutput CompressionPipeline::finish(TokenList tokens, std::size_t len, std::uint64_t slice_count,
                                              std::chrono::steady_clock::time_point started) {
  CompressionOutput output;
  std::size_t bytes = 0;
  if (json_out_ != nullptr) {
    bytes = size_tokens(tokens, len, output.metadata);
  } else {
    output.tokens = merge_adjacent_tokens_static(std::move(tokens));
    output.metadata = compute_metadata(output.tokens, len);
  }
  output.metadata.slice_count = slice_count;
  output.metadata.rejected_slices = dispatcher_.take_rejected_slices();
  output.metadata.processing_time_ms = static_cast<compression::u128>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  output.metadata.base_timestamp = timestamps_.base_rfc3339();
  if (json_out_ != nullptr) {
    // Written from the manager's own entries: no dictionary of copies to
    // fill, sort and release.
    dictionary_engine::DictionaryEntries entries =
        dict_manager_ ? dict_manager_->snapshot_entries() : dictionary_engine::DictionaryEntries{};
    write_road_json(*json_out_, tokens, bytes, entries, output.metadata);
    return {};
  }
  output.dictionary = dict_manager_ ? dict_manager_->snapshot() : dictionary_engine::Dictionary::new_();
  keep_reached_entries(output.dictionary, output.tokens);
  return output;
}

tl::expected<utils::big_buffer::Text, PipelineError> CompressionPipeline::compress_road_json(std::string_view text) {
  // The parallel road and the audited call keep their output record.
  if (config_.debug_audit_path || choose_road(text.size(), config_) == Road::Parallel) {
    auto output = compress_borrowed(text);
    if (!output) return tl::unexpected(std::move(output.error()));
    return utils::big_buffer::Text(compression::to_json(*output));
  }
  utils::big_buffer::Text json;
  json_out_ = &json;
  struct Unset {
    utils::big_buffer::Text*& target;
    ~Unset() { target = nullptr; }
  } unset{json_out_};
  auto output = compress_borrowed(text);
  if (!output) return tl::unexpected(std::move(output.error()));
  return json;
}

namespace {

using Entry = dictionary_engine::DictionaryEntries::Entry;

enum : std::uint8_t { kPaths, kPackages, kMacros, kDirectories, kFlags };
// The identifier prefix of each kind an identifier can reach.
constexpr std::array<std::string_view, 5> kKindPrefixes{"$P", "$PK", "$M", "$D", "$C"};

// The number written by the digits of an identifier of the usual form:
// without a leading zero, short enough for 64 bits.
inline bool usual_number(std::string_view digits, std::uint64_t& number) {
  if (digits.empty() || digits.size() > 18 || (digits.size() > 1 && digits.front() == '0')) return false;
  std::uint64_t n = 0;
  for (const char c : digits) {
    const auto d = static_cast<unsigned>(static_cast<unsigned char>(c) - '0');
    if (d > 9) return false;
    n = n * 10 + d;
  }
  number = n;
  return true;
}

// An identifier token as the reach table looks it up: the kind its prefix
// names ("$PK" before "$P"), or none, and its number when it has the usual
// form, the kind's prefix followed by digits.
struct Identifier {
  static constexpr std::uint8_t kNoKind = 0xFF;
  std::uint8_t kind = kNoKind;
  bool usual = false;
  std::uint64_t number = 0;
};

// `capitals` and `digits`: the lengths of the runs of capitals and of
// digits that follow the "$", when the token is exactly those; 0 and 0
// for a token that goes on.
[[gnu::always_inline]] inline Identifier identify(std::string_view token, std::size_t capitals, std::size_t digits) {
  Identifier id;
  if (token.size() < 3 || token[0] != '$') return id;
  std::size_t letters = 1;
  if (token[1] == 'P' && token[2] == 'K') {
    id.kind = kPackages;
    letters = 2;
  } else {
    switch (token[1]) {
      case 'P': id.kind = kPaths; break;
      case 'M': id.kind = kMacros; break;
      case 'D': id.kind = kDirectories; break;
      case 'C': id.kind = kFlags; break;
      default: return id;
    }
  }
  id.usual = capitals == letters && token.size() == 1 + letters + digits &&
             usual_number(std::string_view(token.data() + 1 + letters, digits), id.number);
  return id;
}

// Every entry of the kinds an identifier can reach. Identifiers of the usual
// form (a kind's prefix and a number, as the dictionary manager mints them)
// are found by their number in a dense table of their kind; any other is
// filed by (kind, identifier) in one flat hash index. The lists it is made
// from outlive it, unchanged. A slot is an entry's place among the lists,
// kind after kind; what the table keeps per entry is its place in the
// dense table and one bit, as a document of a million keys has a million
// entries here while its output is written.
class ReachTable {
 public:
  static constexpr std::size_t kKinds = 5;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  explicit ReachTable(std::array<std::span<const Entry>, kKinds> lists) : lists_(lists) {
    std::size_t hashed = 0;
    for (std::uint8_t kind = 0; kind < kKinds; ++kind) {
      begin_[kind + 1] = begin_[kind] + lists[kind].size();
      hashed += number_kind(kind);
    }
    reached_.assign((begin_[kKinds] + 63) / 64, 0);
    if (hashed == 0) return;
    hashed_ = true;
    index_.reserve(hashed);
    for (std::uint8_t kind = 0; kind < kKinds; ++kind) {
      const bool numbered = !numbers_[kind].slot_of.empty();
      for (const Entry& entry : lists[kind]) {
        std::uint64_t n = 0;
        if (!numbered || !usual_key(entry.first, kind, n)) index_.insert(hash(kind, entry.first), &entry);
      }
    }
  }

  // The slot of the entry `token` names; `kNone` when there is none. Only
  // reads, so several threads may look up at once.
  [[gnu::always_inline]] std::size_t find(std::string_view token, const Identifier& id) const {
    if (id.kind == Identifier::kNoKind) return kNone;
    const Numbers& numbers = numbers_[id.kind];
    if (id.usual && !numbers.slot_of.empty()) {
      if (id.number < numbers.base || id.number - numbers.base >= numbers.slot_of.size()) return kNone;
      const std::uint32_t at = numbers.slot_of[id.number - numbers.base];
      return at == 0 ? kNone : begin_[id.kind] + at - 1;
    }
    return find_hashed(token, id);
  }

  // `find` for an identifier not filed by number.
  [[gnu::noinline]] std::size_t find_hashed(std::string_view token, const Identifier& id) const {
    if (!hashed_) return kNone;
    const std::span<const Entry> list = lists_[id.kind];
    const auto in_list = [&list](const Entry& e) {
      const auto at = reinterpret_cast<std::uintptr_t>(&e);
      return at >= reinterpret_cast<std::uintptr_t>(list.data()) &&
             at < reinterpret_cast<std::uintptr_t>(list.data() + list.size());
    };
    const Entry* entry =
        index_.find(hash(id.kind, token), [&](const Entry& e) { return in_list(e) && e.first == token; });
    return entry == nullptr ? kNone : begin_[id.kind] + static_cast<std::size_t>(entry - list.data());
  }

  // Marks slot `at` reached. The first time, its entry's text when that
  // may name further entries (it holds a "$"); else nullptr. Texts left to
  // read are few then, even where every key of a document is an entry.
  const std::string_view* reach_slot(std::size_t at) {
    std::size_t kind = 0;
    while (at >= begin_[kind + 1]) ++kind;
    return reach_in(at, kind);
  }

  // `reach_slot` of the entry `token` names; nullptr when there is none.
  [[gnu::always_inline]] const std::string_view* reach(std::string_view token, const Identifier& id) {
    const std::size_t at = find(token, id);
    return at == kNone ? nullptr : reach_in(at, id.kind);
  }

  // How many slots there are.
  std::size_t size() const { return begin_[kKinds]; }
  // Whether the entry in slot `at` was reached.
  bool reached(std::size_t at) const { return (reached_[at / 64] >> (at % 64) & 1) != 0; }

  // Whether each entry, kind after kind in the order given, was reached.
  template <class Fn>
  void for_each_slot(Fn&& fn) const {
    for (std::size_t at = 0; at < size(); ++at) fn(reached(at));
  }

 private:
  // `reach_slot` for slot `at`, of `kind`.
  [[gnu::always_inline]] const std::string_view* reach_in(std::size_t at, std::size_t kind) {
    std::uint64_t& word = reached_[at / 64];
    const std::uint64_t bit = std::uint64_t{1} << (at % 64);
    if ((word & bit) != 0) return nullptr;
    word |= bit;
    const std::string_view& text = lists_[kind][at - begin_[kind]].second;
    return text.find('$') == std::string_view::npos ? nullptr : &text;
  }

  struct Numbers {
    std::uint64_t base = 0;
    std::vector<std::uint32_t> slot_of;  // by number - base: place in the kind's list + 1, or 0
  };

  // Files the usual identifiers of the kind's list by number when their
  // numbers lie close together; returns how many entries are left for the
  // hash index.
  std::size_t number_kind(std::uint8_t kind) {
    const std::span<const Entry> list = lists_[kind];
    std::uint64_t low = ~std::uint64_t{0};
    std::uint64_t high = 0;
    std::size_t usual = 0;
    // Each key's number, read once; no usual number is this large.
    constexpr std::uint64_t kUnusual = ~std::uint64_t{0};
    std::vector<std::uint64_t> read(list.size(), kUnusual);
    for (std::size_t i = 0; i < list.size(); ++i) {
      std::uint64_t n = 0;
      if (!usual_key(list[i].first, kind, n)) continue;
      read[i] = n;
      low = std::min(low, n);
      high = std::max(high, n);
      ++usual;
    }
    if (usual == 0 || high - low > 2 * usual + 64) return list.size();
    Numbers& numbers = numbers_[kind];
    numbers.base = low;
    numbers.slot_of.assign(high - low + 1, 0);
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::uint64_t n = read[i];
      if (n == kUnusual) continue;
      // An identifier listed twice is found at its first entry.
      std::uint32_t& at = numbers.slot_of[n - low];
      if (at == 0) at = static_cast<std::uint32_t>(i + 1);
    }
    return list.size() - usual;
  }

  static bool usual_key(std::string_view id, std::uint8_t kind, std::uint64_t& number) {
    const std::string_view prefix = kKindPrefixes[kind];
    return id.starts_with(prefix) && usual_number(id.substr(prefix.size()), number);
  }

  static std::uint64_t hash(std::uint8_t kind, std::string_view id) {
    return utils::text_memo::hash_text(id) ^ (kind * 0x9E3779B97F4A7C15ULL);
  }

  std::array<std::span<const Entry>, kKinds> lists_;
  std::array<std::size_t, kKinds + 1> begin_{};  // the first slot of each kind, then the count
  std::vector<std::uint64_t> reached_;           // a bit per slot
  std::array<Numbers, kKinds> numbers_;
  bool hashed_ = false;  // whether any entry is in the index
  utils::hash_index::HashIndex<const Entry> index_;
};

// Calls `fn(pos)` for every "$" of `text`, in order: sixteen bytes are
// compared at a time where SSE2 is at hand, the end of a longer text within
// its last whole block.
template <class Fn>
[[gnu::always_inline]] inline void for_each_dollar(std::string_view text, Fn&& fn) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t pos = 0;
#if defined(__SSE2__)
  if (size >= 16) {
    const __m128i dollar = _mm_set1_epi8('$');
    auto each_hit = [&](std::size_t block, unsigned hits) {
      for (; hits != 0; hits &= hits - 1) fn(block + static_cast<std::size_t>(std::countr_zero(hits)));
    };
    for (; pos + 16 <= size; pos += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
      each_hit(pos, static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, dollar))));
    }
    if (pos < size) {
      const std::size_t last = size - 16;
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + last));
      each_hit(last, static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, dollar))) & (~0U << (pos - last)));
    }
    return;
  }
#endif
  for (; pos < size; ++pos) {
    if (data[pos] == '$') fn(pos);
  }
}

bool is_ascii_word_byte(unsigned char c) {
  return c == '_' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// Whether `text` is one identifier of the usual form and nothing else (a
// kind's prefix and a number, as nearly every reference token is), and
// which: read as below, such a text is that one identifier only.
inline bool whole_usual_identifier(std::string_view text, Identifier& id) {
  if (text.size() < 3 || text[0] != '$') return false;
  std::size_t letters = 1;
  std::uint8_t kind = Identifier::kNoKind;
  if (text[1] == 'P' && text[2] == 'K') {
    kind = kPackages;
    letters = 2;
  } else {
    switch (text[1]) {
      case 'P': kind = kPaths; break;
      case 'M': kind = kMacros; break;
      case 'D': kind = kDirectories; break;
      case 'C': kind = kFlags; break;
      default: return false;
    }
  }
  if (!usual_number(text.substr(1 + letters), id.number)) return false;
  id.kind = kind;
  id.usual = true;
  return true;
}

// `for_each_identifier` for a text that must be searched for "$": out of
// line, so that a text that is one identifier does not pay for its frame.
template <class Visit>
[[gnu::noinline]] void scan_identifiers(std::string_view text, Visit& visit) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  for_each_dollar(text, [&](std::size_t pos) {
    std::size_t end = pos + 1;
    while (end < size && data[end] >= 'A' && data[end] <= 'Z') ++end;
    const std::size_t capitals = end - pos - 1;
    while (end < size && data[end] >= '0' && data[end] <= '9') ++end;
    const std::size_t digits = end - pos - 1 - capitals;
    // Capitals and digits are word characters: an ASCII byte that is not
    // one ends the identifier token there too.
    const bool same_end = end == size || (static_cast<unsigned char>(data[end]) < 0x80 &&
                                          !is_ascii_word_byte(static_cast<unsigned char>(data[end])));
    const std::string_view shortest(data + pos, end - pos);
    const std::size_t token_end = same_end ? end : dictionary_engine::identifier_token_end(text, pos);
    if (token_end != end) {
      const std::string_view token(data + pos, token_end - pos);
      visit(token, identify(token, 0, 0));
    }
    visit(shortest, identify(shortest, capitals, digits));
  });
}

// Every identifier token of `text`, read both as resolution reads it and
// as "$", capitals and digits: `visit(token, identifier)`.
template <class Visit>
[[gnu::always_inline]] inline void for_each_identifier(std::string_view text, Visit&& visit) {
  if (Identifier whole; whole_usual_identifier(text, whole)) {
    visit(text, whole);
    return;
  }
  scan_identifiers(text, visit);
}

// Marks in `table` every entry that `parts` reach directly or through the
// texts of reached entries.
void mark_reached(ReachTable& table, std::span<const std::span<const Token>> parts) {
  std::vector<const std::string_view*> pending;
  auto visit = [&](std::string_view token, const Identifier& id) {
    if (const std::string_view* text = table.reach(token, id)) pending.push_back(text);
  };
  if (parts.size() == 1) {
    for (const auto& token : parts.front()) for_each_identifier(token.str(), visit);
  } else {
    // Several parts (the parallel road's chunks) are read at once, each
    // noting the slots it reaches, once each; the table is only read
    // meanwhile. Which entries are reached does not depend on the order.
    std::vector<std::vector<std::size_t>> found(parts.size());
    // A bit per slot: cheaper to make and to ask than a set of the slots met.
    const std::size_t slot_words = (table.size() + 63) / 64;
    using Seen = std::vector<std::uint64_t>;
    // Slot `at` added to `into` the first time `seen` meets it.
    auto note_once = [](std::size_t at, Seen& seen, std::vector<std::size_t>& into) {
      std::uint64_t& word = seen[at / 64];
      const std::uint64_t bit = std::uint64_t{1} << (at % 64);
      if ((word & bit) != 0) return;
      word |= bit;
      into.push_back(at);
    };
    // The slots `text` reaches, each noted once.
    auto note_all = [&](std::string_view text, Seen& seen, std::vector<std::size_t>& into) {
      for_each_identifier(text, [&](std::string_view token, const Identifier& id) {
        const std::size_t at = table.find(token, id);
        if (at != ReachTable::kNone) note_once(at, seen, into);
      });
    };
    utils::workers::for_each_index(parts.size(), [&](std::size_t i) {
      Seen seen(slot_words, 0);
      for (const auto& token : parts[i]) {
        const std::string_view text = token.str();
        if (text.size() <= kLongTokenText) {
          note_all(text, seen, found[i]);
          continue;
        }
        // A long text is read in line-aligned pieces on several workers: no
        // identifier spans a line break.
        const std::vector<std::string_view> pieces = utils::line_walk::line_pieces(text, kLongTokenText);
        std::vector<std::vector<std::size_t>> in_piece(pieces.size());
        utils::workers::for_each_index(pieces.size(), [&](std::size_t p) {
          Seen piece_seen(slot_words, 0);
          note_all(pieces[p], piece_seen, in_piece[p]);
        });
        for (const auto& slots : in_piece) {
          for (const std::size_t at : slots) note_once(at, seen, found[i]);
        }
      }
    });
    for (const auto& slots : found) {
      for (const std::size_t at : slots) {
        if (const std::string_view* text = table.reach_slot(at)) pending.push_back(text);
      }
    }
  }
  while (!pending.empty()) {
    const std::string_view text = *pending.back();
    pending.pop_back();
    for_each_identifier(text, visit);
  }
}

}  // namespace

// Results the road did not keep (too long, or taken by a later plugin) and
// special content leave registrations behind; only what the tokens reach is
// written. An identifier is read both as resolution reads it and as "$",
// capitals and digits (as decoders that read fields do), so nothing a
// decoder could resolve is dropped.
void keep_reached_entries(dictionary_engine::Dictionary& dict, const TokenList& tokens) {
  const std::span<const Token> whole(tokens);
  const std::span<const std::span<const Token>> parts(&whole, 1);
  std::array<dictionary_engine::StrMap*, ReachTable::kKinds> maps{&dict.paths, &dict.packages, &dict.macros,
                                                                   &dict.directories, &dict.flags};
  std::size_t count = 0;
  for (const auto* map : maps) count += map->size();
  if (count == 0) return;
  std::vector<Entry> entries;
  std::vector<dictionary_engine::StrMap::iterator> where;
  entries.reserve(count);
  where.reserve(count);
  std::array<std::span<const Entry>, ReachTable::kKinds> lists;
  for (std::size_t kind = 0; kind < maps.size(); ++kind) {
    const std::size_t begin = entries.size();
    for (auto it = maps[kind]->begin(); it != maps[kind]->end(); ++it) {
      entries.emplace_back(it->first, it->second);
      where.push_back(it);
    }
    lists[kind] = std::span<const Entry>(entries).subspan(begin);
  }
  ReachTable table(lists);
  mark_reached(table, parts);
  std::size_t i = 0;
  std::size_t kind = 0;
  std::size_t kind_end = lists[0].size();
  table.for_each_slot([&](bool reached) {
    while (i == kind_end) kind_end += lists[++kind].size();
    if (!reached) maps[kind]->erase(where[i]);
    ++i;
  });
}

namespace {

// The entries of a dictionary viewed where they are kept, as the texts that
// reach them are seen one by one; then only those reached are kept.
class EntryReach {
 public:
  explicit EntryReach(dictionary_engine::DictionaryEntries& dict)
      : lists_{&dict.paths, &dict.packages, &dict.macros, &dict.directories, &dict.flags},
        table_({*lists_[0], *lists_[1], *lists_[2], *lists_[3], *lists_[4]}) {}

  void see(std::string_view text) { for_each_identifier(text, visit_); }
  // `see` for every token of `parts`; several parts are read at once.
  void see_all(std::span<const std::span<const Token>> parts) { mark_reached(table_, parts); }
  // `see` for a text that is the one identifier `id`.
  void see_identifier(std::string_view text, const Identifier& id) { visit_(text, id); }

  // Follows the texts of the entries reached so far, then drops every
  // entry not reached.
  void keep_reached() {
    while (!pending_.empty()) {
      const std::string_view text = *pending_.back();
      pending_.pop_back();
      see(text);
    }
    // Slots follow the lists, kind after kind, entry after entry.
    std::size_t i = 0;
    for (auto* list : lists_) {
      std::size_t kept = 0;
      for (const Entry& entry : *list) {
        if (table_.reached(i++)) (*list)[kept++] = entry;
      }
      list->resize(kept);
    }
  }

 private:
  struct Visit {
    EntryReach& reach;
    [[gnu::always_inline]] void operator()(std::string_view token, const Identifier& id) const {
      if (const std::string_view* text = reach.table_.reach(token, id)) reach.pending_.push_back(text);
    }
  };

  std::array<std::vector<Entry>*, ReachTable::kKinds> lists_;
  ReachTable table_;
  std::vector<const std::string_view*> pending_;
  Visit visit_{*this};
};

// The serial road's JSON: the token list, the entries it reaches (found as
// the tokens are written, one pass over their texts), then the metadata.
//
// The JSON is written into room sized ahead with nothing filled in first;
// where escapes outgrow it, the writer goes on in a string.
void write_road_json(utils::big_buffer::Text& json, std::span<const Token> tokens, std::size_t bytes,
                     dictionary_engine::DictionaryEntries& entries, const CompressionMetadata& meta) {
  // Untouched room costs nothing: some to spare for escapes.
  const std::size_t estimate = compression::json_size_estimate(bytes, tokens.size(), entries);
  const std::size_t room = estimate + estimate / 4;
  json = utils::big_buffer::Text::with_size(room);
  std::string spill;
  std::size_t written = 0;
  bool spilt = false;
  {
    utils::json_records::Writer writer(json.data(), json.data() + room, spill, compression::kWriteStep);
    writer.raw("{\"tokens\":");
    EntryReach reach(entries);
    compression::write_token_list_with(writer, tokens, [&](utils::json_records::Writer& out, const Token& token) {
      // A reference that is one identifier of the usual form ("$", capitals,
      // digits) holds nothing to escape; it is read once for both.
      if (Identifier id; token.kind == TokenKind::DictRef && whole_usual_identifier(token.str(), id)) {
        out.raw_between("{\"DictRef\":\"", token.str(), "\"}");
        reach.see_identifier(token.str(), id);
        return;
      }
      compression::write_token(out, token);
      reach.see(token.str());
    });
    reach.keep_reached();
    compression::write_output_tail(writer, entries, meta);
    const std::string_view whole = writer.written();
    written = whole.size();
    spilt = whole.data() != json.data();
  }
  if (spilt) {
    json = utils::big_buffer::Text(std::move(spill));
  } else {
    json.shorten(written);
  }
}

}  // namespace

void keep_reached_entries(dictionary_engine::DictionaryEntries& dict, std::span<const Token> tokens) {
  keep_reached_entries(dict, std::span<const std::span<const Token>>(&tokens, 1));
}

void keep_reached_entries(dictionary_engine::DictionaryEntries& dict, std::span<const std::span<const Token>> parts) {
  EntryReach reach(dict);
  reach.see_all(parts);
  reach.keep_reached();
}

CompressionMetadata compute_metadata(const TokenList& merged, std::size_t len) {
  CompressionMetadata meta;
  for (const auto& token : merged) add_token_cost(meta, token);
  finish_metadata(meta, len);
  return meta;
}

namespace {

void add_cost(CompressionMetadata& meta, TokenCost cost) {
  meta.compressed_size += cost.bytes;
  meta.compressed_tokens += cost.tokens;
}

}  // namespace

void add_token_cost(CompressionMetadata& meta, const Token& token) { add_cost(meta, token_cost(token)); }

void add_text_cost(CompressionMetadata& meta, std::uint64_t bytes) { add_cost(meta, text_cost(bytes)); }

void finish_metadata(CompressionMetadata& meta, std::size_t len) {
  meta.original_size = len;
  meta.original_tokens = len / 4;
  meta.token_savings =
      meta.original_tokens > meta.compressed_tokens ? meta.original_tokens - meta.compressed_tokens : 0;
  meta.compression_ratio = ratio(meta.compressed_size, meta.original_size);
  meta.token_ratio = ratio(meta.compressed_tokens, meta.original_tokens);
}

// In place: a list without neighbouring texts (what the roads hand over) is
// only read.
TokenList merge_adjacent_tokens_static(TokenList tokens) {
  std::size_t kept = 0;
  std::size_t i = 0;
  while (i < tokens.size()) {
    if (!tokens[i].is_text() || i + 1 >= tokens.size() || !tokens[i + 1].is_text()) {
      if (kept != i) tokens[kept] = std::move(tokens[i]);
      ++kept;
      ++i;
      continue;
    }
    // A run of texts: size it once, then join.
    std::size_t end = i;
    std::size_t total = 0;
    while (end < tokens.size() && tokens[end].is_text()) total += tokens[end++].str().size();
    std::string joined;
    joined.reserve(total);
    for (; i < end; ++i) joined += tokens[i].str();
    tokens[kept++] = Token::text(std::move(joined));
  }
  tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(kept), tokens.end());
  return tokens;
}

}  // namespace plovarine::core::compression_pipeline
