/*
 * Turns one compression run into a line of JSON and appends it to an audit file. The redactor is
 * obtained first, then the whole event is built in memory, and the file is touched only once that
 * has succeeded, so an absent redactor or unparsable tokens write nothing. Input text, tokens,
 * source path and attribution values pass through the redactor, except the provider id, which is
 * hashed. Nested JSON objects are written straight into one shared string, so members must be
 * written in strict sequence.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/compression/methods.hpp"
#include "core/compression_pipeline/types.hpp"
#include "core/debug_audit/types.hpp"
#include "core/utils/json_records.hpp"
#include "core/utils/md5.hpp"
#include "core/utils/unicode.hpp"

namespace plovarine::core::debug_audit {

namespace {

namespace json = utils::json_records;

constexpr std::uint64_t kSchemaVersion = 4;

std::string os_error(int err) { return std::system_category().message(err); }

// Writes one JSON object member by member, compactly, in the order called.
class ObjectWriter {
 public:
  // The opening brace is written on construction, so a nested writer may be created only after its
  // parent's key or array bracket is in place.
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  // Returns the output string so that the caller can append the value; exactly one value must
  // follow before the next call. Two calls with "a" and "b" produce {"a": and then ,"b": around
  // the values.
  std::string& key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    json::write_string(out_, name);
    out_ += ':';
    return out_;
  }
  void u64(std::string_view name, std::uint64_t value) { json::write_u64(key(name), value); }
  void str(std::string_view name, std::string_view value) { json::write_string(key(name), value); }
  void optional_str(std::string_view name, const std::optional<std::string>& value) {
    if (value) {
      str(name, *value);
    } else {
      key(name) += "null";
    }
  }
  void boolean(std::string_view name, bool value) { key(name) += value ? "true" : "false"; }
  // Must be called explicitly, since no destructor writes the brace.
  void close() { out_ += '}'; }

 private:
  // Shared with nested writers, while the comma state below belongs to each object.
  std::string& out_;
  bool first_ = true;
};

void write_attribution(std::string& out, const DebugAuditAttribution& a, const Redactor& redactor) {
  auto redacted = [&](const std::optional<std::string>& v) -> std::optional<std::string> {
    // An absent value stays absent and is later written as null, distinct from an empty string.
    if (!v) return std::nullopt;
    return redactor.redact_text(*v);
  };
  const std::pair<std::string_view, std::optional<std::string>> members[] = {
      {"client_app", redacted(a.client_app)},
      {"gateway_kind", redacted(a.gateway_kind)},
      {"endpoint_class", redacted(a.endpoint_class)},
      {"model_family", redacted(a.model_family)},
      {"requested_model", redacted(a.requested_model)},
      {"resolved_model", redacted(a.resolved_model)},
      // Hashed, not redacted: the digest of the value as given.
      {"provider_id_hash",
       a.provider_id_hash ? std::optional<std::string>("md5:" + utils::md5::hex_digest(*a.provider_id_hash)) : std::nullopt},
      {"config_fingerprint", redacted(a.config_fingerprint)},
      {"ruleset_revision", redacted(a.ruleset_revision)},
      {"reviewer_model_id", redacted(a.reviewer_model_id)},
  };
  ObjectWriter object(out);
  // Absent values still get their key, so the object has the same members in the same order for
  // every event.
  for (const auto& [key, value] : members) object.optional_str(key, value);
  object.close();
}

// The output's metadata with its sizes, estimates and ratios taken again
// from the input length and the tokens, and no source encoding.
compression::CompressionMetadata event_metadata(const compression::CompressionOutput& output, std::size_t input_len) {
  // Computed afresh from the tokens and length; the fields assigned below are then carried over
  // from the run itself, as the elapsed time, for one, cannot be derived from those two inputs.
  compression::CompressionMetadata meta = compression_pipeline::compute_metadata(output.tokens, input_len);
  meta.slice_count = output.metadata.slice_count;
  meta.processing_time_ms = output.metadata.processing_time_ms;
  meta.order_info = output.metadata.order_info;
  meta.base_timestamp = output.metadata.base_timestamp;
  meta.source_encoding.reset();
  return meta;
}

// Appends `line` to `path`: parents created, the file created when missing,
// opened without blocking and required to be a regular file.
tl::expected<void, AuditError> append_line(std::string_view path, std::string_view line) {
  const std::filesystem::path file{std::string(path)};
  const std::filesystem::path parent = file.parent_path();
  // A bare file name such as "audit.log" has an empty parent, and there is no directory to create.
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return tl::unexpected(AuditError{ec.message()});
  }
  // A FIFO without a reader would block an ordinary open for ever; opened
  // without blocking it fails at once (ENXIO) or opens and is refused below.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int err = errno;
    if (err == ENXIO) return tl::unexpected(AuditError{"not a regular file"});
    return tl::unexpected(AuditError{os_error(err)});
  }
  struct stat st {};
  // Checks the open descriptor rather than the path, so the file tested is the one written to,
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return tl::unexpected(AuditError{"not a regular file"});
  }
  std::size_t done = 0;
  // A write may accept fewer bytes than asked; the loop resumes after those already taken. If 100
  // of 250 bytes go through, the next call offers the remaining 150.
  while (done < line.size()) {
    const ::ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0) {
      // Interrupted before anything was transferred, so the same range is tried again.
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return tl::unexpected(AuditError{os_error(err)});
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return tl::unexpected(AuditError{os_error(errno)});
  return {};
}

}  // namespace

// Hashes the id and priority pairs in chain order: a chain of a at 10 and b at 20 hashes
// "a@10|b@20". Reordering the chain or changing a priority therefore changes the fingerprint; an
// empty chain gives the digest of empty input.
std::string plugin_chain_fingerprint(const std::vector<PluginAuditDescriptor>& chain) {
  utils::md5::Md5 h;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (i > 0) h.update("|");
    h.update(chain[i].plugin_id);
    h.update("@");
    h.update(std::to_string(chain[i].priority));
  }
  return "md5:" + utils::md5::to_hex(h.finish());
}

// The share of input bytes handled by plugins that changed something, from 0 to 1. The
// "generic_text" plugin does not count, even when it changed the text.
float coverage(const std::vector<PluginAuditEffect>& effects, std::size_t input_bytes) {
  if (input_bytes == 0) return 0.0f;
  std::uint64_t covered = 0;
  for (const auto& e : effects) {
    if (e.changed && e.plugin_id != "generic_text") covered += e.input_bytes;
  }
  if (covered == 0) return 0.0f;
  // The sum over plugins can exceed the input: with 100 input bytes, effects of 80 and 60 add up
  // to 140, which is capped to 100 and yields 1.0.
  covered = std::min<std::uint64_t>(covered, input_bytes);
  return static_cast<float>(covered) / static_cast<float>(input_bytes);
}

tl::expected<std::string, AuditError> format_compression_event(const CompressionEvent& event, const Redactor& redactor) {
  // The caller must have set the output pointer; it is dereferenced without a check.
  const compression::CompressionOutput& output = *event.output;

  // The tokens' JSON, redacted as one text; it must still be JSON.
  std::string tokens_json;
  compression::write_tokens(tokens_json, output.tokens);
  const std::string tokens_redacted = redactor.redact_text(tokens_json);
  {
    // Redaction works on plain text and could damage quotes or brackets. Because the result is
    // inserted below unquoted, it must parse as one complete value with nothing after it, or the
    // whole event is refused.
    json::Reader reader(tokens_redacted);
    auto checked = reader.skip_value().and_then([&] { return reader.end(); });
    if (!checked) return tl::unexpected(AuditError{checked.error().to_string()});
  }

  std::string out;
  out.reserve(tokens_redacted.size() + event.input.size() + 1024);
  ObjectWriter e(out);
  e.u64("schema_version", kSchemaVersion);
  e.str("event", "compression");
  e.str("source_kind", event.source_path ? "file" : "text");
  // The path is made valid UTF-8 before redaction, as a file name may hold arbitrary bytes;
  // without a path the member is null.
  e.optional_str("source_path_redacted",
                 event.source_path ? std::optional<std::string>(redactor.redact_text(
                                         utils::unicode::to_valid_utf8_lossy(*event.source_path)))
                                   : std::nullopt);
  // Size of the original input, not of the redacted text that follows.
  e.u64("input_bytes", event.input.size());
  e.str("input_redacted", redactor.redact_text(event.input));
  e.key("compressed_tokens") += tokens_redacted;
  compression::write_metadata(e.key("compression_metadata"), event_metadata(output, event.input.size()));
  // Without attribution a default one is written, so the member remains an object rather than
  // null.
  write_attribution(e.key("attribution"), event.attribution ? *event.attribution : DebugAuditAttribution{}, redactor);
  e.key("plugin_chain") += '[';
  for (std::size_t i = 0; i < event.plugin_chain.size(); ++i) {
    if (i > 0) out += ',';
    // Writes into the same string as the outer writer, which must stay idle until this object is
    // closed.
    ObjectWriter d(out);
    d.str("plugin_id", event.plugin_chain[i].plugin_id);
    d.u64("priority", event.plugin_chain[i].priority);
    d.close();
  }
  out += ']';
  e.str("plugin_chain_fingerprint", plugin_chain_fingerprint(event.plugin_chain));
  e.key("plugin_effects") += '[';
  for (std::size_t i = 0; i < event.plugin_effects.size(); ++i) {
    const auto& effect = event.plugin_effects[i];
    if (i > 0) out += ',';
    ObjectWriter d(out);
    d.str("plugin_id", effect.plugin_id);
    d.u64("priority", effect.priority);
    d.u64("invocation_count", effect.invocation_count);
    d.u64("input_bytes", effect.input_bytes);
    d.u64("output_estimated_bytes", effect.output_estimated_bytes);
    d.boolean("changed", effect.changed);
    d.close();
  }
  out += ']';
  // Called only to write the key; the writer constructed next supplies the brace that starts its
  // value.
  e.key("plugin_fallback");
  ObjectWriter fallback(out);
  for (const auto& [name, count] : event.plugin_fallback) fallback.u64(name, count);
  fallback.close();
  e.u64("ansi_strip_bytes_removed", event.ansi_strip_bytes_removed);
  json::write_f32(e.key("coverage"), coverage(event.plugin_effects, event.input.size()));
  e.close();
  return out;
}

// Fails closed: an empty factory or a null redactor ends the call before anything is formatted, so
// no unredacted event reaches the file.
tl::expected<void, AuditError> write_compression_event(const CompressionEvent& event, const RedactorFactory& redactor) {
  if (!redactor) return tl::unexpected(AuditError{"redaction unavailable"});
  const std::unique_ptr<Redactor> r = redactor();
  if (!r) return tl::unexpected(AuditError{"redaction unavailable"});
  auto line = format_compression_event(event, *r);
  if (!line) return tl::unexpected(line.error());
  *line += '\n';
  // The newline is already part of the buffer, so record and terminator are appended together.
  return append_line(event.audit_path, *line);
}

}  // namespace plovarine::core::debug_audit
