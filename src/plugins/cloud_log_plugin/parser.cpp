// Reading cloud log lines: line classes, records from JSON, CSV, pipe-table
// and text lines, provider inference, and the collection pass.
#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

#include "core/utils/ascii_case.hpp"
#include "core/utils/json_tree.hpp"
#include "core/utils/line_walk.hpp"
#include "core/utils/log_text.hpp"
#include "core/utils/multi_literal.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/unicode.hpp"
#include "core/utils/ws_scan.hpp"
#include "plugins/cloud_log_plugin/types.hpp"
#include "plugins/log_line_kit/json_problem.hpp"
#include "plugins/log_line_kit/kit.hpp"

namespace plovarine::plugins::cloud_log_plugin {

namespace {

using core::utils::multi_literal::MultiLiteral;
using core::utils::regex::Regex;
namespace ascii_case = core::utils::ascii_case;
namespace json_tree = core::utils::json_tree;
namespace unicode = core::utils::unicode;

// This layout is loose: any line opening with a date, a "T" and two more fields fits it.
// parse_from_text_layouts therefore also asks for a cloud-like source and a known marker in the
// message before it makes a record.
constexpr std::string_view kStreamLine =
    R"re(^(?P<time>\d{4}-\d{2}-\d{2}T\S+)\s+(?P<source>\S+)\s+(?P<message>.+)$)re";
// The level is matched in upper case only. A line that fits here fits kStreamLine too, with the
// level word read as its source, so this pattern has to be tried first.
constexpr std::string_view kLevelledStreamLine =
    R"re(^(?P<time>\d{4}-\d{2}-\d{2}T\S+)\s+(?P<level>INFO|WARN|WARNING|ERROR|DEBUG|TRACE|CRITICAL|NOTICE)\s+(?P<source>\S+)\s+(?P<message>.+)$)re";
// The time must end in "Z" and the source may hold only lower-case hex digits and dashes, as a
// request id does. Bracketed lines of other programs mostly fail on one of the two.
constexpr std::string_view kBracketedLevelLine =
    R"re(^\[(?P<level>[A-Z]+)\]\s+(?P<time>\d{4}-\d{2}-\d{2}T\S+Z)\s+(?P<source>[a-f0-9\-]+)\s+(?P<message>.+)$)re";
// Here the brackets hold the time, with a comma before its fraction, and the level ends at a
// colon. The layout has no source field, so its records carry none.
constexpr std::string_view kBracketedTimeLine =
    R"re(^\[(?P<time>\d{4}-\d{2}-\d{2}\s\d{2}:\d{2}:\d{2},\d+)\]\s+(?P<level>[A-Z]+):\s+(?P<message>.+)$)re";

// Python's logging layout as the AWS CLI and SDK write it under --debug
// ("%(asctime)s - %(threadName)s - %(name)s - %(levelname)s - %(message)s").
constexpr std::string_view kPythonLoggingLine =
    R"re(^(?P<time>\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3}) - (?P<thread>\S+) - (?P<source>[\w.]+) - (?P<level>DEBUG|INFO|WARNING|ERROR|CRITICAL) - (?P<message>.*)$)re";

// The loggers of the AWS SDK for Python and of the CLI built on it.
constexpr std::array<std::string_view, 4> kAwsSdkLoggers = {"botocore", "boto3", "awscli", "s3transfer"};

const Regex& stream_re() { return log_line_kit::compiled<kStreamLine>(); }
const Regex& python_logging_re() { return log_line_kit::compiled<kPythonLoggingLine>(); }
const Regex& levelled_stream_re() { return log_line_kit::compiled<kLevelledStreamLine>(); }
const Regex& bracketed_level_re() { return log_line_kit::compiled<kBracketedLevelLine>(); }
const Regex& bracketed_time_re() { return log_line_kit::compiled<kBracketedTimeLine>(); }

// The order is the precedence: pick_field_by_header_names tries the names from left to right, so a
// table with both a "message" and a "log" column takes its text from "message".
constexpr std::array<std::string_view, 10> kMessagePool = {"message", "@message",    "msg",        "log",
                                                           "content", "textPayload", "LogMessage", "logContent",
                                                           "log_content", "Content"};
constexpr std::array<std::string_view, 6> kTimePool = {"timestamp", "time",       "TimeGenerated",
                                                       "__time__",  "@timestamp", "datetime"};
// Names of a stream or resource stand before broader ones such as the log group, so a row that has
// both is labelled with the narrower origin.
constexpr std::array<std::string_view, 17> kSourcePool = {
    "logStream",    "@logStream", "logStreamName", "resourceId",   "resource",      "Category",
    "source",       "__source__", "resourceName",  "topic",        "logsetName",    "logGroupName",
    "containerName", "cloud_RoleName", "scriptName", "rayID",      "RayID"};
// "type" and "status" are common columns that need not hold a level, so they stand behind the
// explicit level names and are read only when those give no text.
constexpr std::array<std::string_view, 7> kLevelPool = {"level", "severity", "SeverityLevel", "LogLevel",
                                                        "type",  "status",   "levelName"};

constexpr std::array<std::string_view, 6> kTimeWords = {"time",      "__time__",   "datetime",
                                                        "timestamp", "@timestamp", "timegenerated"};
// Words are compared with whole cells, in either case. A word added here must also contain one of
// the fragments may_be_header_line looks for, or header lines that use it are turned away before
// their cells are compared.
constexpr std::array<std::string_view, 9> kMessageWords = {"msg",        "log",        "message",
                                                           "content",    "@message",   "logmessage",
                                                           "logcontent", "textpayload", "log_content"};

// The four column pools above, lower-cased and merged. merge_structured_message_fields leaves
// these columns out of the message, so a name added to a pool belongs here too; otherwise its cell
// shows up both in its own field and as a "name=value" extra. Entries must be lower case, as the
// lookup is exact.
constexpr std::array<std::string_view, 38> kEnvelopeHeaders = {
    "msg",          "log",           "time",          "type",          "topic",         "rayid",
    "level",        "source",        "status",        "message",       "content",       "__time__",
    "datetime",     "@message",      "resource",      "category",      "severity",      "loglevel",
    "timestamp",    "logstream",     "levelname",     "@timestamp",    "logmessage",    "logcontent",
    "@logstream",   "resourceid",    "__source__",    "logsetname",    "scriptname",    "textpayload",
    "log_content",  "resourcename",  "loggroupname",  "timegenerated", "logstreamname", "containername",
    "severitylevel", "cloud_rolename"};

// The number after the steps is how many of them count. walk_path stops there, so the unused
// places are not looked up as member names.
constexpr JsonPath P1(std::string_view a) { return {{a, {}, {}}, 1}; }
constexpr JsonPath P2(std::string_view a, std::string_view b) { return {{a, b, {}}, 2}; }
constexpr JsonPath P3(std::string_view a, std::string_view b, std::string_view c) { return {{a, b, c}, 3}; }

constexpr std::array<JsonPath, 21> kJsonMessagePaths = {
    P1("message"),      P1("@message"),        P1("log"),
    P1("msg"),          P1("content"),         P1("textPayload"),
    P2("jsonPayload", "message"), P2("jsonPayload", "msg"), P3("protoPayload", "status", "message"),
    P2("properties", "message"),  P1("LogMessage"),         P1("ResultDescription"),
    P1("Message"),      P2("data", "message"), P2("data", "logContent"),
    P2("data", "content"), P1("logContent"),   P1("log_content"),
    P1("Content"),      P1("event"),           P2("request", "url")};
constexpr std::array<JsonPath, 12> kJsonTimePaths = {
    P1("timestamp"), P1("time"),         P1("@timestamp"), P1("datetime"),  P1("TimeGenerated"), P1("__time__"),
    P1("receiveTimestamp"), P1("eventTime"), P1("timeLocal"), P1("Timestamp"), P1("timeUnixNano"),
    P1("EdgeStartTimestamp")};
// Unlike the column pool for tables, this list can reach into nested objects: the container name
// is found at resource.labels.container_name, and only when none of the four names before it gave
// a text.
constexpr std::array<JsonPath, 18> kJsonSourcePaths = {
    P1("logStream"),    P1("@logStream"), P1("logStreamName"), P1("logName"),
    P3("resource", "labels", "container_name"), P1("resourceId"), P1("Category"), P1("__source__"),
    P1("source"),       P1("resourceName"), P1("topic"),       P1("logsetName"),
    P1("logGroupName"), P1("containerName"), P1("cloud_RoleName"), P1("scriptName"),
    P1("rayID"),        P1("RayID")};
constexpr std::array<JsonPath, 8> kJsonLevelPaths = {P1("level"),    P1("severity"), P1("SeverityLevel"),
                                                     P1("LogLevel"), P1("priority"), P1("type"),
                                                     P1("status"),   P1("levelName")};

// Where one kind of JSON record keeps its HTTP request: the member that holds it and, for each
// field, the keys to try in order. The spans refer to the constant arrays below, which live as
// long as the program.
struct RequestLayout {
  std::string_view object;  // empty: the top-level object
  std::span<const std::string_view> ip, method, url, status;
};
constexpr std::array<std::string_view, 5> kIpKeys = {"remoteIp", "clientIp", "ClientIP", "sourceIp", "ip"};
constexpr std::array<std::string_view, 3> kMethodKeys = {"requestMethod", "method", "ClientRequestMethod"};
constexpr std::array<std::string_view, 4> kUrlKeys1 = {"requestUrl", "requestUri", "url", "ClientRequestURI"};
constexpr std::array<std::string_view, 3> kStatusKeys = {"status", "statusCode", "EdgeResponseStatus"};
// The same keys as for the first layout, with "path" added ahead of "url".
constexpr std::array<std::string_view, 5> kUrlKeys2 = {"requestUrl", "requestUri", "path", "url", "ClientRequestURI"};
// The lists ending in 3 serve requests written straight into the top-level object. They try the
// "Client..." and "Edge..." names first, so these win over general names such as "ip", "method" or
// "status" in the same record.
constexpr std::array<std::string_view, 5> kIpKeys3 = {"ClientIP", "remoteIp", "clientIp", "sourceIp", "ip"};
constexpr std::array<std::string_view, 3> kMethodKeys3 = {"ClientRequestMethod", "requestMethod", "method"};
constexpr std::array<std::string_view, 5> kUrlKeys3 = {"ClientRequestURI", "requestUrl", "requestUri", "path", "url"};
constexpr std::array<std::string_view, 4> kStatusKeys3 = {"EdgeResponseStatus", "status", "statusCode",
                                                          "elb_status_code"};
// parse_json_record goes through these in order until one gives a method, a URL and a status. The
// nested objects come first, so top-level members are consulted only when neither of them
// describes a whole request.
const std::array<RequestLayout, 3> kRequestLayouts = {{
    {"httpRequest", kIpKeys, kMethodKeys, kUrlKeys1, kStatusKeys},
    {"jsonPayload", kIpKeys, kMethodKeys, kUrlKeys2, kStatusKeys},
    {"", kIpKeys3, kMethodKeys3, kUrlKeys3, kStatusKeys3},
}};

// Matched as written, case included, anywhere in the message. The blanks in " at " and after the
// HTTP and SQL verbs keep them from matching inside longer words.
constexpr std::array<std::string_view, 14> kInnerLogMarkers = {
    "INFO:",  "ERROR:", "WARNING:", "Traceback", "Exception", " at ",                "GET ",
    "POST ",  "SELECT ", "duration:", "Connection accepted", "client disconnected", "ERROR", "WARN"};

// Provider words of a line, by row (`kProviderWordRow` gives each word's
// row); the first row with a word in the line wins.
constexpr std::array<std::string_view, 8> kProviderByRow = {"huawei", "tencent", "cloudflare", "oci",
                                                            "aws",    "gcp",     "azure",      "aliyun"};
// The position of a word is its key into kProviderWordRow. Inserting, removing or moving a word
// means making the same change there, or later words are credited to the wrong provider.
constexpr std::array<std::string_view, 30> kProviderWords = {
    "huaweicloud", "hcloud", "lts/", "log_content", "loggroupname",           // 0..4 huawei
    "tencentcloud", "tccli", "cls/", "logsetname",                            // 5..8 tencent
    "cloudflare", "wrangler", "rayid", "scriptname",                          // 9..12 cloudflare
    "oci", "ocid1.", "oraclecloud",                                           // 13..15 oci
    "loggroup", "logstream", "ecs/",                                          // 16..18 aws
    "textpayload", "gcloud", "logname", "googleapis.com", "projects/",        // 19..23 gcp
    "timegenerated", "microsoft.", "resourceid",                              // 24..26 azure
    "__time__", "__source__", "aliyun"};                                      // 27..29 aliyun
// One row number per word, in the order of kProviderWords. For example word 17, "logstream", has
// row 4, and row 4 of kProviderByRow is "aws".
constexpr std::array<std::uint8_t, 30> kProviderWordRow = {0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3,
                                                           3, 4, 4, 4, 5, 5, 5, 5, 5, 6, 6, 6, 7, 7, 7};

// Built on the first call and shared by all later ones; initialisation of a local static is
// thread-safe. Case is ignored, so the lower-case words also find "resourceId" or "logStream".
const MultiLiteral& provider_words() {
  static const MultiLiteral m = *MultiLiteral::build(kProviderWords, {.ascii_case_insensitive = true});
  return m;
}

// Cloud command words, lower-cased; "aws " needs " logs " beside it.
constexpr std::array<std::string_view, 10> kCommandWords = {"aws ",        " logs ",      "gcloud logging",
                                                            "az monitor",  " aliyun ",    "oci logging",
                                                            "tccli cls",   "hcloud lts",  "wrangler tail",
                                                            "aliyun "};
// is_cloud_command_line refers to these words by their index (0, 1 and 9), so reordering the list
// means changing its switch as well.
const MultiLiteral& command_words() {
  static const MultiLiteral m = *MultiLiteral::build(kCommandWords, {.ascii_case_insensitive = true});
  return m;
}

// An exact, case-sensitive comparison: the caller lowers the word first when the list is in lower
// case.
bool in_list(std::string_view word, std::span<const std::string_view> list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool cell_in_words_ci(std::string_view cell, std::span<const std::string_view> words) {
  for (std::string_view w : words) {
    if (ascii_case::equals_ci(cell, w)) return true;
  }
  return false;
}

// A header line names a time and a message column.
bool is_header_cells(const Cells& cells) {
  // Both flags are needed, and each asks for a cell equal to a word, not merely containing it.
  // "timestamp,level,message" is a header; a sentence that mentions time and message between its
  // commas is not.
  bool time = false;
  bool message = false;
  for (const auto& cell : cells) {
    time = time || cell_in_words_ci(cell, kTimeWords);
    message = message || cell_in_words_ci(cell, kMessageWords);
  }
  return time && message;
}

// Every time word holds "time"; every message word holds one of these.
bool may_be_header_line(std::string_view line) {
  // A cheap filter run before the line is split into cells. It may let ordinary lines through,
  // since is_header_cells decides afterwards, but it must not turn away a real header.
  if (!ascii_case::contains_ci(line, "time")) return false;
  return ascii_case::contains_ci(line, "msg") || ascii_case::contains_ci(line, "log") ||
         ascii_case::contains_ci(line, "message") || ascii_case::contains_ci(line, "content") ||
         ascii_case::contains_ci(line, "textpayload");
}


using log_line_kit::digit_head;

std::optional<std::string> json_scalar_text(const nlohmann::json& value) { return json_tree::scalar_text(value); }

// Follows the steps from object to object. The result points into `value` and is valid only as
// long as that document. A missing member, or a step into something that is not an object, gives
// null: with "jsonPayload" holding a string, the path jsonPayload.message ends there.
const nlohmann::json* walk_path(const nlohmann::json& value, const JsonPath& path) {
  const nlohmann::json* at = &value;
  for (std::size_t i = 0; i < path.size; ++i) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(path.steps[i]);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

// Reduces an absolute URL to its path and query, so that requests logged with and without a host
// read alike. Text with another scheme, or with no slash after the host, comes back whole apart
// from the trimming.
std::string normalize_access_path(std::string_view url) {
  const std::string_view trimmed = unicode::trim(url);
  std::size_t scheme = 0;
  if (trimmed.size() > 6 && trimmed.starts_with("http://")) scheme = 7;
  if (trimmed.size() > 7 && trimmed.starts_with("https://")) scheme = 8;
  if (scheme != 0) {
    // The search starts behind the scheme's own two slashes; from the start of the text it would
    // stop at those and keep the host.
    const std::size_t slash = trimmed.find('/', scheme);
    if (slash != std::string_view::npos) return std::string(trimmed.substr(slash));
  }
  return std::string(trimmed);
}

// Writes a request held in separate JSON members as one access-log line. Method "get", URL
// "/items", status "200" and no address give: INFO: -:0 - "GET /items HTTP/1.1" 200 OK. The port 0
// and the protocol version are fixed text, not values from the record.
std::optional<std::string> synthesize_http_access_from_path(const nlohmann::json& value, const RequestLayout& layout) {
  const nlohmann::json* object = &value;
  if (!layout.object.empty()) {
    object = walk_path(value, P1(layout.object));
    if (object == nullptr) return std::nullopt;
  }
  // The member found above may be something other than an object; first_object_string then returns
  // nothing for each field and the layout is given up at the check below.
  auto method = first_object_string(*object, layout.method);
  auto url = first_object_string(*object, layout.url);
  auto status = first_object_string(*object, layout.status);
  if (!method || !url || !status) return std::nullopt;
  // The address is the one optional part: "-" takes its place, while a missing method, URL or
  // status means the object is not a request.
  const std::string ip = first_object_string(*object, layout.ip).value_or("-");
  return fmt::format("INFO: {}:0 - \"{} {} HTTP/1.1\" {} {}", ip, ascii_case::to_upper(*method),
                     normalize_access_path(*url), *status, *status == "200" ? "OK" : "ERR");
}

// Turns one row into a record by pairing cells with headers by position; CSV rows and pipe rows
// under a known header both come through here. Without a filled message column there is no record,
// and the line is left to the other readers.
std::optional<CloudRecord> record_from_cells(const Cells& headers, const Cells& cells, std::string_view trimmed) {
  // Short rows are accepted from two cells on: under five headers a row of two cells passes and a
  // row of one does not. Columns the row does not reach simply stay unset.
  if (cells.size() < std::min<std::size_t>(headers.size(), 2)) return std::nullopt;
  auto message = pick_field_by_header_names(headers, cells, kMessagePool);
  if (!message) return std::nullopt;
  CloudRecord record;
  // The column names outrank the row's content: words in the row are used only when no header
  // points to a provider.
  record.provider = infer_provider_from_headers(headers).value_or(infer_provider(trimmed));
  record.time = pick_field_by_header_names(headers, cells, kTimePool).value_or("");
  record.source = pick_field_by_header_names(headers, cells, kSourcePool);
  record.level = pick_field_by_header_names(headers, cells, kLevelPool);
  record.message = merge_structured_message_fields(headers, cells, *message);
  return record;
}

// Each layout's pattern decides whether the line is one; the fields are then
// cut where the pattern puts them (white-space-separated tokens, a bracketed
// head, a level before its colon), without the sub-match search.
namespace ws = core::utils::ws_scan;

// A cursor over one line. Each next() moves past the token it returns, so the calls must follow
// the field order of the layout; rest() leaves the position alone. The views it returns point into
// `line`.
struct Tokens {
  std::string_view line;
  std::size_t pos = 0;
  // The next white-space-separated token.
  std::string_view next() {
    const std::size_t start = ws::skip_white_space(line, pos);
    pos = ws::skip_to_white_space(line, start);
    return line.substr(start, pos - start);
  }
  std::string_view rest() const { return line.substr(ws::skip_white_space(line, pos)); }
};

// A line of Python's logging layout: the AWS SDK's own records are the
// provider's, any other logger's are "cloud" records.
std::optional<CloudRecord> parse_python_logging_record(std::string_view trimmed) {
  // The cheap tests run before the pattern. The date, a blank and the time take 19 characters,
  // which puts the comma at index 19; the length test must come first so that this index exists.
  if (!digit_head(trimmed) || trimmed.size() <= 26 || trimmed[19] != ',' || !python_logging_re().is_match(trimmed)) {
    return std::nullopt;
  }
  // Time, then " - " between thread, logger, level and message; the
  // logger and level hold no " - ".
  constexpr std::string_view kDash = " - ";
  // Each field starts behind the separator found after the previous one. With thread MainThread,
  // logger botocore.endpoint and level DEBUG the four starts are 26, 39, 59 and 67. The search
  // ends at the message, so a " - " inside the message stays part of it.
  const std::size_t thread_at = trimmed.find(kDash) + kDash.size();
  const std::size_t source_at = trimmed.find(kDash, thread_at) + kDash.size();
  const std::size_t level_at = trimmed.find(kDash, source_at) + kDash.size();
  const std::size_t message_at = trimmed.find(kDash, level_at) + kDash.size();
  const std::string_view source = trimmed.substr(source_at, level_at - kDash.size() - source_at);
  // Child loggers count with their parent: "botocore.endpoint" is looked up as "botocore". A name
  // without a dot is taken whole, as substr then runs to the end.
  const std::string_view root = source.substr(0, source.find('.'));
  const bool sdk = std::find(kAwsSdkLoggers.begin(), kAwsSdkLoggers.end(), root) != kAwsSdkLoggers.end();
  // The first 23 characters are the time including its milliseconds.
  return CloudRecord{sdk ? "aws" : "cloud", std::string(trimmed.substr(0, 23)), std::string(source),
                     std::string(trimmed.substr(level_at, message_at - kDash.size() - level_at)),
                     std::string(trimmed.substr(message_at)), {}};
}

// Tries four layouts, picked by the first character: two for lines that open with a digit, two for
// lines that open with a bracket. The pattern is confirmed before any field is cut, so the cuts
// below need no checks of their own.
std::optional<CloudRecord> parse_from_text_layouts(std::string_view trimmed) {
  if (digit_head(trimmed)) {
    // Must stay ahead of the plain stream layout, which would accept the same line and take
    // "ERROR" for the source.
    if (levelled_stream_re().is_match(trimmed)) {
      Tokens t{trimmed};
      const std::string_view time = t.next();
      const std::string_view level = t.next();
      const std::string_view source = t.next();
      return CloudRecord{infer_provider(trimmed), std::string(time), std::string(source), std::string(level),
                         std::string(t.rest()), {}};
    }
    if (stream_re().is_match(trimmed)) {
      Tokens t{trimmed};
      const std::string_view time = t.next();
      const std::string_view source = t.next();
      const std::string_view message = t.rest();
      // The pattern alone would accept almost any timestamped line of any program. Only when the
      // source looks like a cloud stream and the message like a program's log line is it taken as
      // a record.
      if (looks_like_cloud_source(source) && looks_like_inner_log(message)) {
        return CloudRecord{"aws", std::string(time), std::string(source), std::nullopt, std::string(message), {}};
      }
    }
  }
  if (trimmed.starts_with('[')) {
    // May be npos here, but it is used only after a pattern has matched, and both patterns require
    // the bracket. Neither allows a "]" inside its head, so the first one found is the one that
    // closes it.
    const std::size_t close = trimmed.find(']');
    if (bracketed_level_re().is_match(trimmed)) {
      Tokens t{trimmed, close + 1};
      const std::string_view time = t.next();
      const std::string_view source = t.next();
      // For "[INFO]" the bracket closes at index 5, and the four characters from index 1 are the
      // level.
      return CloudRecord{"aws", std::string(time), std::string(source), std::string(trimmed.substr(1, close - 1)),
                         std::string(t.rest()), {}};
    }
    if (bracketed_time_re().is_match(trimmed)) {
      const std::size_t level_at = ws::skip_white_space(trimmed, close + 1);
      // Searched from the level on, as the bracketed time has colons of its own. The first colon
      // ends the level; later ones belong to the message.
      const std::size_t colon = trimmed.find(':', level_at);
      return CloudRecord{"cloud", std::string(trimmed.substr(1, close - 1)), std::nullopt,
                         std::string(trimmed.substr(level_at, colon - level_at)),
                         std::string(trimmed.substr(ws::skip_white_space(trimmed, colon + 1))), {}};
    }
  }
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- line classes

bool is_cloud_command_line(std::string_view line) {
  // At the start of a line "aliyun " is enough. Further inside, the word needs a blank on both
  // sides, which is the separate entry " aliyun " in the list.
  if (line.size() >= 7 && ascii_case::equals_ci(line.substr(0, 7), "aliyun ")) return true;
  bool aws = false;
  bool logs = false;
  bool other = false;
  // In "aws logs tail" one blank ends "aws " and also begins " logs ", so this relies on
  // overlapping words being reported. The two may stand apart and in either order. The callback
  // returns false, ending the scan, once the answer is settled.
  command_words().for_each_match(line, [&](const core::utils::multi_literal::Match& m) {
    switch (m.literal) {
      case 0: aws = true; break;
      case 1: logs = true; break;
      case 9: break;  // "aliyun " counts only at the start
      default: other = true; break;
    }
    return !(other || (aws && logs));
  });
  return other || (aws && logs);
}

// A yes means only that some line might be a command, since " logs " alone is enough. A no is
// certain for every line of the text, which lets walk_cloud_lines skip the test line by line.
bool may_hold_cloud_command_line(std::string_view text) { return command_words().contains_any(text); }

bool is_table_rule(std::string_view line) {
  // An empty line counts as a rule. So does one made of dashes and pluses alone, such as
  // "+-----+-----+", while "-5" does not because of its digit.
  if (line.empty()) return true;
  if (line.find_first_not_of("-+") == std::string_view::npos) return true;
  return line.size() >= 4 && (line.starts_with("|---") || line.starts_with("|==="));
}

// Wider than is_table_rule: it also covers lines with a bar and a header word, so that a repeated
// table heading does not become a record. Column headings that start a table have to be recognised
// before this test is applied.
bool is_table_noise(std::string_view line) {
  if (is_table_rule(line)) return true;
  if (line.find('|') == std::string_view::npos) return false;
  return ascii_case::contains_ci(line, "timestamp") || ascii_case::contains_ci(line, "timegenerated") ||
         ascii_case::contains_ci(line, "message");
}

std::optional<std::string> first_json_string(const nlohmann::json& value, std::span<const JsonPath> paths) {
  for (const JsonPath& path : paths) {
    const nlohmann::json* at = walk_path(value, path);
    if (at == nullptr) continue;
    // A path that exists but yields no text does not end the search; the next one is tried.
    if (auto text = json_scalar_text(*at)) return text;
  }
  return std::nullopt;
}

// Appends to what `out` already holds and ends every line with a break, the last one included.
void append_lines_with_newline(std::string& out, std::span<const std::string_view> lines) {
  for (std::string_view line : lines) {
    out.append(line);
    out += '\n';
  }
}

// ---------------------------------------------------------------- records

std::optional<CloudRecord> CloudLogPlugin::parse_cloud_record(std::string_view line, const Cells* csv_headers,
                                                              LineKind* layout) const {
  // The readers run from the most to the least specific. JSON goes first because a JSON line
  // usually holds commas and could otherwise be cut up as a CSV row; CSV is tried only under a
  // known header, as commas alone say nothing about columns.
  const std::string_view trimmed = unicode::trim(line);
  if (trimmed.empty() || is_table_noise(trimmed)) return std::nullopt;
  // Every reader but the last leaves this as it is; only the text layouts are reported as
  // TextLayout. Python logging lines therefore count as structured.
  LineKind kind = LineKind::Structured;
  auto record = parse_json_record(trimmed);
  if (!record && csv_headers != nullptr) record = parse_csv_record(*csv_headers, trimmed);
  if (!record) record = parse_pipe_table_record(trimmed);
  if (!record) record = parse_python_logging_record(trimmed);
  if (!record) {
    record = parse_from_text_layouts(trimmed);
    kind = LineKind::TextLayout;
  }
  // A command line is never a record; tested last, as records are the rarer lines.
  if (!record || is_cloud_command_line(trimmed)) return std::nullopt;
  // Written on success only, so a caller's preset value survives a line that is not a record.
  if (layout != nullptr) *layout = kind;
  return record;
}

// Needs an object from which some message can be had: a text member first, otherwise a line
// composed from its HTTP request fields. Broken JSON and objects with neither give nothing.
std::optional<CloudRecord> parse_json_record(std::string_view trimmed) {
  if (!trimmed.starts_with('{')) return std::nullopt;  // only an object has members
  const auto doc = json_tree::parse(trimmed);
  if (!doc || !doc->is_object()) return std::nullopt;
  std::optional<std::string> message = first_json_string(*doc, kJsonMessagePaths);
  for (const RequestLayout& layout : kRequestLayouts) {
    // A message found by path keeps the request layouts from being tried at all; they only fill in
    // where it is missing.
    if (message) break;
    message = synthesize_http_access_from_path(*doc, layout);
  }
  if (!message) return std::nullopt;
  CloudRecord record;
  record.provider = infer_provider_from_json(*doc, trimmed);
  record.time = first_json_string(*doc, kJsonTimePaths).value_or("");
  record.source = first_json_string(*doc, kJsonSourcePaths);
  record.level = first_json_string(*doc, kJsonLevelPaths);
  record.message = std::move(*message);
  // Picking one message text drops the other members. When the record carries an error, the JSON
  // line goes along with it, so that the details beside the message can still be shown.
  if (log_line_kit::json_record_carries_error(*doc)) record.as_written = trimmed;
  return record;
}

// Returns the header's cells for parse_csv_record to pair with the rows that follow. The comma and
// the word filter are checked first because this runs on nearly every line, and splitting costs
// more.
std::optional<Cells> parse_csv_header(std::string_view trimmed) {
  if (trimmed.find(',') == std::string_view::npos || !may_be_header_line(trimmed)) return std::nullopt;
  Cells cells = core::utils::log_text::split_csv_line(trimmed);
  if (!is_header_cells(cells)) return std::nullopt;
  return cells;
}

std::optional<CloudRecord> parse_csv_record(const Cells& headers, std::string_view trimmed) {
  // Without a comma there is a single cell, which cannot be told from plain text, so the line goes
  // on to the other readers.
  if (trimmed.find(',') == std::string_view::npos) return std::nullopt;
  return record_from_cells(headers, core::utils::log_text::split_csv_line(trimmed), trimmed);
}

std::optional<Cells> parse_pipe_header(std::string_view trimmed) {
  // Stricter than CSV: bars are required at both ends, so prose with a bar in the middle is not
  // mistaken for a header.
  if (!trimmed.starts_with('|') || !trimmed.ends_with('|') || !may_be_header_line(trimmed)) return std::nullopt;
  auto cells = split_pipe_cells(trimmed);
  if (!cells || !is_header_cells(*cells)) return std::nullopt;
  return cells;
}

// Used for rows below a known pipe header. Unlike parse_pipe_table_record it goes by column names,
// so the message need not be the last cell.
std::optional<CloudRecord> parse_pipe_record_with_headers(const Cells& headers, std::string_view trimmed) {
  auto cells = split_pipe_cells(trimmed);
  if (!cells) return std::nullopt;
  return record_from_cells(headers, *cells, trimmed);
}

// Reads a row with no known header by the look of its cells: the first that resembles a time, the
// first that is a level, and the last one as the message. "| 1700000000 | ERROR | disk full |"
// gives that time, ERROR and "disk full". The source stays unset.
std::optional<CloudRecord> parse_pipe_table_record(std::string_view trimmed) {
  auto cells = split_pipe_cells(trimmed);
  if (!cells || cells->size() < 2) return std::nullopt;
  CloudRecord record;
  for (const auto& cell : *cells) {
    if (looks_like_pipe_table_time(cell)) {
      record.time = cell;
      break;
    }
  }
  for (const auto& cell : *cells) {
    if (is_pipe_table_level(cell)) {
      record.level = cell;
      break;
    }
  }
  record.message = cells->back();
  record.provider = infer_provider(trimmed);
  return record;
}

// Cuts a row into trimmed cells. All bars at either end are removed first, and blank cells are
// left out: "| a | | b |" gives "a" and "b". A line without both outer bars, or without any filled
// cell, gives nothing rather than an empty list.
std::optional<Cells> split_pipe_cells(std::string_view line) {
  if (line.empty() || !line.starts_with('|') || !line.ends_with('|')) return std::nullopt;
  const std::size_t first = line.find_first_not_of('|');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t last = line.find_last_not_of('|');
  std::string_view inner = line.substr(first, last + 1 - first);
  Cells cells;
  while (true) {
    const std::size_t bar = inner.find('|');
    // When no bar is left, `bar` is npos and substr takes the whole remainder, which is the last
    // cell; the loop ends after storing it.
    const std::string_view piece = unicode::trim(inner.substr(0, bar));
    if (!piece.empty()) cells.emplace_back(piece);
    if (bar == std::string_view::npos) break;
    inner.remove_prefix(bar + 1);
  }
  if (cells.empty()) return std::nullopt;
  return cells;
}

std::optional<std::string> pick_field_by_header_names(const Cells& headers, const Cells& cells,
                                                      std::span<const std::string_view> pool) {
  // The pool's order decides, not the order of the columns. With headers "time,timestamp" the
  // value comes from "timestamp"; if that cell is blank or the row is too short to reach it, the
  // next names get their turn.
  for (std::string_view name : pool) {
    for (std::size_t i = 0; i < headers.size(); ++i) {
      if (!ascii_case::equals_ci(headers[i], name)) continue;
      if (i < cells.size()) {
        const std::string_view cell = unicode::trim(cells[i]);
        if (!cell.empty()) return std::string(cell);
      }
      break;  // only the first header of a name is looked at
    }
  }
  return std::nullopt;
}

// Keeps columns that have no field of their own by adding them to the message. Message "disk full"
// with columns region=eu and code=28 becomes "disk full | region=eu | code=28".
std::string merge_structured_message_fields(const Cells& headers, const Cells& cells, std::string_view message) {
  const std::string_view trimmed_message = unicode::trim(message);
  std::vector<std::string> extras;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::string_view cell = unicode::trim(cells[i]);
    // Skips the message's own cell, and any other cell that repeats its text.
    if (cell.empty() || cell == trimmed_message) continue;
    if (i < headers.size()) {
      if (in_list(ascii_case::to_lower(headers[i]), kEnvelopeHeaders)) continue;
    }
    if (i < headers.size() && !headers[i].empty()) {
      extras.push_back(fmt::format("{}={}", headers[i], cell));
    } else if (cell.find('=') != std::string_view::npos || extras.empty()) {
      // Cells beyond the last header have no name. The first of them, or one that already holds
      // "=", stands as an extra of its own; others join the extra before them. Under
      // "timestamp,message" a row with the cells "a", "b" and "c" after its time ends as "a | b /
      // c".
      extras.emplace_back(cell);
    } else {
      extras.back().append(" / ");
      extras.back().append(cell);
    }
  }
  std::string out(trimmed_message);
  for (const auto& extra : extras) {
    out.append(" | ");
    out.append(extra);
  }
  return out;
}

std::optional<std::string> first_object_string(const nlohmann::json& value, std::span<const std::string_view> keys) {
  // walk_path can hand over a string or a number as the request member, so this is checked here
  // and not left to the callers.
  if (!value.is_object()) return std::nullopt;
  for (std::string_view key : keys) {
    auto it = value.find(key);
    if (it == value.end()) continue;
    if (it->is_string()) {
      const std::string_view text = unicode::trim(it->get_ref<const std::string&>());
      if (!text.empty()) return std::string(text);
      // A blank string counts as missing and the next key is tried. Nulls, arrays and objects are
      // passed over in the same way, while numbers and booleans are turned into text, so a numeric
      // status works.
      continue;
    }
    if (it->is_number() || it->is_boolean()) return json_scalar_text(*it);
  }
  return std::nullopt;
}

bool looks_like_inner_log(std::string_view message) {
  const std::string_view trimmed = unicode::trim(message);
  for (std::string_view marker : kInnerLogMarkers) {
    if (trimmed.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

bool looks_like_pipe_table_time(std::string_view cell) {
  // Ten digits is the length of current Unix times in seconds, and longer runs cover finer units.
  // Shorter numbers are more likely counts or ids.
  if (cell.size() >= 10 && cell.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return cell.find('T') != std::string_view::npos && cell.find(':') != std::string_view::npos;
}

// The whole cell must be the level, in either case; a message that merely contains "error" does
// not qualify.
bool is_pipe_table_level(std::string_view cell) {
  static constexpr std::array<std::string_view, 7> kLevels = {"INFO",  "WARN",    "ERROR",   "DEBUG",
                                                              "TRACE", "WARNING", "CRITICAL"};
  for (std::string_view level : kLevels) {
    if (ascii_case::equals_ci(cell, level)) return true;
  }
  return false;
}

// ---------------------------------------------------------------- providers

std::string_view infer_provider(std::string_view text) {
  // One past the last row stands for "no word found" and turns into "cloud" at the end.
  std::size_t best = kProviderByRow.size();
  provider_words().for_each_match(text, [&](const core::utils::multi_literal::Match& m) {
    // The lowest row wins wherever its word stands in the line: "gcloud" (row 5) before
    // "logstream" (row 4) still gives "aws". Row 0 cannot be beaten, so the scan stops there.
    best = std::min<std::size_t>(best, kProviderWordRow[m.literal]);
    return best != 0;
  });
  return best < kProviderByRow.size() ? kProviderByRow[best] : std::string_view("cloud");
}

std::optional<std::string_view> infer_provider_from_headers(const Cells& headers) {
  static constexpr std::array<std::pair<std::string_view, std::array<std::string_view, 4>>, 6> kRows = {{
      {"aliyun", {"__source__", "__time__", "", ""}},
      {"tencent", {"logsetname", "logcontent", "", ""}},
      {"huawei", {"log_content", "loggroupname", "", ""}},
      {"azure", {"resourceid", "timegenerated", "severitylevel", "cloud_rolename"}},
      {"aws", {"@message", "logstreamname", "@timestamp", ""}},
      {"cloudflare", {"clientrequesturi", "rayid", "", ""}},
  }};
  // The row order settles mixed headers: "__time__" beside "resourceId" gives "aliyun", whichever
  // column comes first.
  for (const auto& [provider, names] : kRows) {
    for (const auto& header : headers) {
      for (std::string_view name : names) {
        // The names are padded to a fixed width; the test for empty ones keeps the padding from
        // matching a header without text.
        if (!name.empty() && ascii_case::equals_ci(header, name)) return provider;
      }
    }
  }
  return std::nullopt;
}

// Guesses from words anywhere in a line that holds a bar, which also serves table lines that were
// not accepted as a header. The general pair "timestamp" and "message" is asked last, as it fits
// tables of every provider.
std::optional<std::string_view> infer_provider_hint_from_pipe_line(std::string_view trimmed) {
  if (trimmed.find('|') == std::string_view::npos) return std::nullopt;
  auto has = [&](std::string_view word) { return ascii_case::contains_ci(trimmed, word); };
  if (has("timegenerated") || has("logmessage")) return "azure";
  if (has("__time__") || has("__source__")) return "aliyun";
  if (has("logsetname") || has("tencent")) return "tencent";
  if (has("loggroupname") || has("log_content")) return "huawei";
  if (has("timestamp") && has("message")) return "cloud";
  return std::nullopt;
}

// Goes from strong to weak evidence: telling top-level member names, then an Oracle mark in the
// source or type, then words anywhere in the line. Member names are matched exactly, and the first
// row with a member present wins, so "logStream" beside "resourceId" gives "aws".
std::string_view infer_provider_from_json(const nlohmann::json& value, std::string_view trimmed) {
  static constexpr std::array<std::pair<std::string_view, std::array<std::string_view, 5>>, 7> kRows = {{
      {"aws", {"logGroup", "logStream", "logStreamName", "@logStream", "@message"}},
      {"gcp", {"textPayload", "jsonPayload", "protoPayload", "logName", ""}},
      {"azure", {"TimeGenerated", "resourceId", "", "", ""}},
      {"aliyun", {"__time__", "__source__", "", "", ""}},
      {"tencent", {"logsetName", "topic", "", "", ""}},
      {"huawei", {"logGroupName", "log_content", "", "", ""}},
      {"cloudflare", {"scriptName", "rayID", "RayID", "EdgeStartTimestamp", "ClientRequestURI"}},
  }};
  if (value.is_object()) {
    for (const auto& [provider, members] : kRows) {
      for (std::string_view member : members) {
        if (!member.empty() && value.contains(member)) return provider;
      }
    }
  }
  // "type" is read only when "source" yields no text.
  static constexpr std::array<JsonPath, 2> kOciPaths = {P1("source"), P1("type")};
  const std::string origin = ascii_case::to_lower(first_json_string(value, kOciPaths).value_or(""));
  if (origin.find("ocid1.") != std::string::npos || origin.find("oraclecloud") != std::string::npos) return "oci";
  return infer_provider(trimmed);
}

// A hint from a header fills in for the general "cloud" only. A provider read from the record
// itself is not overridden.
void apply_provider_hint(CloudRecord& record, std::optional<std::string_view> hint) {
  if (hint && record.provider == "cloud") record.provider = *hint;
}

// One mark anywhere in the source is enough, with case respected. This is a weak test by itself;
// parse_from_text_layouts combines it with looks_like_inner_log.
bool looks_like_cloud_source(std::string_view source) {
  static constexpr std::array<std::string_view, 12> kMarks = {
      "/", "projects/", "subscriptions/", "Microsoft.", "ecs", "app", "ocid1.", "tencent", "cls/", "lts/",
      "cloudflare", "workers"};
  for (std::string_view mark : kMarks) {
    if (source.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

std::string compact_cloud_source(std::string_view source) { return core::utils::log_text::compact_stream(source); }

// ---------------------------------------------------------------- collection

bool update_collect_state_from_line(std::string_view line, std::string_view trimmed, CloudCollectState& state,
                                    CloudCollectOutput& output) {
  // Returns true when the line has been used up as a command or a header and must not be read as a
  // record. Commands go first, so one whose arguments look like column names does not replace the
  // current headers.
  if (state.commands_possible && is_cloud_command_line(trimmed)) {
    output.command_lines.push_back(line);
    return true;
  }
  if (auto cells = parse_csv_header(trimmed)) {
    // Assigned even when empty: a new header ends the hint of the table before it. The cells are
    // read here before the next statement moves them away.
    state.provider_hint = infer_provider_from_headers(*cells);
    state.csv_headers = std::move(*cells);
    return true;
  }
  if (auto cells = parse_pipe_header(trimmed)) {
    state.provider_hint = infer_provider_from_headers(*cells);
    // Headers stay in force until another pipe header comes. The CSV headers are kept separately,
    // so a pipe table does not end a CSV section.
    state.pipe_headers = std::move(*cells);
    return true;
  }
  // Does not use up the line, which may still be a record. A hint found here stays in force for
  // the lines after it.
  if (auto hint = infer_provider_hint_from_pipe_line(trimmed)) state.provider_hint = hint;
  return false;
}

namespace {

std::optional<CloudRecord> try_collect_record_from_line(const CloudLogPlugin& plugin, const CloudCollectState& state,
                                                        std::string_view line, std::string_view trimmed,
                                                        LineKind& kind) {
  // Rows under a known pipe header are read by column name before parse_cloud_record can fall back
  // on guessing by the look of the cells. Lines that are not pipe rows fail here and go on. On
  // failure of both, `kind` keeps the caller's value.
  if (state.pipe_headers) {
    if (auto record = parse_pipe_record_with_headers(*state.pipe_headers, trimmed)) {
      kind = LineKind::Structured;
      return record;
    }
  }
  return plugin.parse_cloud_record(line, state.csv_headers ? &*state.csv_headers : nullptr, &kind);
}

}  // namespace

// One pass over the lines. `visit(line, kind, record)` is told how each line
// was read (a record only for the two record kinds). A line that is noise
// only because it holds "|" and a time or message word is kept as unparsed:
// it may be a JSON line or prose, and dropping it would lose it.
void walk_cloud_lines(const CloudLogPlugin& plugin, std::string_view text, const LineVisitor& visit,
                      bool text_layouts_only) {
  CloudCollectState state;
  // Asked once for the whole text, so that a log without any command word is spared the command
  // search on every line here.
  state.commands_possible = may_hold_cloud_command_line(text);
  CloudCollectOutput scratch;
  core::utils::line_walk::for_each_line(text, [&](const core::utils::line_walk::Line& l) {
    const std::string_view trimmed = unicode::trim(l.body);
    if (trimmed.empty()) {
      visit(l, LineKind::Blank, nullptr);
      return;
    }
    // The scratch output serves only to tell a command from a header among the used-up lines.
    // Without clearing it, every header after the first command would be reported as a command.
    scratch.command_lines.clear();
    if (update_collect_state_from_line(l.body, trimmed, state, scratch)) {
      visit(l, scratch.command_lines.empty() ? LineKind::Header : LineKind::Command, nullptr);
      return;
    }
    // Rules are dropped as noise here, before the wider is_table_noise test, whose other matches
    // are kept as unparsed.
    if (is_table_rule(trimmed)) {
      visit(l, LineKind::Noise, nullptr);
      return;
    }
    LineKind kind = LineKind::Unparsed;
    // With `text_layouts_only`, lines that open with neither a digit nor "[" go to the visitor
    // unparsed, which saves parsing JSON and pipe rows. Commands, headers and rules are still told
    // apart, as they were handled above.
    const bool readable = !text_layouts_only || digit_head(trimmed) || trimmed.starts_with('[');
    if (readable && !is_table_noise(trimmed)) {
      if (auto record = try_collect_record_from_line(plugin, state, l.body, trimmed, kind)) {
        // Applied before the visit, so the visitor sees the final provider.
        apply_provider_hint(*record, state.provider_hint);
        // The record lives only for the duration of this call. A visitor that wants to keep it has
        // to copy it or move it out, as collect_cloud_records does.
        visit(l, kind, &*record);
        return;
      }
    }
    visit(l, LineKind::Unparsed, nullptr);
  });
}

// Sorts the visited lines into separate lists and notes their order in `sequence`. Command and
// unparsed lines are stored as views, so `text` must outlive the result.
CloudCollectOutput CloudLogPlugin::collect_cloud_records(std::string_view text) const {
  CloudCollectOutput out;
  walk_cloud_lines(*this, text, [&](const core::utils::line_walk::Line& l, LineKind kind, CloudRecord* record) {
    switch (kind) {
      case LineKind::Command:
        out.command_lines.push_back(l.body);
        break;
      case LineKind::Structured:
      case LineKind::TextLayout:
        // The index is taken before the push, when the size equals the place the record is about
        // to get. A record, an unparsed line and another record give (true, 0), (false, 0), (true,
        // 1), from which the original order can be rebuilt.
        out.sequence.emplace_back(true, out.records.size());
        out.records.push_back(std::move(*record));
        break;
      case LineKind::Unparsed:
        out.sequence.emplace_back(false, out.unparsed_lines.size());
        out.unparsed_lines.push_back(l.body);
        break;
      // Blank lines, headers and rules leave no trace in the output. Commands are kept, but
      // outside `sequence`.
      default:
        break;
    }
  });
  return out;
}

}  // namespace plovarine::plugins::cloud_log_plugin
