// Syslog lines (a traditional or an RFC 3339 time, host, program) as "$SYS" record lines whose host and
// program become dictionary identifiers where that pays, restored on
// decompress byte for byte.
#pragma once

#include <span>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::syslog_plugin {

using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::Dictionary;
using core::plugin_dispatcher::PluginResult;
using core::plugin_dispatcher::Slice;

// The groups of one syslog line, views into it. `pid` is empty when the line
// has none.
struct SyslogFields {
  std::string_view time;
  std::string_view host;
  std::string_view proc;
  std::string_view pid;
  std::string_view msg;
};

// Literals without one of which `detect` cannot match.
inline constexpr std::string_view kTriggerLiterals[] = {":"};

class SyslogPlugin final : public core::plugin_dispatcher::Plugin {
 public:
  std::string_view name() const override { return "syslog"; }
  std::uint8_t priority() const override { return 160; }
  DetectResult detect(const Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override { return kTriggerLiterals; }
  PluginResult compress(const CompressContext& ctx) const override;
  std::optional<std::string> decompress(std::string_view text, const Dictionary& dict) const override;
  std::span<const core::plugin_dispatcher::DecoderLinePrefix> decoder_line_prefixes() const override;
  bool decodes_lines_alone() const override { return true; }
  std::vector<std::string_view> next_plugins() const override { return {"smart_path"}; }
  std::optional<std::pair<std::string, std::string>> peel_document(std::string_view text) const override;
};

std::unique_ptr<core::plugin_dispatcher::Plugin> make_syslog_plugin();

// The fields of a line (without its line break) that the syslog pattern
// matches; nothing otherwise.
std::optional<SyslogFields> match_syslog_line(std::string_view line);

// The fields of a syslog line whose record line decompresses to exactly the
// line: single blanks between time, host and program, and ": " before the
// message. Collapsing other white space would change the line on the way back.
std::optional<SyslogFields> match_restorable_syslog_line(std::string_view line);

// Appends "$SYS|{time}|{host}|{proc}|{pid}|{msg}" (no line break).
void append_record_line(std::string& out, const SyslogFields& fields, std::string_view host, std::string_view proc);

}  // namespace plovarine::plugins::syslog_plugin
