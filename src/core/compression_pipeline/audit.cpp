// The debug audit around one compression: the dispatcher's trace is on for
// the call and one event is appended afterwards; a failed append fails the
// call. Without an audit file nothing is traced.
#include "core/compression_pipeline/types.hpp"

namespace plovarine::core::compression_pipeline {

tl::expected<compression::CompressionOutput, PipelineError> CompressionPipeline::compress_audited(
    const stream_reader::StreamReader& reader) {
  if (!config_.debug_audit_path) return compress_stream(reader);
  dispatcher_.begin_audit_trace();
  compression::CompressionOutput output = compress_stream(reader);
  debug_audit::CompressionEvent event;
  event.audit_path = *config_.debug_audit_path;
  event.input = reader.text();
  event.output = &output;
  event.attribution = &config_.audit_attribution;
  event.plugin_chain = dispatcher_.audit_plugin_chain();
  event.plugin_effects = dispatcher_.take_audit_effects();
  event.plugin_fallback = metrics_.plugin_fallback_counts();
  event.ansi_strip_bytes_removed = dispatcher_.take_removed_ansi_bytes();
  if (auto written = debug_audit::write_compression_event(event, audit_redactor_); !written) {
    return tl::unexpected(PipelineError{PipelineError::Kind::Io, std::move(written.error().message)});
  }
  return output;
}

}  // namespace plovarine::core::compression_pipeline
