#include <gtest/gtest.h>

#include <string>

#include "plugin_harness.hpp"
#include "plugins/sql_plugin/types.hpp"

namespace plovarine::plugins::sql {
namespace {

using testing::PluginHarness;

std::string pad_to(std::string s, std::size_t n, char fill = ' ') {
  if (s.size() < n) s.append(n - s.size(), fill);
  return s;
}

TEST(SqlDetect, TableOfTexts) {
  const SqlPlugin plugin;
  const PluginHarness h;
  struct Case {
    std::string text;
    bool matched;
    float confidence;
  };
  const Case cases[] = {
      {pad_to("SELECT * FROM t", 19), false, 0.0f},
      {pad_to("selection of selections and more about preselected things", 60), false, 0.0f},
      {pad_to("SELECT", 100), false, 0.0f},                // one keyword: 0.15
      {pad_to("SELECT 1;", 40), true, 0.4f},               // 0.375 raised
      {pad_to("SELECT a FROM", 30), true, 0.95f},          // 1.0 capped
      {"Please update the config in version 2.1 and don't delete the old file", false, 0.0f},
      {"SELECT 1;\nPlease update the config in version 2.1 and don't delete the old file", true, 0.0f},
      {"mysql> select name from users where id = 3;", true, 0.0f},
      {"app=>   DELETE FROM users WHERE id = 3;", true, 0.0f},
  };
  for (const auto& c : cases) {
    const auto r = h.detect(plugin, c.text);
    EXPECT_EQ(r.matched, c.matched) << c.text;
    if (c.matched && c.confidence > 0.0f) {
      EXPECT_FLOAT_EQ(r.confidence, c.confidence) << c.text;
    }
  }
}

// Diffs and version-control history of .sql files are not claimed: their
// numbers are revisions, dates and line positions.
TEST(SqlDetect, ChangeRecordsAreNotClaimed) {
  const SqlPlugin plugin;
  const PluginHarness h;
  const std::string body = " CREATE TABLE t (id INT);\n-SELECT 1;\n+SELECT 2;\n SELECT id FROM t WHERE id = 3;\n";
  const std::string statements = "CREATE TABLE t (id INT);\nSELECT id FROM t WHERE id = 3;\n";
  const std::string declined[] = {
      "diff -r 69bcb1c4d66d q.sql\n" + statements,
      "Index: q.sql\n" + statements,
      "--- q.sql\t(revision 1)\n+++ q.sql\t(working copy)\n" + statements,
      "@@ -1,3 +1,3 @@\n" + statements,
      "changeset:   1:6754f71ba6f1\nsummary:     Select two\n" + statements,
      "r2 | ada | 2024-03-05 14:08:10 +0000 (Tue, 05 Mar 2024) | 1 line\n" + statements,
      body,
  };
  for (const auto& text : declined) EXPECT_FALSE(h.detect(plugin, text).matched) << text;
  // SQL's own comments are no diff headers.
  EXPECT_TRUE(h.detect(plugin, "--- schema ---\n-- a comment\n" + statements).matched);
}

TEST(SqlCompress, InsertValueLists) {
  SqlPlugin plugin;
  plugin.literals = false;
  const std::string v200(200, 'x');
  const std::string v201(201, 'x');
  EXPECT_EQ(plugin.shorten("INSERT INTO t VALUES (" + v200 + ");"), "INSERT INTO t VALUES (" + v200 + ");");
  EXPECT_EQ(plugin.shorten("INSERT INTO t VALUES  (" + v201 + ");"),
            "INSERT INTO t VALUES  (... 201 bytes truncated ...);");
  EXPECT_EQ(plugin.shorten("insert into t values(" + v201 + ")"), "insert into t values(... 201 bytes truncated ...)");
  // One line with several rows is one list, up to its last ")"; each line
  // of a multi-line statement is judged alone.
  const std::string row = "(" + std::string(120, 'a') + ")";
  EXPECT_EQ(plugin.shorten("INSERT INTO t VALUES " + row + ", " + row + ";"),
            "INSERT INTO t VALUES (... 244 bytes truncated ...);");
  EXPECT_EQ(plugin.shorten("INSERT INTO t VALUES " + row + ",\nVALUES " + row), "INSERT INTO t VALUES " + row + ",\nVALUES " + row);
  // With placeholders on, the note keeps its count; the numbers around it do not.
  const SqlPlugin placeholders;
  EXPECT_EQ(placeholders.shorten("INSERT INTO t (id) VALUES (" + v201 + "); -- 7 rows"),
            "INSERT INTO t (id) VALUES (... 201 bytes truncated ...); -- ? rows");
}

// sqlite3 quotes the statement it failed on, indented under its error: that
// statement is the report's, and keeps its values.
TEST(SqlCompress, StatementQuotedUnderAFailureStays) {
  const SqlPlugin plugin;
  const std::string report =
      "Parse error near line 3: no such table: users_2024\n  SELECT * FROM 'users_2024' WHERE id = 42;\n";
  EXPECT_EQ(plugin.shorten(report), report);
}

TEST(SqlCompress, Literals) {
  const SqlPlugin plugin;
  const std::string s50 = pad_to("SELECT a FROM t WHERE x = 'abc' AND y = 1.5", 50);
  EXPECT_EQ(plugin.shorten(s50), s50);
  const std::string s51 = s50 + " ";
  EXPECT_EQ(plugin.shorten(s51), pad_to("SELECT a FROM t WHERE x = '?' AND y = ?", 47));
  struct Case {
    std::string in, out;
  };
  const std::string tail = " -- and some padding to pass fifty bytes";
  const Case cases[] = {
      {"SELECT name, age FROM users WHERE id = 42 AND city = 'Paris' ORDER BY age",
       "SELECT name, age FROM users WHERE id = ? AND city = '?' ORDER BY age"},
      {"SELECT a FROM t WHERE x = ''" + tail, "SELECT a FROM t WHERE x = '?'" + tail},
      {"SELECT a FROM t WHERE x = 'it''s' OR y = 'b'" + tail, "SELECT a FROM t WHERE x = '?' OR y = '?'" + tail},
      {"SELECT a FROM t WHERE x = 1.5e3 OR y = 7x OR z = 3.25" + tail, "SELECT a FROM t WHERE x = ?.5e3 OR y = 7x OR z = ?" + tail},
  };
  for (const auto& c : cases) EXPECT_EQ(plugin.shorten(c.in), c.out) << c.in;
}

TEST(SqlCompress, StringsStayWithinTheirLineAndFailureLinesAsWritten) {
  const SqlPlugin plugin;
  const std::string error = "ERROR 1146 (42S02) at line 2: Table 'shop.ordres' doesn't exist";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      // an apostrophe inside a word opens nothing; the quote after it is a string
      {"SELECT note FROM t WHERE note = 'it''s' -- doesn't match 'x' at 42",
       "SELECT note FROM t WHERE note = '?' -- doesn't match '?' at ?"},
      // a quote left open on its line is no string and never reaches the next line
      {"SELECT a FROM t WHERE b = 'open\nAND c = 'x' AND d = 5 -- and more padding",
       "SELECT a FROM t WHERE b = 'open\nAND c = '?' AND d = ? -- and more padding"},
      {"SELECT a FROM t WHERE n = N'abc' AND x = X'ff' AND e = E'a' AND w = x'1'",
       "SELECT a FROM t WHERE n = N'?' AND x = X'?' AND e = E'?' AND w = x'?'"},
      {"SELECT * FROM ordres WHERE id = 7;\n" + error + "\nUPDATE t SET a = 'b' WHERE id = 8;\n",
       "SELECT * FROM ordres WHERE id = ?;\n" + error + "\nUPDATE t SET a = '?' WHERE id = ?;\n"},
      {error + "\r\n" + error + "\r\n", error + "\r\n" + error + "\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(plugin.shorten(c.in), c.out) << c.in;
}

TEST(SqlCompress, SecretsAreRedactedAndDecompressIsIdentity) {
  const SqlPlugin plugin;
  PluginHarness h;
  std::string dump = "-- replica postgres://admin:s3cretPw@db.internal:5432/app\n-- password=hunter2\n";
  for (int i = 0; i < 60; ++i) {
    dump += "INSERT INTO users VALUES (" + std::to_string(i) + ", 'name" + std::to_string(i) + "', 'x@example.org');\n";
  }
  ASSERT_TRUE(h.detect(plugin, dump).matched);
  const auto out = h.compress(plugin, dump);
  EXPECT_EQ(out.find("s3cretPw"), std::string::npos);
  EXPECT_EQ(out.find("hunter2"), std::string::npos);
  EXPECT_NE(out.find("INSERT INTO users VALUES (?, '?', '?');\n"), std::string::npos);
  EXPECT_EQ(h.decompress(plugin, out), out);
}

}  // namespace
}  // namespace plovarine::plugins::sql
