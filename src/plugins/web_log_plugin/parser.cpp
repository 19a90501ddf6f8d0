// Reading one access line, in any of its layouts, into a WebAccessRecord.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "core/utils/json_tree.hpp"
#include "core/utils/log_text.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/log_line_kit/json_problem.hpp"
#include "plugins/web_log_plugin/patterns.hpp"
#include "plugins/web_log_plugin/types.hpp"

namespace plovarine::plugins::web_log_plugin {

namespace {

namespace unicode = core::utils::unicode;
namespace json_tree = core::utils::json_tree;
using core::utils::log_text::compact_spaces;
using core::utils::text::replace_all;
using core::utils::text::split_words;
using core::utils::log_text::split_csv_line;
using core::utils::regex::Captures;
using core::utils::regex::Regex;

// Its named groups are what match_access_line_by_pattern reads, and scan_access_line_ascii follows
// the same grammar by hand, so a change to one has to be made in the other or ASCII and non-ASCII
// lines will read differently.
constexpr std::string_view kCombined =
    R"re(^(?P<ip>[\da-fA-F:\.]+)\s+(?P<ident>\S+)\s+(?P<user>\S+)\s+\[(?P<time>[^\]]+)\]\s+"(?P<method>[A-Z]+)\s+(?P<path>[^\s]+)\s+(?P<proto>[^"]+)"\s+(?P<status>\d{3})\s+(?P<bytes>\d+|-)\s+"(?P<referer>[^"]*)"\s+"(?P<ua>[^"]*)"(?:\s+(?P<tail>.*))?$)re";
// A combined line fits this pattern too, with its quoted referer and agent falling into the tail.
// That is why the combined layout has to be tried first.
constexpr std::string_view kCommon =
    R"re(^(?P<ip>[\da-fA-F:\.]+)\s+(?P<ident>\S+)\s+(?P<user>\S+)\s+\[(?P<time>[^\]]+)\]\s+"(?P<method>[A-Z]+)\s+(?P<path>[^\s]+)\s+(?P<proto>[^"]+)"\s+(?P<status>\d{3})\s+(?P<bytes>\d+|-)(?:\s+(?P<tail>.*))?$)re";
// The connection number is optional as a whole: a "*" without digits and a space after it stays
// part of msg. scan_nginx_error_ascii keeps the same rule.
constexpr std::string_view kNginxError =
    R"re(^(?P<time>\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})\s+\[(?P<level>[a-z]+)\]\s+(?P<pid>\d+)#(?P<tid>\d+):\s+(?:\*(?P<conn>\d+)\s+)?(?P<msg>.*)$)re";
constexpr std::string_view kUvicorn =
    R"re(^(?P<level>[A-Z]+):\s+(?P<ip>[\da-fA-F:\.]+):\d+\s+-\s+"(?P<method>[A-Z]+)\s+(?P<path>[^\s"]+)\s+HTTP/[0-9.]+"\s+(?P<status>\d{3})\s+(?P<reason>.*)$)re";
// One column between the duration and the quoted texts is matched but not captured, and whatever
// follows the agent is accepted unread.
constexpr std::string_view kEnvoy =
    R"re(^\[(?P<time>[^\]]+)\]\s+"(?P<method>[A-Z]+)\s+(?P<path>[^\s"]+)\s+HTTP/[0-9.]+"\s+(?P<status>\d{3})\s+(?P<flags>\S+)\s+(?P<bytes_in>\d+|-)\s+(?P<bytes_out>\d+|-)\s+(?P<duration>\d+|-)\s+\S+\s+"(?P<xff>[^"]*)"\s+"(?P<ua>[^"]*)".*$)re";
// The three times may carry a minus sign and either status may be "-", so the code that reads
// these groups has to cope with both.
constexpr std::string_view kAlb =
    R"re(^(?P<kind>http|https|h2|ws|wss|grpcs)\s+(?P<time>\d{4}-\d{2}-\d{2}T\S+)\s+\S+\s+(?P<ip>[\da-fA-F:\.]+):\d+\s+\S+\s+(?P<request_time>-?\d+(?:\.\d+)?)\s+(?P<target_time>-?\d+(?:\.\d+)?)\s+(?P<response_time>-?\d+(?:\.\d+)?)\s+(?P<elb_status>\d{3}|-)\s+(?P<target_status>\d{3}|-)\s+(?P<received>\d+|-)\s+(?P<sent>\d+|-)\s+"(?P<method>[A-Z]+)\s+(?P<path>[^\s"]+)\s+HTTP/[0-9.]+"\s+"(?P<ua>[^"]*)".*$)re";
constexpr std::string_view kStreamLine = R"re(^(?P<time>\d{4}-\d{2}-\d{2}T\S+)\s+(?P<stream>\S+)\s+(?P<message>.+)$)re";
// The message group is lazy so that the blanks before the closing bar stay out of it. The time is
// either ten or more digits or a date with a "T".
constexpr std::string_view kTableRow = R"re(^\|\s*(?P<time>\d{10,}|\d{4}-\d{2}-\d{2}T[^|]+)\s*\|\s*(?P<message>.*?)\s*\|$)re";

// Statuses stay text from the line to the record, so the table is keyed by text and needs no
// conversion.
struct ReasonRow {
  std::string_view status;
  std::string_view reason;
};

// The array size has to grow with the rows. A size larger than the list would leave rows with an
// empty status at the end, and a smaller one does not compile.
constexpr std::array<ReasonRow, 15> kReasons = {{
    {"200", "OK"},
    {"201", "Created"},
    {"204", "No Content"},
    {"301", "Moved Permanently"},
    {"302", "Found"},
    {"400", "Bad Request"},
    {"401", "Unauthorized"},
    {"403", "Forbidden"},
    {"404", "Not Found"},
    {"408", "Request Timeout"},
    {"429", "Too Many Requests"},
    {"500", "Internal Server Error"},
    {"502", "Bad Gateway"},
    {"503", "Service Unavailable"},
    {"504", "Gateway Timeout"},
}};

using Keys = std::initializer_list<std::string_view>;

// Removes every quote at either end, not just one pair, so a text of nothing but quotes becomes
// empty. The result is a view into the input.
std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// Header names pass through here before they are stored, so the keys given to w3c_value and
// csv_value must be written in lower case to be found.
std::string lower_copy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}



// A decimal floating-point number: sign, digits with an optional fraction
// (one side may be empty, not both), optional exponent. Nothing else, so
// "nan", "inf" and hex forms never read.
bool is_decimal_number(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && is_ascii_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++digits;
  }
  // Digits on both sides of the point share one counter, so "5." and ".5" pass while "." and "-"
  // fail.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++exp_digits;
    // An exponent mark needs at least one digit after it: "1e3" passes, "1e" and "1e-" do not.
    if (exp_digits == 0) return false;
  }
  // Anything left over makes the text no number. "12m", which is what parse_duration_ms has left
  // of "12ms", fails here.
  return i == s.size();
}

// Gives an owned copy, and an empty string for a group that took no part in the match, so callers
// cannot tell an absent group from an empty one.
std::string cap_or_empty(const Captures& caps, std::string_view name) {
  return std::string(caps.name(name).value_or(std::string_view{}));
}

// The first White_Space-separated word of a tail that reads as a duration.
std::optional<std::uint64_t> first_duration_word(std::string_view tail) {
  std::size_t pos = 0;
  while (pos < tail.size()) {
    // decode_at moves `next` past one whole character. `pos` follows only once that character is
    // known to belong to the part being read, so multi-byte characters are never split.
    std::size_t next = pos;
    if (unicode::is_white_space(unicode::decode_at(tail, next))) {
      pos = next;
      continue;
    }
    const std::size_t start = pos;
    while (pos < tail.size()) {
      next = pos;
      if (unicode::is_white_space(unicode::decode_at(tail, next))) break;
      pos = next;
    }
    // Words that are no duration are passed over, and a bare number counts as seconds. The tail
    // `"-" 0.123` skips the quoted dash and gives 123.
    if (auto d = parse_duration_ms(tail.substr(start, pos - start))) return d;
  }
  return std::nullopt;
}

// ------------------------------------------------------------ W3C and CSV

std::optional<std::string_view> w3c_value(const Header& fields, const std::vector<std::string_view>& words, Keys keys) {
  // Keys are tried in the order given, so the first is the preferred name and the rest are
  // fallbacks.
  for (const std::string_view key : keys) {
    const auto it = std::find(fields.begin(), fields.end(), key);
    // The position of the field is used as the index of the word. This stays in bounds only
    // because parse_w3c_record has checked that there are at least as many words as fields.
    if (it != fields.end()) return words[static_cast<std::size_t>(it - fields.begin())];
  }
  return std::nullopt;
}

// Reads a line by the names of a "#Fields:" header. Method, status and URI are required; other
// missing columns become "-", an empty text or no duration, and the line is still accepted.
std::optional<WebAccessRecord> parse_w3c_record(std::string_view t, const Header& fields) {
  const auto words = split_words(t);
  // Extra words at the end are tolerated, but with fewer words than fields a lookup by position
  // could run past the end.
  if (words.size() < fields.size()) return std::nullopt;
  const auto method = w3c_value(fields, words, {"cs-method"});
  const auto status = w3c_value(fields, words, {"sc-status"});
  const auto stem = w3c_value(fields, words, {"cs-uri-stem", "cs-uri"});
  if (!method || !status || !stem) return std::nullopt;
  WebAccessRecord r;
  std::string path(*stem);
  // A "-" in the query column means there was no query. Otherwise "/a" with "x=1" becomes
  // "/a?x=1".
  if (const auto query = w3c_value(fields, words, {"cs-uri-query"}); query && !query->empty() && *query != "-") {
    path.append("?").append(*query);
  }
  r.path = path_from_url(path);
  r.method = std::string(*method);
  r.status = std::string(*status);
  // The product is told from the field names alone: one field with the "x-edge-" prefix is enough,
  // and it outranks "s-sitename" when the source is chosen.
  const bool cloudfront = std::any_of(fields.begin(), fields.end(),
                                      [](const std::string& f) { return f.starts_with("x-edge-"); });
  const bool iis = std::find(fields.begin(), fields.end(), "s-sitename") != fields.end();
  r.source = cloudfront ? "CloudFront" : (iis ? "IIS_W3C" : "W3C");
  // Date and time are separate columns and either may be missing, so the joined text can begin or
  // end with the space, or be nothing but it, before compact_spaces sees it.
  std::string when(w3c_value(fields, words, {"date"}).value_or(""));
  when.append(" ").append(w3c_value(fields, words, {"time"}).value_or(""));
  r.time = compact_spaces(when);
  r.ip = std::string(w3c_value(fields, words, {"c-ip", "client-ip", "x-forwarded-for"}).value_or("-"));
  r.bytes = std::string(w3c_value(fields, words, {"sc-bytes", "bytes"}).value_or("-"));
  const auto referer = w3c_value(fields, words, {"cs(referer)"});
  // These values cannot hold blanks, since the line is split into words, so blanks arrive as "+"
  // or "%20" and are turned back here.
  r.referer = referer ? compact_w3c_text(*referer) : "-";
  const auto ua = w3c_value(fields, words, {"cs(user-agent)", "user-agent"});
  r.ua = ua ? compact_w3c_text(*ua) : "-";
  r.reason = std::string(status_reason(r.status));
  if (const auto taken = w3c_value(fields, words, {"time-taken"})) {
    // The unit depends on the source. For IIS the column is a whole number of milliseconds, so
    // "250" gives 250; elsewhere it is in seconds, so "0.25" gives 250.
    r.duration_ms = r.source == "IIS_W3C" ? parse_plain_u64(*taken) : parse_duration_ms(*taken);
  }
  r.raw = t;
  return r;
}

// Looks for exact column names first and only then for names that contain a key. The result is a
// view into `cells`, so the cells must outlive it, and `cells` must be as long as `header`.
std::optional<std::string_view> csv_value(const Header& header, const std::vector<std::string>& cells, Keys keys) {
  for (const std::string_view key : keys) {
    const auto it = std::find(header.begin(), header.end(), key);
    if (it != header.end()) return cells[static_cast<std::size_t>(it - header.begin())];
  }
  // Reached only when no key names a column exactly, so a "status" column is preferred to
  // "http_status" wherever the two stand. Key order still counts for more than column order.
  for (const std::string_view key : keys) {
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (header[i].find(key) != std::string::npos) return cells[i];
    }
  }
  return std::nullopt;
}

std::optional<WebAccessRecord> parse_csv_record(std::string_view t, const Header& header) {
  const auto cells = split_csv_line(t);
  // The count must be exact, unlike in the W3C form: a missing cell or an unquoted comma shifts
  // the columns, and values would land under the wrong names.
  if (cells.size() != header.size()) return std::nullopt;
  if (const auto message = csv_value(header, cells, {"message", "log", "textpayload"})) {
    const auto source = csv_value(header, cells, {"provider", "cloud", "source"}).value_or("CSV");
    // With a message column the answer of the text parser is final. A message that is no access
    // line gives no record, even when the row also has method, path and status columns.
    return parse_access_message(*message, source, csv_value(header, cells, {"timestamp", "time"}), t);
  }
  const auto method = csv_value(header, cells, {"method", "request_method", "clientrequestmethod"});
  const auto path = csv_value(header, cells, {"path", "uri", "request_uri", "clientrequesturi", "url"});
  const auto status = csv_value(header, cells, {"status", "response_status", "edgeresponsestatus"});
  // The three values that make a row an access record; every other column may be missing.
  if (!method || !path || !status) return std::nullopt;
  WebAccessRecord r;
  r.method = std::string(*method);
  r.path = path_from_url(*path);
  r.status = std::string(*status);
  r.source = std::string(csv_value(header, cells, {"provider", "source"}).value_or("CSV_ACCESS"));
  const auto time = csv_value(header, cells, {"timestamp", "time"});
  r.time = time ? compact_time(*time) : "-";
  r.ip = std::string(csv_value(header, cells, {"ip", "remote_addr", "client_ip", "clientip"}).value_or("-"));
  r.bytes = std::string(csv_value(header, cells, {"bytes", "body_bytes_sent"}).value_or("-"));
  r.referer = std::string(csv_value(header, cells, {"referer", "http_referer"}).value_or("-"));
  r.ua = std::string(
      csv_value(header, cells, {"user_agent", "ua", "http_user_agent", "clientrequestuseragent"}).value_or("-"));
  // All of these columns are read as seconds, with or without a closing "s": "0.2" gives 200.
  if (const auto d = csv_value(header, cells, {"request_time", "duration", "latency", "upstream_response_time"})) {
    r.duration_ms = parse_duration_ms(*d);
  }
  r.reason = std::string(status_reason(r.status));
  r.raw = t;
  return r;
}

// ------------------------------------------------------------ wrapped forms

// Exactly `want` cells: commas outside quotes, counted without splitting.
// Jumps between quotes and commas with memchr; a doubled quote inside
// quotes closes and reopens them, which counts the same.
bool csv_cell_count_is(std::string_view t, std::size_t want) {
  constexpr std::size_t npos = std::string_view::npos;
  std::size_t cells = 1;
  std::size_t pos = 0;
  // The next comma and quote are kept until passed, so each byte is searched
  // for each of them once.
  std::size_t comma = t.find(',');
  std::size_t quote = t.find('"');
  while (pos < t.size() && comma != npos) {
    // A kept position behind `pos` is stale and is searched again. npos is never below `pos`, so a
    // search that found nothing is not repeated.
    if (comma < pos) comma = t.find(',', pos);
    if (quote < pos) quote = t.find('"', pos);
    if (comma == npos) break;
    // Also true when no quote is left, since npos is greater than any position. A comma before the
    // next quote lies outside quotes and ends a cell.
    if (comma < quote) {
      // Stops as soon as there are too many cells, so a long line with many commas is not read to
      // its end.
      if (++cells > want) return false;
      pos = comma + 1;
      continue;
    }
    // Jumps over the quoted stretch. In `a,"b,c",d` the comma at 1 counts, the quotes at 2 and 6
    // hide the one at 4, and the comma at 7 makes three cells.
    const std::size_t close = t.find('"', quote + 1);
    // With an unclosed quote the rest of the line belongs to the current cell, so later commas do
    // not count.
    if (close == npos) break;
    pos = close + 1;
  }
  return cells == want;
}

// Keeps ordinary three-part text from passing as "time,source,message". Letters and digits of any
// script are allowed, with "-" and "_"; blanks and other punctuation are not. The limit of 32 is
// in bytes, not characters.
bool is_source_label(std::string_view s) {
  if (s.empty() || s.size() > 32) return false;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char32_t cp = unicode::decode_at(s, pos);
    if (cp != U'-' && cp != U'_' && !unicode::is_alphanumeric(cp)) return false;
  }
  return true;
}

// Could the text begin like `\d{4}-`? Only four ASCII digits and no "-"
// rule it out; Unicode digits go to the pattern.
bool may_start_iso_date(std::string_view t) {
  // The stream pattern opens with a date and a "T", as in "2024-01-02T", which is already eleven
  // bytes. The test also keeps the indexes below in bounds.
  if (t.size() < 11) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c >= 0x80) return true;
    if (!is_ascii_digit(static_cast<char>(c))) return false;
  }
  return t[4] == '-';
}

// Unwraps a line that carries the access line as a message inside a CSV triple, a log stream line
// or a table row, and passes the inner text on with its outer time and source. The line must not
// be empty, because its first byte is read unchecked.
std::optional<WebAccessRecord> parse_wrapped_record(std::string_view t) {
  // Counting first avoids building the cells for lines that cannot be a triple.
  if (csv_cell_count_is(t, 3)) {
    const auto cells = split_csv_line(t);
    if (cells.size() == 3 && cells[0].find(':') != std::string::npos && is_source_label(cells[1])) {
      // Unlike the two forms below, a triple whose message does not parse is not final: the line
      // goes on to the stream and table tests.
      if (auto r = parse_access_message(cells[2], cells[1], std::string_view(cells[0]), t)) return r;
    }
  }
  const WebPatterns& p = web_patterns();
  if (may_start_iso_date(t)) {
    if (const auto caps = p.stream_line.captures(t)) {
      std::string source = "AWS:";
      source.append(core::utils::log_text::compact_stream(caps->name("stream").value_or("")));
      // The outer time takes precedence over the one inside the message, while raw stays the whole
      // line and not the unwrapped part.
      return parse_access_message(caps->name("message").value_or(""), source, caps->name("time"), t);
    }
  }
  if (t.front() == '|') {
    if (const auto caps = p.table_row.captures(t)) {
      return parse_access_message(caps->name("message").value_or(""), "CLOUD_TABLE", caps->name("time"), t);
    }
  }
  return std::nullopt;
}

// ------------------------------------------------------------ JSON lines

std::optional<std::string_view> first_string(const nlohmann::json& v, Keys keys) {
  // The order of the keys is the order of preference, so a reordered list can change which value a
  // record gets.
  for (const std::string_view key : keys) {
    if (auto s = json_tree::string_at(v, {key})) return s;
  }
  return std::nullopt;
}

// Takes a status written either as "200" or as 200 and gives text in both cases. Byte counts are
// read through it as well.
std::optional<std::string> json_status(const nlohmann::json& v, std::string_view key) {
  const nlohmann::json* m = json_tree::member_at(v, {key});
  if (m == nullptr) return std::nullopt;
  if (m->is_string()) return m->get<std::string>();
  return json_tree::integer_text(*m);
}

std::optional<std::string> first_status(const nlohmann::json& v, Keys keys) {
  for (const std::string_view key : keys) {
    if (auto s = json_status(v, key)) return s;
  }
  return std::nullopt;
}

// A record is read only from a line with one of these top-level members.
// Without a backslash every member name is written as it reads, so a line
// that names none of them cannot give a record and is not parsed at all.
bool may_name_access_member(std::string_view t) {
  if (t.find('\\') != std::string_view::npos) return true;
  // Each name keeps its closing quote, so "method" is not found in "methods"; the opening quote is
  // what the loop below searches for. The list has to cover the message, httpRequest and method
  // keys that parse_json_record reads, or such lines are dropped before parsing.
  static constexpr std::string_view kNames[] = {"message\"", "log\"",    "textPayload\"",        "httpRequest\"",
                                                "method\"",  "request_method\"", "ClientRequestMethod\""};
  const auto names_at = [&](std::size_t at) {
    for (const std::string_view name : kNames) {
      // The length test comes before the comparison loop, which reads up to the full length of the
      // name.
      if (name[0] != t[at] || t.size() - at < name.size()) continue;
      std::size_t k = 1;
      while (k < name.size() && t[at + k] == name[k]) ++k;
      if (k == name.size()) return true;
    }
    return false;
  };
  // Every quote is tried, closing ones and those inside values too. A false hit only costs a
  // parse, whereas a skipped quote could lose a record.
  for (std::size_t q = t.find('"'); q != std::string_view::npos && q + 1 < t.size(); q = t.find('"', q + 1)) {
    switch (t[q + 1]) {
      // These are the first letters of kNames. A new name with another first letter needs a case
      // here, or it is never compared.
      case 'm': case 'l': case 't': case 'h': case 'r': case 'C':
        if (names_at(q + 1)) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

// Tries three shapes in turn: a message holding a text access line, an httpRequest object, and
// request fields at the top level. The order matters, since a non-blank message that fails to
// parse ends the search.
std::optional<WebAccessRecord> parse_json_record(std::string_view t) {
  if (!may_name_access_member(t)) return std::nullopt;
  const auto doc = json_tree::parse(t);
  if (!doc) return std::nullopt;
  const nlohmann::json& v = *doc;
  if (const auto message = first_string(v, {"message", "log", "textPayload"})) {
    // The record's own "cloud" or "provider" is preferred to the nested resource type, and "JSON"
    // is used when none of them is there.
    std::optional<std::string_view> source = first_string(v, {"cloud", "provider"});
    if (!source) source = json_tree::string_at(v, {"resource", "type"});
    const auto time = first_string(v, {"timestamp", "@timestamp", "time"});
    if (auto r = parse_access_message(*message, source.value_or("JSON"), time, t)) return r;
    // A message of its own that is no access line makes the record a log
    // record, whatever request it carries: as an access line it would lose
    // its message and level.
    if (!unicode::is_blank(*message)) return std::nullopt;
  }
  // So does a level that says warning or failure, or an error it carries.
  if (log_line_kit::json_record_reports_problem(v)) return std::nullopt;
  // Once this member is present it decides the result: if it is incomplete, the line is refused
  // and the top-level fields are not tried.
  if (const nlohmann::json* req = json_tree::member_at(v, {"httpRequest"})) {
    auto status = json_status(*req, "status");
    // Without its method and URL a request is no access line.
    const auto method = json_tree::string_at(*req, {"requestMethod"});
    const auto url = json_tree::string_at(*req, {"requestUrl"});
    if (!status || !method || !url) return std::nullopt;
    WebAccessRecord r;
    r.status = std::move(*status);
    r.source = "GCP_HTTP";
    const auto ts = json_tree::string_at(v, {"timestamp"});
    r.time = ts ? compact_time(*ts) : "-";
    r.ip = std::string(json_tree::string_at(*req, {"remoteIp"}).value_or("-"));
    r.method = std::string(*method);
    r.path = path_from_url(*url);
    // The size may be a string or an integer, which is why it goes through json_status and not
    // string_at.
    r.bytes = json_status(*req, "responseSize").value_or("-");
    r.referer = std::string(json_tree::string_at(*req, {"referer"}).value_or("-"));
    r.ua = std::string(json_tree::string_at(*req, {"userAgent"}).value_or("-"));
    r.reason = std::string(status_reason(r.status));
    // A latency such as "0.25s" loses its "s" in parse_duration_ms and gives 250.
    if (const auto latency = json_tree::string_at(*req, {"latency"})) r.duration_ms = parse_duration_ms(*latency);
    r.raw = t;
    return r;
  }
  const auto method = first_string(v, {"request_method", "method", "ClientRequestMethod"});
  auto status = first_status(v, {"status", "EdgeResponseStatus", "response_status"});
  const auto path = first_string(v, {"request_uri", "path", "uri", "ClientRequestURI"});
  // The request fields may go by several names, but one of each kind must be there. Any other
  // field falls back to "-", to "JSON_ACCESS" for the source, or to no duration.
  if (!method || !status || !path) return std::nullopt;
  WebAccessRecord r;
  r.method = std::string(*method);
  r.status = std::move(*status);
  r.path = path_from_url(*path);
  r.source = std::string(first_string(v, {"source", "provider"}).value_or("JSON_ACCESS"));
  const auto time = first_string(v, {"time_local", "time", "timestamp", "EdgeStartTimestamp"});
  r.time = time ? compact_time(*time) : "-";
  r.ip = std::string(first_string(v, {"remote_addr", "client_ip", "ClientIP"}).value_or("-"));
  r.bytes = first_status(v, {"body_bytes_sent", "bytes", "EdgeResponseBytes"}).value_or("-");
  r.referer = std::string(first_string(v, {"http_referer", "referer"}).value_or("-"));
  r.ua = std::string(first_string(v, {"http_user_agent", "user_agent", "ClientRequestUserAgent"}).value_or("-"));
  if (const auto d = first_string(v, {"request_time", "upstream_response_time"})) r.duration_ms = parse_duration_ms(*d);
  r.reason = std::string(status_reason(r.status));
  r.raw = t;
  return r;
}

}  // namespace

// Accepts one leading "+" and then digits only. An empty text, a lone "+", a minus sign, a point
// or a value beyond 64 bits gives nothing, never a clamped number.
std::optional<std::uint64_t> parse_plain_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (!is_ascii_digit(c)) return std::nullopt;
    // Tests before multiplying, so `v` never wraps. With v = 1844674407370955161 a next digit of 5
    // still fits and gives the largest value; for 6 the limit is 1844674407370955160, so the text
    // is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(c - '0')) / 10) return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v;
}

// The patterns are compiled once, on the first call, and the language makes that first call safe
// from several threads. The initialisers go by position, so their order must be that of the fields
// of WebPatterns.
const WebPatterns& web_patterns() {
  static const WebPatterns patterns{Regex{kCombined}, Regex{kCommon},      Regex{kNginxError}, Regex{kUvicorn},
                                    Regex{kEnvoy},    Regex{kAlb},         Regex{kStreamLine}, Regex{kTableRow}};
  return patterns;
}

namespace {

// Byte classes of the access and error line scanners, in ASCII.
enum : std::uint8_t {
  // Each class is one bit, so a byte can be in several: '7' is 2 + 4 = 6, 'a' is 4 + 16 = 20 and
  // 'A' is 4 + 8 = 12.
  kSpaceClass = 1,    // the six space characters
  kDigitClass = 2,    // 0-9
  kAddressClass = 4,  // `[\da-fA-F:\.]`
  kUpperClass = 8,    // A-Z
  kLowerClass = 16,   // a-z
};

// Built at compile time. Bytes of 0x80 and above stay 0 and so belong to no class, which makes
// kNotSpace true for them.
constexpr std::array<std::uint8_t, 256> kScanClasses = [] {
  std::array<std::uint8_t, 256> t{};
  // Adds the bit to those already set, because the ranges overlap: 'A' to 'F' are given the
  // address bit first and the upper-case bit later.
  const auto add = [&](unsigned c, unsigned f) { t[c] = static_cast<std::uint8_t>(t[c] | f); };
  for (const char c : std::string_view(" \t\n\v\f\r")) add(static_cast<unsigned char>(c), kSpaceClass);
  for (unsigned c = '0'; c <= '9'; ++c) add(c, kDigitClass | kAddressClass);
  for (unsigned c = 'a'; c <= 'f'; ++c) add(c, kAddressClass);
  for (unsigned c = 'A'; c <= 'F'; ++c) add(c, kAddressClass);
  add(':', kAddressClass);
  add('.', kAddressClass);
  for (unsigned c = 'A'; c <= 'Z'; ++c) add(c, kUpperClass);
  for (unsigned c = 'a'; c <= 'z'; ++c) add(c, kLowerClass);
  return t;
}();

// The cast is needed because char may be signed, and a byte above 0x7F would then become a
// negative index.
[[gnu::always_inline]] inline bool in_class(char c, unsigned f) {
  return (kScanClasses[static_cast<unsigned char>(c)] & f) != 0;
}

// A small cursor over one ASCII line.
struct Scanner {
  // Everything the scanner returns is a view into this text, so the text must outlive the matches
  // built from it.
  std::string_view s;
  // Never passes s.size(): each step checks the end before it moves.
  std::size_t i = 0;

  [[gnu::always_inline]] bool at_end() const { return i >= s.size(); }
  // Does not check the end; call at_end() first.
  [[gnu::always_inline]] char peek() const { return s[i]; }
  // One or more space characters.
  [[gnu::always_inline]] bool spaces() {
    const std::size_t start = i;
    run_while([](char c) { return in_class(c, kSpaceClass); });
    return i > start;
  }
  // Moves only on a match, so a failed test leaves the cursor in place and the caller may try
  // something else there.
  [[gnu::always_inline]] bool literal(char c) {
    if (i >= s.size() || s[i] != c) return false;
    ++i;
    return true;
  }
  // Up to, not including, the next `stop` byte (or the end).
  [[gnu::always_inline]] std::string_view until(char stop) {
    // When `stop` does not occur, the rest of the line is taken and the cursor is at the end. A
    // caller that needs the stop byte finds that out from the literal() that follows.
    const char* const begin = s.data() + i;
    const std::size_t left = s.size() - i;
    const void* at = std::memchr(begin, stop, left);
    const std::size_t len = at == nullptr ? left : static_cast<std::size_t>(static_cast<const char*>(at) - begin);
    i += len;
    return {begin, len};
  }
  template <class Pred>
  [[gnu::always_inline]] std::string_view run(Pred pred) {
    // May return an empty view; callers test for that where the pattern has a "+".
    const std::size_t start = i;
    run_while(pred);
    return {s.data() + start, i - start};
  }

 private:
  template <class Pred>
  [[gnu::always_inline]] void run_while(Pred pred) {
    const char* const data = s.data();
    const std::size_t n = s.size();
    std::size_t j = i;
    while (j < n && pred(data[j])) ++j;
    i = j;
  }
};

// The classes as callables the scanner inlines.
constexpr auto kDigit = [](char c) { return in_class(c, kDigitClass); };
constexpr auto kAddress = [](char c) { return in_class(c, kAddressClass); };
constexpr auto kUpper = [](char c) { return in_class(c, kUpperClass); };
constexpr auto kLower = [](char c) { return in_class(c, kLowerClass); };
// The counterpart of `\S`. It also takes quotes and brackets, so a field read with it ends only at
// a blank.
constexpr auto kNotSpace = [](char c) { return !in_class(c, kSpaceClass); };

}  // namespace

// Walks the line once from left to right and gives what the matching pattern would. It needs no
// backtracking, because each run ends at a byte its class excludes and the next step requires. The
// line must be ASCII, as the classes know no other blanks or digits.
std::optional<AccessLineMatch> scan_access_line_ascii(std::string_view line, AccessLayout layout) {
  Scanner sc{line};
  AccessLineMatch m;
  m.ip = sc.run(kAddress);
  if (m.ip.empty() || !sc.spaces()) return std::nullopt;
  if (sc.run(kNotSpace).empty() || !sc.spaces()) return std::nullopt;  // ident
  if (sc.run(kNotSpace).empty() || !sc.spaces()) return std::nullopt;  // user
  if (!sc.literal('[')) return std::nullopt;
  // Without a "]" this takes the rest of the line, and the literal(']') in the next test then
  // fails.
  m.time = sc.until(']');
  if (m.time.empty() || !sc.literal(']') || !sc.spaces() || !sc.literal('"')) return std::nullopt;
  m.method = sc.run(kUpper);
  if (m.method.empty() || !sc.spaces()) return std::nullopt;
  // The path may contain a quote. In `"GET /" 200 512` it becomes `/"`, and the line is refused
  // below because no further quote closes a protocol.
  m.path = sc.run(kNotSpace);
  if (m.path.empty()) return std::nullopt;
  // Spaces, then the protocol up to the next double quote; when nothing but
  // spaces stands before that quote, the protocol is the last of them.
  const std::size_t gap = sc.i;
  if (!sc.spaces()) return std::nullopt;
  const std::size_t proto_start = sc.i;
  const std::size_t quote = line.find('"', proto_start);
  if (quote == std::string_view::npos) return std::nullopt;
  // A quote right after the blanks leaves the protocol only a blank to consist of, and another is
  // needed as the separator. Two blanks before the quote therefore pass and one does not.
  if (quote == proto_start && proto_start - gap < 2) return std::nullopt;
  sc.i = quote + 1;
  if (!sc.spaces()) return std::nullopt;
  m.status = sc.run(kDigit);
  // The run takes all the digits there are, so a status of two or four digits fails here instead
  // of being cut to three.
  if (m.status.size() != 3 || !sc.spaces()) return std::nullopt;
  // A "-" stands for no byte count and is kept as it is; `bytes` then holds that one character.
  if (!sc.at_end() && sc.peek() == '-') {
    m.bytes = line.substr(sc.i, 1);
    ++sc.i;
  } else {
    m.bytes = sc.run(kDigit);
    if (m.bytes.empty()) return std::nullopt;
  }
  if (layout == AccessLayout::Combined) {
    if (!sc.spaces() || !sc.literal('"')) return std::nullopt;
    m.referer = sc.until('"');
    if (!sc.literal('"') || !sc.spaces() || !sc.literal('"')) return std::nullopt;
    m.ua = sc.until('"');
    if (!sc.literal('"')) return std::nullopt;
  }
  // A line that ends here has no tail at all, which differs from the empty tail left by trailing
  // blanks.
  if (sc.at_end()) return m;
  // In the common layout, quoted fields after the byte count pass this point and end up in the
  // tail.
  if (!sc.spaces()) return std::nullopt;
  // The tail is "." up to the end: anything but a line feed.
  const std::string_view tail = line.substr(sc.i);
  if (tail.find('\n') != std::string_view::npos) return std::nullopt;
  m.tail = tail;
  return m;
}

std::optional<AccessLineMatch> match_access_line(std::string_view line, AccessLayout layout) {
  // Both layouts bracket the time.
  if (line.find('[') == std::string_view::npos) return std::nullopt;
  // ASCII lines take the hand-written scanner and all others the pattern, which also knows blanks
  // and digits outside ASCII. The two must agree on what they accept.
  if (unicode::is_ascii(line)) return scan_access_line_ascii(line, layout);
  return match_access_line_by_pattern(line, layout);
}

// The common pattern has no referer or agent group, so those two stay empty for that layout. The
// tail is passed on as an optional, to keep an absent tail apart from an empty one.
std::optional<AccessLineMatch> match_access_line_by_pattern(std::string_view line, AccessLayout layout) {
  const WebPatterns& p = web_patterns();
  const auto caps = (layout == AccessLayout::Combined ? p.combined : p.common).captures(line);
  if (!caps) return std::nullopt;
  AccessLineMatch m;
  m.ip = caps->name("ip").value_or("");
  m.time = caps->name("time").value_or("");
  m.method = caps->name("method").value_or("");
  m.path = caps->name("path").value_or("");
  m.status = caps->name("status").value_or("");
  m.bytes = caps->name("bytes").value_or("");
  m.referer = caps->name("referer").value_or("");
  m.ua = caps->name("ua").value_or("");
  m.tail = caps->name("tail");
  return m;
}

std::optional<NginxErrorMatch> scan_nginx_error_ascii(std::string_view line) {
  // "dddd/dd/dd dd:dd:dd", then spaces, "[level]", spaces, "pid#tid:",
  // spaces, "*n" and spaces when the line names a connection (start-up and
  // signal lines name none), and the message up to the end.
  constexpr std::string_view shape = "0000/00/00 00:00:00";
  if (line.size() < shape.size()) return std::nullopt;
  for (std::size_t k = 0; k < shape.size(); ++k) {
    // In the shape a '0' stands for any digit, and every other character must appear in the line
    // as written.
    if (shape[k] == '0' ? !is_ascii_digit(line[k]) : line[k] != shape[k]) return std::nullopt;
  }
  // The cursor starts behind the 19 bytes already checked.
  Scanner sc{line, shape.size()};
  NginxErrorMatch m;
  m.time = line.substr(0, shape.size());
  if (!sc.spaces() || !sc.literal('[')) return std::nullopt;
  m.level = sc.run(kLower);
  if (m.level.empty() || !sc.literal(']') || !sc.spaces()) return std::nullopt;
  m.pid = sc.run(kDigit);
  if (m.pid.empty() || !sc.literal('#')) return std::nullopt;
  m.tid = sc.run(kDigit);
  if (m.tid.empty() || !sc.literal(':') || !sc.spaces()) return std::nullopt;
  if (sc.literal('*')) {
    // Remembers where the "*" stood, so the cursor can go back if no connection number follows.
    const std::size_t star = sc.i - 1;
    const std::string_view conn = sc.run(kDigit);
    // Both digits and a blank are required. "*57 open() failed" gives connection 57 and the
    // message "open() failed", while "*abc" stays whole in the message.
    if (!conn.empty() && sc.spaces()) {
      m.conn = conn;
    } else {
      sc.i = star;  // "*" without a number and a blank after it opens the message
    }
  }
  // The message is "." up to the end: anything but a line feed.
  m.msg = line.substr(sc.i);
  if (m.msg.find('\n') != std::string_view::npos) return std::nullopt;
  return m;
}

std::optional<NginxErrorMatch> match_nginx_error_by_pattern(std::string_view line) {
  const auto caps = web_patterns().nginx_error.captures(line);
  if (!caps) return std::nullopt;
  // The values go in by position: time, level, pid, tid, conn, msg. `conn` stays optional, because
  // not every line names a connection.
  return NginxErrorMatch{caps->name("time").value_or(""), caps->name("level").value_or(""),
                         caps->name("pid").value_or(""),  caps->name("tid").value_or(""),
                         caps->name("conn"),              caps->name("msg").value_or("")};
}

namespace {

// "dddd/dd/dd dd:dd:dd [level] pid#tid:": a "[" and a "#" at least,
// tested before the pattern reads a line past ASCII.
bool may_be_nginx_error(std::string_view line) {
  // The shortest line the pattern takes has 29 bytes, 19 of time and 10 for ` [a] 1#1: `, so the
  // size test turns away no line that could match.
  return line.size() >= 26 && line.find('#') != std::string_view::npos && line.find('[') != std::string_view::npos;
}

}  // namespace

// The tests run from cheap to costly, and the pattern sees only lines that are not ASCII and have
// the needed marks.
std::optional<NginxErrorMatch> match_nginx_error(std::string_view line) {
  if (!may_start_nginx_time(line)) return std::nullopt;
  if (unicode::is_ascii(line)) return scan_nginx_error_ascii(line);
  if (!may_be_nginx_error(line)) return std::nullopt;
  return match_nginx_error_by_pattern(line);
}

// Makes the same decisions as match_nginx_error, but asks the pattern only for yes or no and not
// for its groups. A change to the tests in one belongs in the other.
bool is_nginx_error_line(std::string_view line) {
  if (!may_start_nginx_time(line)) return false;
  if (unicode::is_ascii(line)) return scan_nginx_error_ascii(line).has_value();
  return may_be_nginx_error(line) && web_patterns().nginx_error.is_match(line);
}

// ------------------------------------------------------------ text forms

std::optional<WebAccessRecord> parse_access_message(std::string_view message, std::string_view source,
                                                    std::optional<std::string_view> time, std::string_view raw) {
  // The trimmed view is what the first-character tests and the anchored patterns work on; `raw` is
  // handed over separately and kept as given.
  const std::string_view m = trim_line(message);
  // Every text form quotes its request line.
  if (m.empty() || m.find('"') == std::string_view::npos) return std::nullopt;
  const WebPatterns& p = web_patterns();
  const char first = m.front();
  // The balancer, proxy and server forms name the protocol as "HTTP/".
  const bool names_http = m.find("HTTP/") != std::string_view::npos;
  WebAccessRecord r;
  std::optional<Captures> caps;
  // The letters are the first ones of the kinds in kAlb: http, https, h2, ws, wss and grpcs. A new
  // kind with another initial has to be added here as well.
  if (names_http && (first == 'h' || first == 'w' || first == 'g')) caps = p.alb.captures(m);
  if (caps) {
    r.source = "ALB:" + cap_or_empty(*caps, "kind");
    r.time = compact_time(caps->name("time").value_or(""));
    r.ip = cap_or_empty(*caps, "ip");
    r.method = cap_or_empty(*caps, "method");
    r.path = path_from_url(caps->name("path").value_or(""));
    // The status from the target is preferred. When it is "-", the balancer's own is used, so a
    // target of "-" with a balancer status of 502 gives "502".
    const auto target = caps->name("target_status").value_or("-");
    r.status = std::string(target == "-" ? caps->name("elb_status").value_or("") : target);
    r.bytes = cap_or_empty(*caps, "sent");
    r.referer = "-";
    r.ua = cap_or_empty(*caps, "ua");
    r.reason = std::string(status_reason(r.status));
    r.duration_ms = parse_duration_ms(caps->name("target_time").value_or(""));
    if (!r.duration_ms) r.duration_ms = parse_duration_ms(caps->name("request_time").value_or(""));
  } else if (names_http && first == '[' && (caps = p.envoy.captures(m))) {
    r.source = "Envoy";
    r.time = compact_time(caps->name("time").value_or(""));
    // This layout has no client address column of its own that is captured, so the forwarded-for
    // text is used, exactly as it stands in the line.
    r.ip = cap_or_empty(*caps, "xff");
    r.method = cap_or_empty(*caps, "method");
    r.path = path_from_url(caps->name("path").value_or(""));
    r.status = cap_or_empty(*caps, "status");
    r.bytes = cap_or_empty(*caps, "bytes_out");
    r.referer = "-";
    r.ua = cap_or_empty(*caps, "ua");
    // The flags column goes into the reason here, where most other forms put the text that belongs
    // to the status.
    r.reason = cap_or_empty(*caps, "flags");
    const auto d = caps->name("duration").value_or("-");
    // This column is a whole number of milliseconds, so it must not go through parse_duration_ms,
    // which would multiply it by 1000.
    if (d != "-") r.duration_ms = parse_plain_u64(d);
  } else if (names_http && first >= 'A' && first <= 'Z' && (caps = p.uvicorn.captures(m))) {
    r.source = std::string(source);
    // The form carries no time, so "-" remains unless the caller passes one, which is then set at
    // the end.
    r.time = "-";
    r.ip = cap_or_empty(*caps, "ip");
    r.method = cap_or_empty(*caps, "method");
    r.path = cap_or_empty(*caps, "path");
    r.status = cap_or_empty(*caps, "status");
    r.bytes = "-";
    r.referer = "-";
    r.ua = "-";
    r.reason = compact_spaces(caps->name("reason").value_or(""));
  } else {
    // Lines whose first letter led to a pattern that did not match arrive here too. An address
    // such as "FE80::1" begins with a capital and is tried as a server line first.
    if (!may_start_address(m)) return std::nullopt;
    bool combined = true;
    // The stricter layout goes first: the common one would accept the same line and leave referer
    // and agent in the tail.
    auto a = match_access_line(m, AccessLayout::Combined);
    if (!a) {
      combined = false;
      a = match_access_line(m, AccessLayout::Common);
    }
    if (!a) return std::nullopt;
    r.source = std::string(source);
    r.time = compact_time(a->time);
    r.ip = std::string(a->ip);
    r.method = std::string(a->method);
    r.path = std::string(a->path);
    r.status = std::string(a->status);
    r.bytes = std::string(a->bytes);
    r.referer = combined ? std::string(a->referer) : "-";
    r.ua = combined ? std::string(a->ua) : "-";
    r.reason = std::string(status_reason(r.status));
    // Only the first word that reads as a duration counts; without a tail the duration stays
    // unset.
    if (a->tail) r.duration_ms = first_duration_word(*a->tail);
  }
  // A time from the wrapper replaces the one found in the message, in every form.
  if (time) r.time = compact_time(*time);
  r.raw = raw;
  return r;
}

// Entry point for one line. Either header may be null, which skips that form; a header that does
// not fit the line does no harm, because the later forms are still tried. The tests go from the
// most specific form to the plain access line.
std::optional<WebAccessRecord> parse_access_record(std::string_view line, const Header* csv_header,
                                                   const Header* w3c_header) {
  const std::string_view t = trim_line(line);
  // Directive lines begin with "#" and never become records, so a "#Fields:" line has to be given
  // to w3c_header by the caller.
  if (t.empty() || t.front() == '#' || is_cloudwatch_table_noise(t)) return std::nullopt;
  if (w3c_header != nullptr) {
    if (auto r = parse_w3c_record(t, *w3c_header)) return r;
  }
  if (csv_header != nullptr) {
    if (auto r = parse_csv_record(t, *csv_header)) return r;
  }
  // Every later form needs a double quote somewhere in the line: the text
  // forms quote their request, and JSON names its members.
  if (t.find('"') == std::string_view::npos) return std::nullopt;
  if (auto r = parse_wrapped_record(t)) return r;
  if (t.front() == '{') {
    // A JSON line that gives no record still reaches the plain text parser below, which judges it
    // by its own first-character tests.
    if (auto r = parse_json_record(t)) return r;
  }
  return parse_access_message(t, "WEB", std::nullopt, t);
}

// ------------------------------------------------------------ normalisers

std::string compact_time(std::string_view text) {
  const std::string_view t = strip_quotes(trim_line(text));
  // A text that splits into date and clock is written as the two with one space between. One
  // without a clock falls through to the trimming below.
  if (const auto dc = core::utils::log_text::split_date_clock(t); dc && !dc->clock.empty()) {
    std::string out(dc->date);
    out.append(" ").append(dc->clock);
    return out;
  }
  std::string out(t);
  // Only these three zone marks are cut, and the clock is not converted to another zone. Any other
  // offset stays in the text.
  replace_all(out, " +0000", "");
  replace_all(out, " +0800", "");
  replace_all(out, " UTC", "");
  return out;
}

std::string path_from_url(std::string_view text) {
  const std::string_view t = trim_line(text);
  std::string_view rest;
  if (t.starts_with("http://")) {
    rest = t.substr(7);
  } else if (t.starts_with("https://")) {
    rest = t.substr(8);
  } else {
    return std::string(t);
  }
  const std::size_t slash = rest.find('/');
  return slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
}

// Reads seconds and gives whole milliseconds: "0.25" and "0.25s" both give 250. An empty text, "-"
// or anything that is no plain decimal gives nothing, while negative and out-of-range numbers are
// clamped.
std::optional<std::uint64_t> parse_duration_ms(std::string_view text) {
  std::string_view t = strip_quotes(trim_line(text));
  if (t.empty() || t == "-") return std::nullopt;
  // Just one "s" is removed, so "12ms" becomes "12m" and is refused below instead of being read as
  // 12 seconds.
  if (t.back() == 's') t.remove_suffix(1);
  if (!is_decimal_number(t)) return std::nullopt;
  const bool negative = t.front() == '-';
  std::string_view digits = t;
  // std::from_chars accepts a minus sign but no plus sign.
  if (digits.front() == '+') digits.remove_prefix(1);
  double seconds = 0.0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  // The error does not say in which direction the value left the range, and `seconds` is not set,
  // so the text itself has to be looked at.
  if (ec == std::errc::result_out_of_range) {
    // Too small rounds to zero; too large saturates (by sign below).
    const std::size_t e = t.find_first_of("eE");
    // The sign of the exponent tells the two cases apart: "1e-400" gives 0, "1e400" the largest
    // value and "-1e400" again 0.
    const bool tiny = e != std::string_view::npos && e + 1 < t.size() && t[e + 1] == '-';
    if (tiny) return 0;
    return negative ? 0 : std::numeric_limits<std::uint64_t>::max();
  }
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  const double ms = std::round(seconds * 1000.0);
  // Zero and negative values end here, so the cast below never sees a negative number.
  if (!(ms > 0.0)) return 0;
  // The constant is 2 to the power of 64. The largest 64-bit integer has no exact double, and
  // casting a double of this size or more would be undefined behaviour.
  if (ms >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

// Compares the status as text and returns a view into the static table, so the result never
// dangles. A status outside the table gives an empty reason.
std::string_view status_reason(std::string_view status) {
  for (const auto& row : kReasons) {
    if (row.status == status) return row.reason;
  }
  return {};
}

std::optional<Header> csv_header(std::string_view line) {
  const std::string_view t = unicode::trim_start(line);
  // A brace or bracket opens JSON or a bracketed log line, and a header needs at least two cells,
  // so these lines are turned away before any splitting.
  if (t.empty() || t.front() == '{' || t.front() == '[' || csv_cell_count_is(t, 1)) return std::nullopt;
  // A cell is a piece of the line without its quotes, so a line naming
  // neither word cannot be a header.
  // Quotes never reach a cell, so they are passed over in this test.
  if (!contains_ascii_ci(t, "message", '"') && !contains_ascii_ci(t, "status", '"')) {
    return std::nullopt;
  }
  const auto cells = split_csv_line(t);
  if (cells.size() < 2) return std::nullopt;
  Header names;
  names.reserve(cells.size());
  // The names keep the order of the columns, which is what lets csv_value use a name's position as
  // the index of its cell.
  for (const auto& c : cells) names.push_back(lower_copy(c));
  const auto any_has = [&](std::string_view word) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.find(word) != std::string::npos; });
  };
  // A message column is enough by itself. Otherwise a status column must come with a method or
  // request column, as in "EdgeResponseStatus,ClientRequestMethod". The words may be parts of
  // longer names.
  if (any_has("message") || (any_has("status") && (any_has("method") || any_has("request")))) return names;
  return std::nullopt;
}

std::optional<Header> w3c_header(std::string_view line) {
  const std::string_view t = unicode::trim_start(line);
  if (!t.starts_with("#Fields:")) return std::nullopt;
  Header names;
  // Skips the eight characters of "#Fields:". The names that follow line up with the words of
  // later lines by position.
  for (const std::string_view w : split_words(t.substr(8))) names.push_back(lower_copy(w));
  const auto has = [&](std::string_view n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  // Here the names must match exactly, not in part. A URI field is not asked for, but
  // parse_w3c_record gives no record without one.
  if (has("cs-method") && has("sc-status")) return names;
  return std::nullopt;
}

bool is_cloudwatch_table_noise(std::string_view line) {
  const std::string_view t = trim_line(line);
  // Catches ruler lines such as "+-----+". An empty line counts as noise too, because all_of is
  // true for an empty range.
  if (std::all_of(t.begin(), t.end(), [](char c) { return c == '-' || c == '+'; })) return true;
  if (t.starts_with("|---")) return true;
  // The heading row of a table: a bar and both column names, in any letter case.
  return t.find('|') != std::string_view::npos && contains_ascii_ci(t, "timestamp") && contains_ascii_ci(t, "message");
}

// Undoes only these few escapes, and only with upper-case hex digits, so "%2f" stays as it is.
// "Mozilla/5.0+(X11;+Linux)" becomes "Mozilla/5.0 (X11; Linux)".
std::string compact_w3c_text(std::string_view text) {
  std::string out(text);
  replace_all(out, "%20", " ");
  replace_all(out, "%2F", "/");
  replace_all(out, "%3A", ":");
  replace_all(out, "%3F", "?");
  replace_all(out, "%3D", "=");
  replace_all(out, "+", " ");
  return out;
}

}  // namespace plovarine::plugins::web_log_plugin
