/*
 * Checks the web log plugin from its small normalisers, through the line parsers, up to whole
 * texts that are detected, compressed and restored. Small builders make log lines, and the
 * `detect`, `compress` and `decompress` helpers wrap the plugin so that a test deals in plain
 * strings; the text and dictionary snapshot that `compress` returns belong together and go into
 * `decompress` as a pair. Most tests walk a table of inputs with the expected answer beside each.
 * Where a fast reader exists next to a plain one, generated lines go through both and the answers
 * must agree, with a counter proving that enough lines really matched.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/dictionary_engine/expansion_budget.hpp"
#include "core/dictionary_engine/value_memo.hpp"
#include "core/dictionary_manager/types.hpp"
#include "plugins/web_log_plugin/patterns.hpp"
#include "plugins/web_log_plugin/types.hpp"

namespace {

namespace wl = plovarine::plugins::web_log_plugin;
using plovarine::core::dedup_engine::DedupConfig;
using plovarine::core::dedup_engine::DedupEngine;
using plovarine::core::dictionary_engine::Dictionary;
using plovarine::core::dictionary_engine::DictionaryEngine;
using plovarine::core::dictionary_manager::DictionaryManager;
using plovarine::core::text_slicer::Slice;

// Builds one line in the combined layout, with the two identity fields and the referer fixed to
// "-". A non-empty tail goes after the agent's closing quote and one blank, which is where a
// response time such as 0.042 is looked for. Cases that need a user name or a referer spell the
// line out themselves.
std::string combined(std::string_view ip, std::string_view time, std::string_view request, std::string_view status,
                     std::string_view bytes, std::string_view ua, std::string_view tail = "") {
  std::string line = fmt::format(R"({} - - [{}] "{}" {} {} "-" "{}")", ip, time, request, status, bytes, ua);
  if (!tail.empty()) line.append(" ").append(tail);
  return line;
}

// Ends each line with a break, the last one included, so an empty list gives an empty text and n
// lines give n breaks. Tests about a text without a final break put their text together by hand.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text.append(l).push_back('\n');
  return text;
}

// Sets nothing but the content of the slice, so the answer rests on the text alone.
wl::DetectResult detect(std::string_view text) {
  Slice slice;
  slice.content = text;
  return wl::WebLogPlugin{}.detect(slice);
}

// The plugin's compress with a fresh dictionary; returns the text and the
// dictionary snapshot.
std::pair<std::string, Dictionary> compress(std::string_view text) {
  // A new manager for each call keeps identifiers from one text out of the next, so a test can
  // expect numbering to start afresh.
  auto manager = std::make_shared<DictionaryManager>();
  const auto dict = DictionaryEngine::with_manager(manager);
  DedupEngine dedup{DedupConfig{}};
  plovarine::core::utils::arena::Arena arena;
  plovarine::core::timestamp_converter::TimestampConverter timestamps;
  Slice slice;
  slice.content = text;
  const plovarine::core::plugin_dispatcher::CompressContext ctx{slice, dict, dedup, arena, timestamps};
  auto result = wl::WebLogPlugin{}.compress(ctx);
  EXPECT_TRUE(result.has_value());
  // The snapshot is read after compress has run, because identifiers are registered during that
  // run; one taken earlier could not expand the text. The token is copied into an owned string
  // before the arena and the other locals are destroyed.
  return {std::string(result->tokens.at(0).str()), manager->snapshot()};
}

// With the default empty dictionary nothing can be looked up, so an identifier such as $M1 comes
// back as written.
std::string decompress(std::string_view text, const Dictionary& dict = {}) {
  return wl::WebLogPlugin{}.decompressed(text, dict);
}

// ------------------------------------------------------------ normalisers

TEST(WebLogNormalisers, ParseDurationMs) {
  // An absent `want` means that the text is refused, which is a different answer from a duration
  // of 0.
  struct Case {
    std::string in;
    std::optional<std::uint64_t> want;
  };
  // Values are seconds, scaled by 1000 and rounded: 0.0005 is half a millisecond and gives 1,
  // 0.0004 gives 0. Negative values become 0. Values too large stop at the maximum: 1e17 seconds
  // are 1e20 ms, above the 64-bit limit of about 1.8e19. Quotes, outer blanks and one trailing "s"
  // are allowed, so "150ms" is refused because "150m" is left over. Words such as "nan" and "inf"
  // and hexadecimal are refused although a general number reader may take them.
  const std::vector<Case> cases = {
      {"0.123", 123},       {"0.123s", 123},      {"\"2\"", 2000},      {" 2 ", 2000},
      {"-1", 0},            {"+0.5", 500},        {"0.0005", 1},        {"-0.0005", 0},
      {"0.0004", 0},        {"5.", 5000},         {".25", 250},         {"1e-3", 1},
      {"1e999", UINT64_MAX}, {"-1e999", 0},       {"1e-999", 0},        {"1e17", UINT64_MAX},
      {"150ms", std::nullopt}, {"-", std::nullopt}, {"", std::nullopt}, {"s", std::nullopt},
      {"nan", std::nullopt},  {"inf", std::nullopt}, {"infs", std::nullopt}, {"0x10", std::nullopt},
      {"1e", std::nullopt},   {".", std::nullopt},  {"+", std::nullopt},   {"1 2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(wl::parse_duration_ms(c.in), c.want) << c.in;
}

TEST(WebLogNormalisers, TimesPathsAndReasons) {
  // ISO times lose their fraction and zone, and the "T" becomes a blank. The zone is cut and not
  // applied: 10:30 at +02:00 stays 10:30. In the bracket style just the zero offset goes, while
  // -0700 is kept; the two adjacent literals there join into one string equal to the input.
  const std::vector<std::pair<std::string, std::string>> times = {
      {"2024-01-15T10:30:00.123Z", "2024-01-15 10:30:00"},
      {"\"2024-01-15T10:30:00+02:00\"", "2024-01-15 10:30:00"},
      {"15/Jan/2024:10:30:00 +0000", "15/Jan/2024:10:30:00"},
      {"10/Oct/2000:13:55:36 -0700", "10/Oct/2000:13:55:36"
                                     " -0700"},
      {"2024-01-15 10:30:00 UTC", "2024-01-15 10:30:00"},
      {"2024-01-15TZ UTC", "2024-01-15TZ"},  // empty clock: only the zone suffixes go
  };
  for (const auto& [in, want] : times) EXPECT_EQ(wl::compact_time(in), want) << in;

  // The scheme and host are cut and the query stays. A URL with a host and no path becomes "/".
  // The scheme is matched in lower case, so the upper-case one passes through untouched.
  const std::vector<std::pair<std::string, std::string>> paths = {
      {"https://example.com/a/b?x=1", "/a/b?x=1"}, {"http://host", "/"},   {" /plain ", "/plain"},
      {"-", "-"},                                  {"HTTP://host/x", "HTTP://host/x"},
  };
  for (const auto& [in, want] : paths) EXPECT_EQ(wl::path_from_url(in), want) << in;

  // Unlike `path_from_url`, a route drops the query, so that requests for the same resource fall
  // into one group. The segment 123 stays while 1234 becomes :id, and a UUID becomes :id too.
  // Empty segments and a closing slash vanish, and a path with nothing left is "/". The summary
  // tests below depend on this limit when they choose their ids.
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"/users/123", "/users/123"},
      {"/users/1234?page=2", "/users/:id"},
      {"/o/123e4567-e89b-12d3-a456-426614174000/x", "/o/:id/x"},
      {"//a//b/", "/a/b"},
      {"?q=1", "/"},
      {"https://h/api/v1/", "/api/v1"},
  };
  for (const auto& [in, want] : routes) EXPECT_EQ(wl::normalize_route(in), want) << in;

  // The whole code is looked up, so "2000" does not pass for 200. A code without a phrase, such as
  // 206, gives an empty text, which is why a later summary expects "206 " with nothing after the
  // blank.
  EXPECT_EQ(wl::status_reason("503"), "Service Unavailable");
  EXPECT_EQ(wl::status_reason("206"), "");
  EXPECT_EQ(wl::status_reason("2000"), "");
  EXPECT_EQ(wl::status_bucket("abc"), "other");
  EXPECT_EQ(wl::status_bucket(""), "other");
  EXPECT_EQ(wl::status_bucket("404"), "4xx");

  // The character takes three bytes at offsets 2 to 4 of the test string. A limit of 3 would end
  // after its first byte, so the cut moves back to offset 2.
  const std::string euro = "\xE2\x82\xAC";
  // The limit counts bytes of the text and leaves out the dots: six bytes fit a limit of 6 and
  // come back whole, while a limit of 4 gives four bytes plus three dots, seven in total.
  EXPECT_EQ(wl::trim_to("abcdef", 6), "abcdef");
  EXPECT_EQ(wl::trim_to("abcdef", 4), "abcd...");
  EXPECT_EQ(wl::trim_to("ab" + euro + "c", 3), "ab...");  // never splits the character

  // The first "records=" decides, wherever it stands, and its digits end at the first other byte,
  // here the pipe. No digits, or a number beyond 64 bits such as the one with twenty nines, count
  // as 0, the same answer as for a text without the word.
  EXPECT_EQ(wl::aggregate_record_count("x\n$W|SUMMARY|records=24|"), 24u);
  EXPECT_EQ(wl::aggregate_record_count("records=1 then records=9"), 1u);
  EXPECT_EQ(wl::aggregate_record_count("records=x"), 0u);
  EXPECT_EQ(wl::aggregate_record_count("records=99999999999999999999"), 0u);
  EXPECT_EQ(wl::aggregate_record_count("none"), 0u);
}

// ------------------------------------------------------------ line forms

struct RecordCase {
  const char* name;
  std::vector<std::string> lines;  // headers first, the data line last
  // "source|time|ip|method|path|status|bytes|referer|ua|reason", or "" for no record
  std::string want;
  // Milliseconds, compared apart from `want` so that "no duration" and 0 stay distinct; the load
  // balancer case, whose target time is -1, expects 0.
  std::optional<std::uint64_t> duration;
};

// Joins every compared field except the duration into one string, so a mismatch prints the whole
// record at once. The order must match the field order noted in `RecordCase`.
std::string describe(const wl::WebAccessRecord& r) {
  return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", r.source, r.time, r.ip, r.method, r.path, r.status, r.bytes,
                     r.referer, r.ua, r.reason);
}

TEST(WebLogRecords, EveryLayout) {
  // A field the line does not give reads "-". Where an envelope has its own time, that time
  // replaces the one in brackets: the stream line takes its leading timestamp, while the JSON
  // message without a timestamp falls back to "t". The envelope may also name the source, as with
  // "api-1" or the shortened stream name. The R"x( form is needed where the text itself contains
  // )", which would end a plain raw literal, and "0.5" is a separate literal because a hex escape
  // would take in its first digit.
  const std::vector<RecordCase> cases = {
      {"combined with tail",
       {"  " + combined("203.0.113.5", "10/Oct/2023:13:55:36 +0000", "GET /a HTTP/1.1", "200", "512", "curl/8.0",
                        "0.042")},
       "WEB|10/Oct/2023:13:55:36|203.0.113.5|GET|/a|200|512|-|curl/8.0|OK",
       42},
      {"non-ASCII line goes to the pattern: Unicode spaces and agent",
       {"10.0.0.1\xC2\xA0- - [t] \"GET /\xC3\xA9 HTTP/1.1\" 200 1 \"-\" \"Agent \xC3\x9C\"\xE2\x80\x83" "0.5"},
       "WEB|t|10.0.0.1|GET|/\xC3\xA9|200|1|-|Agent \xC3\x9C|OK",
       500},
      {"common, first tail word unreadable",
       {R"(10.0.0.1 - bob [10/Oct/2023:13:55:36 +0000] "GET /x HTTP/1.0" 404 - rt=abc 0.25)"},
       "WEB|10/Oct/2023:13:55:36|10.0.0.1|GET|/x|404|-|-|-|Not Found",
       250},
      {"common without tail",
       {R"(10.0.0.1 - - [t] "GET /x HTTP/1.0" 200 12)"},
       "WEB|t|10.0.0.1|GET|/x|200|12|-|-|OK",
       std::nullopt},
      {"load balancer, target status and time from the ELB",
       {R"(http 2024-05-01T10:00:00.123456Z app/lb 198.51.100.7:4430 10.0.0.5:80 0.001 -1 0.000 502 - 100 200 "GET https://example.com:443/api/x?y=1 HTTP/1.1" "curl/8.0" - -)"},
       "ALB:http|2024-05-01 10:00:00|198.51.100.7|GET|/api/x?y=1|502|200|-|curl/8.0|Bad Gateway",
       0},
      {"envoy",
       {R"([2024-05-01T10:00:00.000Z] "POST /api/orders HTTP/1.1" 503 UF 120 0 35 - "203.0.113.9" "Mozilla/5.0" "r-1" "svc")"},
       "Envoy|2024-05-01 10:00:00|203.0.113.9|POST|/api/orders|503|0|-|Mozilla/5.0|UF",
       35},
      {"uvicorn",
       {R"(INFO:     127.0.0.1:51234 - "GET /items/5 HTTP/1.1" 200   OK )"},
       "WEB|-|127.0.0.1|GET|/items/5|200|-|-|-|OK",
       std::nullopt},
      {"uvicorn in a three-cell envelope takes its time",
       {R"(2024-05-01T10:00:00Z,api-1,"INFO:  10.0.0.2:5000 - ""GET /h HTTP/1.1"" 200 OK")"},
       "api-1|2024-05-01 10:00:00|10.0.0.2|GET|/h|200|-|-|-|OK",
       std::nullopt},
      {"three-cell envelope whose message holds a quoted comma",
       {R"x(2024-05-01T10:00:00Z,web,"10.0.0.1 - - [t] ""GET / HTTP/1.1"" 200 1 ""-"" ""Mozilla/5.0 (KHTML, like Gecko)""")x"},
       "web|2024-05-01 10:00:00|10.0.0.1|GET|/|200|1|-|Mozilla/5.0 (KHTML, like Gecko)|OK",
       std::nullopt},
      {"stream line",
       {R"(2024-05-01T10:00:00.000Z /aws/ecs/web/0123456789abcdef 10.1.2.3 - - [01/May/2024:10:00:00 +0000] "GET /x HTTP/1.1" 200 5 "-" "curl/8.0")"},
       "AWS:/aws/01234567|2024-05-01 10:00:00|10.1.2.3|GET|/x|200|5|-|curl/8.0|OK",
       std::nullopt},
      {"console table row with an epoch time",
       {R"(| 1714557600000 | 10.1.2.3 - - [01/May/2024:10:00:00 +0000] "GET /t HTTP/1.1" 200 5 "-" "curl/8.0" |)"},
       "CLOUD_TABLE|1714557600000|10.1.2.3|GET|/t|200|5|-|curl/8.0|OK",
       std::nullopt},
      {"W3C, time-taken in seconds",
       {"#Fields: date time cs-method cs-uri-stem sc-status time-taken", "2024-05-01 10:00:00 GET /x 200 2.5"},
       "W3C|2024-05-01 10:00:00|-|GET|/x|200|-|-|-|OK",
       2500},
      {"W3C line with too few words", {"#Fields: date time cs-method cs-uri-stem sc-status time-taken",
                                       "2024-05-01 10:00:00 GET /x 200"}, "", std::nullopt},
      {"IIS, time-taken in milliseconds",
       {"#Fields: date time s-sitename cs-method cs-uri-stem cs-uri-query sc-status time-taken cs(User-Agent)",
        "2024-05-01 10:00:00 W3SVC1 GET /api/orders/7 id=3 200 2500 Mozilla/5.0+(Windows%3A+x64)"},
       "IIS_W3C|2024-05-01 10:00:00|-|GET|/api/orders/7?id=3|200|-|-|Mozilla/5.0 (Windows: x64)|OK",
       2500},
      {"CloudFront fields",
       {"#Fields: date time x-edge-location c-ip cs-method cs-uri-stem sc-status",
        "2024-05-01 10:00:00 IAD 198.51.100.1 GET /cf 200"},
       "CloudFront|2024-05-01 10:00:00|198.51.100.1|GET|/cf|200|-|-|-|OK",
       std::nullopt},
      {"CSV message row",
       {"Timestamp,Message",
        R"(2024-05-01T10:00:00Z,"10.0.0.3 - - [01/May/2024:10:00:00 +0000] ""GET /c HTTP/1.1"" 200 7 ""-"" ""curl/8.0""")"},
       "CSV|2024-05-01 10:00:00|10.0.0.3|GET|/c|200|7|-|curl/8.0|OK",
       std::nullopt},
      {"CSV field row; a column containing ip gives the address",
       {"time,method,path,status,description,latency", "2024-05-01T10:00:00Z,GET,https://h/p,200,10.9.9.9,1.5s"},
       "CSV_ACCESS|2024-05-01 10:00:00|10.9.9.9|GET|/p|200|-|-|-|OK",
       1500},
      {"CSV row with another cell count", {"time,method,path,status", "a,b,c"}, "", std::nullopt},
      {"JSON request layout",
       {R"({"httpRequest":{"requestMethod":"POST","requestUrl":"https://h/api/o?x=1","status":503,"latency":"0.5s"}})"},
       "GCP_HTTP|-|-|POST|/api/o?x=1|503|-|-|-|Service Unavailable",
       500},
      {"JSON request layout without status decides alone",
       {R"({"httpRequest":{"requestMethod":"POST"},"method":"GET","status":200})"}, "", std::nullopt},
      {"JSON float status", {R"({"method":"GET","status":404.0,"path":"/x"})"}, "", std::nullopt},
      // A log record that carries a request is no access line: without its
      // method and URL, with a message of its own, or with a level or an
      // error that says failure, it stays as written.
      {"JSON request without method and URL",
       {R"({"severity":"INFO","timestamp":"2024-05-01T10:00:02Z","httpRequest":{"status":200}})"}, "", std::nullopt},
      {"JSON request with a message of its own",
       {R"({"severity":"ERROR","message":"upstream failed: connection refused","httpRequest":{"requestMethod":"GET","requestUrl":"/a","status":502}})"},
       "", std::nullopt},
      {"JSON request with an empty message",
       {R"({"message":"","httpRequest":{"requestMethod":"GET","requestUrl":"/e","status":200}})"},
       "GCP_HTTP|-|-|GET|/e|200|-|-|-|OK", std::nullopt},
      {"JSON request whose level says error",
       {R"({"severity":"ERROR","httpRequest":{"requestMethod":"GET","requestUrl":"/a","status":502}})"}, "",
       std::nullopt},
      {"JSON fields without a path", {R"({"method":"GET","status":200,"msg":"job 1 done"})"}, "", std::nullopt},
      {"JSON fields with an error object",
       {R"({"method":"GET","status":500,"path":"/x","err":{"message":"read ECONNRESET"}})"}, "", std::nullopt},
      {"JSON field layout",
       {R"({"remote_addr":"10.0.0.4","request_method":"GET","request_uri":"/j","status":"200","body_bytes_sent":12,"request_time":"0.010","http_user_agent":"curl/8.0","time_local":"01/May/2024:10:00:00 +0000"})"},
       "JSON_ACCESS|01/May/2024:10:00:00|10.0.0.4|GET|/j|200|12|-|curl/8.0|OK",
       10},
      {"JSON message layout",
       {R"({"message":"10.0.0.5 - - [t] \"GET /m HTTP/1.1\" 200 1 \"-\" \"x\"","provider":"aws","timestamp":"2024-05-01T10:00:00Z"})"},
       "aws|2024-05-01 10:00:00|10.0.0.5|GET|/m|200|1|-|x|OK",
       std::nullopt},
      {"JSON member name written with an escape",
       {R"({"\u006dessage":"10.0.0.5 - - [t] \"GET /m HTTP/1.1\" 200 1 \"-\" \"x\""})"},
       "JSON|t|10.0.0.5|GET|/m|200|1|-|x|OK",
       std::nullopt},
      {"JSON naming no access member", {R"({"msg":"GET /m 200","logger":"app","level":"info"})"}, "",
       std::nullopt},
      {"JSON nested past the cap", {"{\"a\":" + std::string(300, '[') + std::string(300, ']') + "}"}, "",
       std::nullopt},
      {"table rule", {"+-----+----+"}, "", std::nullopt},
      {"table header", {R"(| Timestamp | "Message" |)"}, "", std::nullopt},
      {"comment", {"# GET /x 200"}, "", std::nullopt},
  };
  for (const auto& c : cases) {
    // Both headers start out empty for each case, so the columns of one case cannot help to read
    // the line of another. The parser gets a null pointer for a header that was not seen.
    std::optional<wl::Header> csv;
    std::optional<wl::Header> w3c;
    // Written as i + 1 < size so that the last line is left over as data; a case of one line runs
    // this loop zero times.
    for (std::size_t i = 0; i + 1 < c.lines.size(); ++i) {
      // A header line that neither reader accepts fails the case. Without that, the cases that
      // expect no record, such as a row with another cell count, could pass merely because their
      // header was never understood.
      if (auto h = wl::w3c_header(c.lines[i])) w3c = h;
      else if (auto h2 = wl::csv_header(c.lines[i])) csv = h2;
      else ADD_FAILURE() << c.name << ": not a header";
    }
    const auto r = wl::parse_access_record(c.lines.back(), csv ? &*csv : nullptr, w3c ? &*w3c : nullptr);
    // A case that expects no record is finished here, and its duration is not looked at.
    if (c.want.empty()) {
      EXPECT_FALSE(r.has_value()) << c.name;
      continue;
    }
    // Must stop rather than carry on, because the next lines dereference the record.
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(describe(*r), c.want) << c.name;
    EXPECT_EQ(r->duration_ms, c.duration) << c.name;
  }
}

TEST(WebLogRecords, Headers) {
  // Names come out trimmed and in lower case, which lets the later column lookup compare them
  // directly.
  EXPECT_EQ(wl::csv_header(" Timestamp,Message"), (wl::Header{"timestamp", "message"}));
  EXPECT_FALSE(wl::csv_header(R"("Sta""tus",Request)"));  // the doubled quote stays in the cell
  // A lone quote just opens or closes a quoted part and is dropped, so this cell reads "status";
  // the doubled quote in the line before leaves a real quote in the name, which is then no known
  // column.
  EXPECT_EQ(wl::csv_header(R"("Sta"tus,Request)"), (wl::Header{"status", "request"}));
  EXPECT_FALSE(wl::csv_header("status,code"));
  EXPECT_FALSE(wl::csv_header(R"(GET "status, method")"));  // the only comma is quoted
  EXPECT_EQ(wl::csv_header(R"("Time, ""UTC""",Message)"), (wl::Header{"time, \"utc\"", "message"}));
  EXPECT_FALSE(wl::csv_header("[status,method]"));
  EXPECT_FALSE(wl::csv_header("message"));
  // The status column is missing. The accepted header two lines on shows that a method and a
  // status are enough.
  EXPECT_FALSE(wl::w3c_header("#Fields: date cs-method cs-uri-stem"));
  // The directive itself is matched with its capital F, although the column names after it may be
  // in any case.
  EXPECT_FALSE(wl::w3c_header("#fields: cs-method sc-status"));
  EXPECT_EQ(wl::w3c_header("  #Fields: CS-Method sc-status"), (wl::Header{"cs-method", "sc-status"}));
  // A plus becomes a blank, and the upper-case escapes for blank, slash, colon, question mark and
  // equals sign are decoded. The lower-case %2f at the end stays as written.
  EXPECT_EQ(wl::compact_w3c_text("a%20b%2Fc%3Ad%3Fe%3Df+g%2f"), "a b/c:d?e=f g%2f");
}

// Lines made from seeds by one to three random edits (a byte replaced,
// inserted or removed), for comparing a direct scanner with its pattern.
template <class F>
void for_each_mutant(const std::vector<std::string>& seeds, std::string_view alphabet, int rounds, F&& fn) {
  // The seed is fixed and this engine's output is laid down by the standard, so each run makes the
  // same lines and a failing one can be reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < rounds; ++round) {
    std::string line = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 3);
    // Removals can empty a short line; stopping then keeps the remainder by line.size() from
    // dividing by zero.
    for (int e = 0; e < edits && !line.empty(); ++e) {
      // The position is that of an existing byte, so an inserted byte lands before it and a line
      // never grows at its very end.
      const std::size_t at = rng() % line.size();
      const char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0: line[at] = c; break;
        case 1: line.insert(line.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        default: line.erase(at, 1); break;
      }
    }
    fn(line);
  }
}

// The direct scanners must take exactly what the combined, common and nginx
// error patterns take, groups included, on every ASCII line.
TEST(WebLogRecords, ScannerAgreesWithPatterns) {
  // The seeds hold shapes that are easy to read differently: a blank inside the brackets, two
  // blanks at the end of the request, an extra word after the protocol, "-" for the bytes and an
  // address made of colons.
  const std::vector<std::string> seeds = {
      combined("192.168.1.10", "10/Oct/2023:13:55:36 +0000", "GET /a?b=1 HTTP/1.1", "200", "2326",
               "Mozilla/5.0 (X11)", "0.5 rt=1"),
      R"(::1 - - [t] "POST /x HTTP/2.0" 404 - extra)",
      R"(10.0.0.1 a b [x y] "GET /p  " 200 1 "r" "u")",
      R"(10.0.0.1 - - [t] "GET /p HTTP/1.1 x" 200 -)",
  };
  std::size_t matched = 0;
  // The alphabet is ASCII throughout, as the direct scanner requires, and leans on blanks, quotes,
  // brackets and dashes, so that edits often hit the borders between fields. Each of the 20000
  // lines is tried in both layouts.
  for_each_mutant(seeds, " \t\v\f\r\n\"[]-0123456789aAZ:./x|", 20000, [&](const std::string& line) {
    for (const auto layout : {wl::AccessLayout::Combined, wl::AccessLayout::Common}) {
      const auto want = wl::match_access_line_by_pattern(line, layout);
      const auto got = wl::scan_access_line_ascii(line, layout);
      // Refusing together counts as agreement. A failed assertion leaves just this lambda, so the
      // following lines are still tried and reported.
      ASSERT_EQ(want.has_value(), got.has_value()) << "line: " << line;
      if (!want) continue;
      // Counted per layout, so one line that fits both adds 2.
      ++matched;
      ASSERT_TRUE(*want == *got) << "line: " << line;
    }
  });
  // Guards against an empty success: if the edits spoiled nearly every line, the two readers would
  // agree on refusals alone.
  EXPECT_GT(matched, 1000u);

  // Double blanks, a tab and trailing blanks are among the seeds because the scanner must treat
  // runs of white space as the pattern does.
  const std::vector<std::string> errors = {
      "2024/05/01 10:00:00 [error] 5455#5455: *463 connect() failed (111: refused), client: 10.0.0.1",
      "2023/11/14 22:13:25 [crit] 1615#0: *89108 open() \"/var/www/x\" failed",
      "2024/05/01 10:00:00  [warn]\t12#0:  *5  ",
      "2024/05/01 10:00:00 [notice] 1#1: *1 a",
  };
  // The counter is shared with the part above and must restart, or the access lines would satisfy
  // the check for error lines.
  matched = 0;
  for_each_mutant(errors, " \t\v\f\r\n[]#*:/0123456789az", 20000, [&](const std::string& line) {
    const auto want = wl::match_nginx_error_by_pattern(line);
    const auto got = wl::scan_nginx_error_ascii(line);
    ASSERT_EQ(want.has_value(), got.has_value()) << "line: " << line;
    // The yes-or-no check is a third reader of the same format and must accept exactly the lines
    // that the pattern matches.
    ASSERT_EQ(wl::is_nginx_error_line(line), want.has_value()) << "line: " << line;
    if (!want) return;
    ++matched;
    ASSERT_TRUE(*want == *got) << "line: " << line;
  });
  EXPECT_GT(matched, 1000u);
  // A line past ASCII goes to the pattern itself.
  const std::string accented = "2024/05/01 10:00:00 [error] 1#1: *2 caf\xc3\xa9 failed";
  ASSERT_TRUE(wl::match_nginx_error(accented).has_value());
  EXPECT_TRUE(*wl::match_nginx_error(accented) == *wl::match_nginx_error_by_pattern(accented));
  // The line has no process and thread ids after the level, so going to the pattern does not make
  // it acceptable.
  EXPECT_FALSE(wl::match_nginx_error("2024/05/01 10:00:00 [error] caf\xc3\xa9"));
}

// The word-at-a-time search must answer as a byte-by-byte one: a plain
// reference on generated lines, matches at every offset and across words,
// letters in either case and quotes inside the word.
TEST(WebLogRecords, CaseFoldedSearchAgreesWithPlainSearch) {
  // Tries each start in turn, with h walking the text and k the word. Just the text is folded to
  // lower case, so the word must be given in lower case already. A `skip` of zero means that no
  // byte is passed over.
  const auto reference = [](std::string_view hay, std::string_view needle, char skip) {
    for (std::size_t i = 0; i < hay.size(); ++i) {
      std::size_t h = i;
      std::size_t k = 0;
      while (h < hay.size() && k < needle.size()) {
        // A skipped byte counts inside a match and not at its start: in me"ssage the quote is
        // stepped over after two letters. A quote in front of the word needs no skipping, since
        // the next start finds the word anyway.
        if (skip != 0 && hay[h] == skip && h != i) {
          ++h;
          continue;
        }
        if (wl::ascii_lower(hay[h]) != needle[k]) break;
        ++h;
        ++k;
      }
      if (k == needle.size()) return true;
    }
    // Reached with an empty word when the text is empty too, because the loop then has no start to
    // try; an empty word is found everywhere.
    return needle.empty();
  };
  std::mt19937 rng(11);
  // Besides the letters of the words in both cases, this holds the backtick, which sits just below
  // "a", and a byte with its top bit set. Those are values that can upset folding or comparing
  // several bytes at once.
  const std::string_view alphabet = "mMeEsSaAgGtTuU\"-_ m\x80`-";
  std::size_t found = 0;
  for (int round = 0; round < 20000; ++round) {
    // Lengths run from 0 to 39, which covers the empty text, texts shorter than a machine word,
    // and matches that straddle two words.
    std::string hay(rng() % 40, ' ');
    for (char& c : hay) c = alphabet[rng() % alphabet.size()];
    if (rng() % 2 == 0) {  // a whole word somewhere, in mixed case, maybe broken by a quote
      std::string word = rng() % 2 == 0 ? "MeSSage" : "sTatus";
      // The place is at least 1 and less than the length, so the quote always falls between two
      // letters: for the seven letters of "MeSSage" it is 1 to 6.
      if (rng() % 3 == 0) word.insert(1 + rng() % (word.size() - 1), "\"");
      hay.insert(rng() % (hay.size() + 1), word);
    }
    // The letter x occurs neither in the alphabet nor in the planted words, so "-x" must never be
    // found, though its dash turns up often. The two-letter "ms" can arise by chance.
    for (const std::string_view needle : {"message", "status", "ms", "-x"}) {
      for (const char skip : {'\0', '"'}) {
        const bool want = reference(hay, needle, skip);
        ASSERT_EQ(wl::contains_ascii_ci(hay, needle, skip), want) << hay << " / " << needle;
        found += want ? 1 : 0;
      }
    }
  }
  // Random bytes rarely spell a long word; this shows that the planted words and chance finds gave
  // enough positive answers.
  EXPECT_GT(found, 1000u);
}

// ------------------------------------------------------------ detection

TEST(WebLogDetect, RatioOverTheFirstTwelveLines) {
  const std::string access = combined("10.0.0.1", "t", "GET / HTTP/1.1", "200", "1", "curl/8.0");
  const std::string nginx = "2024/05/01 10:00:00 [error] 12#0: *5 connect() failed";
  // The hits come first and plain lines fill up to `total`, so the number of hits within the first
  // twelve lines is known exactly.
  const auto text_of = [](const std::string& hit, std::size_t hits, std::size_t total) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < total; ++i) lines.push_back(i < hits ? hit : "plain words " + std::to_string(i));
    return join_lines(lines);
  };
  struct Case {
    const char* name;
    std::string text;
    bool matched;
    float confidence;
  };
  // The confidence is the share of hits plus 0.2, no more than 1: three of twelve give 0.25 + 0.2,
  // twelve of twelve give 1. Two of twelve, about 0.17, are too few. The share is taken over the
  // lines present, so a single access line is one of one. With 15 hits in 24 lines the answer is
  // still 0.25 + 0.2, as the later twelve are not read. The W3C header counts as a hit itself,
  // making three with its two rows.
  const std::vector<Case> cases = {
      {"twelve access lines", text_of(access, 12, 12), true, 1.0f},
      {"three of twelve", text_of(access, 3, 12), true, 0.25f + 0.2f},
      {"two of twelve", text_of(access, 2, 12), false, 0.0f},
      {"only the first twelve count", text_of(access, 3, 12) + text_of(access, 12, 12), true, 0.25f + 0.2f},
      {"one hit line", access, true, 1.0f},
      {"three nginx error lines of twelve", text_of(nginx, 3, 12), true, 0.25f + 0.2f},
      {"W3C header and two lines",
       "#Fields: date time cs-method cs-uri-stem sc-status\n2024-05-01 10:00:00 GET /x 200\n"
       "2024-05-01 10:00:01 GET /y 200\n" + text_of("z", 0, 9),
       true, 0.25f + 0.2f},
      {"comments do not hit", "#a\n#b\n#c\nx\n", false, 0.0f},
      {"an access line that reads as a table header does not hit",
       combined("10.0.0.1", "t", "GET / HTTP/1.1", "200", "1", "| Timestamp | Message |"), false, 0.0f},
      {"empty", "", false, 0.0f},
  };
  for (const auto& c : cases) {
    const auto r = detect(c.text);
    EXPECT_EQ(r.matched, c.matched) << c.name;
    if (c.matched) {
      // Compared exactly, which works because the expected values are written as the same float
      // sum and not as a rounded 0.45.
      EXPECT_EQ(r.confidence, c.confidence) << c.name;
    }
  }
}

// ------------------------------------------------------------ summary

std::string time_at(int seconds) { return fmt::format("10/Oct/2023:13:{:02}:{:02} +0000", 55 + seconds / 60, seconds % 60); }

// 21 curl GETs on item ids from one address, then 3 browser POSTs failing.
std::string scanner_and_edge_log() {
  std::vector<std::string> lines;
  // The ids run from 1000 to 1020, four digits each, so the 21 paths become the single route
  // /api/items/:id. At 512 bytes each they give the total of 10752.
  for (int i = 0; i < 21; ++i) {
    lines.push_back(combined("203.0.113.7", time_at(i), fmt::format("GET /api/items/10{:02} HTTP/1.1", i), "200",
                             "512", "curl/8.0"));
  }
  // Seconds from 60 on carry into the next minute, so these fall on 13:56:00 to 13:56:02, the
  // window the burst line must show. They also bring the log to 24 records, the least for which
  // the diagnosis and dictionary lines are written.
  for (int i = 0; i < 3; ++i) {
    lines.push_back(combined("198.51.100.9", time_at(60 + i), "POST /api/orders HTTP/1.1", "503", "0", "Mozilla/5.0"));
  }
  return join_lines(lines);
}

TEST(WebLogSummary, FullBlockWithAccessLines) {
  const auto summary = wl::compress_access_records(scanner_and_edge_log());
  ASSERT_TRUE(summary);
  // The whole text is compared, so the order of the lines counts as well. Some values follow from
  // the log: 3 failures in 24 are 12.5%, tokens are numbered from the most frequent address down,
  // and the average time is "-" because no line has a duration. The anomaly sample ends after 36
  // bytes, right behind "13:56:".
  EXPECT_EQ(*summary,
            "$W|SUMMARY|records=24|window=10/Oct/2023:13:55:00..10/Oct/2023:13:56:02|2xx=21|3xx=0|4xx=0|5xx=3|other=0|"
            "ips=2|urls=2|ua=2|bytes=10752|st=200:21,503:3|m=GET:21,POST:3|src=WEB:24\n"
            "$W|TOP_URL|GET /api/items/:id:21,POST /api/orders:3\n"
            "$W|TOP_IP|$IP1:21,$IP2:3|$W|TOP_UA|$UA_CLI:21,$UA_BROWSER:3\n"
            "$W|DICT_IP|$IP1=203.0.113.7(Documentation/Scanner),$IP2=198.51.100.9(Documentation/Edge)\n"
            "$W|DICT_UA|$UA_CLI=curl/8.0(Bot/Script),$UA_BROWSER=Mozilla/5.0(Browser)\n"
            "$W|DIAG|err_rate=12.5%|4xx=0|5xx=3\n"
            "$W|ROUTINE|kind=bot|200 OK|GET /api/items/:id|count=21|ips=$IP1|ua=$UA_CLI|avg_ms=-\n"
            "!$W|BURST|503 Service Unavailable|POST /api/orders|window=10/Oct/2023:13:56:00..10/Oct/2023:13:56:02|"
            "count=3|ips=1|sample_ip=$IP2\n"
            "!$W|ANOMALY|503 POST /api/orders|hits=3|ips=198.51.100.9:3|r=Service Unavailable|"
            "sample=\"198.51.100.9 - - [10/Oct/2023:13:56:...\"\n");
}

TEST(WebLogSummary, AnomalySampleOfSpacedLines) {
  // Long runs of spaces: the sample is the compacted line, cut at 36 bytes.
  const std::string spaced = "10.0.0.1" + std::string(90, ' ') + "- - [t]    \"GET /x HTTP/1.1\" 500 1 \"-\" \"a\"";
  // A second, successful record, because one record alone gets no summary.
  const std::string plain = combined("10.0.0.2", "t", "GET /y HTTP/1.1", "200", "1", "a");
  const auto summary = wl::compress_access_records(spaced + "\n" + plain + "\n");
  ASSERT_TRUE(summary);
  // Blanks must be squeezed before the cut: cutting first would leave the address and 28 blanks.
  // After squeezing, the 36th byte is the first digit of the status. Double quotes turn into
  // single ones because the sample itself stands in double quotes.
  EXPECT_NE(summary->find("|sample=\"10.0.0.1 - - [t] 'GET /x HTTP/1.1' 5...\"\n"), std::string::npos) << *summary;
}

TEST(WebLogSummary, HealthLineAndRefusals) {
  // Address, route and agent are the same each time, so the status is the one thing that differs
  // between the cases below.
  const auto health = [](std::string_view status) {
    return combined("10.0.0.1", "t", "GET /healthz HTTP/1.1", status, "2", "kube-probe/1.28");
  };
  // Uniform records like these shrink to one line with no tokens. The 304 is counted under 3xx
  // without preventing this, and the line that is no access record stays in front.
  EXPECT_EQ(wl::compress_access_records(join_lines({"starting up", health("200"), health("200"), health("304")})),
            "starting up\n$W|SUMMARY|records=3|2xx=2|3xx=1|4xx=0|5xx=0|TOP_URL=GET /healthz:3|TOP_IP=10.0.0.1:3|"
            "TOP_UA=kube-probe/1.28:3\n");
  // A 302, a 101 or a 301 prevents a summary wherever it stands, and so does having just one
  // record. The compress tests put a 302 in their texts to get the per-line form.
  EXPECT_FALSE(wl::compress_access_records(join_lines({health("200"), health("302")})));
  EXPECT_FALSE(wl::compress_access_records(join_lines({health("200"), health("101")})));
  EXPECT_FALSE(wl::compress_access_records(join_lines({health("301"), health("200"), health("200")})));
  EXPECT_FALSE(wl::compress_access_records(health("200")));
}

// Records on two routes from `n` lines; ua and ip vary by index.
std::vector<std::string> routine_lines(int n) {
  // Addresses repeat every three lines and routes every two, while the agent is the same
  // throughout, so the counts per address and agent follow directly from n.
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) {
    lines.push_back(combined(fmt::format("10.0.0.{}", i % 3), time_at(i), i % 2 ? "GET /a HTTP/1.1" : "GET /b HTTP/1.1",
                             "200", "1", "Mozilla/5.0"));
  }
  return lines;
}

TEST(WebLogSummary, AccessLinesOnlyFromTwentyFourRecords) {
  // One record short of the limit: 23 lines spread over three addresses as 8, 8 and 7, and the
  // addresses and agent are written out instead of as tokens.
  const auto small = wl::compress_access_records(join_lines(routine_lines(23)));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->find("DIAG"), std::string::npos);
  EXPECT_NE(small->find("$W|TOP_IP|10.0.0.0:8,10.0.0.1:8,10.0.0.2:7|$W|TOP_UA|Mozilla/5.0:23\n"), std::string::npos);
  const auto large = wl::compress_access_records(join_lines(routine_lines(24)));
  ASSERT_TRUE(large);
  // With 24 records the diagnosis line appears even though nothing failed, and the addresses, now
  // 8 each, turn into tokens.
  EXPECT_NE(large->find("$W|DIAG|err_rate=0.0%|4xx=0|5xx=0\n"), std::string::npos);
  EXPECT_NE(large->find("$W|TOP_IP|$IP1:8,$IP2:8,$IP3:8|"), std::string::npos);
}

TEST(WebLogSummary, AgentTokensAndByteTotals) {
  std::vector<std::string> lines;
  const auto add = [&](int n, std::string_view ua) {
    for (int i = 0; i < n; ++i) {
      lines.push_back(combined("10.0.0.1", "t", i % 2 ? "GET /x HTTP/1.1" : "GET /z HTTP/1.1", "200", "1", ua));
    }
  };
  // The four groups add up to 24 records, enough for a dictionary. A token's number is the agent's
  // rank among all agents and is left out for the first of its class: B is second and gets
  // $UA_BROWSER2, curl is third but the first script and gets $UA_CLI, and C is fourth and gets
  // $UA_BROWSER4, not 3.
  add(10, "Mozilla/5.0 (A)");
  add(8, "Mozilla/5.0 (B)");
  add(4, "curl/8.0");
  add(2, "Mozilla/5.0 (C)");
  const auto summary = wl::compress_access_records(join_lines(lines));
  ASSERT_TRUE(summary);
  EXPECT_NE(summary->find("$W|DICT_UA|$UA_BROWSER=Mozilla/5.0 (A)(Browser),$UA_BROWSER2=Mozilla/5.0 (B)(Browser),"
                          "$UA_CLI=curl/8.0(Bot/Script),$UA_BROWSER4=Mozilla/5.0 (C)(Browser)\n"),
            std::string::npos)
      << *summary;

  // Byte counts: +512 reads, 1e3, "-" and an overflowing value do not; the
  // sum saturates.
  std::string w3c = "#Fields: cs-method cs-uri-stem sc-status sc-bytes\n";
  // Of the five values just +512 and 1 can be read, since 18446744073709551616 is one more than 64
  // bits hold, so the sum is 513. The /w lines add records without adding bytes.
  for (const char* bytes : {"+512", "1e3", "-", "18446744073709551616", "1"}) w3c += fmt::format("GET /y 200 {}\nGET /w 200 0\n", bytes);
  EXPECT_NE(wl::compress_access_records(w3c)->find("|bytes=513|"), std::string::npos);
  // Added to 513, this largest 64-bit value would wrap round to 512; the expected total stays at
  // the maximum instead.
  w3c += "GET /y 200 18446744073709551615\n";
  EXPECT_NE(wl::compress_access_records(w3c)->find("|bytes=18446744073709551615|"), std::string::npos);
}

TEST(WebLogSummary, ScansTokensRoutinesSlowAndAnomalies) {
  // These 20 ordinary lines use seconds 0 to 19, and each later group has seconds of its own, so
  // that the window in the scan line can belong to the probes alone.
  std::vector<std::string> lines = routine_lines(20);
  // A distributed probe: two addresses, six sensitive misses.
  for (int i = 0; i < 3; ++i) {
    // The first address probes at seconds 30 to 32 and the second at 40 to 42, so a joint report
    // must span 13:55:30 to 13:55:42 with six hits, and neither address nor agent can be named
    // singly.
    lines.push_back(combined("203.0.113.50", time_at(30 + i), "GET /.env HTTP/1.1", "404", "0", "python-requests/2.31"));
    lines.push_back(combined("203.0.113.40", time_at(40 + i), "GET /wp-login.php HTTP/1.1", "404", "0", "curl/8.0"));
  }
  lines.push_back(combined("10.0.0.9", time_at(51), "GET /d HTTP/1.1", "200", "1", "Mozilla/5.0 (Win)"));
  // A static file once, and a 206 routine with durations 100, 101, 102 ms.
  lines.push_back(combined("10.0.0.8", time_at(52), "GET /app.js HTTP/1.1", "200", "1", "x"));
  for (int i = 0; i < 3; ++i) {
    // The tails are 0.100, 0.101 and 0.102 seconds, so the mean of 101 ms is exact and needs no
    // rounding.
    lines.push_back(combined("10.0.0.8", time_at(53), "GET /part HTTP/1.1", "206", "1", "x", fmt::format("0.{}", 100 + i)));
  }
  // Seven slow requests and ten error groups.
  lines.push_back(combined("10.0.0.7", time_at(54), "GET /slow/5 HTTP/1.1", "200", "1", "x", "5"));
  for (int i = 0; i < 6; ++i) {
    // One-digit ids stay in the route, which keeps these six apart. /slow/5 turns up again at 1.2
    // seconds beside the earlier 5 seconds, making seven slow requests.
    lines.push_back(combined("10.0.0.7", time_at(55), fmt::format("GET /slow/{} HTTP/1.1", i), "200", "1", "x", "1.2"));
  }
  for (int i = 0; i < 10; ++i) {
    lines.push_back(combined("10.0.0.6", time_at(56), fmt::format("GET /e{} HTTP/1.1", i), "500", "1", "x"));
  }
  const auto summary = wl::compress_access_records(join_lines(lines));
  ASSERT_TRUE(summary);
  const std::string& s = *summary;
  const auto has = [&](std::string_view piece) { return s.find(piece) != std::string::npos; };
  // One line stands for both probing addresses, hence the Mixed(2) entries. For the dictionary
  // check that follows, six addresses have more lines than the probes and take $IP1 to $IP6; the
  // attack token uses up no number, so the other probing address is $IP7 and not $IP8.
  EXPECT_TRUE(has("!$W|SCAN|source=Mixed(2)|ua=Mixed(2)|window=10/Oct/2023:13:55:30..10/Oct/2023:13:55:42|hits=6|"
                  "targets=2|sample=/.env,/wp-login.php\n")) << s;
  // The smaller scanning address takes $IP_ATK; numbering skips it.
  EXPECT_TRUE(has(",$IP_ATK=203.0.113.40(Documentation/Scanner),$IP7=203.0.113.50(")) << s;
  EXPECT_TRUE(has("$W|ROUTINE|kind=static|200 OK|GET /app.js|count=1|ips=$IP")) << s;
  EXPECT_TRUE(has("|206 |GET /part|count=3|") && has("|avg_ms=101\n")) << s;
  // A single ordinary request is no routine, whereas the static file above is listed after one
  // request.
  EXPECT_FALSE(has("GET /d|count=1")) << s;
  // Probe groups come only from scanning addresses and are passed over.
  EXPECT_FALSE(has("!$W|ANOMALY|404")) << s;
  std::size_t anomalies = 0;
  std::size_t slow = 0;
  // Stepping on by one from the start of a match is enough to find the next, and the search ends
  // at npos before the counter is raised.
  for (std::size_t at = 0; (at = s.find("!$W|ANOMALY|", at)) != std::string::npos; ++at) ++anomalies;
  for (std::size_t at = 0; (at = s.find("!$W|SLOW|", at)) != std::string::npos; ++at) ++slow;
  EXPECT_EQ(anomalies, 6u) << s;  // 12 groups; the first 8 include the 2 probe groups
  EXPECT_EQ(slow, 5u);
  // Slowest first, and among the six at 1200 ms the one that came first in the log. Seven requests
  // qualify and five are listed.
  EXPECT_TRUE(has("!$W|SLOW|GET /slow/5|status=200|ms=5000|ip=10.0.0.7|ua=x\n!$W|SLOW|GET /slow/0|status=200|ms=1200|"))
      << s;
}

// ------------------------------------------------------------ compress

TEST(WebLogCompress, PerLineFormAndItsRoundTrip) {
  const std::string long_ip = combined("192.168.100.200", "10/Oct/2023:13:55:36 +0000", "GET /index.html HTTP/1.1",
                                       "200", "2326", "Mozilla/5.0 (X11; Linux x86_64)");
  auto [out, dict] = compress(long_ip + "\n");
  // One record alone gets no summary, so the line form is used. The address of 15 bytes becomes an
  // identifier, while the eight-byte one further down stays as it is.
  EXPECT_TRUE(out.starts_with("$W|A|$M")) << out;
  EXPECT_NE(out.find("|200|2326|-|$M"), std::string::npos) << out;
  EXPECT_EQ(decompress(out, dict), long_ip + "\n");

  const std::string short_ip = combined("10.0.0.1", "t", "GET /x HTTP/1.1", "200", "1", "curl");
  // Text and dictionary are replaced together, because identifiers from one run mean nothing in
  // the snapshot of another.
  std::tie(out, dict) = compress(short_ip + "\n");
  EXPECT_TRUE(out.starts_with("$W|A|10.0.0.1|t|GET|")) << out;

  // A 302 keeps the per-line form; endings as they came, no final break added.
  const std::string text = long_ip + "\r\n" + combined("10.0.0.2", "t", "GET /y HTTP/1.1", "302", "-", "curl/8.0") +
                           "\nnot a log line\r\n2024/05/01 10:00:00 [error] 0#0: *0 upstream | timed out\n" + long_ip;
  std::tie(out, dict) = compress(text);
  // The ids 0#0 and *0 are the defaults that restoring puts back, so they are left out. The
  // message may hold a pipe because it is the last field.
  EXPECT_NE(out.find("\n$W|E|2024/05/01 10:00:00|error|upstream | timed out\n"), std::string::npos) << out;
  EXPECT_FALSE(out.ends_with("\n"));
  EXPECT_EQ(decompress(out, dict), text);
}

TEST(WebLogCompress, ErrorLinesKeepTheirIdsOrStayAsTheyCame) {
  // The status 302 keeps the text out of the summary, so the error line under test is seen in its
  // own per-line form.
  const std::string access = combined("10.0.0.1", "t", "GET /x HTTP/1.1", "302", "1", "curl");
  // The ids are joined to the level and shortened where nothing is lost: equal process and thread
  // numbers are written once (5455), different ones in full (1615#7), a connection follows after
  // "*", and with no connection the "*" is missing. All zeros are dropped, which differs from
  // 0*12, where the connection must be kept. Restoring writes single blanks, so a line with double
  // blanks cannot be rebuilt and stays as it came.
  const struct {
    std::string error;
    std::string written;  // empty: the line stays as it came
  } cases[] = {
      {"2024/05/01 10:00:00 [error] 5455#5455: *463 upstream timed out, client: 10.0.0.7",
       "$W|E|2024/05/01 10:00:00|error 5455*463|upstream timed out, client: 10.0.0.7"},
      {"2024/05/01 10:00:00 [warn] 0#0: *12 an upstream response is buffered",
       "$W|E|2024/05/01 10:00:00|warn 0*12|an upstream response is buffered"},
      {"2023/11/14 22:13:25 [crit] 1615#7: *89108 open() failed", "$W|E|2023/11/14 22:13:25|crit 1615#7*89108|open() failed"},
      // start-up and signal lines name no connection
      {"2024/05/01 10:00:00 [notice] 2187#2187: start worker processes",
       "$W|E|2024/05/01 10:00:00|notice 2187|start worker processes"},
      {"2024/05/01 10:00:00 [error] 0#0: *0 default ids", "$W|E|2024/05/01 10:00:00|error|default ids"},
      {"2024/05/01 10:00:00  [error] 0#0: *0 two blanks before the level", ""},
      {"2024/05/01 10:00:00 [error] 0#0: *0  two blanks before the message", ""},
      {"2024/05/01 10:00:00 [error] 0#0:  two blanks after the ids", ""},
  };
  for (const auto& c : cases) {
    // An access line on either side means that the error line has a break before and after it,
    // which the searches below rely on to match it as a whole line.
    const std::string text = access + "\n" + c.error + "\n" + access + "\n";
    const auto [out, dict] = compress(text);
    if (c.written.empty()) {
      EXPECT_NE(out.find("\n" + c.error + "\n"), std::string::npos) << out;
      // Makes sure that the line was not also written in the short form somewhere else.
      EXPECT_EQ(out.find("$W|E|"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find("\n" + c.written + "\n"), std::string::npos) << out;
    }
    EXPECT_EQ(decompress(out, dict), text);
  }
}

TEST(WebLogCompress, PipesThatWouldShiftFieldsKeepTheLine) {
  // The pipe sits in the time, the path and the referer, each ahead of the agent, where one more
  // "|" would move every later field by one when the line is cut up again. The third literal is
  // wrapped in std::string because all elements of the list need the same type.
  for (const std::string& line : {
           combined("10.0.0.1", "t|z", "GET /x HTTP/1.1", "200", "1", "curl"),
           combined("10.0.0.1", "t", "GET /a|b HTTP/1.1", "200", "1", "curl"),
           std::string(R"(10.0.0.1 - - [t] "GET /x HTTP/1.1" 200 1 "ref|x" "curl")"),
       }) {
    const auto [out, dict] = compress(line + "\n");
    // The line must come back untouched, with no part of it replaced by an identifier.
    EXPECT_EQ(out, line + "\n");
  }
  // A pipe in the agent is fine: it is the last field.
  const std::string ua_pipe = combined("10.0.0.1", "t", "GET /x HTTP/1.1", "200", "1", "a|b|c");
  const auto [out, dict] = compress(ua_pipe + "\n");
  EXPECT_TRUE(out.starts_with("$W|A|")) << out;
  EXPECT_EQ(decompress(out, dict), ua_pipe + "\n");
}

// A slice past ASCII is read line by line by the patterns: its ASCII lines
// come out as they would in an ASCII slice, an accented line is compacted
// too, and a status the pattern reads in other digits keeps its line.
TEST(WebLogCompress, SlicePastAsciiReadsEachLineAlike) {
  const std::string plain = combined("192.168.100.200", "10/Oct/2023:13:55:36 +0000", "GET /index.html HTTP/1.1",
                                     "302", "2326", "curl/8.4.0");
  const std::string accented = combined("192.168.100.201", "10/Oct/2023:13:55:37 +0000", "GET /caf\xc3\xa9 HTTP/1.1",
                                        "200", "12", "Mozilla/5.0 (X11; Linux x86_64)");
  const std::string eastern = combined("10.0.0.3", "t", "GET /x HTTP/1.1", "\xd9\xa2\xd9\xa0\xd9\xa0", "1", "curl");
  const std::string error = "2024/05/01 10:00:00 [error] 0#0: *0 upstream timed out";
  const std::string text = join_lines({plain, accented, eastern, error});
  const auto [out, dict] = compress(text);
  // The same line compressed alone. It comes first in both texts, so its identifiers are numbered
  // alike and the two results can be compared byte for byte.
  const auto [alone, alone_dict] = compress(plain + "\n");
  EXPECT_TRUE(out.starts_with(alone)) << out;
  const std::vector<std::string_view> lines = [&] {
    std::vector<std::string_view> v;
    for (std::size_t pos = 0; pos < out.size();) {
      const std::size_t nl = out.find('\n', pos);
      // For a last line without a break, `nl` is npos and the huge count is clamped by substr to
      // what is left; the position then moves to the end and stops the loop. A final break adds no
      // empty line, which the count of four below relies on.
      v.push_back(std::string_view(out).substr(pos, nl - pos));
      pos = nl == std::string::npos ? out.size() : nl + 1;
    }
    return v;
  }();
  ASSERT_EQ(lines.size(), 4u) << out;
  EXPECT_TRUE(lines[1].starts_with("$W|A|$M")) << out;
  EXPECT_EQ(lines[2], eastern);
  EXPECT_EQ(lines[3], "$W|E|2024/05/01 10:00:00|error|upstream timed out");
  EXPECT_EQ(decompress(out, dict), text);
}

// ------------------------------------------------------------ decompress

TEST(WebLogDecompress, RewritesOnlyItsOwnLines) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // These run with an empty dictionary, so $M1 stays in the output. An access line needs ten
  // fields with its two markers, and whatever follows the ninth pipe is the agent. An agent text
  // that brings its own closing quote gets no second one. In a summary the dictionary lines
  // disappear and their tokens are replaced within that block alone, so "prose $IP1" and the
  // undefined $IP9 remain. $IP12 has to be read whole, or it would come out as the value of $IP1
  // followed by a 2.
  const std::vector<Case> cases = {
      {"plain text", "hello", "hello"},
      {"line ends kept", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"pipes without the shape", "$W|A|shell|prompt|with|many|pipes|in|it|here",
       "$W|A|shell|prompt|with|many|pipes|in|it|here"},
      {"nine fields", "$W|A|1.2.3.4|t|GET|/x|200|5|-\n", "$W|A|1.2.3.4|t|GET|/x|200|5|-\n"},
      {"access line, agent with pipes, CRLF kept", "$W|A|10.0.0.1|t|GET|/x|200|-|-|curl|x\r\nnext",
       "10.0.0.1 - - [t] \"GET /x HTTP/1.1\" 200 - \"-\" \"curl|x\"\r\nnext"},
      {"agent then its closing quote and a response time, kept as written",
       "$W|A|10.0.0.1|t|GET|/x|200|5|-|Firefox/121.0|x\" 2125\n$W|A|10.0.0.1|t|GET|/x|200|5|-|c\" 0.012 $M1 \"|\"",
       "10.0.0.1 - - [t] \"GET /x HTTP/1.1\" 200 5 \"-\" \"Firefox/121.0|x\" 2125\n"
       "10.0.0.1 - - [t] \"GET /x HTTP/1.1\" 200 5 \"-\" \"c\" 0.012 $M1 \"|\""},
      {"error line, message with a pipe", "$W|E|2024/05/01 10:00:00|error|a | b\n",
       "2024/05/01 10:00:00 [error] 0#0: *0 a | b\n"},
      {"error line needs its time", "$W|E|yesterday|error|x\n", "$W|E|yesterday|error|x\n"},
      {"error line needs a lower-case level", "$W|E|2024/05/01 10:00:00|ERROR|x", "$W|E|2024/05/01 10:00:00|ERROR|x"},
      {"dictionary line outside a summary stays, prose keeps its token",
       "$W|DICT_IP|$IP1=1.2.3.4(External)\nping $IP1\n", "$W|DICT_IP|$IP1=1.2.3.4(External)\nping $IP1\n"},
      {"each summary its own addresses; $IP1 is not $IP12",
       "$W|SUMMARY|records=24\n$W|TOP_IP|$IP1:20,$IP12:4\n$W|DICT_IP|$IP1=1.1.1.1(External),$IP12=2.2.2.2(External)\n"
       "\n$W|SUMMARY|records=30\n$W|TOP_IP|$IP1:30,$IP9:1\n$W|DICT_IP|$IP1=3.3.3.3(External)\nprose $IP1\n",
       "$W|SUMMARY|records=24\n$W|TOP_IP|1.1.1.1:20,2.2.2.2:4\n\n$W|SUMMARY|records=30\n$W|TOP_IP|3.3.3.3:30,$IP9:1\n"
       "prose $IP1\n"},
      {"agents with commas and classes",
       "$W|SUMMARY|records=30\n$W|DICT_UA|$UA_BROWSER=Mozilla/5.0 (KHTML, like Gecko)(Browser),$UA_CLI=curl/8.0(Bot/"
       "Script)\n!$W|SCAN|source=$IP_ATK|ua=$UA_CLI\n$W|TOP_UA|$UA_BROWSER:3,$UA_CLI:2",
       "$W|SUMMARY|records=30\n!$W|SCAN|source=$IP_ATK|ua=curl/8.0\n$W|TOP_UA|Mozilla/5.0 (KHTML, like Gecko):3,"
       "curl/8.0:2"},
  };
  for (const auto& c : cases) EXPECT_EQ(decompress(c.in), c.want) << c.name;
}

// Access-line fields expand as a resolution of each would, in order, on
// the same budget: a whole identifier, one whose value holds another, an
// unknown one, one inside a field, one whose value no longer fits.
TEST(WebLogDecompress, AccessFieldsResolveAsTheDictionaryWould) {
  using plovarine::core::dictionary_engine::ExpansionBudget;
  using plovarine::core::dictionary_engine::ExpansionScope;
  Dictionary dict;
  dict.macros = {{"$M1", "10.0.0.1"}, {"$M2", "agent $M1"}, {"$M3", std::string(40, 'a')}};
  dict.paths = {{"$P1", "/api/v1"}};
  // The first room is ample for every value here; the second, 20, is less than the 40 bytes of
  // $M3, so that expansion has to be turned down.
  for (const std::size_t room : {std::size_t{1} << 20, std::size_t{20}}) {
    for (const std::string f : {"$M1", "$P1", "$M2", "$M9", "$P1/x", "$M3", "plain"}) {
      std::string got;
      {
        ExpansionBudget budget(room);
        // `decompress` takes no budget argument, so the scope supplies it for this call and ends
        // with the block, before the expected text is worked out on a budget of its own.
        const ExpansionScope scope(budget);
        got = decompress("$W|A|" + f + "|t|GET|" + f + "|200|5|-|" + f, dict);
      }
      ExpansionBudget budget(room);
      // Three separate statements in the order of the line, because what one expansion uses is
      // gone for the next. Inside a single expression the order of the calls would not be fixed.
      const std::string address = dict.resolve_recursive(f, budget);
      const std::string path = dict.resolve_recursive(f, budget);
      const std::string agent = dict.resolve_recursive(f, budget);
      EXPECT_EQ(got, address + " - - [t] \"GET " + path + " HTTP/1.1\" 200 5 \"-\" \"" + agent + "\"") << f << room;
    }
  }
}

TEST(WebLogDecompress, SummaryRoundTripExpandsTokens) {
  const std::string log = scanner_and_edge_log();
  const auto [out, dict] = compress(log);
  const std::string back = decompress(out, dict);
  // The summary cannot give the 24 lines back, so the text is not compared with the log. What must
  // hold is that the dictionary lines are gone and no token is left behind.
  EXPECT_EQ(back.find("DICT_"), std::string::npos) << back;
  EXPECT_EQ(back.find("$IP"), std::string::npos) << back;
  EXPECT_EQ(back.find("$UA"), std::string::npos) << back;
  EXPECT_NE(back.find("$W|TOP_IP|203.0.113.7:21,198.51.100.9:3|$W|TOP_UA|curl/8.0:21,Mozilla/5.0:3\n"),
            std::string::npos)
      << back;
}

// Access records are read in one pass where they are short enough; that
// reading must give exactly what the plain one (cut at each "|") gives, on
// every line: missing or extra fields, bad status or bytes, identifiers
// known or not, values that hold another, "$" inside a field, fields that
// cross the 64-byte words of the pass or make the line too long for it,
// non-ASCII, CR and CRLF, no final break, and a budget that runs out.
TEST(WebLogDecompress, OnePassReadingAgreesWithThePlainOne) {
  using plovarine::core::dictionary_engine::ExpansionBudget;
  using plovarine::core::dictionary_engine::ExpansionScope;
  using plovarine::core::dictionary_engine::ValueMemo;
  Dictionary dict;
  // Several names look like a numbered identifier without being one: $M01 must not be taken for
  // $M1, and $Mx and the accented name have no number. $M12 is known with an empty value, which is
  // not the same as being unknown.
  dict.macros = {{"$M1", "10.0.0.1"},          {"$M2", "agent $M1"},   {"$M3", std::string(40, 'a')},
                 {"$M10", "Mozilla/5.0 (X11)"}, {"$M11", "caf\xc3\xa9"}, {"$M01", "zero-led"},
                 {"$Mx", "lettered"},          {"$M\xc3\xa9", "accented"}, {"$M12", ""}};
  // The value of $P2 contains a pipe, so fields must be cut before they are expanded; cutting
  // afterwards would find one field too many.
  dict.paths = {{"$P1", "/api/v1"}, {"$P2", "/a|b"}};
  dict.packages = {{"$PK1", "pkg"}};
  // "9:" and "/0" hold the bytes just above 9 and just below 0, so a loose digit test would let
  // them pass. The runs of 70, 130 and 300 bytes pass one, two and four 64-byte words, some with
  // an identifier or a closing quote right behind them.
  const std::vector<std::string> pieces = {
      "$M1",  "$M2",   "$M3",        "$M9",   "$M10",      "$M11", "$M01",         "$Mx",          "$M\xc3\xa9",
      "$M12", "$P1",   "$P1/x",      "$P2",   "$PK1",      "$P1$M1", "x$M1",       "$",            "$/x",
      "$M1\xc3\xa9", "10.0.0.1", "\xc3\xa9", "",  "-",  "GET",  "200",          "20",           "2000",
      "20x",  "5",     "9:",         "/0",    "1234567890", "12345678", "\xd9\xa3", "x|y",        "$M1|$M2", std::string(70, 'x'), std::string(130, 'y') + "$M1",
      std::string(300, 'z'), "14/Nov/2023:22:13:22 +0000",
      // An agent's closing quote and what followed it: a response time.
      "\" 2125", "$M1\" 0.012", "x\" 3 $M2", "\"", "a\"|b\" $", std::string(240, 'q') + "\" 17"};
  // The empty ending joins a line to the one after it, so markers also turn up in the middle of a
  // line.
  const std::vector<std::string> endings = {"\n", "\r\n", "\r", ""};
  std::mt19937 rng(78);
  std::size_t restored = 0;
  // One call in eight on `pieces` gives a run of 0 to 199 bytes with $M1 behind it, which moves
  // the "$" across the word borders. The test is on the list's address, so endings and summary
  // lines do not get such fields.
  const auto pick = [&](const std::vector<std::string>& from) {
    // Now and then a "$" at any place of a long field.
    if (&from == &pieces && rng() % 8 == 0) return std::string(rng() % 200, 'y') + "$M1" + std::string(rng() % 3, 'y');
    return from[rng() % from.size()];
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int lines = 1 + static_cast<int>(rng() % 4);
    for (int l = 0; l < lines; ++l) {
      // Seven values in ten lead to an access line, and one each to a plain line, an error line
      // and a summary line.
      const unsigned shape = rng() % 10;
      if (shape == 0) {
        text += "plain " + pick(pieces);
      } else if (shape == 1) {
        text += "$W|E|2024/05/01 10:00:00|error|" + pick(pieces);
      } else if (shape == 2) {
        // A summary block, whose tokens expand only within it.
        const std::vector<std::string> summary = {"$W|SUMMARY|records=30", "$W|TOP_IP|$IP1:3",
                                                  "$W|DICT_IP|$IP1=1.2.3.4(External)", "!$W|SCAN|source=$IP1"};
        text += pick(summary);
      } else {
        text += "$W|A|";
        // Gives 6 to 11 fields where a record has 8, so there are lines too short, lines that fit,
        // and lines whose extra pipes belong to the agent.
        const int fields = 6 + static_cast<int>(rng() % 6);
        for (int f = 0; f < fields; ++f) {
          if (f > 0) text += '|';
          // Mostly a record's own shape, so that most lines are restored.
          if (f == 4 && rng() % 4 != 0) {
            // Field 4 is the status, counted from 0, and gets a number from 100 to 599 three times
            // in four; otherwise any piece may stand there.
            text += std::to_string(100 + rng() % 500);
          } else if (f == 5 && rng() % 4 != 0) {
            text += rng() % 2 == 0 ? "-" : std::to_string(rng() % 100000);
          } else {
            text += pick(pieces);
          }
        }
      }
      // The last line gets an ending about half the time, and that ending may itself be empty.
      if (l + 1 < lines || rng() % 2 == 0) text += pick(endings);
    }
    // Every text is read with ample room and with two tight ones, so that the budget can run out
    // at different places in the line.
    for (const std::size_t room : {std::size_t{1} << 20, std::size_t{30}, std::size_t{120}}) {
      // Each reading gets its own budget of the same size; on a shared one, the second reading
      // would start with what the first had left.
      ExpansionBudget one_pass_budget(room);
      ExpansionBudget plain_budget(room);
      std::optional<std::string> one_pass;
      std::optional<std::string> plain;
      {
        const ExpansionScope scope(one_pass_budget);
        // The last argument selects the reading: true for the single pass, false for the plain
        // one. Everything else is the same.
        one_pass = wl::restore_lines(text, dict, true);
      }
      {
        const ExpansionScope scope(plain_budget);
        plain = wl::restore_lines(text, dict, false);
      }
      // The results are optional, so giving no text must also happen in both readings or in
      // neither.
      ASSERT_EQ(one_pass, plain) << text << "\nroom " << room;
      // Equal text is not enough: if one reading used more of the budget, whatever is expanded
      // after it under the same budget would come out differently.
      ASSERT_EQ(one_pass_budget.remaining(), plain_budget.remaining()) << text;
      // Looks for the protocol and quote that restoring adds. Each room counts separately, so the
      // 3000 rounds can give at most 9000.
      if (one_pass && one_pass->find(" HTTP/1.1\" ") != std::string::npos) ++restored;
    }
    // Outside any budget, and on a memo the restoring call shares.
    ValueMemo memo(dict);
    // Declared after the memo and therefore ended before it, so the scope never outlasts the memo
    // it refers to.
    const ValueMemo::Scope memo_scope(memo);
    ASSERT_EQ(wl::restore_lines(text, dict, true), wl::restore_lines(text, dict, false)) << text;
  }
  EXPECT_GT(restored, std::size_t{3000});  // the cases reach the restoring step
}

}  // namespace
