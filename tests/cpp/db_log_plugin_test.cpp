/*
 * Checks, by exact string comparison, how database server log lines are recognised, shortened and
 * turned back into a readable bracketed form. The early tests feed single lines or statements to
 * the compacting and level helpers; the later ones run whole texts through detection, compression
 * through the harness, and decompression. A recognised line loses its time and extra blanks for
 * good, so a round trip yields a readable line and not the original, while unrecognised lines and
 * line breaks must survive byte for byte. The tests share one constant plugin object and do not
 * depend on each other's order.
 */
#include <chrono>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "log_plugin_harness.hpp"
#include "plugins/db_log_plugin/types.hpp"

namespace plovarine::plugins::db_log_plugin {
namespace {

const DbLogPlugin kPlugin;

// Ends in a blank so that a case can append the severity directly; the process id reappears as
// "pid=4242" in the expected results.
constexpr std::string_view kPgHead = "2024-05-01 10:00:00.123 UTC [4242] ";

std::string compact(std::string_view line) { return kPlugin.compact_db_line(line).value_or("<none>"); }

TEST(DbLogLine, CompactForms) {
  // The input is an owned string because many rows are built by concatenation; the expected text
  // is only a view, so it must point at a literal or something else that outlives the table.
  struct Case {
    std::string line;
    std::string_view compact;
  };
  const std::string pg(kPgHead);
  // Left open after a comma: each row that uses it must append the remaining fields and the
  // closing brace, or the JSON is invalid.
  const std::string t = R"({"t":{"$date":"2024-05-01T10:00:00.000+00:00"},)";
  const std::string mongo = t + R"("s":"I","c":"QUERY","ctx":"c0",)";
  // In MongoDB rows "ERROR" inside the message earns the "!" even at severity I. "find" wins over
  // "aggregate"; among unknown command keys the alphabetically first is shown, so "zeta","beta"
  // gives cmd=beta. A duration must be an integer that fits 64 signed bits: -3 is kept, while 1.5
  // and 9223372036854775808 are dropped. The long "code" object is cut to 80 bytes before "...".
  const Case cases[] = {
      {pg + "LOG:  duration: 153.021 ms  statement: SELECT  *  FROM users", "PG|pid=4242|SLOW|153.021ms|SELECT * FROM users"},
      {pg + "LOG:  duration: 99.999 ms  statement: SELECT 1", "PG|pid=4242|DUR|99.999ms|SELECT 1"},
      {pg + "LOG:  duration: 100 ms  statement: SELECT 1", "PG|pid=4242|SLOW|100ms|SELECT 1"},
      {pg + "LOG:  duration: 1.2.3 ms  statement: SELECT 1", "PG|pid=4242|DUR|1.2.3ms|SELECT 1"},
      {pg + "LOG:  duration: 0.5 ms  execute <unnamed>: SELECT $1", "PG|pid=4242|DUR|0.5ms|SELECT $1"},
      {pg + "LOG:  duration: 0.5 ms  bind S_1: COMMIT", "PG|pid=4242|DUR|0.5ms|bind S_1: COMMIT"},
      {"2024-05-01 10:00:00.123 UTC  [42]\u00a0LOG:\u2003 duration:  1.5  ms   statement:  SELECT 1", "PG|pid=42|DUR|1.5ms|SELECT 1"},
      {"2024-05-01 10:00:00.123 UTC [42] LOG:  duration: 1.5 ms", "PG|pid=42|LOG|duration: 1.5 ms"},
      {pg + "WARNING:  there is no transaction in progress", "!PG|pid=4242|WARNING|there is no transaction in progress"},
      {pg + "FATAL:  role \"x\" does not exist", "!PG|pid=4242|FATAL|role \"x\" does not exist"},
      {pg + "LOG:  checkpoint starting: time", "PG|pid=4242|LOG|checkpoint starting: time"},
      {pg + "NOTICE:  table skipped", "PG|pid=4242|NOTICE|table skipped"},
      {"2024-05-01T10:00:01.012345Z 0 [Warning] [MY-010068] self signed", "!MY|tid=0|Warning|[MY-010068] self signed"},
      {"2024-05-01T10:00:01.012345Z 7 [Note] Aborted connection", "MY|tid=7|Note|Aborted connection"},
      {"2024-05-01T10:00:01.012345Z 7 [System] ready", "MY|tid=7|System|ready"},
      // MariaDB's error log has no fraction or "Z": not a MySQL line.
      // MariaDB's own time, the hour padded with a blank
      {"2024-05-01 10:00:03 0 [ERROR] mariadbd: Can't open", "!MY|tid=0|ERROR|mariadbd: Can't open"},
      {"2024-05-01  9:58:02 31 [Warning] Access denied", "!MY|tid=31|Warning|Access denied"},
      // a PostgreSQL session's "user@database" stays with the process id
      {"2024-05-01 10:00:00.123 UTC [4242] app@shop ERROR:  boom", "!PG|pid=4242 app@shop|ERROR|boom"},
      {"2024-05-01 10:00:00.123 UTC [4242] [unknown]@[unknown] LOG:  connection received",
       "PG|pid=4242 [unknown]@[unknown]|LOG|connection received"},
      {t + R"("s":"I","c":"COMMAND","ctx":"conn12","msg":"Slow query","attr":{"ns":"app.users","command":{"find":"users","filter":{}},"durationMillis":153}})",
       "MONGO|ctx=conn12|COMMAND|I|Slow query|ns=app.users|find=users|dur=153ms"},
      {t + R"("s":"I","c":"NETWORK","ctx":"c1","msg":"Handshake ERROR seen"})", "!MONGO|ctx=c1|NETWORK|I|Handshake ERROR seen"},
      {t + R"("s":"E","c":"-","ctx":"c1","msg":"fine","attr":{"error":"HostUnreachable","code":6}})",
       "!MONGO|ctx=c1|-|E|fine|err=HostUnreachable|code=6"},
      {mongo + R"("msg":"m","attr":{"command":{"find":"a","aggregate":"b"}}})", "MONGO|ctx=c0|QUERY|I|m|find=a"},
      {mongo + R"("msg":"m","attr":{"command":{"zeta":1,"beta":2}}})", "MONGO|ctx=c0|QUERY|I|m|cmd=beta"},
      {mongo + R"("msg":"m","attr":{"command":{},"durationMillis":1.5}})", "MONGO|ctx=c0|QUERY|I|m"},
      {mongo + R"("msg":"m","attr":{"durationMillis":-3}})", "MONGO|ctx=c0|QUERY|I|m|dur=-3ms"},
      {mongo + R"("msg":"m","attr":{"durationMillis":9223372036854775808}})", "MONGO|ctx=c0|QUERY|I|m"},
      {mongo + R"("msg":"m","attr":{"code":{"a":"0123456789012345678901234567890123456789","b":"0123456789012345678901234567890123456789"}}})",
       R"(MONGO|ctx=c0|QUERY|I|m|code={"a":"0123456789012345678901234567890123456789","b":"012345678901234567890123456...)"},
      // Only the server's records: "t" holding "$date", "s", "c" and "ctx".
      // An application's JSON line with a "msg" (or a "ctx") stays as it came.
      {R"({"ts":"2024-05-01T10:00:00Z","level":"error","msg":"handled request","path":"/api/v1/orders/0","status":500})", "<none>"},
      {R"({"level":"error","ctx":"worker","msg":"job failed","status":500})", "<none>"},
      {R"({"s":"I","c":"NETWORK","ctx":"c1","msg":"no time"})", "<none>"},
      {R"({"t":"2024-05-01","s":"I","c":"NETWORK","ctx":"c1","msg":"plain time"})", "<none>"},
      {t + R"("s":"I","c":"NETWORK","msg":"no context"})", "<none>"},
      {R"({"msg":"m","attr":{"command":{"find":"a"}}})", "<none>"},
      // A number as "msg" is no record, and the context pattern needs a string.
      {R"({"ctx":"c1","msg":42})", "<none>"},
      // A cut-off record still shows its context and message.
      {R"({"t":1,"ctx":"conn9","msg":"Slow query","attr":{"ns)", "MONGO|ctx=conn9|?|Slow query"},
      {R"({"s":"W","ctx":"conn9","msg":"Slow query","attr":{"ns)", "!MONGO|ctx=conn9|W|Slow query"},
      {"1:M 01 May 2024 10:00:07.003 # Server initialized", "!REDIS|role=M|WARN|Server initialized"},
      {"1:M 01 May 2024 10:00:07.004 * Ready   to accept", "REDIS|role=M|INF|Ready to accept"},
      {"1:M 01 May 2024 10:00:09.100 - Accepted 127.0.0.1:40122", "REDIS|role=M|DBG|Accepted 127.0.0.1:40122"},
      {"12:S 1  May 2024 10:00:07.003 *\t  Ready", "REDIS|role=S|INF|Ready"},
      {"2024-05-01T10:00:01.012345Z\u00a0 7 [Note]\u2003m", "MY|tid=7|Note|m"},
      {"", "<none>"},
      {"plain text", "<none>"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact(c.line), c.compact) << c.line;
}

TEST(DbLogLine, StatementCutAtACharacterBoundary) {
  // 119 ASCII bytes then "é" (2 bytes): byte 120 is inside it.
  const std::string statement = "SELECT '" + std::string(111, 'x') + "é tail'";
  const std::string label = compact_sql_statement(statement);
  // The cut moves back to byte 119 and does not split the character or run past the limit; the
  // dots come on top of the limit.
  EXPECT_EQ(label, statement.substr(0, 119) + "...");
  // Exactly 120 bytes still fits, so no dots are added.
  EXPECT_EQ(compact_sql_statement(std::string(120, 'y')), std::string(120, 'y'));
}

TEST(DbLogLine, ErrorLevels) {
  // Letter case does not matter, for single letters and whole words alike.
  for (std::string_view level : {"E", "w", "ERR", "error", "FATAL", "Panic", "SEVERE", "WARNING"}) {
    EXPECT_TRUE(is_db_error_level(level)) << level;
  }
  // The whole word must match: "WARN" fails although "WARNING" passes. The Redis row labelled WARN
  // still gets its "!", so that mark cannot rest on its label passing this check.
  for (std::string_view level : {"", "WARN", "CRIT", "LOG", "I", "NOTICE"}) EXPECT_FALSE(is_db_error_level(level)) << level;
}

// The line head is tested before any pattern: digits of any script may
// begin each form, and other heads are refused.
TEST(DbLogLine, RecognisedHeads) {
  // The year needs exactly four digits, so three or five are refused, and the Redis form needs at
  // least one digit before the colon. A hex escape swallows any hex digits after it; here "-" and
  // ":" end the escapes.
  const struct {
    std::string line;
    bool db;
  } cases[] = {
      {std::string(kPgHead) + "LOG:  x", true},
      {"\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x94-05-01 10:00:00.123 UTC [1] LOG:  x", true},
      {"2024-05-01T10:00:00.123456Z 7 [Note] ready", true},
      {"1234:M 01 May 2024 10:00:00.000 * Ready", true},
      {"\xd9\xa1:M 01 May 2024 10:00:00.000 * Ready", true},
      {"20245-05-01 10:00:00.123 UTC [1] LOG:  x", false},
      {"202-05-01 10:00:00.123 UTC [1] LOG:  x", false},
      {":M 01 May 2024 10:00:00.000 * Ready", false},
      {"2024", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_db_line(c.line), c.db) << c.line;
}

// Three lines of fourteen are only 21%, yet the expected confidence is 0.3, which fits a sample of
// the first ten lines. Shorter texts use their own count: 2 of 4 gives 0.5, and 1 of 4 falls below
// the limit.
TEST(DbLogPlugin, DetectsAShareOfThreeInTen) {
  const std::string pg = std::string(kPgHead) + "LOG:  x\n";
  // Recognised lines come first, which the fourteen-line case relies on. Each line ends in a
  // break, and the empty rest after the last one must not count as a line.
  auto lines = [](int recognised, int total, const std::string& line) {
    std::string text;
    for (int i = 0; i < total; ++i) text += i < recognised ? line : "other\n";
    return text;
  };
  struct Case {
    std::string text;
    bool matched;
    float confidence;
  };
  const Case cases[] = {
      {lines(3, 10, pg), true, 0.3f},
      {lines(3, 14, pg), true, 0.3f},
      {lines(2, 10, pg), false, 0.0f},
      {lines(2, 4, pg), true, 0.5f},
      {lines(1, 4, pg), false, 0.0f},
      {"", false, 0.0f},
  };
  for (const auto& c : cases) {
    const auto result = kPlugin.detect(test::PluginHarness::slice_of(c.text));
    EXPECT_EQ(result.matched, c.matched) << c.text;
    // Compared exactly, so an unmatched text must report zero and not its small share.
    EXPECT_EQ(result.confidence, c.confidence) << c.text;
  }
}

TEST(DbLogPlugin, CompressKeepsUnrecognisedBytesAndTheMissingFinalBreak) {
  test::PluginHarness h;
  // Mixes a CRLF ending, an LF ending and no final break, plus a continuation line whose double
  // blank must stay while the one in the SQL collapses.
  const std::string text = std::string(kPgHead) + "LOG:  duration: 153.021 ms  statement: SELECT  *  FROM users\r\n" +
                           "\tcontinued  statement line\n" + std::string(kPgHead) + "ERROR:  boom | here";
  const std::string packed = h.compress(kPlugin, text);
  EXPECT_EQ(packed,
            "PG|pid=4242|SLOW|153.021ms|SELECT * FROM users\r\n\tcontinued  statement line\n!PG|pid=4242|ERROR|boom | here");
  // Only the first three "|" are separators; later ones belong to the message and stay.
  EXPECT_EQ(kPlugin.decompressed(packed, {}),
            "[PG] pid=4242 SLOW: 153.021ms|SELECT * FROM users\r\n\tcontinued  statement line\n"
            "[!PG] pid=4242 ERROR: boom | here");
}

TEST(DbLogPlugin, DecompressRewritesOnlyItsOwnLines) {
  // Near misses that must pass through: a process id that is no number, a tag not at the line
  // start, a lower-case level. The MONGO and REDIS rows stay in compact form too.
  for (std::string_view text : {"hello", "a\r\nb\r\n", "MY|cfg", "PG|pid=x|LOG|m\n", "xPG|pid=1|LOG|m\n", "\r",
                                "MONGO|ctx=c|-|I|m\n", "REDIS|role=M|INF|m", "PG|pid=1|log|lower\n"}) {
    EXPECT_EQ(kPlugin.decompressed(text, {}), text);
  }
  EXPECT_EQ(kPlugin.decompressed("a\nMY|tid=3|Note|m|x|y\n!MY|tid=3|ERROR|e", {}), "a\n[MY] tid=3 Note: m|x|y\n[!MY] tid=3 ERROR: e");
}

TEST(DbLogPlugin, DeepJsonAndLongLinesStayCheap) {
  // 200,000 levels of nesting: refused by the capped reader, no stack use.
  const std::string deep = R"({"ctx":"c","msg":"m","attr":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
  // A steady clock cannot jump when the system time is changed, so the limit below measures real
  // elapsed time.
  const auto started = std::chrono::steady_clock::now();
  // "?" fills the severity place because the record has no "s" field.
  EXPECT_EQ(compact(deep), "MONGO|ctx=c|?|m");  // the context form still reads it
  const std::string deep_object = std::string(200000, '{');
  EXPECT_EQ(compact(deep_object), "<none>");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST(DbLogPlugin, PostgresFixtureKeepsItsLines) {
  const std::string text = test::read_fixture("db_log/postgres15.log");
  // Stops the test here, since the checks below mean nothing on an empty fixture.
  ASSERT_FALSE(text.empty());
  test::PluginHarness h;
  const std::string packed = h.compress(kPlugin, text);
  EXPECT_LT(packed.size(), text.size());
  const std::string restored = kPlugin.decompressed(packed, {});
  // Equal break counts show that no line was dropped, joined or split on the way through both
  // steps.
  EXPECT_EQ(std::count(restored.begin(), restored.end(), '\n'), std::count(text.begin(), text.end(), '\n'));
  EXPECT_NE(restored.find("[PG] pid="), std::string::npos);
  // 129.167 ms lies above the 100 ms limit, hence SLOW and not DUR.
  EXPECT_NE(restored.find("SLOW: 129.167ms|SELECT pg_sleep(0.12);"), std::string::npos);
  EXPECT_NE(restored.find("\t       abalance\n"), std::string::npos);  // a statement's next line in place
  EXPECT_NE(restored.find("[!PG] pid="), std::string::npos);
  EXPECT_NE(restored.find(" STATEMENT: SELECT * FROM no_such_table"), std::string::npos);
}

}  // namespace
}  // namespace plovarine::plugins::db_log_plugin
