/*
 * Recognises cloud log text, rewrites it as short "$CL|" lines, and separately reduces plain-text
 * log lines to their messages. Detection needs a signal first (a listed word, an AWS SDK debug
 * line or a JSON line naming a provider) and then scores hints plus the share of head lines that
 * parse. Compression tries CSV with multi-line cells, then records collected line by line; these
 * become an access summary if each one is an access line, single records otherwise. Unwrapping and
 * peeling share one gate and one line walk, and give nothing when no line changes.
 */
#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "core/utils/ascii_case.hpp"
#include "core/utils/byte_scan.hpp"
#include "core/utils/line_walk.hpp"
#include "core/utils/log_text.hpp"
#include "core/utils/multi_literal.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/cloud_log_plugin/types.hpp"
#include "plugins/log_line_kit/kit.hpp"

namespace plovarine::plugins::cloud_log_plugin {

namespace {

using core::utils::multi_literal::MultiLiteral;
using core::utils::regex::Regex;
namespace ascii_case = core::utils::ascii_case;
namespace byte_scan = core::utils::byte_scan;
namespace line_walk = core::utils::line_walk;
namespace unicode = core::utils::unicode;

constexpr std::string_view kAccessLine =
    R"re(^(?P<level>[A-Z]+):\s+(?P<ip>[\da-fA-F:\.]+):\d+\s+-\s+"(?P<method>[A-Z]+)\s+(?P<path>[^\s"]+)\s+HTTP/[0-9.]+"\s+(?P<status>\d{3})\s+(?P<reason>.*)$)re";

const Regex& access_re() { return log_line_kit::compiled<kAccessLine>(); }

// The signal words, one automaton for the whole text. Case-sensitive words
// are checked again byte for byte where the automaton (which ignores ASCII
// case) finds them.
enum class SignalGroup : std::uint8_t { Command, Structured, TableBar, TableCsv, LogsTail, CloudWord, Timestamp, Message };
struct SignalWord {
  std::string_view text;
  SignalGroup group;
  bool exact_case;
};
// A word's position here is the literal number the automaton reports, so scan_signal_words can
// index this table with it. Keep the size in step with the entries: a larger size would add empty
// words at the end without a compile error.
constexpr std::array<SignalWord, 42> kSignalWords = {{
    {"aws logs tail", SignalGroup::Command, true},
    {"gcloud logging", SignalGroup::Command, true},
    {"az monitor", SignalGroup::Command, true},
    {"aliyun", SignalGroup::Command, true},
    {"oci logging", SignalGroup::Command, true},
    {"tccli cls", SignalGroup::Command, true},
    {"hcloud lts", SignalGroup::Command, true},
    {"wrangler tail", SignalGroup::Command, true},
    {"\"textPayload\"", SignalGroup::Structured, true},
    {"\"jsonPayload\"", SignalGroup::Structured, true},
    {"\"httpRequest\"", SignalGroup::Structured, true},
    {"\"logGroup\"", SignalGroup::Structured, true},
    {"\"logStream\"", SignalGroup::Structured, true},
    {"\"logStreamName\"", SignalGroup::Structured, true},
    {"\"TimeGenerated\"", SignalGroup::Structured, true},
    {"\"@message\"", SignalGroup::Structured, true},
    {"\"timeLocal\"", SignalGroup::Structured, true},
    {"\"logContent\"", SignalGroup::Structured, true},
    {"\"rayID\"", SignalGroup::Structured, true},
    {"\"RayID\"", SignalGroup::Structured, true},
    {"__time__", SignalGroup::Structured, true},
    {"| timestamp", SignalGroup::TableBar, true},
    {"| TimeGenerated", SignalGroup::TableBar, true},
    {"| @timestamp", SignalGroup::TableBar, true},
    {"| datetime", SignalGroup::TableBar, true},
    {"timestamp,", SignalGroup::TableCsv, true},
    {"TimeGenerated,", SignalGroup::TableCsv, true},
    {"@timestamp,", SignalGroup::TableCsv, true},
    {"datetime,", SignalGroup::TableCsv, true},
    {"logs tail", SignalGroup::LogsTail, true},
    {"timegenerated", SignalGroup::CloudWord, false},
    {"logmessage", SignalGroup::CloudWord, false},
    {"__time__", SignalGroup::CloudWord, false},
    {"__source__", SignalGroup::CloudWord, false},
    {"logsetname", SignalGroup::CloudWord, false},
    {"loggroupname", SignalGroup::CloudWord, false},
    {"log_content", SignalGroup::CloudWord, false},
    {"logstream", SignalGroup::CloudWord, false},
    {"ocid1.", SignalGroup::CloudWord, false},
    {"oraclecloud", SignalGroup::CloudWord, false},
    {"timestamp", SignalGroup::Timestamp, false},
    {"message", SignalGroup::Message, false},
}};

// Detect matches only with a signal word or a JSON line among the first
// ones: every signal word but "message" (which counts only beside
// "timestamp") and the "{" a JSON line opens with.
// The loggers of the AWS CLI and SDK as --debug prints them, looked for in
// the head's lines of Python's logging layout rather than by the automaton
// (a blank first would make every blank a candidate there).
constexpr std::array<std::string_view, 4> kAwsSdkLoggerFields = {" - botocore.", " - awscli.", " - boto3.",
                                                                 " - s3transfer."};

// One slot for "{", one for each logger and one for each signal word outside the Message group: 1
// + 4 + 41 = 46. The filter must stay the same as in kTriggerLiterals, which fills exactly this
// many slots.
constexpr std::size_t kTriggerCount = [] {
  std::size_t n = 1 + kAwsSdkLoggerFields.size();
  for (const SignalWord& w : kSignalWords) n += w.group != SignalGroup::Message ? 1 : 0;
  return n;
}();

constexpr std::array<std::string_view, kTriggerCount> kTriggerLiterals = [] {
  std::array<std::string_view, kTriggerCount> out{};
  std::size_t n = 0;
  for (const SignalWord& w : kSignalWords) {
    if (w.group != SignalGroup::Message) out[n++] = w.text;
  }
  // Drops the leading " - ", so " - botocore." becomes the trigger "botocore.".
  for (std::string_view logger : kAwsSdkLoggerFields) out[n++] = logger.substr(3);
  out[n] = "{";
  return out;
}();

// Built on the first call and shared afterwards. Ignoring case applies to the automaton as a
// whole, so a word marked exact_case is only a candidate until scan_signal_words compares its
// bytes.
const MultiLiteral& signal_words() {
  static const MultiLiteral m = [] {
    std::array<std::string_view, kSignalWords.size()> texts{};
    for (std::size_t i = 0; i < kSignalWords.size(); ++i) texts[i] = kSignalWords[i].text;
    return *MultiLiteral::build(texts, {.ascii_case_insensitive = true});
  }();
  return m;
}

constexpr float kCommandHint = 0.45f;
constexpr float kStructuredHint = 0.45f;
constexpr float kTableHint = 0.35f;
// A command, structured or table hint reaches this alone (0.35 is not below 0.35). The other
// signals carry no hint and depend on the parse score, which must reach 0.35 of its 0.5, or 70% of
// the head's non-blank lines: 9 of 12 give 0.375 and match, 8 of 12 give 0.333 and do not.
constexpr float kMatchAt = 0.35f;
constexpr std::size_t kHeadLines = 12;

// "timestamp" and "message" are ordinary words in many logs, so each counts only when the other is
// present too.
bool signal_from_words(const SignalScan& s) {
  return s.command || s.structured || s.table_bar || s.table_csv || s.logs_tail || s.cloud_word ||
         (s.timestamp && s.message);
}

// The AWS CLI's --debug log: among the first twelve lines, one of Python's
// logging layout ("yyyy-mm-dd hh:mm:ss,mmm - thread - logger - …") whose
// logger is the CLI's or the SDK's. Worth the command hint.
bool head_is_aws_sdk_log(std::string_view text) {
  bool found = false;
  std::size_t taken = 0;
  line_walk::for_each_line(text, [&](const line_walk::Line& l) {
    const std::string_view line = l.body;
    // The length test must come first, as it makes the fixed offsets readable. The date, clock and
    // milliseconds fill 23 bytes with the "," at offset 19, and the " - " after them ends at 26,
    // so a longer line has something after that separator.
    if (line.size() > 26 && line[4] == '-' && line[19] == ',' && line[0] >= '0' && line[0] <= '9') {
      found = std::any_of(kAwsSdkLoggerFields.begin(), kAwsSdkLoggerFields.end(),
                          [&](std::string_view f) { return line.find(f) != std::string_view::npos; });
    }
    // Blank lines count towards the twelve as well. The walk ends at the first hit, so a later
    // line cannot reset the result.
    return !found && ++taken < kHeadLines;
  });
  return found;
}

// The last signal: a JSON line among the first twelve names a provider.
bool json_head_names_provider(std::string_view text) {
  bool found = false;
  std::size_t taken = 0;
  line_walk::for_each_line(text, [&](const line_walk::Line& l) {
    const std::string_view trimmed = unicode::trim(l.body);
    if (trimmed.starts_with('{')) {
      // The provider "cloud" does not count as a name here, so a JSON record read under it gives
      // no signal and the search goes on to the next line.
      if (auto record = parse_json_record(trimmed)) found = !record->provider.empty() && record->provider != "cloud";
    }
    return !found && ++taken < kHeadLines;
  });
  return found;
}

// Writes record lines, dropping records equal to one already written (the
// first of equal records is written whole).
class RecordLineWriter {
 public:
  // Appends one record to the output. A record with as_written text goes out unchanged and takes
  // no part in the duplicate check, so equal ones are all kept.
  void write(std::string& out, const CloudRecord& record) {
    if (!record.as_written.empty()) {
      out.append(record.as_written);
      out += '\n';
      return;
    }
    const std::string message = compact_cloud_record_message(record.message);
    const std::string time = compact_cloud_time(record.time);
    // Two records are equal when their compacted time and normalised message agree; level and
    // source are not part of the key. As the time is compacted first, the same message at
    // "12:30:45,100" and "12:30:45,900" of one day gives one key.
    std::string key = fmt::format("{}|{}", time, normalize_cloud_message_for_dedupe(message));
    if (!seen_.insert(std::move(key)).second) return;
    // A stated level decides alone; the message is searched for error words only when there is
    // none. An INFO record that mentions an error therefore gets no "!".
    const bool error = record.level ? is_error_level(*record.level) : contains_error_signal(message);
    if (error) out += '!';
    out.append("$CL|REC|");
    if (!record.time.empty()) fmt::format_to(std::back_inserter(out), "t={}|", time);
    if (record.level) fmt::format_to(std::back_inserter(out), "lvl={}|", *record.level);
    if (record.source) fmt::format_to(std::back_inserter(out), "src={}|", compact_cloud_source(*record.source));
    out.append("msg=");
    out.append(unicode::trim_end(message));
    out += '\n';
  }

 private:
  std::unordered_set<std::string> seen_;
};

// All or nothing: one record that is no access line, or fewer than two records, gives no summary,
// and compress then writes the records one by one.
std::optional<std::string> try_render_access_summary(const CloudLogPlugin& plugin,
                                                     std::span<const CloudRecord> records) {
  auto access = collect_strict_access_records(plugin, records);
  if (!access || access->size() < 2) return std::nullopt;
  std::string out;
  for (const auto& group : group_access_records(std::move(*access))) {
    if (auto line = format_access_summary_line(group)) out.append(*line);
  }
  return out;
}

// Declared ahead because compact_cloud_record_message stands above the definitions. The unnamed
// namespace reopened further down is the same one within this source file, so the declarations and
// definitions meet.
std::string compact_structured_field_value(std::string_view key, std::string_view value);
std::string compact_offer_examples(std::string_view value);

}  // namespace

std::unique_ptr<core::plugin_dispatcher::Plugin> make_cloud_log_plugin() { return std::make_unique<CloudLogPlugin>(); }

// ---------------------------------------------------------------- detection

SignalScan scan_signal_words(std::string_view text, bool stop_at_signal) {
  SignalScan s;
  signal_words().for_each_match(text, [&](const core::utils::multi_literal::Match& m) {
    const SignalWord& word = kSignalWords[m.literal];
    // Returning true goes on with the next match. This drops a hit that differs only in case, such
    // as "TIMESTAMP," for the CSV word "timestamp,".
    if (word.exact_case && text.substr(m.start, m.end - m.start) != word.text) return true;
    switch (word.group) {
      case SignalGroup::Command: s.command = true; break;
      case SignalGroup::Structured: s.structured = true; break;
      case SignalGroup::TableBar: s.table_bar = true; break;
      case SignalGroup::TableCsv: s.table_csv = true; break;
      case SignalGroup::LogsTail: s.logs_tail = true; break;
      case SignalGroup::CloudWord: s.cloud_word = true; break;
      case SignalGroup::Timestamp: s.timestamp = true; break;
      case SignalGroup::Message: s.message = true; break;
    }
    if (stop_at_signal) return !signal_from_words(s);
    // Once these five are set, the flags left out (logs_tail, timestamp, message) can change
    // neither the signal nor the score in detect, so the rest of the text need not be read.
    return !(s.command && s.structured && s.table_bar && s.table_csv && s.cloud_word);
  });
  return s;
}

// The two head checks run only when the words give no signal. The same three signals open detect,
// so a text without any of them is neither detected nor unwrapped.
bool has_cloud_shell_signal(const CloudLogPlugin& plugin, std::string_view text) {
  (void)plugin;
  return signal_from_words(scan_signal_words(text, true)) || head_is_aws_sdk_log(text) ||
         json_head_names_provider(text);
}

// Half the share of non-blank head lines that parse, so 0.5 at most. Blank lines use up the twelve
// but not the share: with 2 blank lines and 8 of the other 10 parsed, the score is 0.4.
float detect_parse_ratio_score(const CloudLogPlugin& plugin, std::string_view text) {
  std::size_t taken = 0;
  std::size_t seen = 0;
  std::size_t parsed = 0;
  std::optional<Cells> header;
  line_walk::for_each_line(text, [&](const line_walk::Line& l) {
    const std::string_view trimmed = unicode::trim(l.body);
    if (!trimmed.empty()) {
      ++seen;
      // A header counts as parsed and replaces the one before it; the lines that follow are read
      // against it. Lines above the first header are parsed without one.
      if (auto cells = parse_csv_header(trimmed)) {
        header = std::move(cells);
        ++parsed;
      } else if (plugin.parse_cloud_record(trimmed, header ? &*header : nullptr)) {
        ++parsed;
      }
    }
    return ++taken < kHeadLines;
  });
  // A head of blank lines only would otherwise divide zero by zero.
  if (seen == 0) return 0.0f;
  return static_cast<float>(parsed) / static_cast<float>(seen) * 0.5f;
}

std::span<const std::string_view> CloudLogPlugin::trigger_literals() const { return kTriggerLiterals; }

DetectResult CloudLogPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.content;
  const SignalScan words = scan_signal_words(text);
  const bool sdk_log = head_is_aws_sdk_log(text);
  // A signal is required however well the lines parse; the parse score is added only after this
  // test.
  if (!signal_from_words(words) && !sdk_log && !json_head_names_provider(text)) return {};
  float sum = 0.0f;
  // A command word and an SDK debug log share one hint, so having both does not add it twice. The
  // two table hints do add up.
  sum += words.command || sdk_log ? kCommandHint : 0.0f;
  sum += words.structured ? kStructuredHint : 0.0f;
  sum += (words.table_bar ? kTableHint : 0.0f) + (words.table_csv ? kTableHint : 0.0f);
  sum += detect_parse_ratio_score(*this, text);
  if (sum < kMatchAt) return {};
  // All hints with a full parse score come to 0.45 + 0.45 + 0.70 + 0.50 = 2.10, hence the cap.
  return {true, std::min(sum, 1.0f)};
}

// ---------------------------------------------------------------- compress

PluginResult CloudLogPlugin::compress(const CompressContext& ctx) const {
  const std::string_view text = ctx.slice.content;
  // Tried first because the collection below works on single lines, while a quoted CSV cell
  // holding a traceback spans several.
  std::optional<std::string> candidate = render_multiline_csv_records(text);
  if (!candidate) {
    const CloudCollectOutput collected = collect_cloud_records(text);
    if (!collected.records.empty()) {
      std::string out;
      out.reserve(text.size() + 64);
      append_lines_with_newline(out, collected.command_lines);
      // The summary groups records and so gives up their order; the lines that did not parse
      // follow it as a block. Without a summary, the sequence below keeps records and unparsed
      // lines in their original order.
      if (auto summary = try_render_access_summary(*this, collected.records)) {
        out.append(*summary);
        append_lines_with_newline(out, collected.unparsed_lines);
      } else {
        append_cloud_meta_line(out, collected.records);
        RecordLineWriter writer;
        // The index points into records or into unparsed_lines, depending on the flag beside it.
        for (const auto& [is_record, index] : collected.sequence) {
          if (is_record) {
            writer.write(out, collected.records[index]);
          } else {
            out.append(collected.unparsed_lines[index]);
            out += '\n';
          }
        }
      }
      candidate = std::move(out);
    }
  }
  // Nothing was read as a record, so the text is returned as it came.
  if (!candidate) return log_line_kit::single_text_result(name(), text, std::string(text));
  // A slice without a final line break gets none: the road adds it.
  if (!text.ends_with('\n') && candidate->ends_with('\n')) candidate->pop_back();
  PluginResult result = log_line_kit::single_text_result(name(), text, std::move(*candidate));
  // Record lines keep a record's time, level, source and message only.
  result->lossy = result->tokens.front().str() != text;
  return result;
}

bool CloudLogPlugin::owns_line(std::string_view line) const {
  const std::string_view t = unicode::trim(line);
  if (t.empty()) return false;
  // The line is judged alone, with no header to read it by; rows that need one are left to the
  // time test below.
  if (is_table_rule(t) || parse_cloud_record(line, nullptr) || parse_csv_header(t) || parse_pipe_header(t)) return true;
  // A row of a console's CSV export, read by its header above: a time in
  // one of its cells.
  if (t.find(',') == std::string_view::npos) return false;
  const Cells cells = core::utils::log_text::split_csv_line(t);
  return cells.size() >= 2 && std::any_of(cells.begin(), cells.end(), looks_like_pipe_table_time);
}

// The two prefixes cover the META, REC and WEB lines produced here. The "!" form marks error
// records and access groups with a status of 400 or more.
bool CloudLogPlugin::writes_line(std::string_view line) const {
  return line.starts_with("$CL|") || line.starts_with("!$CL|");
}

// ---------------------------------------------------------------- unwrap and peel

namespace {

// Bytes that may belong to a digit: ASCII digits, and every byte of a
// multi-byte character, since the layouts' "\d" takes any decimal digit.
bool digitish(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= '0' && b <= '9') || b >= 0x80;
}

// A byte that may stand between a line's start and the date of a plain-text
// layout line: white space, "[", "]", a level's capital letter, and every
// byte past ASCII (white space and digits beyond ASCII are such bytes).
bool may_lead_layout_date(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b <= 0x20 && b != '\n') || b == '[' || b == ']' || (b >= 'A' && b <= 'Z') || b >= 0x80;
}

// Every plain-text layout line begins, after white space, with its date
// "dddd-dd-dd" ("\d" takes any decimal digit), bare or after "[" or after
// "[LEVEL]" and white space, so the date's first "-" is its line's first. A
// text none of whose lines has, at its first "-", a digit before, two
// digits, "-" and a digit after, with only such bytes (or digits) between it
// and the line's start, has no line to unwrap or peel; this one pass over
// the first dash of each line says so before any line is walked. It errs
// only towards reading the lines.
bool may_hold_layout_line(std::string_view text) {
  for (std::size_t dash = byte_scan::find(text, '-', 0); dash != std::string_view::npos;) {
    if (dash > 0 && digitish(text[dash - 1])) {
      // Reads up to nine bytes so that a run that is too long shows as nine and fails the test
      // below. Two digits take 2 bytes in ASCII and at most 8 in UTF-8, hence the range 2 to 8.
      std::size_t end = dash + 1;
      while (end < text.size() && end - dash <= 9 && digitish(text[end])) ++end;
      const std::size_t run = end - dash - 1;
      if (run >= 2 && run <= 8 && end + 1 < text.size() && text[end] == '-' && digitish(text[end + 1])) {
        // Walks back over the year and whatever may precede it. For "[INFO] 2024-01-02" it passes
        // "2024", the blank, "]", "INFO" and "[" and reaches the line's start; for "see
        // 2024-01-02" it stops at the small "e", and the line is ruled out. A line break stops it
        // too, so it stays within the line.
        std::size_t head = dash;
        while (head > 0 && (digitish(text[head - 1]) || may_lead_layout_date(text[head - 1]))) --head;
        if (head == 0 || text[head - 1] == '\n') return true;
      }
    }
    // Only the first dash of a line can belong to its date, so the search resumes after the line
    // break and not at the next dash.
    const std::size_t next_line = byte_scan::find(text, '\n', dash + 1);
    if (next_line == std::string_view::npos) break;
    dash = byte_scan::find(text, '-', next_line + 1);
  }
  return false;
}

// The dash scan comes first, so a text without a layout line never reaches the signal search.
bool may_unwrap(const CloudLogPlugin& plugin, std::string_view text) {
  return may_hold_layout_line(text) && has_cloud_shell_signal(plugin, text);
}

}  // namespace

// Every line stays where it stands, as written; only a line that one of the
// plain-text layouts reads becomes its message. No inner text when nothing
// changed.
std::optional<std::string> CloudLogPlugin::unwrap(std::string_view text) const {
  if (!may_unwrap(*this, text)) return std::nullopt;
  // Built from the first changed line on; the lines before it are copied once.
  std::string out;
  bool changed = false;
  walk_cloud_lines(*this, text, [&](const line_walk::Line& l, LineKind kind, CloudRecord* record) {
    if (kind == LineKind::TextLayout) {
      if (!changed) {
        changed = true;
        out.reserve(text.size());
        // The distance between the two pointers is the length of everything before this line. This
        // holds only while the walk hands out lines that are views into text itself and not into a
        // copy.
        out.append(text.substr(0, static_cast<std::size_t>(l.body.data() - text.data())));
      }
      // The message loses its trailing white space, while the line keeps its own ending, so line
      // breaks stay as they were.
      out.append(unicode::trim_end(record->message));
      out.append(l.ending);
    } else if (changed) {
      out.append(l.body);
      out.append(l.ending);
    }
  }, true);
  if (!changed) return std::nullopt;
  return out;
}

// The envelope is the leading command (and blank) lines as written and the
// meta line; the body is the rest in order, text-layout lines as their
// messages. Nothing when no line changes, or when a command line stands
// after other lines (moving it would reorder the text).
std::optional<std::pair<std::string, std::string>> CloudLogPlugin::peel_document(std::string_view text) const {
  if (!may_unwrap(*this, text)) return std::nullopt;
  std::string envelope;
  std::string body;
  std::vector<CloudRecord> records;
  bool in_head = true;
  bool changed = false;
  bool reorders = false;
  walk_cloud_lines(*this, text, [&](const line_walk::Line& l, LineKind kind, CloudRecord* record) {
    // Leading blank and command lines go to the envelope until the first other line. From then on
    // a blank line belongs to the body, and a command line makes the whole peel fail.
    if (in_head && (kind == LineKind::Blank || kind == LineKind::Command)) {
      envelope.append(l.body);
      envelope.append(l.ending);
      return;
    }
    in_head = false;
    if (kind == LineKind::Command) reorders = true;
    if (kind == LineKind::TextLayout) {
      changed = true;
      body.append(unicode::trim_end(record->message));
    } else {
      body.append(l.body);
    }
    body.append(l.ending);
    // The record is moved away here, so its message has to be appended before this point. Records
    // of lines that stay as written are gathered too, since the meta line describes them all.
    if (record != nullptr) records.push_back(std::move(*record));
  });
  if (reorders || !changed) return std::nullopt;
  if (!envelope.empty() && !envelope.ends_with('\n')) envelope += '\n';
  append_cloud_meta_line(envelope, records);
  // The meta line needs at least two records. With a single record and no leading lines the
  // envelope is still empty, and there is nothing to peel.
  if (envelope.empty()) return std::nullopt;
  return std::make_pair(std::move(envelope), std::move(body));
}

// ---------------------------------------------------------------- output

std::optional<std::string> render_multiline_csv_records(std::string_view text) {
  if (text.find("Traceback (most recent call last):\n") == std::string_view::npos) return std::nullopt;
  std::optional<Cells> headers;
  bool first = true;
  bool stop = false;
  std::vector<CloudRecord> records;
  // Rows in order: a record's index, or (without a record) the row as written.
  struct Row {
    std::size_t record = 0;
    std::optional<std::string> kept;
  };
  std::vector<Row> rows;
  std::string buffer;
  bool quoted = false;
  // Ends the current row. One that parses is stored as a record, one that does not is kept as
  // written, and a blank one is dropped. The headers are read without a check, which is sound
  // because rows are gathered only after the first line parsed as a header.
  auto close_row = [&] {
    const std::string_view trimmed = unicode::trim(buffer);
    if (auto record = parse_csv_record(*headers, trimmed)) {
      // The index is taken before the record is pushed, so it is the position the record is about
      // to get.
      rows.push_back({records.size(), std::nullopt});
      records.push_back(std::move(*record));
    } else if (!trimmed.empty()) {
      rows.push_back({0, buffer});
    }
    buffer.clear();
  };
  line_walk::for_each_line(text, [&](const line_walk::Line& l) {
    if (first) {
      first = false;
      headers = parse_csv_header(unicode::trim(l.body));
      stop = !headers;
      return !stop;
    }
    if (!buffer.empty()) buffer += '\n';
    buffer.append(l.body);
    // The quote state carries over from line to line: only the new line is scanned.
    const std::string_view line = l.body;
    // A quote opens a cell, a doubled quote inside it is text and is skipped as a pair, and a
    // single one closes it. After `x,"say ""hi""` the cell is still open, so the next line joins
    // this row.
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '"') continue;
      if (!quoted) {
        quoted = true;
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        ++i;
      } else {
        quoted = false;
      }
    }
    if (!quoted) close_row();
    return true;
  });
  if (stop || !headers) return std::nullopt;
  // If the text ends inside an open quote, the gathered lines still become a last row and are not
  // lost.
  if (!unicode::is_blank(buffer)) close_row();
  if (records.empty()) return std::nullopt;
  std::string out;
  append_cloud_meta_line(out, records);
  RecordLineWriter writer;
  for (const Row& row : rows) {
    if (row.kept) {
      out.append(*row.kept);
      out += '\n';
    } else {
      writer.write(out, records[row.record]);
    }
  }
  return out;
}

// Appends one line naming the providers, up to three sources and the number of records; fewer than
// two records get none. The count is of records read, including duplicates the writer later drops.
void append_cloud_meta_line(std::string& out, std::span<const CloudRecord> records) {
  if (records.size() < 2) return;
  std::set<std::string_view> providers;
  std::set<std::string_view> sources;
  for (const auto& record : records) {
    providers.insert(record.provider);
    if (record.source) sources.insert(*record.source);
  }
  std::set<std::string> compacted;
  std::size_t kept = 0;
  // The set is sorted, so these are the first three distinct sources in byte order, not in order
  // of appearance. They are shortened after being picked, and two that shorten to the same text
  // are listed once, so fewer than three may show.
  for (std::string_view source : sources) {
    if (kept++ == 3) break;
    compacted.insert(compact_cloud_source(source));
  }
  fmt::format_to(std::back_inserter(out), "$CL|META|providers={}|sources={}|records={}\n",
                 fmt::join(providers, ","), fmt::join(compacted, ","), records.size());
}

std::optional<AccessRecord> CloudLogPlugin::parse_access_record(const CloudRecord& record) const {
  // A record kept as written is no line of a summary.
  if (!record.as_written.empty()) return std::nullopt;
  auto caps = access_re().captures(unicode::trim(record.message));
  if (!caps) return std::nullopt;
  auto g = [&](std::string_view name) { return std::string(caps->name(name).value_or("")); };
  AccessRecord access;
  access.provider = record.provider;
  access.time = compact_cloud_time(record.time);
  if (record.source) access.source = compact_cloud_source(*record.source);
  access.level = g("level");
  access.ip = g("ip");
  access.method = g("method");
  access.path = g("path");
  access.status = g("status");
  access.reason = core::utils::log_text::compact_spaces(caps->name("reason").value_or(""));
  return access;
}

// Gives up at the first record that is no access line, so a summary never hides a record of
// another kind. No records give an empty list, which the caller turns down for its size.
std::optional<std::vector<AccessRecord>> collect_strict_access_records(const CloudLogPlugin& plugin,
                                                                       std::span<const CloudRecord> records) {
  std::vector<AccessRecord> out;
  out.reserve(records.size());
  for (const auto& record : records) {
    auto access = plugin.parse_access_record(record);
    if (!access) return std::nullopt;
    out.push_back(std::move(*access));
  }
  return out;
}

std::vector<std::vector<AccessRecord>> group_access_records(std::vector<AccessRecord> records) {
  std::map<std::string, std::vector<AccessRecord>> by_key;
  for (auto& record : records) {
    // Time, address and level are left out of the key, so hits that differ only in these fall into
    // one group. The key is built before the record is moved into its group.
    std::string key = fmt::format("{}|{}|{}|{}|{}|{}", record.provider, record.source.value_or("-"), record.method,
                                  record.path, record.status, record.reason);
    by_key[std::move(key)].push_back(std::move(record));
  }
  std::vector<std::vector<AccessRecord>> groups;
  groups.reserve(by_key.size());
  for (auto& [key, group] : by_key) groups.push_back(std::move(group));
  // The map yields the groups in key order; this puts them in order of their first hit, comparing
  // times as text, and ties stay in key order. Within a group the records keep their input order,
  // which the time range of the summary line relies on.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto& a, const auto& b) { return a.front().time < b.front().time; });
  return groups;
}

std::optional<std::string> format_access_summary_line(const std::vector<AccessRecord>& group) {
  if (group.empty()) return std::nullopt;
  const AccessRecord& first = group.front();
  int status = 0;
  // Nine digits always fit an int (999999999 is below 2147483647), so the conversion cannot throw.
  // A status that fails the test is printed as it is and gets no "!".
  const bool numeric = !first.status.empty() && first.status.size() <= 9 &&
                       first.status.find_first_not_of("0123456789") == std::string::npos;
  if (numeric) status = std::stoi(first.status);
  const bool health = first.method == "GET" && first.path == "/health" && first.status == "200" &&
                      ascii_case::equals_ci(first.reason, "ok");
  std::map<std::string_view, std::size_t> ips;
  for (const auto& record : group) ++ips[record.ip];
  std::string ip_list;
  for (const auto& [ip, count] : ips) {
    if (!ip_list.empty()) ip_list += ',';
    fmt::format_to(std::back_inserter(ip_list), "{}:{}", ip, count);
  }
  // The times are those of the first and last record in input order. The level is the first
  // record's alone, even if others in the group differ.
  return fmt::format("{}|{}|provider={}|{}..{}|source={}|{} {}|{} {}|hits={}|ips={}|level={}\n",
                     numeric && status >= 400 ? "!$CL" : "$CL", health ? "WEB_HEALTH" : "WEB_ACCESS", first.provider,
                     first.time, group.back().time, first.source.value_or("-"), first.method, first.path,
                     first.status, first.reason, group.size(), ip_list, first.level);
}

namespace {

// A Python object's text ("<function add_waiters at 0x7fc35033cea0>") without
// its address, which differs from run to run and names nothing.
std::string without_object_addresses(std::string_view message) {
  constexpr std::string_view kAt = " at 0x";
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = message.find(kAt); at != std::string_view::npos; at = message.find(kAt, at + 1)) {
    std::size_t end = at + kAt.size();
    while (end < message.size() && ((message[end] >= '0' && message[end] <= '9') ||
                                    (message[end] >= 'a' && message[end] <= 'f') ||
                                    (message[end] >= 'A' && message[end] <= 'F'))) {
      ++end;
    }
    // Only hex digits closed directly by ">" are an object's address; "at 0x10 failed" stays
    // whole.
    if (end == at + kAt.size() || end >= message.size() || message[end] != '>') continue;
    out.append(message.substr(from, at - from));
    // Points at the ">", which the next copy therefore includes: "<function add_waiters at
    // 0x7fc35033cea0>" becomes "<function add_waiters>".
    from = end;
  }
  if (from == 0) return std::string(message);
  out.append(message.substr(from));
  return out;
}

}  // namespace

// Shortens a message field by field. It is split at " | ", and a piece without "=" is joined to
// the one before, so in the result each " | " is followed by a "key=value". "a=1 | b | c=2"
// becomes "a=1 / b | c=2".
std::string compact_cloud_record_message(std::string_view raw) {
  const std::string without_addresses = without_object_addresses(raw);
  const std::string_view message = without_addresses;
  std::vector<std::string> segments;
  std::size_t pos = 0;
  while (true) {
    const std::size_t cut = message.find(" | ", pos);
    const std::string_view piece = unicode::trim(message.substr(pos, cut == std::string_view::npos ? cut : cut - pos));
    if (piece.find('=') != std::string_view::npos || segments.empty()) {
      segments.emplace_back(piece);
    } else {
      segments.back().append(" / ");
      segments.back().append(piece);
    }
    if (cut == std::string_view::npos) break;
    pos = cut + 3;
  }
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out.append(" | ");
    const std::string_view segment = segments[i];
    // The first "=" ends the key; later ones belong to the value. A segment without any can only
    // be the first, and it is copied at full length.
    const std::size_t eq = segment.find('=');
    if (eq == std::string_view::npos) {
      out.append(segment);
      continue;
    }
    out.append(segment.substr(0, eq + 1));
    out.append(compact_structured_field_value(segment.substr(0, eq), segment.substr(eq + 1)));
  }
  return out;
}

// Brings a time to "date clock" where its shape is known and otherwise returns it trimmed.
// "2024-05-01 12:30:45,123" has 23 bytes with the "," at offset 19 and becomes "2024-05-01
// 12:30:45".
std::string compact_cloud_time(std::string_view time) {
  const std::string_view trimmed = unicode::trim(time);
  // Python's logging writes "yyyy-mm-dd hh:mm:ss,mmm": the clock loses its
  // milliseconds as an RFC 3339 one loses its fraction.
  if (trimmed.size() == 23 && trimmed[10] == ' ' && trimmed[19] == ',' && trimmed[4] == '-' && trimmed[13] == ':') {
    return std::string(trimmed.substr(0, 19));
  }
  // Only a "T" between two digits separates a date from a clock: " UTC" and
  // "Tue," are no separators.
  if (auto parts = core::utils::log_text::split_date_clock(trimmed)) {
    if (!parts->clock.empty() && parts->clock.front() >= '0' && parts->clock.front() <= '9') {
      return fmt::format("{} {}", parts->date, parts->clock);
    }
  }
  return std::string(trimmed);
}

// The limit counts characters, not bytes, and the cut falls between two characters, so multi-byte
// text is not split. A value of exactly the limit stays whole; the marker comes on top of the
// limit.
std::string compact_long_value(std::string_view value, std::size_t limit) {
  const std::string_view trimmed = unicode::trim(value);
  std::size_t pos = 0;
  std::size_t chars = 0;
  while (pos < trimmed.size() && chars < limit) {
    unicode::decode_at(trimmed, pos);
    ++chars;
  }
  if (pos >= trimmed.size()) return std::string(trimmed);
  std::string out(trimmed.substr(0, pos));
  out.append("<TRUNCATED>");
  return out;
}

// Finds a field in a Python or JSON object's text, trying the single-quoted name first. A quoted
// value runs to the next quote of the same kind, and without one there is no result. A bare value
// runs to the next comma, else to "}", else to the end: "'price': 12.5, 'pos': 1" gives "12.5" for
// price.
std::optional<std::string> extract_object_field(std::string_view text, std::string_view name) {
  std::string needle = fmt::format("'{}':", name);
  std::size_t at = text.find(needle);
  if (at == std::string_view::npos) {
    needle = fmt::format("\"{}\":", name);
    at = text.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
  }
  const std::string_view rest = unicode::trim_start(text.substr(at + needle.size()));
  if (rest.starts_with('"') || rest.starts_with('\'')) {
    const std::size_t close = rest.find(rest.front(), 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(1, close - 1));
  }
  std::size_t end = rest.find(',');
  if (end == std::string_view::npos) end = rest.find('}');
  return std::string(unicode::trim(rest.substr(0, end)));
}

// Strips up to three nested INFO prefixes, so that one message logged through different layers
// compares equal. The writer uses the result only in its key and prints the message itself.
std::string normalize_cloud_message_for_dedupe(std::string_view message) {
  std::string_view text = unicode::trim(message);
  for (int pass = 0; pass < 3; ++pass) {
    if (text.size() >= 7 && text.starts_with("[INFO] ")) {
      std::array<std::string_view, 4> pieces{};
      std::size_t count = 0;
      std::string_view rest = text;
      while (count < 3) {
        const std::size_t blank = rest.find(' ');
        if (blank == std::string_view::npos) break;
        pieces[count++] = rest.substr(0, blank);
        rest.remove_prefix(blank + 1);
      }
      pieces[count++] = rest;
      // The prefix is "[INFO]", a word with a "T" (the time) and a word with a "-" (the id); what
      // follows the third blank is the message. If a part is missing, the text stays as it is.
      if (count == 4 && pieces[1].find('T') != std::string_view::npos &&
          pieces[2].find('-') != std::string_view::npos) {
        text = pieces[3];
        continue;
      }
      break;
    }
    const std::size_t info = text.find("] INFO: ");
    if (text.starts_with('[') && info != std::string_view::npos) {
      // "] INFO: " is 8 bytes long: "[worker-1] INFO: started" becomes "started".
      text = text.substr(info + 8);
      continue;
    }
    break;
  }
  return std::string(text);
}

// Looks for the words anywhere and in either case, also inside longer words such as "errors". The
// writer asks this only for records without a level.
bool contains_error_signal(std::string_view message) {
  for (std::string_view word : {"error", "exception", "traceback", "fatal", "panic"}) {
    if (ascii_case::contains_ci(message, word)) return true;
  }
  return false;
}

bool is_error_level(std::string_view level) {
  for (std::string_view known : {"CRITICAL", "SEVERE", "ERROR", "FATAL"}) {
    if (ascii_case::equals_ci(level, known)) return true;
  }
  // pino's and bunyan's numbers: 50 error, 60 fatal.
  const bool numeric = !level.empty() && level.size() <= 3 &&
                       level.find_first_not_of("0123456789") == std::string_view::npos;
  // At most three digits reach the conversion, so it cannot overflow. "50" is an error level, "40"
  // is not.
  return numeric && std::stoi(std::string(level)) >= 50;
}

namespace {

std::string compact_structured_field_value(std::string_view key, std::string_view value) {
  static constexpr std::array<std::string_view, 5> kExampleKeys = {"samples", "sample", "examples", "example",
                                                                   "示例"};
  const std::string_view trimmed_key = unicode::trim(key);
  if (std::find(kExampleKeys.begin(), kExampleKeys.end(), trimmed_key) != kExampleKeys.end()) {
    const std::string_view trimmed = unicode::trim(value);
    // Only example values that hold objects with a "shop" field take the offer form. Other
    // examples are cut at 240 characters, and values of other keys at 360.
    if (trimmed.find("'shop'") != std::string_view::npos || trimmed.find("\"shop\"") != std::string_view::npos) {
      return compact_offer_examples(value);
    }
    return compact_long_value(value, 240);
  }
  return compact_long_value(value, 360);
}

// Renders the first three offers of a list and leaves out the rest. "[{'pos': 1, 'shop': 'A',
// 'price_value': 9.5, 'currency': 'EUR', 'rating': 4.8}]" becomes "[pos1:A:9.5EUR rating=4.8]". A
// missing position, shop or price shows as "-", while a missing currency, eta or rating adds
// nothing.
std::string compact_offer_examples(std::string_view value) {
  std::string_view rest = unicode::trim(value);
  std::vector<std::string> pieces;
  while (pieces.size() < 3) {
    const std::size_t cut = rest.find("},");
    const std::string_view piece = rest.substr(0, cut);
    auto field = [&](std::string_view name) { return extract_object_field(piece, name); };
    // The optional fields are also left out when they are empty or hold Python's None or JSON's
    // null.
    const auto keep = [](const std::optional<std::string>& v) { return v && !v->empty() && *v != "None" && *v != "null"; };
    const std::string shop = field("shop").value_or("-");
    const std::string price = field("price_value").value_or(field("price_text").value_or("-"));
    const std::string currency = field("currency").value_or("");
    const std::string pos = field("pos").value_or("-");
    std::string text = fmt::format("pos{}:{}:{}{}", pos, shop, price, currency);
    if (auto eta = field("delivery_eta"); keep(eta)) fmt::format_to(std::back_inserter(text), " eta={}", *eta);
    if (auto rating = field("rating"); keep(rating)) fmt::format_to(std::back_inserter(text), " rating={}", *rating);
    pieces.push_back(std::move(text));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 2);
  }
  return fmt::format("[{}]", fmt::join(pieces, ";"));
}

}  // namespace

}  // namespace plovarine::plugins::cloud_log_plugin
