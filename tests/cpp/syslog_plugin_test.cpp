#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "log_plugin_harness.hpp"
#include "plugins/syslog_plugin/types.hpp"

namespace plovarine::plugins::syslog_plugin {
namespace {

using core::dictionary_engine::Dictionary;

const SyslogPlugin kPlugin;

std::string record_of(std::string_view line) {
  auto fields = match_syslog_line(line);
  if (!fields) return "<none>";
  std::string out;
  append_record_line(out, *fields, fields->host, fields->proc);
  return out;
}

TEST(SyslogLine, FieldsAndRecordLine) {
  struct Case {
    std::string_view line;
    std::string_view record;
  };
  const Case cases[] = {
      {"May  1 10:00:00 myhost sshd[1234]: Accepted key", "$SYS|May  1 10:00:00|myhost|sshd|1234|Accepted key"},
      {"May 12 10:00:00 myhost kernel: eth0 up", "$SYS|May 12 10:00:00|myhost|kernel||eth0 up"},
      {"May 12 10:00:00 h app: a | b | c", "$SYS|May 12 10:00:00|h|app||a | b | c"},
      // Other white space and digits: the fields are cut where the pattern puts them.
      {"May\u00a0 1 10:00:00 h app[1]:\u2003\tmsg", "$SYS|May\u00a0 1 10:00:00|h|app|1|msg"},
      {"May \u0661\u0662 10:00:00 h a: m", "$SYS|May \u0661\u0662 10:00:00|h|a||m"},
      {"May\t1 10:00:00 h a: m", "$SYS|May\t1 10:00:00|h|a||m"},
      {"Mayo 1 10:00:00 h a: m", "<none>"},
      {"May 12 10:00:00 h usr/bin/app: x", "<none>"},   // a slash in the program name
      {"May 12 10:00:00 h app : x", "<none>"},          // a blank before the colon
      {"may 12 10:00:00 h app: x", "<none>"},
  };
  for (const auto& c : cases) EXPECT_EQ(record_of(c.line), c.record) << c.line;
}

TEST(SyslogLine, OnlyLinesThatComeBackExactlyAreRestorable) {
  EXPECT_TRUE(match_restorable_syslog_line("May  1 10:00:00 h app[3]: msg"));
  EXPECT_TRUE(match_restorable_syslog_line("May  1 10:00:00 h app: "));
  EXPECT_FALSE(match_restorable_syslog_line("May  1 10:00:00 h app[3987]:    indented"));
  EXPECT_FALSE(match_restorable_syslog_line("May  1 10:00:00  h app: two blanks before the host"));
  EXPECT_FALSE(match_restorable_syslog_line("May  1 10:00:00 h\tapp: tab"));
}

TEST(SyslogPlugin, DetectsWhenHalfTheFirstFiveLinesMatch) {
  const std::string sys = "May  1 10:00:00 h app: x\n";
  struct Case {
    std::string text;
    bool matched;
    float confidence;
  };
  const Case cases[] = {
      {sys + sys + sys + "a\nb\n", true, 0.6f},
      {sys + "other", true, 0.5f},
      {sys, true, 1.0f},
      {sys + sys + "a\nb\nc\n" + sys + sys, false, 0.0f},  // 2 of the first 5
      {"", false, 0.0f},
  };
  for (const auto& c : cases) {
    const auto result = kPlugin.detect(test::PluginHarness::slice_of(c.text));
    EXPECT_EQ(result.matched, c.matched) << c.text;
    EXPECT_EQ(result.confidence, c.confidence) << c.text;
  }
}

TEST(SyslogPlugin, CompressKeepsShortHostLinesAndRoundTripsLongHosts) {
  test::PluginHarness h;
  // A 6-letter host: the record line is 3 bytes longer, so the text stays.
  const std::string short_host = "May  1 10:00:00 myhost sshd[1234]: Accepted key\n";
  EXPECT_EQ(h.compress(kPlugin, short_host), short_host);

  const std::string text =
      "Dec 14 06:25:01 buildserver-07 CRON[41872]: (root) CMD (run-parts)\r\n"
      "Dec 14 06:31:17 buildserver-07 kernel: [1843210.112233] EXT4-fs re-mounted | ok\r\n"
      "Dec 14 06:40:58 buildserver-07 agent[5]:    indented\r\n"
      "not a syslog line\n"
      "Dec 14 06:40:59 buildserver-07 agent[5]: last line without a break";
  const std::string packed = h.compress(kPlugin, text);
  EXPECT_EQ(packed,
            "$SYS|Dec 14 06:25:01|$M1|CRON|41872|(root) CMD (run-parts)\r\n"
            "$SYS|Dec 14 06:31:17|$M1|kernel||[1843210.112233] EXT4-fs re-mounted | ok\r\n"
            "Dec 14 06:40:58 buildserver-07 agent[5]:    indented\r\n"
            "not a syslog line\n"
            "$SYS|Dec 14 06:40:59|$M1|agent|5|last line without a break");
  EXPECT_EQ(kPlugin.decompressed(packed, h.dictionary()), text);
}

TEST(SyslogPlugin, DecompressKeepsEveryOtherByte) {
  const Dictionary dict;
  for (std::string_view text : {"hello", "a\r\nb\r\n", "$SYS|a|b|c|d|e\n", "$SYS|May  1 10:00:00|h|p|1\n",
                                "x\n$SYS|May  1 10:00:00|h p|p||m\n", "\r", "\n\n"}) {
    EXPECT_EQ(kPlugin.decompressed(text, dict), text);
  }
  EXPECT_EQ(kPlugin.decompressed("a\n$SYS|May  1 10:00:00|$M9|p||m\r\nb", dict), "a\nMay  1 10:00:00 $M9 p: m\r\nb");
}

TEST(SyslogPlugin, PeelMovesNothingPastABodyLine) {
  const std::string s1 = "May  1 10:00:00 h a[1]: one\n";
  const std::string s2 = "May  1 10:00:01 h b: two\n";
  // Every line after the first is syslog: no body, nothing.
  EXPECT_FALSE(kPlugin.peel_document("$ tail /var/log/syslog\n" + s1 + s2));
  auto peeled = kPlugin.peel_document("$ tail /var/log/syslog\n" + s1 + s2 + s1 + "other 1\nother 2\n");
  ASSERT_TRUE(peeled);
  EXPECT_EQ(peeled->first,
            "$ tail /var/log/syslog\n$SYS|May  1 10:00:00|h|a|1|one\n$SYS|May  1 10:00:01|h|b||two\n"
            "$SYS|May  1 10:00:00|h|a|1|one\n");
  EXPECT_EQ(peeled->second, "other 1\nother 2\n");
  // A syslog line after a body line would move ahead of it.
  EXPECT_FALSE(kPlugin.peel_document("head\n" + s1 + "continued\n" + s2));
  // An indented message is not restorable, so it is a body line.
  EXPECT_FALSE(kPlugin.peel_document("head\nMay  1 10:00:00 h a:   x\n" + s1));
}

// Without one syslog line the text has no syslog envelope (a diff or a
// program taken for a log stays whole); one syslog line, the first
// included, is enough.
TEST(SyslogPlugin, PeelNeedsASyslogLine) {
  EXPECT_FALSE(kPlugin.peel_document("diff --git a/t.h b/t.h\n--- a/t.h\n+++ b/t.h\n@@ -1,3 +1,3 @@\n #endif\n \n-x\n"));
  EXPECT_FALSE(kPlugin.peel_document("first line\nsecond line\n"));
  auto peeled = kPlugin.peel_document("May  1 10:00:00 h a[1]: one\nbody\n");
  ASSERT_TRUE(peeled);
  EXPECT_EQ(peeled->first, "May  1 10:00:00 h a[1]: one\n");
  EXPECT_EQ(peeled->second, "body\n");
}

}  // namespace
}  // namespace plovarine::plugins::syslog_plugin
