// HTTP access and web server logs: lines in many layouts (combined, common,
// uvicorn, Envoy, load balancer, W3C, CSV, JSON, wrapped) read into one
// record; written as compact per-line "$W|A|" / "$W|E|" lines or as a lossy
// summary with top lists, routines, scans, bursts and slow requests; the
// per-line forms and the summary's address and agent tokens restored on
// decompress.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::web_log_plugin {

using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::Dictionary;
using core::plugin_dispatcher::PluginResult;
using core::plugin_dispatcher::Slice;

// One access line read from any layout. A record is only made whole.
struct WebAccessRecord {
  std::optional<std::uint64_t> duration_ms;
  std::string source;
  std::string time;
  std::string ip;
  std::string method;
  std::string path;
  std::string status;
  std::string bytes;
  std::string referer;
  std::string ua;
  std::string reason;
  // The trimmed input line; records never outlive the text they are read
  // from, so this views it instead of copying every line.
  std::string_view raw;
};

using Header = std::vector<std::string>;

class WebLogPlugin final : public core::plugin_dispatcher::Plugin {
 public:
  std::string_view name() const override { return "web_log"; }
  std::uint8_t priority() const override { return 170; }
  DetectResult detect(const Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override;
  PluginResult compress(const CompressContext& ctx) const override;
  std::optional<std::string> decompress(std::string_view text, const Dictionary& dict) const override;
  std::span<const core::plugin_dispatcher::DecoderLinePrefix> decoder_line_prefixes() const override;
  std::vector<std::string_view> next_plugins() const override { return {"smart_path"}; }
  bool owns_line(std::string_view line) const override;
  bool writes_line(std::string_view line) const override;
};

std::unique_ptr<core::plugin_dispatcher::Plugin> make_web_log_plugin();

// What `decompress` gives. With `marked`, an access record of a usual length
// is read in one pass that finds its line break, its "|" and its "$"
// together; without, every line is read the plain way (cut at its "\n",
// then at each "|"). Both give the same text: tests hold them to it.
std::optional<std::string> restore_lines(std::string_view text, const Dictionary& dict, bool marked);

// ------------------------------------------------------------ reading lines

// The text access forms (load balancer, Envoy, uvicorn, combined, common) of
// one message; `time`, when given, replaces the line's own.
std::optional<WebAccessRecord> parse_access_message(std::string_view message, std::string_view source,
                                                    std::optional<std::string_view> time, std::string_view raw);

// One line in any layout, given the current CSV header and W3C field list.
std::optional<WebAccessRecord> parse_access_record(std::string_view line, const Header* csv_header,
                                                   const Header* w3c_header);

std::string compact_time(std::string_view text);
std::string path_from_url(std::string_view text);
std::optional<std::uint64_t> parse_duration_ms(std::string_view text);
std::string_view status_reason(std::string_view status);

std::optional<Header> csv_header(std::string_view line);
std::optional<Header> w3c_header(std::string_view line);
bool is_cloudwatch_table_noise(std::string_view line);
std::string compact_w3c_text(std::string_view text);

// True when the line is an nginx error line (detection and per-line form).
bool is_nginx_error_line(std::string_view line);

// ------------------------------------------------------------ the summary

// The lossy summary of a slice, or nothing when it has fewer than two
// records or a record with an informational or redirect (not 304) status.
std::optional<std::string> compress_access_records(std::string_view text);

std::string normalize_route(std::string_view url);
std::string_view status_bucket(std::string_view status);
std::string trim_to(std::string_view text, std::size_t n);

// The number after the first "records=" of a text; 0 when there is none or
// it does not fit.
std::uint64_t aggregate_record_count(std::string_view summary);

}  // namespace plovarine::plugins::web_log_plugin
