// Cloud command-line logs (log tailing and query commands, JSON log lines,
// console CSV and pipe-table exports) collected into records and written as
// compact record lines with a meta line, or as access summaries. None of
// these lines is restored on decompress.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/plugin_dispatcher/types.hpp"
#include "core/utils/line_walk.hpp"

namespace plovarine::plugins::cloud_log_plugin {

using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::PluginResult;
using core::plugin_dispatcher::Slice;

// Provider names are fixed texts ("aws", "gcp", ..., "cloud").
struct CloudRecord {
  std::string_view provider;
  std::string time;
  std::optional<std::string> source;
  std::optional<std::string> level;
  std::string message;
  // The line as written, for a JSON record whose error object or stack a
  // record line would leave out: it is written as it came.
  std::string_view as_written;
};

struct AccessRecord {
  std::string_view provider;
  std::string time;
  std::optional<std::string> source;
  std::string level;
  std::string ip;
  std::string method;
  std::string path;
  std::string status;
  std::string reason;
};

using Cells = std::vector<std::string>;

struct CloudCollectState {
  std::optional<Cells> csv_headers;
  std::optional<Cells> pipe_headers;
  std::optional<std::string_view> provider_hint;
  // False when the whole text holds no command word, so no line is tested.
  bool commands_possible = true;
};

// How a line was read during collection.
enum class LineKind : std::uint8_t {
  Blank,
  Command,
  Header,
  Noise,       // table rules ("+---+", "|---|") and blank-by-trimming lines
  Structured,  // a record from a JSON, CSV or pipe-table line, or a logging line with named fields
  TextLayout,  // a record from one of the four plain-text layouts
  Unparsed,
};

struct CloudCollectOutput {
  std::vector<std::string_view> command_lines;  // views into the collected text
  std::vector<CloudRecord> records;
  std::vector<std::string_view> unparsed_lines;
  // Records (true) and unparsed lines (false) in input order, by index into
  // their lists, so that output keeps them interleaved as they came.
  std::vector<std::pair<bool, std::size_t>> sequence;
};

class CloudLogPlugin final : public core::plugin_dispatcher::Plugin {
 public:
  std::string_view name() const override { return "cloud_log"; }
  std::uint8_t priority() const override { return 41; }
  DetectResult detect(const Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override;
  PluginResult compress(const CompressContext& ctx) const override;
  std::optional<std::string> unwrap(std::string_view text) const override;
  std::optional<std::pair<std::string, std::string>> peel_document(std::string_view text) const override;
  // A line the collection reads as a record, a table's header or rule, or
  // a row of a CSV export; and the "$CL|" lines written for them.
  bool owns_line(std::string_view line) const override;
  bool writes_line(std::string_view line) const override;

  // One line as a record; `layout` (when given) tells whether a structured
  // reader or a text layout read it.
  std::optional<CloudRecord> parse_cloud_record(std::string_view line, const Cells* csv_headers,
                                                LineKind* layout = nullptr) const;
  CloudCollectOutput collect_cloud_records(std::string_view text) const;
  std::optional<AccessRecord> parse_access_record(const CloudRecord& record) const;
};

std::unique_ptr<core::plugin_dispatcher::Plugin> make_cloud_log_plugin();

// ---- line classes, JSON picks, line appending
bool is_cloud_command_line(std::string_view trimmed);
// Whether some line of the text could be a cloud command line.
bool may_hold_cloud_command_line(std::string_view text);
bool is_table_noise(std::string_view trimmed);
// Table noise by the table-rule tests alone (empty, "+-+" rules, "|---").
bool is_table_rule(std::string_view trimmed);
struct JsonPath {
  std::array<std::string_view, 3> steps;
  std::size_t size = 1;
};
std::optional<std::string> first_json_string(const nlohmann::json& value, std::span<const JsonPath> paths);
void append_lines_with_newline(std::string& out, std::span<const std::string_view> lines);

// ---- record parsing
std::optional<CloudRecord> parse_json_record(std::string_view trimmed);
std::optional<Cells> parse_csv_header(std::string_view trimmed);
std::optional<CloudRecord> parse_csv_record(const Cells& headers, std::string_view trimmed);
std::optional<Cells> parse_pipe_header(std::string_view trimmed);
std::optional<CloudRecord> parse_pipe_record_with_headers(const Cells& headers, std::string_view trimmed);
std::optional<CloudRecord> parse_pipe_table_record(std::string_view trimmed);
std::optional<Cells> split_pipe_cells(std::string_view line);
std::optional<std::string> pick_field_by_header_names(const Cells& headers, const Cells& cells,
                                                      std::span<const std::string_view> pool);
std::string merge_structured_message_fields(const Cells& headers, const Cells& cells, std::string_view message);
std::optional<std::string> first_object_string(const nlohmann::json& value, std::span<const std::string_view> keys);
bool looks_like_inner_log(std::string_view message);
bool looks_like_pipe_table_time(std::string_view cell);
bool is_pipe_table_level(std::string_view cell);

// ---- providers
std::string_view infer_provider(std::string_view text);
std::optional<std::string_view> infer_provider_from_headers(const Cells& headers);
std::optional<std::string_view> infer_provider_hint_from_pipe_line(std::string_view trimmed);
std::string_view infer_provider_from_json(const nlohmann::json& value, std::string_view trimmed);
void apply_provider_hint(CloudRecord& record, std::optional<std::string_view> hint);
bool looks_like_cloud_source(std::string_view source);
std::string compact_cloud_source(std::string_view source);

// ---- collection
bool update_collect_state_from_line(std::string_view line, std::string_view trimmed, CloudCollectState& state,
                                    CloudCollectOutput& output);

// The collection pass with every line reported: how it was read, and its
// record for the two record kinds (null otherwise). Lines that are table
// noise only because they hold "|" and a time or message word are reported
// unparsed, not dropped: they may be JSON lines or prose.
// With `text_layouts_only`, a line that no text layout can read (it opens
// with neither a digit nor "[") is reported unparsed without being read.
using LineVisitor = std::function<void(const core::utils::line_walk::Line&, LineKind, CloudRecord*)>;
void walk_cloud_lines(const CloudLogPlugin& plugin, std::string_view text, const LineVisitor& visit,
                      bool text_layouts_only = false);

// ---- output
std::optional<std::string> render_multiline_csv_records(std::string_view text);
void append_cloud_meta_line(std::string& out, std::span<const CloudRecord> records);
std::optional<std::vector<AccessRecord>> collect_strict_access_records(const CloudLogPlugin& plugin,
                                                                       std::span<const CloudRecord> records);
std::vector<std::vector<AccessRecord>> group_access_records(std::vector<AccessRecord> records);
std::optional<std::string> format_access_summary_line(const std::vector<AccessRecord>& group);
std::string compact_cloud_record_message(std::string_view message);
std::string compact_cloud_time(std::string_view time);
std::string compact_long_value(std::string_view value, std::size_t limit);
std::optional<std::string> extract_object_field(std::string_view text, std::string_view name);
std::string normalize_cloud_message_for_dedupe(std::string_view message);
bool contains_error_signal(std::string_view message);
bool is_error_level(std::string_view level);

// ---- detection
// Which of the signal words the text holds, from one pass over it.
struct SignalScan {
  bool command = false;     // a cloud log command
  bool structured = false;  // a quoted member name of the providers' JSON
  bool table_bar = false;   // "| timestamp" and the like
  bool table_csv = false;   // "timestamp," and the like
  bool logs_tail = false;
  bool cloud_word = false;
  bool timestamp = false;
  bool message = false;
};
// With `stop_at_signal`, the scan ends as soon as the words make a signal.
SignalScan scan_signal_words(std::string_view text, bool stop_at_signal = false);
bool has_cloud_shell_signal(const CloudLogPlugin& plugin, std::string_view text);
float detect_parse_ratio_score(const CloudLogPlugin& plugin, std::string_view text);

}  // namespace plovarine::plugins::cloud_log_plugin
