/*
 * Pins how cloud log text becomes records and compact "$CL" lines, working outward from single
 * lines to whole texts. The first tests call the free functions and the line parser directly; the
 * later ones run a complete text through collection, compression, detection, unwrapping and
 * peeling. Two small helpers flatten a parsed record into one string, so an expectation can be a
 * single literal. The stages lean on each other: provider inference feeds collection, and the
 * message normalising checked on its own is what makes two records count as duplicates during
 * compression. Tests that compress make their own harness, while the plugin object is shared.
 */
#include <chrono>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/utils/json_tree.hpp"
#include "log_plugin_harness.hpp"
#include "plugins/cloud_log_plugin/types.hpp"

namespace plovarine::plugins::cloud_log_plugin {
namespace {

// Shared by the tests below and const, so they can call nothing but its const member functions.
const CloudLogPlugin kPlugin;

// Joins provider, time, source, level and message in that order. An absent source or level prints
// as "-", but an empty time prints as nothing, so {"message":"","level":"info"} reads
// "cloud||-|info|". The message comes last and is not escaped, so bars after the fourth belong to
// it.
std::string describe(const std::optional<CloudRecord>& r) {
  if (!r) return "<none>";
  return std::string(r->provider) + "|" + r->time + "|" + r->source.value_or("-") + "|" + r->level.value_or("-") +
         "|" + r->message;
}

// A null headers pointer means the line is read on its own, with no table around it; otherwise the
// cells are matched to the header names by position.
std::string parse(std::string_view line, const Cells* headers = nullptr) {
  return describe(kPlugin.parse_cloud_record(line, headers));
}

TEST(CloudLines, CommandLinesAndTableNoise) {
  // Upper-case "AZ MONITOR" shows that case is ignored, and "run aliyun now" that the tool name
  // need not come first.
  for (std::string_view line : {"aws logs tail /aws/lambda/f --follow", "AZ MONITOR log-analytics query",
                                "gcloud logging read x", "aliyun log GetLogs", "run aliyun now", "wrangler tail w"}) {
    EXPECT_TRUE(is_cloud_command_line(line)) << line;
  }
  // A tool name alone is not enough: "aws s3 ls" has no log command, and a bare "aliyun" has
  // nothing after it.
  for (std::string_view line : {"aws s3 ls", "aliyun", "tail logs here"}) EXPECT_FALSE(is_cloud_command_line(line)) << line;
  // Noise covers empty lines, borders and separator rows, and also header rows, recognised by a
  // message or timestamp cell in any case. Outer bars are not required, as "x | TimeStamp" shows.
  for (std::string_view line : {"", "+------+", "|---|---|", "|===", "| a | Message |", "x | TimeStamp"}) {
    EXPECT_TRUE(is_table_noise(line)) << line;
  }
  // A bar is needed for the header words to count, so "timestamp message" is ordinary text, and a
  // row of plain cells is data.
  for (std::string_view line : {"| a | b |", "timestamp message", "|--"}) EXPECT_FALSE(is_table_noise(line)) << line;
}

TEST(CloudLines, JsonValuePicks) {
  const auto doc = *core::utils::json_tree::parse(R"({"message":null,"msg":200,"e":""})");
  // Paths are tried in order. The null under "message" does not count as a value, so the search
  // goes on to "msg", whose number 200 comes back as text.
  const JsonPath msg[] = {{{"message"}, 1}, {{"msg"}, 1}};
  EXPECT_EQ(first_json_string(doc, msg), "200");
  // An empty string, unlike null, is a found value: the search stops at "e" and never reaches
  // "msg".
  const JsonPath empty[] = {{{"e"}, 1}, {{"msg"}, 1}};
  EXPECT_EQ(first_json_string(doc, empty), "");
}

TEST(CloudRecordParsing, Lines) {
  struct Case {
    std::string_view line;
    std::string_view record;
  };
  // In the JSON cases the keys choose the provider: logName gives gcp, and logGroup gives aws even
  // when null. A request object is turned into an access line: "get" becomes upper case, the URL
  // keeps its path and query, an unknown address becomes "-", and 404 is tagged ERR. The level
  // stays unset although that text starts with INFO. In the plain-text cases, blanks between
  // fields may be tabs, runs or a no-break space, but those inside the message survive, as in
  // "disk  low". Lambda START lines give no record.
  const Case cases[] = {
      {R"({"message":"","level":"info"})", "cloud||-|info|"},
      {R"({"httpRequest":{"requestMethod":"get","requestUrl":"https://h.example/a/b?x=1","status":404}})",
       R"(cloud||-|-|INFO: -:0 - "GET /a/b?x=1 HTTP/1.1" 404 ERR)"},
      {R"({"httpRequest":{"requestMethod":"GET","requestUrl":"/health","status":200,"remoteIp":"10.0.0.1"}})",
       R"(cloud||-|-|INFO: 10.0.0.1:0 - "GET /health HTTP/1.1" 200 OK)"},
      {R"({"logName":"projects/p/logs/x","message":"hi","timestamp":"t1","severity":"ERROR"})", "gcp|t1|projects/p/logs/x|ERROR|hi"},
      {R"({"logGroup":null,"message":"m"})", "aws||-|-|m"},
      {R"({"source":"ocid1.instance.oc1..x","message":"m"})", "oci||ocid1.instance.oc1..x|-|m"},
      {R"({"type":5,"message":"m"})", "cloud||-|5|m"},
      {"[1,2]", "<none>"},
      {"42", "<none>"},
      {R"({"message":"a | b","timestamp":"t"})", "<none>"},  // table noise
      {"2024-05-01T10:00:00Z  /aws/lambda/fn  START RequestId: 1", "<none>"},
      {"2024-05-01T10:00:00Z  /aws/lambda/fn  ERROR: boom", "aws|2024-05-01T10:00:00Z|/aws/lambda/fn|-|ERROR: boom"},
      {"2024-05-01T10:00:00Z WARN app/web-1 disk low", "cloud|2024-05-01T10:00:00Z|app/web-1|WARN|disk low"},
      {"[ERROR] 2024-05-01T10:00:00.123Z 0f1e-22 failed", "aws|2024-05-01T10:00:00.123Z|0f1e-22|ERROR|failed"},
      {"[2024-05-01 10:00:00,123] WARNING: slow", "cloud|2024-05-01 10:00:00,123|-|WARNING|slow"},
      {"2024-05-01T10:00:00Z \u00a0WARN\t app/web-1   disk  low", "cloud|2024-05-01T10:00:00Z|app/web-1|WARN|disk  low"},
      {"[ERROR]  2024-05-01T10:00:00.123Z\t0f1e-22   failed", "aws|2024-05-01T10:00:00.123Z|0f1e-22|ERROR|failed"},
      {"[2024-05-01 10:00:00,123]  WARNING:   slow", "cloud|2024-05-01 10:00:00,123|-|WARNING|slow"},
      {"| 2024-05-01T10:00:00Z | ERROR | boom |", "cloud|2024-05-01T10:00:00Z|-|ERROR|boom"},
      {"| a | b |", "cloud||-|-|b"},
      {"aws logs tail x", "<none>"},
      {"plain words", "<none>"},
  };
  // EXPECT lets the loop go on after a mismatch, so the streamed input line is what tells which
  // case failed.
  for (const auto& c : cases) EXPECT_EQ(parse(c.line), c.record) << c.line;
}

TEST(CloudRecordParsing, TablesAgainstHeaders) {
  // Columns with no field of their own are not lost: host and region are appended to the message
  // as name=value, giving "boom | host=web-1 | region=eu".
  const auto csv = parse_csv_header("time,message,host,region");
  // Must be ASSERT, because the optional is dereferenced right below.
  ASSERT_TRUE(csv);
  EXPECT_EQ(parse("t1,boom,web-1,eu", &*csv), "cloud|t1|-|-|boom | host=web-1 | region=eu");
  EXPECT_EQ(parse("t1,boom", &*csv), "cloud|t1|-|-|boom");  // fewer cells than headers
  const auto levelled = parse_csv_header("timestamp,Level,message");
  EXPECT_EQ(parse("t1,warn,disk", &*levelled), "cloud|t1|-|warn|disk");
  // A header needs both a time column and a message column; "timestamp,host" has just the first
  // and is refused.
  EXPECT_FALSE(parse_csv_header("a,b"));
  EXPECT_FALSE(parse_csv_header("timestamp,host"));

  // Blank cells are dropped, so these three cells count as two. Cell positions can therefore shift
  // when a row has gaps.
  EXPECT_EQ(split_pipe_cells("| 2024-05-01T10:00:00Z | | boom |")->size(), 2u);
  // Without the closing bar the line is not taken as a row.
  EXPECT_FALSE(split_pipe_cells("| a | b"));
  EXPECT_FALSE(split_pipe_cells("|||"));
  const Cells headers = {"h1", "h2"};
  // Cells equal to the message are skipped so that it is not repeated. The first remaining cell
  // follows " | " and later ones " / ", which turns boom, x=1, y, z into "boom | x=1 / y / z".
  EXPECT_EQ(merge_structured_message_fields({}, {"boom", "x=1", "y", "z"}, "boom"), "boom | x=1 / y / z");
  // Both cells equal the message, so nothing is appended, not even with a header name.
  EXPECT_EQ(merge_structured_message_fields(headers, {"boom", "boom"}, "boom"), "boom");
}

TEST(CloudProviders, Inference) {
  EXPECT_EQ(infer_provider("2024-05-01T10:00:00Z INFO loggroupname x"), "huawei");
  EXPECT_EQ(infer_provider("gcloud logging read"), "gcp");
  // Names are matched as substrings: "social" contains "oci".
  EXPECT_EQ(infer_provider("a social event"), "oci");
  EXPECT_EQ(infer_provider("plain"), "cloud");
  // Generic columns give no provider rather than "cloud", so a caller can tell "no hint" from a
  // hint.
  EXPECT_EQ(infer_provider_from_headers({"Timestamp", "Message"}), std::nullopt);
  EXPECT_EQ(infer_provider_from_headers({"timestamp", "message", "RayID"}), "cloudflare");
  // Order matters when columns point to different providers: __time__ wins here over
  // TimeGenerated, which gives azure by itself in the collection test.
  EXPECT_EQ(infer_provider_from_headers({"__time__", "TimeGenerated"}), "aliyun");
  EXPECT_EQ(infer_provider_hint_from_pipe_line("| timestamp=1 | message=x |"), "cloud");
  // The same words as in the line above give no hint without bars.
  EXPECT_EQ(infer_provider_hint_from_pipe_line("timestamp message"), std::nullopt);
  EXPECT_TRUE(parse_pipe_header("| timestamp | message |"));
  EXPECT_EQ(compact_cloud_source("a/b/c"), "a/b/c");
  // The first two path parts are kept and the last is cut to eight characters; what lies between
  // is dropped, here "c".
  EXPECT_EQ(compact_cloud_source("a/b/c/0123456789"), "a/b/01234567");
  // The leading slash makes an empty first part, so the two kept parts are "" and "aws", and
  // "orders-handler" is cut to "orders-h".
  EXPECT_EQ(compact_cloud_source("/aws/lambda/orders-handler"), "/aws/orders-h");
  // The cut counts characters, not bytes: four euro signs take twelve bytes in UTF-8 and still fit
  // within eight.
  EXPECT_EQ(compact_cloud_source("a/b/c/€€€€"), "a/b/€€€€");
}

TEST(CloudCollection, HeadersHintsAndNoise) {
  // A header sets the provider hint for the rows after it, until another header replaces it.
  // TimeGenerated makes the "boom" row azure, whereas the row under the later "timestamp,message"
  // header is plain cloud again. The JSON line with "retry | attempt 2" is treated as table noise
  // because of its bar, so it must come out as an unparsed line instead of vanishing.
  const auto out = kPlugin.collect_cloud_records(
      "aws logs tail g\n"
      "| timestamp=1 | message=x |\n"
      "| TimeGenerated | Message |\n"
      "|---|---|\n"
      "| 2024-05-01T10:00:00Z | boom |\n"
      "{\"logGroup\":\"g\",\"message\":\"kept aws\"}\n"
      "timestamp,message\n"
      "t2,csv row\n"
      "{\"timestamp\":\"t3\",\"message\":\"retry | attempt 2\"}\n"
      "free text\n");
  ASSERT_EQ(out.command_lines.size(), 1u);
  // The sizes are asserted first because the elements are indexed afterwards.
  ASSERT_EQ(out.records.size(), 3u);
  EXPECT_EQ(describe(out.records[0]), "azure|2024-05-01T10:00:00Z|-|-|boom");
  EXPECT_EQ(describe(out.records[1]), "aws||-|-|kept aws");  // only "cloud" takes the hint
  EXPECT_EQ(describe(out.records[2]), "cloud|t2|-|-|csv row");
  // Lines that hold "|" and a time or message word stay as unparsed lines, in order.
  ASSERT_EQ(out.unparsed_lines.size(), 3u);
  EXPECT_EQ(out.unparsed_lines[0], "| timestamp=1 | message=x |");
  EXPECT_EQ(out.unparsed_lines[1], R"({"timestamp":"t3","message":"retry | attempt 2"})");
  // Three records plus three unparsed lines. The command line, the two headers and the separator
  // row take no place in the sequence, which accounts for the ten input lines.
  EXPECT_EQ(out.sequence.size(), 6u);
}

TEST(CloudOutput, TimesMessagesAndValues) {
  struct Case {
    std::string_view time;
    std::string_view compact;
  };
  // An ISO date and time loses its "T", fraction and "Z", but a numeric offset stays because
  // dropping it would change the instant. Other forms pass through unchanged, including a date
  // with nothing after the "T".
  const Case times[] = {
      {"2024-05-01T10:00:00.123Z", "2024-05-01 10:00:00"}, {"2024-05-01T10:00:00-07:00", "2024-05-01 10:00:00-07:00"},
      {"2024-05-01 10:00:02 UTC", "2024-05-01 10:00:02 UTC"}, {"Tue, 01 May 2024 10:00:00 GMT", "Tue, 01 May 2024 10:00:00 GMT"},
      {"1714557600", "1714557600"}, {"2024-05-01", "2024-05-01"}, {"2024-05-01T", "2024-05-01T"},
  };
  for (const auto& c : times) EXPECT_EQ(compact_cloud_time(c.time), c.compact) << c.time;

  EXPECT_EQ(compact_cloud_record_message("boom | host=web-1 | trace"), "boom | host=web-1 / trace");
  // The limit depends on the field name: of 400 characters, body keeps 360 and samples, on the
  // next line, keeps 240.
  EXPECT_EQ(compact_cloud_record_message("body=" + std::string(400, 'x')), "body=" + std::string(360, 'x') + "<TRUNCATED>");
  EXPECT_EQ(compact_cloud_record_message("samples=" + std::string(400, 'y')), "samples=" + std::string(240, 'y') + "<TRUNCATED>");
  // Eleven characters remain, which is twelve bytes, since the two-byte "é" at the limit is kept
  // whole rather than split.
  EXPECT_EQ(compact_long_value(std::string(10, 'x') + "ééé", 11), std::string(10, 'x') + "é<TRUNCATED>");
  // A list of samples is rewritten as position:shop:price entries joined by ";". The currency
  // follows a price_value directly, price_text stands in where there is no price_value, and the
  // 'None' rating is left out.
  EXPECT_EQ(compact_cloud_record_message("samples=[{'shop': 'A', 'price_value': 12.5, 'currency': 'USD', 'pos': 1}, "
                                         "{'shop': 'B', 'price_text': 'n/a', 'pos': 2, 'rating': 'None'}]"),
            "samples=[pos1:A:12.5USD;pos2:B:n/a]");
  // Level, time and request id are stripped, so messages that differ in nothing else compare
  // equal.
  EXPECT_EQ(normalize_cloud_message_for_dedupe("[INFO] 2024-05-01T10:00:00.000Z 0f1e-22 done"), "done");
  EXPECT_TRUE(is_error_level("critical"));
  EXPECT_FALSE(is_error_level("WARNING"));
  EXPECT_FALSE(is_error_level("PANIC"));
  // pino's and bunyan's numbers: 50 error, 60 fatal; 40 is a warning
  EXPECT_TRUE(is_error_level("50"));
  EXPECT_TRUE(is_error_level("60"));
  EXPECT_FALSE(is_error_level("40"));
  EXPECT_FALSE(is_error_level("5"));
}

// Calls the meta line writer on an empty string and returns just what it appended, so "no meta
// line" shows as "".
std::string records_text(std::initializer_list<CloudRecord> records) {
  std::string out;
  append_cloud_meta_line(out, std::vector<CloudRecord>(records));
  return out;
}

TEST(CloudPlugin, RecordLinesDedupeAndErrors) {
  test::PluginHarness h;
  const std::string line =
      R"({"logStream":"app/web/stream-000111","timestamp":"2024-05-01T10:00:00Z","message":"[INFO] 2024-05-01T10:00:00.000Z 0f1e-22 done"})";
  // Differs from the line above just in its request id, 0f1e-23 instead of 0f1e-22, which the
  // dedupe normalising removes.
  const std::string twin =
      R"({"logStream":"app/web/stream-000111","timestamp":"2024-05-01T10:00:00Z","message":"[INFO] 2024-05-01T10:00:00.000Z 0f1e-23 done"})";
  // An explicit level outranks the wording: "warning" keeps the "!" off although the message
  // starts with "error:".
  const std::string warn = R"({"logStream":"s","timestamp":"t","level":"warning","message":"error: disk"})";
  // With no level given, the message decides, and "error:" earns the "!" mark.
  const std::string bare = R"({"logStream":"s","timestamp":"t","message":"error: disk full"})";
  const std::string text = line + "\n" + twin + "\n" + line + "\nfree text\n" + warn + "\n" + bare;
  // records=5 counts the parsed records before dedupe: line, twin and line again, then warn and
  // bare. The first three leave one record line, and the free text keeps its place between the
  // records.
  EXPECT_EQ(h.compress(kPlugin, text),
            "$CL|META|providers=aws|sources=app/web/stream-0,s|records=5\n"
            "$CL|REC|t=2024-05-01 10:00:00|src=app/web/stream-0|msg=[INFO] 2024-05-01T10:00:00.000Z 0f1e-22 done\n"
            "free text\n"
            "$CL|REC|t=t|lvl=warning|src=s|msg=error: disk\n"
            "!$CL|REC|t=t|src=s|msg=error: disk full");
  // A single record gets no meta line.
  EXPECT_EQ(records_text({{"aws", "", {}, {}, "a", {}}}), "");
}

// A record line keeps a record's time, level and message; a record with an
// error object or a stack, which that line would leave out, is written as it
// came, in its place, and is no line of an access summary.
TEST(CloudPlugin, RecordsWithErrorObjectsStayAsWritten) {
  test::PluginHarness h;
  const std::string info = R"({"logStream":"app/api/s1","time":"2024-05-01T10:00:00Z","level":30,"msg":"listening"})";
  const std::string failed =
      R"({"logStream":"app/api/s1","time":"2024-05-01T10:00:01Z","level":50,"msg":"db connection lost","err":{"type":"Error","message":"read ECONNRESET","code":"ECONNRESET"}})";
  const std::string fatal = R"({"logStream":"app/api/s1","time":"2024-05-01T10:00:02Z","level":60,"msg":"giving up"})";
  // A null error is not an error object, so this record must still take the compact form.
  const std::string empty_error = R"({"logStream":"app/api/s1","time":"2024-05-01T10:00:03Z","level":30,"msg":"ok","error":null})";
  // records=4 includes the one written as it came. Level 60 brings the "!" mark, level 30 does
  // not.
  EXPECT_EQ(h.compress(kPlugin, info + "\n" + failed + "\n" + fatal + "\n" + empty_error + "\n"),
            "$CL|META|providers=aws|sources=app/api/s1|records=4\n"
            "$CL|REC|t=2024-05-01 10:00:00|lvl=30|src=app/api/s1|msg=listening\n" +
                failed +
                "\n"
                "!$CL|REC|t=2024-05-01 10:00:02|lvl=60|src=app/api/s1|msg=giving up\n"
                "$CL|REC|t=2024-05-01 10:00:03|lvl=30|src=app/api/s1|msg=ok\n");
  const std::string health = R"({"httpRequest":{"requestMethod":"GET","requestUrl":"/health","status":200,"remoteIp":"10.0.0.1"}})";
  const std::string broken =
      R"({"httpRequest":{"requestMethod":"GET","requestUrl":"/a","status":500,"remoteIp":"10.0.0.1"},"error":{"message":"pool closed"}})";
  // Two health requests alone would be summarised, as the next test shows. The record with an
  // error object keeps the whole text out of summary form, so no "WEB_" line may appear.
  const std::string out = h.compress(kPlugin, health + "\n" + health + "\n" + broken + "\n");
  EXPECT_NE(out.find(broken + "\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("WEB_"), std::string::npos) << out;
}

TEST(CloudPlugin, AccessSummaries) {
  test::PluginHarness h;
  const std::string health = R"({"httpRequest":{"requestMethod":"GET","requestUrl":"/health","status":200,"remoteIp":"10.0.0.1"}})";
  // In a summary the "!" follows the status, not the level: the 503 group is marked although its
  // level reads INFO.
  const std::string failing =
      R"({"httpRequest":{"requestMethod":"POST","requestUrl":"/api/orders","status":503,"remoteIp":"10.0.0.2"}})";
  // Requests with the same path and status fold into one line; hits is the total and ips gives the
  // count per address.
  EXPECT_EQ(h.compress(kPlugin, health + "\n" + health + "\n"),
            "$CL|WEB_HEALTH|provider=cloud|..|source=-|GET /health|200 OK|hits=2|ips=10.0.0.1:2|level=INFO\n");
  // The unparsed lines follow the summary lines.
  EXPECT_EQ(h.compress(kPlugin, health + "\nnote one\n" + failing + "\n" + health + "\n"),
            "$CL|WEB_HEALTH|provider=cloud|..|source=-|GET /health|200 OK|hits=2|ips=10.0.0.1:2|level=INFO\n"
            "!$CL|WEB_ACCESS|provider=cloud|..|source=-|POST /api/orders|503 ERR|hits=1|ips=10.0.0.2:1|level=INFO\n"
            "note one\n");
  // One access record is written as a record line, without a meta line.
  const std::string one = health + "\nthis line is long enough to pay for the record line form of the single access\n";
  // A lone access record is not summarised, yet the test above has a group with hits=1: what
  // counts is the number of access records in the text, not in the group.
  EXPECT_EQ(h.compress(kPlugin, one),
            "$CL|REC|msg=INFO: 10.0.0.1:0 - \"GET /health HTTP/1.1\" 200 OK\n"
            "this line is long enough to pay for the record line form of the single access\n");
}

TEST(CloudPlugin, Detection) {
  struct Case {
    std::string text;
    bool matched;
    float confidence;
  };
  // Confidences are compared exactly, so the first is written as the float sum of two hints; a
  // rounded literal could differ in its last bit. The second and fifth cases show how little
  // separates prose from a match: naming the level as well as timestamp and message is enough.
  const Case cases[] = {
      {"aws logs tail /aws/lambda/f\n2024-05-01T10:00:00Z /aws/lambda/f ERROR: boom\n", true, 0.45f + 0.25f},
      {"The timestamp of each message is kept.\n", false, 0.0f},
      {"timestamp,message\n2024-05-01 10:00:02 UTC,login\n2024-05-01 10:00:03 UTC,logout\n", true, 0.85f},
      {R"({"logName":"x","message":"m"})", true, 0.5f},
      {"See the timestamp, message and level fields.\n", true, 0.35f},  // exactly 0.35: a match
      {"plain text\n", false, 0.0f},
  };
  for (const auto& c : cases) {
    const auto result = kPlugin.detect(test::PluginHarness::slice_of(c.text));
    EXPECT_EQ(result.matched, c.matched) << c.text;
    EXPECT_EQ(result.confidence, c.confidence) << c.text;
  }
  // Every hint at once: capped at 1.0.
  const auto all = kPlugin.detect(test::PluginHarness::slice_of(
      "aws logs tail x\n{\"logStream\":\"s\",\"message\":\"m\"}\n| timestamp | message |\ntimestamp,message\n"));
  EXPECT_EQ(all.confidence, 1.0f);
}

TEST(CloudPlugin, UnwrapAndPeelKeepEveryLineInPlace) {
  // A note on timestamps and messages with a table: nothing changes.
  const std::string note =
      "Each record has a timestamp and a message.\n\n| Column | Type |\n|---|---|\n| id | integer |\n| msg | text |\n";
  EXPECT_FALSE(kPlugin.unwrap(note));
  EXPECT_FALSE(kPlugin.peel_document(note));
  const std::string json = "{\"timestamp\":\"t\",\"message\":\"login\",\"user_id\":42}\n";
  EXPECT_FALSE(kPlugin.unwrap(json));
  // A CSV header followed by something other than layout lines leaves nothing to unwrap.
  EXPECT_FALSE(kPlugin.unwrap("timestamp,message\nSELECT id, time, msg, level FROM t\n"));

  // Mixes the kinds of line that unwrapping must treat differently. START and END lines stay
  // whole, the ERROR line loses its time and source, and the indented line is untouched. Blanks
  // before "\r\n" go, but the line ending itself stays, and the last line gains no newline.
  const std::string tail =
      "aws logs tail /aws/lambda/f\n\n"
      "2024-05-01T10:00:00Z /aws/lambda/f START RequestId: 1\n"
      "2024-05-01T10:00:01Z /aws/lambda/f ERROR: boom  \r\n"
      "  Traceback line kept\n"
      "2024-05-01T10:00:02Z /aws/lambda/f END RequestId: 1";
  EXPECT_EQ(kPlugin.unwrap(tail),
            "aws logs tail /aws/lambda/f\n\n"
            "2024-05-01T10:00:00Z /aws/lambda/f START RequestId: 1\n"
            "ERROR: boom\r\n"
            "  Traceback line kept\n"
            "2024-05-01T10:00:02Z /aws/lambda/f END RequestId: 1");
  // Peeling splits the same result in two: the leading command with its blank line, then the
  // unwrapped rest. Joined, the two parts equal what unwrap returns.
  auto peeled = kPlugin.peel_document(tail);
  ASSERT_TRUE(peeled);
  EXPECT_EQ(peeled->first, "aws logs tail /aws/lambda/f\n\n");
  EXPECT_EQ(peeled->second,
            "2024-05-01T10:00:00Z /aws/lambda/f START RequestId: 1\nERROR: boom\r\n  Traceback line kept\n"
            "2024-05-01T10:00:02Z /aws/lambda/f END RequestId: 1");
  // Layout lines are found after leading blanks and in the bracketed form; a
  // date inside a line that begins otherwise unwraps nothing.
  EXPECT_EQ(kPlugin.unwrap("aws logs tail g\n \t[INFO] 2024-05-01T10:00:00Z ab-12 hello\n"),
            "aws logs tail g\nhello\n");
  EXPECT_FALSE(kPlugin.unwrap("aws logs tail g\n10.0.0.1 [2024-05-01T10:00:00Z] x\n2024/05/01 y 2024-05-01T1 z\n"));
  // A command line after other lines would move: nothing.
  EXPECT_FALSE(kPlugin.peel_document("2024-05-01T10:00:01Z /aws/lambda/f ERROR: boom\naws logs tail g\nx\n"));
}

// Where a layout line may stand among others: the quick test in front of
// the line walk must never turn such a text away.
TEST(CloudPlugin, UnwrapFindsLayoutLinesWhereverTheyStand) {
  // Put in front of each body, so the cases differ just in where the layout line stands.
  const std::string_view tail = "aws logs tail g\n";
  // How much is removed depends on the layout. After a time and source, "ERROR:" is part of the
  // message and stays; in the bracketed form it is the level and goes, leaving "boom". An empty
  // second value means unwrap must return nothing.
  const struct {
    std::string_view body;
    std::optional<std::string_view> unwrapped;
  } cases[] = {
      // After lines full of dashes, and as the text's last line.
      {"--- a-b -- 12-34-5\nx-y\n2024-05-01T10:00:00Z /aws/lambda/f ERROR: boom", "--- a-b -- 12-34-5\nx-y\nERROR: boom"},
      // Indented by Unicode white space, and after "\r\n" lines.
      {"a\r\n\u3000 2024-05-01T10:00:00Z /aws/lambda/f ERROR: boom\r\n", "a\r\nERROR: boom\r\n"},
      // The bracketed time form.
      {"[2024-05-01 10:00:00,123] ERROR: boom\n", "boom\n"},
      // A dash ahead of the date on its line, or the date cut short at the end.
      {"- 2024-05-01T10:00:00Z /aws/lambda/f ERROR: boom\n", std::nullopt},
      {"2024-05-01T10:00:00Z-x\n2024-05-", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(tail) + std::string(c.body);
    const auto got = kPlugin.unwrap(text);
    if (c.unwrapped) {
      // Comparing the optional itself makes an empty result a plain failure, with no dereference
      // to guard.
      EXPECT_EQ(got, std::string(tail) + std::string(*c.unwrapped)) << c.body;
    } else {
      EXPECT_FALSE(got) << c.body;
    }
  }
}

TEST(CloudPlugin, MultiLineCsvExports) {
  test::PluginHarness h;
  // Each quoted message spans three lines, so rows cannot be found by splitting at newlines, and a
  // doubled quote inside stands for one quote. The two rows are identical: both count in
  // records=2, but one is written. The last line has no comma and passes through as text.
  const std::string text =
      "timestamp,message,level\n"
      "2024-05-01 10:00:02 UTC,\"Traceback (most recent call last):\n"
      "  File \"\"app.py\"\", line 3\n"
      "ValueError: bad\",ERROR\n"
      "2024-05-01 10:00:02 UTC,\"Traceback (most recent call last):\n"
      "  File \"\"app.py\"\", line 3\n"
      "ValueError: bad\",ERROR\n"
      "no comma row\n";
  EXPECT_EQ(h.compress(kPlugin, text),
            "$CL|META|providers=cloud|sources=|records=2\n"
            "!$CL|REC|t=2024-05-01 10:00:02 UTC|lvl=ERROR|msg=Traceback (most recent call last):\n"
            "  File \"app.py\", line 3\n"
            "ValueError: bad\n"
            "no comma row\n");
  // An open quote over 100,000 lines: the quote state is carried, not
  // rescanned; the one long row is the one record.
  std::string open = "timestamp,message\n2024-05-01 10:00:02 UTC,\"Traceback (most recent call last):\n";
  // The quote never closes, so the row runs to the end of the text. Rescanning from the row's
  // start at each line would visit about 100,000 × 100,000 / 2 = 5 billion lines.
  for (int i = 0; i < 100000; ++i) open += "  frame line\n";
  const auto started = std::chrono::steady_clock::now();
  const auto rendered = render_multiline_csv_records(open);
  ASSERT_TRUE(rendered);
  // There is no level column here, so the "!" has to come from the message text.
  EXPECT_TRUE(rendered->starts_with("!$CL|REC|t=2024-05-01 10:00:02 UTC|msg=Traceback")) << rendered->substr(0, 80);
  // A generous bound meant to catch quadratic growth, not to measure speed. The steady clock is
  // used because it cannot jump when the system time is adjusted.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

}  // namespace
}  // namespace plovarine::plugins::cloud_log_plugin
