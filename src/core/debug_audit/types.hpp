// The debug audit log: one JSON line per compression, appended to a file the
// pipeline settings name, saying what went in (redacted), what came out,
// which plugins ran and changed text, and how much of the input they covered.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/compression/types.hpp"

namespace plovarine::core::debug_audit {

// Who asked for the compression; written with every event, each present
// value redacted ("provider_id_hash" as the MD5 of the value instead).
struct DebugAuditAttribution {
  std::optional<std::string> client_app;
  std::optional<std::string> gateway_kind;
  std::optional<std::string> endpoint_class;
  std::optional<std::string> model_family;
  std::optional<std::string> requested_model;
  std::optional<std::string> resolved_model;
  std::optional<std::string> provider_id_hash;
  std::optional<std::string> config_fingerprint;
  std::optional<std::string> ruleset_revision;
  std::optional<std::string> reviewer_model_id;
  bool operator==(const DebugAuditAttribution&) const = default;
};

struct PluginAuditDescriptor {
  std::string plugin_id;
  std::uint8_t priority = 0;
  bool operator==(const PluginAuditDescriptor&) const = default;
};

// What one plugin did while the audit trace was on.
struct PluginAuditEffect {
  std::string plugin_id;
  std::uint8_t priority = 0;
  std::uint64_t invocation_count = 0;
  std::uint64_t input_bytes = 0;             // total length of the slices given to it
  std::uint64_t output_estimated_bytes = 0;  // total estimated size of its results
  bool changed = false;                      // some result's size differed from its slice's
  bool operator==(const PluginAuditEffect&) const = default;
};

// The secret redaction an event's texts go through. One redactor serves one
// event (the real one reads the working directory's redaction rules when it
// is made).
class Redactor {
 public:
  virtual ~Redactor() = default;
  virtual std::string redact_text(std::string_view text) const = 0;
};
using RedactorFactory = std::function<std::unique_ptr<Redactor>()>;

// The privacy plugin's redaction (privacy_redactor.cpp). An audit given no
// redactor fails ("redaction unavailable") rather than store text in the clear.
RedactorFactory privacy_redactor_factory();

// An I/O failure of the audit: the operating system's text, or the audit's
// own ("redaction unavailable", "not a regular file", a JSON error).
struct AuditError {
  std::string message;
};

struct CompressionEvent {
  std::string_view audit_path;
  std::optional<std::string_view> source_path;  // bytes, any encoding
  std::string_view input;
  const compression::CompressionOutput* output = nullptr;
  const DebugAuditAttribution* attribution = nullptr;
  std::vector<PluginAuditDescriptor> plugin_chain;
  std::vector<PluginAuditEffect> plugin_effects;
  std::map<std::string, std::uint64_t> plugin_fallback;
  std::uint64_t ansi_strip_bytes_removed = 0;
};

// Appends one event line to `event.audit_path`, creating missing parent
// directories. The path must name a regular file (symbolic links are
// followed); anything else fails without blocking.
tl::expected<void, AuditError> write_compression_event(const CompressionEvent& event, const RedactorFactory& redactor);

// The event line without its line feed (for tests and the writer).
tl::expected<std::string, AuditError> format_compression_event(const CompressionEvent& event, const Redactor& redactor);

// "md5:" and the digest of the descriptors "{id}@{priority}" joined by "|".
std::string plugin_chain_fingerprint(const std::vector<PluginAuditDescriptor>& chain);

// Share of the input handled by plugins (other than "generic_text") that changed text.
float coverage(const std::vector<PluginAuditEffect>& effects, std::size_t input_bytes);

}  // namespace plovarine::core::debug_audit
