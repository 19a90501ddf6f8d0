#include <string>

#include "core/utils/regex.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/ws_scan.hpp"
#include "core/utils/line_walk.hpp"
#include "plugins/log_line_kit/kit.hpp"
#include "plugins/syslog_plugin/types.hpp"

namespace plovarine::plugins::syslog_plugin {

namespace {

namespace line_walk = core::utils::line_walk;

using core::utils::regex::Regex;

// The time is the traditional "Mmm dd hh:mm:ss" or the RFC 3339 time that
// rsyslog writes by default on current distributions.
constexpr std::string_view kSyslogLine =
    R"(^(?P<time>[A-Z][a-z]{2}\s+\d+\s+\d{2}:\d{2}:\d{2}|\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d{1,9})?(?:Z|[+-]\d{2}:\d{2}))\s+(?P<host>[a-zA-Z0-9_\-\.]+)\s+(?P<proc>[a-zA-Z0-9_\-\.]+)(?:\[(?P<pid>\d+)\])?:\s+(?P<msg>.*)$)";

// What decompress rewrites: the record line as compress writes it, host and
// program either in the pattern's class or as a macro identifier.
constexpr std::string_view kRecordLine =
    R"(^\$SYS\|(?P<time>[A-Z][a-z]{2}\s+\d+\s+\d{2}:\d{2}:\d{2}|\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d{1,9})?(?:Z|[+-]\d{2}:\d{2}))\|(?P<host>[a-zA-Z0-9_\-\.]+|\$M\d+)\|(?P<proc>[a-zA-Z0-9_\-\.]+|\$M\d+)\|(?P<pid>\d*)\|(?P<msg>.*)$)";

constexpr std::string_view kRecordMarker = "$SYS|";

const Regex& syslog_line_re() { return log_line_kit::compiled<kSyslogLine>(); }
const Regex& record_line_re() { return log_line_kit::compiled<kRecordLine>(); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "dddd-dd-ddT": the head of an RFC 3339 time.
bool starts_rfc3339_date(std::string_view line) {
  return line.size() > 25 && is_digit(line[0]) && is_digit(line[3]) && line[4] == '-' && line[7] == '-' &&
         line[10] == 'T';
}

// A cheap look at the head before the pattern: "Mmm", a blank after it (an
// ASCII one, or a byte outside ASCII, which may begin a Unicode one) and
// room for the clock; or the date of an RFC 3339 time.
bool may_be_syslog_line(std::string_view line) {
  if (line.size() < 20) return false;
  if (starts_rfc3339_date(line)) return line.find(':') != std::string_view::npos;
  const char blank = line[3];
  const bool may_be_blank =
      blank == ' ' || (blank >= '\t' && blank <= '\r') || static_cast<unsigned char>(blank) >= 0x80;
  return line[0] >= 'A' && line[0] <= 'Z' && line[1] >= 'a' && line[1] <= 'z' && line[2] >= 'a' && line[2] <= 'z' &&
         may_be_blank && line.find(':') != std::string_view::npos;
}

}  // namespace

std::unique_ptr<core::plugin_dispatcher::Plugin> make_syslog_plugin() { return std::make_unique<SyslogPlugin>(); }

// Detection: at least half of the first five lines are syslog lines.
DetectResult SyslogPlugin::detect(const Slice& slice) const {
  std::size_t taken = 0;
  std::size_t matched = 0;
  line_walk::for_each_line(slice.content, [&](const line_walk::Line& l) {
    const std::string_view line = l.body;
    ++taken;
    if (may_be_syslog_line(line) && syslog_line_re().is_match(line)) ++matched;
    return taken < 5;
  });
  if (taken == 0) return {};
  const float ratio = static_cast<float>(matched) / static_cast<float>(taken);
  if (ratio < 0.5f) return {};
  return {true, ratio};
}

// Every restorable syslog line becomes a record line with its host and
// program as macro identifiers where they are long enough; every other byte,
// line breaks included, stays as it came.
PluginResult SyslogPlugin::compress(const CompressContext& ctx) const {
  const std::string_view text = ctx.slice.content;
  std::string out = log_line_kit::rewrite_lines(text, [&](std::string_view line) -> std::optional<std::string> {
    auto fields = match_restorable_syslog_line(line);
    if (!fields) return std::nullopt;
    std::string record;
    append_record_line(record, *fields, ctx.dict.add_macro(fields->host), ctx.dict.add_macro(fields->proc));
    return record;
  });
  return log_line_kit::single_text_result(name(), text, std::move(out));
}

// Only record lines are rewritten; every other byte stays.
// The lines `decompress` rewrites.
std::span<const core::plugin_dispatcher::DecoderLinePrefix> SyslogPlugin::decoder_line_prefixes() const {
  static constexpr core::plugin_dispatcher::DecoderLinePrefix kShapes[] = {{kRecordMarker}};
  return kShapes;
}

std::optional<std::string> SyslogPlugin::decompress(std::string_view text, const Dictionary& dict) const {
  if (text.find(kRecordMarker) == std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  line_walk::for_each_line(text, [&](const line_walk::Line& l) {
    const std::string_view line = l.body;
    const std::string_view ending = l.ending;
    std::optional<core::utils::regex::Captures> caps;
    if (line.starts_with(kRecordMarker)) caps = record_line_re().captures(line);
    if (!caps) {
      out.append(line);
      out.append(ending);
      return;
    }
    const std::string_view pid = caps->name("pid").value_or("");
    out.append(caps->name("time").value_or(""));
    out += ' ';
    out.append(dict.resolve_or_self(caps->name("host").value_or("")));
    out += ' ';
    out.append(dict.resolve_or_self(caps->name("proc").value_or("")));
    if (!pid.empty()) {
      out += '[';
      out.append(pid);
      out += ']';
    }
    out.append(": ");
    out.append(caps->name("msg").value_or(""));
    out.append(ending);
  });
  return out;
}

// The first line and the syslog lines that follow it become the envelope;
// the rest of the text, as written, is the body. Peeling moves lines, so it
// gives nothing when a body line stands before a later syslog line. A text
// without a syslog line (a diff, a program the content analyzer took for a
// log) has no syslog envelope: it is left whole, its blank lines and all.
std::optional<std::pair<std::string, std::string>> SyslogPlugin::peel_document(std::string_view text) const {
  std::string envelope;
  envelope.reserve(text.size() / 2);
  std::size_t pos = 0;
  std::size_t body_start = std::string_view::npos;
  bool first = true;
  bool moved_line = false;
  bool has_record = false;
  line_walk::for_each_line(text, [&](const line_walk::Line& l) {
    const std::string_view line = l.body;
    const std::string_view ending = l.ending;
    const std::size_t start = pos;
    pos += line.size() + ending.size();
    if (first) {
      first = false;
      has_record = match_syslog_line(line).has_value();
      envelope.append(line);
      envelope.append(ending);
      return true;
    }
    auto fields = match_restorable_syslog_line(line);
    if (body_start != std::string_view::npos) {
      if (fields) moved_line = true;
      return !moved_line;
    }
    if (!fields) {
      body_start = start;
      return true;
    }
    has_record = true;
    append_record_line(envelope, *fields, fields->host, fields->proc);
    envelope.append(ending);
    return true;
  });
  if (body_start == std::string_view::npos || moved_line || !has_record) return std::nullopt;
  return std::make_pair(std::move(envelope), std::string(text.substr(body_start)));
}

std::optional<SyslogFields> match_syslog_line(std::string_view line) {
  if (!may_be_syslog_line(line) || !syslog_line_re().is_match(line)) return std::nullopt;
  // The pattern accepted the line, so its groups are fixed by the line's
  // shape: three tokens of time, the host token, the program up to "[" or
  // ":", and the message after the white space that follows the colon.
  namespace ws = core::utils::ws_scan;
  std::size_t p = ws::skip_to_white_space(line, 0);
  // A traditional time is three tokens, an RFC 3339 one a single token.
  if (!starts_rfc3339_date(line)) {
    p = ws::skip_to_white_space(line, ws::skip_white_space(line, p));
    p = ws::skip_to_white_space(line, ws::skip_white_space(line, p));
  }
  SyslogFields fields;
  fields.time = line.substr(0, p);
  const std::size_t host = ws::skip_white_space(line, p);
  p = ws::skip_to_white_space(line, host);
  fields.host = line.substr(host, p - host);
  const std::size_t proc = ws::skip_white_space(line, p);
  p = line.find_first_of("[:", proc);
  fields.proc = line.substr(proc, p - proc);
  if (line[p] == '[') {
    const std::size_t close = line.find(']', p);
    fields.pid = line.substr(p + 1, close - p - 1);
    p = close + 1;
  }
  fields.msg = line.substr(ws::skip_white_space(line, p + 1));
  return fields;
}

std::optional<SyslogFields> match_restorable_syslog_line(std::string_view line) {
  auto fields = match_syslog_line(line);
  if (!fields) return std::nullopt;
  // Rebuilt the way decompress writes it, the line must come out the same.
  const char* time_end = fields->time.data() + fields->time.size();
  const char* host_end = fields->host.data() + fields->host.size();
  const char* proc_end = fields->proc.data() + fields->proc.size();
  const char* colon = fields->pid.empty() ? proc_end : fields->pid.data() + fields->pid.size() + 1;
  const bool single_blanks = fields->host.data() == time_end + 1 && *time_end == ' ' &&
                             fields->proc.data() == host_end + 1 && *host_end == ' ';
  const bool colon_blank = fields->msg.data() == colon + 2 && colon[1] == ' ';
  if (!single_blanks || !colon_blank) return std::nullopt;
  return fields;
}

void append_record_line(std::string& out, const SyslogFields& fields, std::string_view host, std::string_view proc) {
  out.append(kRecordMarker);
  out.append(fields.time);
  out += '|';
  out.append(host);
  out += '|';
  out.append(proc);
  out += '|';
  out.append(fields.pid);
  out += '|';
  out.append(fields.msg);
}

}  // namespace plovarine::plugins::syslog_plugin
