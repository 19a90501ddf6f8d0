#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/utils/ascii_case.hpp"
#include "core/utils/json_tree.hpp"
#include "core/utils/log_text.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "core/utils/ws_scan.hpp"
#include "plugins/db_log_plugin/types.hpp"
#include "plugins/log_line_kit/kit.hpp"
#include "core/utils/line_walk.hpp"

namespace plovarine::plugins::db_log_plugin {

namespace {

using core::utils::regex::Captures;
using core::utils::regex::Regex;
namespace ascii_case = core::utils::ascii_case;
namespace json_tree = core::utils::json_tree;
namespace line_walk = core::utils::line_walk;

// A session line of a packaged server carries "user@database" after the
// process number (Debian's "%m [%p] %q%u@%d "); start-up lines have none.
constexpr std::string_view kPgLine =
    R"(^(?P<time>\d{4}-\d{2}-\d{2}\s\d{2}:\d{2}:\d{2}\.\d{3}\s[A-Z]+)\s+\[(?P<pid>\d+)\]\s+(?:(?P<session>[^\s@|]*@[^\s|]*)\s+)?(?P<level>[A-Z]+):\s+(?P<msg>.*)$)";
constexpr std::string_view kPgDuration =
    R"(^(?P<time>\d{4}-\d{2}-\d{2}\s\d{2}:\d{2}:\d{2}\.\d{3}\s[A-Z]+)\s+\[(?P<pid>\d+)\]\s+(?:(?P<session>[^\s@|]*@[^\s|]*)\s+)?LOG:\s+duration:\s+(?P<duration>[0-9.]+)\s+ms\s+(?P<msg>.*)$)";
// MySQL writes an RFC 3339 time (UTC, or with an offset under
// log_timestamps=SYSTEM); MariaDB writes "yyyy-mm-dd hh:mm:ss" with the hour
// padded by a blank.
constexpr std::string_view kMyLine =
    R"(^(?P<time>\d{4}-\d{2}-\d{2}(?:T\d{2}:\d{2}:\d{2}\.\d{6}(?:Z|[+-]\d{2}:\d{2})|\s+\d{1,2}:\d{2}:\d{2}))\s+(?P<tid>\d+)\s+\[(?P<level>[A-Za-z]+)\]\s+(?P<msg>.*)$)";
constexpr std::string_view kMongoContext = R"re("ctx"\s*:\s*"(?P<ctx>[^"]+)".*"msg"\s*:\s*"(?P<msg>[^"]+)")re";
constexpr std::string_view kRedisLine =
    R"(^(?P<pid>\d+):(?P<role>[A-Z])\s+(?P<time>\d{1,2}\s+\w+\s+\d{4}\s+\d{2}:\d{2}:\d{2}\.\d{3})\s+(?P<level>[*#-])\s+(?P<msg>.*)$)";

// The two forms decompress brings back, as compress writes them.
constexpr std::string_view kPgCompact = R"(^(?P<tag>!?PG)\|(?P<id>pid=\d+(?: [^\s@|]*@[^\s|]*)?)\|(?P<level>[A-Z]+)\|)";
constexpr std::string_view kMyCompact = R"(^(?P<tag>!?MY)\|(?P<id>tid=\d+)\|(?P<level>[A-Za-z]+)\|)";

constexpr std::array<std::string_view, 8> kErrorLevels = {"E",     "W",     "ERR",    "ERROR",
                                                          "FATAL", "PANIC", "SEVERE", "WARNING"};
constexpr std::array<std::string_view, 7> kCommandKeys = {"find",   "aggregate", "insert",  "update",
                                                          "delete", "count",     "distinct"};

constexpr double kSlowMs = 100.0;
constexpr std::size_t kStatementLimit = 120;
constexpr std::size_t kJsonValueLimit = 80;

const Regex& pg_line_re() { return log_line_kit::compiled<kPgLine>(); }
const Regex& pg_duration_re() { return log_line_kit::compiled<kPgDuration>(); }
const Regex& my_line_re() { return log_line_kit::compiled<kMyLine>(); }
const Regex& mongo_context_re() { return log_line_kit::compiled<kMongoContext>(); }
const Regex& redis_line_re() { return log_line_kit::compiled<kRedisLine>(); }
const Regex& pg_compact_re() { return log_line_kit::compiled<kPgCompact>(); }
const Regex& my_compact_re() { return log_line_kit::compiled<kMyCompact>(); }

using log_line_kit::digit_head;

// JSON may open with white space; only an object can hold a "msg" member.
bool json_object_head(std::string_view line) {
  for (const char c : line) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return c == '{';
  }
  return false;
}

// The line read as one JSON object; nothing when it is not one.
std::optional<nlohmann::json> json_object(std::string_view line) {
  auto doc = json_tree::parse(line);
  if (!doc || !doc->is_object()) return std::nullopt;
  return doc;
}

std::optional<std::string> compact_mongo_record(const nlohmann::json& doc);

constexpr std::string_view kContextKey = R"("ctx")";

std::string_view group(const Captures& caps, std::string_view name) { return caps.name(name).value_or(""); }

// "SLOW" for a duration of at least 100 ms; a text that is not one decimal
// number is "DUR".
std::string_view duration_class(std::string_view text) {
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return "DUR";
  return value >= kSlowMs ? "SLOW" : "DUR";
}

// The severity between the first two double quotes after `"s":`, "?" when
// there is none.
std::string severity_of_context_line(std::string_view line) {
  constexpr std::string_view kSeverityKey = R"("s":)";
  const std::size_t at = line.find(kSeverityKey);
  if (at == std::string_view::npos) return "?";
  std::string_view piece = line.substr(at + kSeverityKey.size());
  piece = piece.substr(0, piece.find(kSeverityKey));
  const std::size_t open = piece.find('"');
  if (open == std::string_view::npos) return "?";
  const std::size_t close = piece.find('"', open + 1);
  return std::string(piece.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1));
}

std::string_view redis_level_word(std::string_view mark) {
  if (mark == "-") return "DBG";
  if (mark == "*") return "INF";
  return "WARN";  // "#": Redis marks warnings so
}

// Lines that open one of the decompressed forms: "PG|", "!PG|", "MY|", "!MY|"
// at a line start. One walk over the "|"s of the text.
bool has_compact_line(std::string_view text) {
  for (std::size_t bar = text.find('|'); bar != std::string_view::npos; bar = text.find('|', bar + 1)) {
    if (bar < 2) continue;
    const std::string_view tag = text.substr(bar - 2, 2);
    if (tag != "PG" && tag != "MY") continue;
    std::size_t start = bar - 2;
    if (start > 0 && text[start - 1] == '!') --start;
    if (start == 0 || text[start - 1] == '\n') return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<core::plugin_dispatcher::Plugin> make_db_log_plugin() { return std::make_unique<DbLogPlugin>(); }

// Detection: the share of recognised lines among the first ten.
DetectResult DbLogPlugin::detect(const Slice& slice) const {
  std::size_t taken = 0;
  std::size_t recognised = 0;
  line_walk::for_each_line(slice.content, [&](const line_walk::Line& line) {
    ++taken;
    if (is_db_line(line.body)) ++recognised;
    return taken < 10;
  });
  if (taken == 0) return {};
  const float ratio = static_cast<float>(recognised) / static_cast<float>(taken);
  if (ratio < 0.3f) return {};
  return {true, ratio};
}

// Each recognised line becomes its compact line; every other byte, line
// breaks included, stays as it came.
PluginResult DbLogPlugin::compress(const CompressContext& ctx) const {
  const std::string_view text = ctx.slice.content;
  PluginResult result = log_line_kit::single_text_result(
      name(), text, log_line_kit::rewrite_lines(text, [&](std::string_view line) { return compact_db_line(line); }));
  // A compact line keeps the record's fields, not its time and spacing.
  result->lossy = result->tokens.front().str() != text;
  return result;
}

bool DbLogPlugin::owns_line(std::string_view line) const { return is_db_line(line); }

bool DbLogPlugin::writes_line(std::string_view line) const {
  static constexpr std::string_view kWritten[] = {"[PG] ", "[!PG] ", "[MY] ", "[!MY] ",
                                                  "MONGO|", "!MONGO|", "REDIS|", "!REDIS|"};
  for (const std::string_view prefix : kWritten) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

// Only the PostgreSQL and MySQL compact lines are rewritten, to
// "[{tag}] {id} {level}: {rest}"; every other byte stays.
// The lines `decompress` rewrites.
std::span<const core::plugin_dispatcher::DecoderLinePrefix> DbLogPlugin::decoder_line_prefixes() const {
  static constexpr core::plugin_dispatcher::DecoderLinePrefix kShapes[] = {{"PG|"}, {"MY|"}, {"!PG|"}, {"!MY|"}};
  return kShapes;
}

std::optional<std::string> DbLogPlugin::decompress(std::string_view text, const Dictionary& dict) const {
  (void)dict;
  if (!has_compact_line(text)) return std::nullopt;
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  line_walk::for_each_line(text, [&](const line_walk::Line& line) {
    const std::string_view body = line.body;
    const std::string_view head = body.substr(body.starts_with('!') ? 1 : 0, 3);
    std::optional<Captures> caps;
    if (head == "PG|") caps = pg_compact_re().captures(body);
    if (head == "MY|") caps = my_compact_re().captures(body);
    if (!caps) {
      out.append(body);
      out.append(line.ending);
      return;
    }
    fmt::format_to(std::back_inserter(out), "[{}] {} {}: {}", group(*caps, "tag"), group(*caps, "id"),
                   group(*caps, "level"), body.substr(caps->whole().end));
    out.append(line.ending);
  });
  return out;
}

// The recognisers below first let the pattern accept the line, then cut
// its groups by the line's shape, which the pattern fixes: a time of known
// tokens, a bracketed number, a level word before its colon, and the rest
// after the white space that follows. Cutting is much cheaper than the
// pattern engine's sub-match search.
std::optional<std::string> DbLogPlugin::compact_db_line(std::string_view line) const {
  namespace ws = core::utils::ws_scan;
  // After `n` white-space-separated tokens from `p`: the offset where the last one ends.
  auto after_tokens = [&](std::size_t p, int n) {
    for (int i = 0; i < n; ++i) p = ws::skip_to_white_space(line, ws::skip_white_space(line, p));
    return p;
  };
  // "[digits]" after white space from `p`: the digits; `p` moves past "]".
  auto bracketed = [&](std::size_t& p) {
    const std::size_t open = ws::skip_white_space(line, p);
    const std::size_t close = line.find(']', open);
    p = close + 1;
    return line.substr(open + 1, close - open - 1);
  };
  if (digit_head(line)) {
    if (pg_line_re().is_match(line)) {
      std::size_t p = after_tokens(0, 3);
      const std::string_view pid = bracketed(p);
      std::size_t level_at = ws::skip_white_space(line, p);
      // "user@database" before the level goes with the process number.
      std::string id = fmt::format("pid={}", pid);
      if (const std::size_t token_end = ws::skip_to_white_space(line, level_at);
          line.substr(level_at, token_end - level_at).find('@') != std::string_view::npos) {
        id += ' ';
        id += line.substr(level_at, token_end - level_at);
        level_at = ws::skip_white_space(line, token_end);
      }
      const std::size_t colon = line.find(':', level_at);
      const std::string_view level = line.substr(level_at, colon - level_at);
      const std::string_view msg = line.substr(ws::skip_white_space(line, colon + 1));
      if (level == "LOG" && pg_duration_re().is_match(line)) {
        // "duration:" then the number, "ms" and the statement.
        const std::size_t number_at = ws::skip_white_space(line, after_tokens(colon + 1, 1));
        const std::size_t number_end = ws::skip_to_white_space(line, number_at);
        const std::string_view duration = line.substr(number_at, number_end - number_at);
        const std::string_view statement = line.substr(ws::skip_white_space(line, after_tokens(number_end, 1)));
        return fmt::format("PG|{}|{}|{}ms|{}", id, duration_class(duration), duration,
                           compact_query_label(statement));
      }
      return fmt::format("{}|{}|{}|{}", is_db_error_level(level) ? "!PG" : "PG", id, level, msg);
    }
    if (my_line_re().is_match(line)) {
      // MySQL's time is one token ("…T…"), MariaDB's a date and a clock.
      const std::size_t time_end = after_tokens(0, line[10] == 'T' ? 1 : 2);
      const std::size_t tid_at = ws::skip_white_space(line, time_end);
      const std::size_t tid_end = ws::skip_to_white_space(line, tid_at);
      std::size_t p = tid_end;
      const std::string_view level = bracketed(p);
      return fmt::format("{}|tid={}|{}|{}", is_db_error_level(level) ? "!MY" : "MY",
                         line.substr(tid_at, tid_end - tid_at), level, line.substr(ws::skip_white_space(line, p)));
    }
  }
  if (json_object_head(line)) {
    // A JSON object is a server record or nobody's: an application's own
    // log line with a "ctx" or "msg" member stays as it came.
    if (auto doc = json_object(line)) return compact_mongo_record(*doc);
  }
  if (line.find(kContextKey) != std::string_view::npos) {
    if (auto caps = mongo_context_re().captures(line)) {
      const std::string severity = severity_of_context_line(line);
      return fmt::format("{}|ctx={}|{}|{}", is_db_error_level(severity) ? "!MONGO" : "MONGO", group(*caps, "ctx"),
                         severity, group(*caps, "msg"));
    }
  }
  if (digit_head(line) && redis_line_re().is_match(line)) {
    const std::size_t colon = line.find(':');
    const std::string_view role = line.substr(colon + 1, 1);
    const std::size_t mark_at = ws::skip_white_space(line, after_tokens(colon + 2, 4));
    const std::string_view mark = line.substr(mark_at, 1);
    const std::string_view msg = line.substr(ws::skip_white_space(line, mark_at + 1));
    return fmt::format("{}|role={}|{}|{}", mark == "#" ? "!REDIS" : "REDIS", role, redis_level_word(mark),
                       compact_redis_message(msg));
  }
  return std::nullopt;
}

namespace {

// What a line's head leaves possible before any pattern runs: the PostgreSQL
// and MySQL lines begin with four digits and "-", the Redis line with digits
// and ":". A byte past ASCII may continue the digits (the patterns take any
// decimal digit), so there every form stays possible.
struct DbLineHead {
  bool dated = false;
  bool redis = false;
};

DbLineHead db_line_head(std::string_view line) {
  std::size_t run = 0;
  while (run < line.size() && line[run] >= '0' && line[run] <= '9') ++run;
  if (run == line.size()) return {};
  const auto next = static_cast<unsigned char>(line[run]);
  if (next >= 0x80) return {true, true};
  return {run == 4 && next == '-', run >= 1 && next == ':'};
}

}  // namespace

bool is_db_line(std::string_view line) {
  if (digit_head(line)) {
    const DbLineHead head = db_line_head(line);
    if ((head.dated && (pg_line_re().is_match(line) || my_line_re().is_match(line))) ||
        (head.redis && redis_line_re().is_match(line))) {
      return true;  // a duration line is a PostgreSQL line too
    }
  }
  if (json_object_head(line)) {
    if (auto doc = json_object(line)) return compact_mongo_record(*doc).has_value();
  }
  return line.find(kContextKey) != std::string_view::npos && mongo_context_re().is_match(line);
}

std::optional<std::string> compact_mongo_json_line(std::string_view line) {
  if (!json_object_head(line)) return std::nullopt;
  const auto doc = json_object(line);
  if (!doc) return std::nullopt;
  return compact_mongo_record(*doc);
}

namespace {

// The server writes its time as {"$date": ...} under "t", and its severity,
// component and context as strings: a line with a "msg" alone is another
// program's.
std::optional<std::string> compact_mongo_record(const nlohmann::json& doc) {
  const auto msg = json_tree::string_at(doc, {"msg"});
  if (!msg || json_tree::member_at(doc, {"t", "$date"}) == nullptr) return std::nullopt;
  const auto severity = json_tree::string_at(doc, {"s"});
  const auto component = json_tree::string_at(doc, {"c"});
  const auto context = json_tree::string_at(doc, {"ctx"});
  if (!severity || !component || !context) return std::nullopt;

  std::string fields = fmt::format("ctx={}|{}|{}|{}", *context, *component, *severity, *msg);
  if (const nlohmann::json* attr = json_tree::member_at(doc, {"attr"}); attr != nullptr && attr->is_object()) {
    if (auto ns = json_tree::string_at(*attr, {"ns"})) fmt::format_to(std::back_inserter(fields), "|ns={}", *ns);
    if (auto it = attr->find("command"); it != attr->end()) {
      if (auto command = compact_mongo_command(*it)) fmt::format_to(std::back_inserter(fields), "|{}", *command);
    }
    if (const nlohmann::json* duration = json_tree::member_at(*attr, {"durationMillis"}); duration != nullptr) {
      if (auto ms = json_tree::integer_text(*duration)) fmt::format_to(std::back_inserter(fields), "|dur={}ms", *ms);
    }
    if (auto error = json_tree::string_at(*attr, {"error"})) fmt::format_to(std::back_inserter(fields), "|err={}", *error);
    if (auto it = attr->find("code"); it != attr->end()) {
      fmt::format_to(std::back_inserter(fields), "|code={}", compact_json_value(*it));
    }
  }
  const bool error = is_db_error_level(*severity) || ascii_case::contains_ci(*msg, "error");
  return fmt::format("{}|{}", error ? "!MONGO" : "MONGO", fields);
}

}  // namespace

std::optional<std::string> compact_mongo_command(const nlohmann::json& command) {
  if (!command.is_object() || command.empty()) return std::nullopt;
  for (std::string_view key : kCommandKeys) {
    if (auto it = command.find(key); it != command.end()) return fmt::format("{}={}", key, compact_json_value(*it));
  }
  const std::string* first = nullptr;
  for (auto it = command.begin(); it != command.end(); ++it) {
    if (first == nullptr || it.key() < *first) first = &it.key();
  }
  return fmt::format("cmd={}", *first);
}

std::string compact_query_label(std::string_view message) {
  const std::string_view trimmed = core::utils::unicode::trim(message);
  for (std::string_view marker : {std::string_view("statement:"), std::string_view("execute <unnamed>:")}) {
    const std::size_t at = ascii_case::find_ci(trimmed, marker);
    if (at != std::string_view::npos) {
      return compact_sql_statement(core::utils::unicode::trim(trimmed.substr(at + marker.size())));
    }
  }
  return compact_sql_statement(trimmed);
}

std::string compact_sql_statement(std::string_view statement) {
  std::string label = core::utils::log_text::compact_spaces(statement);
  if (label.size() <= kStatementLimit) return label;
  std::string cut(core::utils::unicode::truncate_utf8_safe(label, kStatementLimit));
  cut += "...";
  return cut;
}

std::string compact_redis_message(std::string_view message) { return core::utils::log_text::compact_spaces(message); }

std::string compact_json_value(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (text.size() <= kJsonValueLimit) return text;
  std::string cut(core::utils::unicode::truncate_utf8_safe(text, kJsonValueLimit));
  cut += "...";
  return cut;
}

bool is_db_error_level(std::string_view level) {
  if (level.empty() || level.size() > 7) return false;
  const std::string upper = ascii_case::to_upper(level);
  for (std::string_view known : kErrorLevels) {
    if (upper == known) return true;
  }
  return false;
}

}  // namespace plovarine::plugins::db_log_plugin
