/*
 * Runs a plugin for Node errors and one for PHP and Ruby errors through a shared harness, checking
 * detection confidence and exact compressed text. The Node plugin rewrites stack frames as $ND|FL
 * records and exception lines as $ND|EX records, and its output is also decompressed again. Input
 * that does not fit, or would not get shorter, must come out unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin_harness.hpp"
#include "plugins/node_error_plugin/types.hpp"
#include "plugins/php_ruby_plugin/types.hpp"

namespace {

using plovarine::plugins::node_error_plugin::NodeErrorPlugin;
using plovarine::plugins::php_ruby_plugin::PhpRubyPlugin;
using plovarine::testing::PluginHarness;

TEST(NodeErrorPlugin, LinesThatRoundTripExactly) {
  NodeErrorPlugin p;
  // The lines vary the indent (four blanks, a tab, two blanks) and the location (no line number,
  // <anonymous>, a Windows path). The last message holds a |, the character that separates the
  // record's fields, and must survive all the same.
  const std::vector<std::string> lines = {
      "    at Object.<anonymous> (/home/dev/app/src/index.js:10:15)",
      "\tat run (/home/dev/app/src/run.js:3:1)",
      "  at two (/home/dev/app/src/two.js)",
      "    at foo (<anonymous>)",
      "    at main (C:\\app\\index.js:3:7)",
      "TypeError: Cannot read properties of undefined (reading 'x')",
      "RangeError: a|b",
  };
  for (const auto& line : lines) {
    // A new harness for each line keeps one line's results independent of those before it.
    PluginHarness h;
    const std::string in = line + "\n";
    const std::string out = h.compress(p, in + in);
    EXPECT_EQ(h.decompress(p, out), in + in) << line;
  }
  PluginHarness h;
  // Four blanks of indent become the number 4, while the tab in the next check is written out in
  // quotes. The 33 characters compared end just inside the file name, after the directory has
  // become $P1.
  EXPECT_EQ(h.compress(p, "    at Object.<anonymous> (/home/dev/app/src/index.js:10:15)\n").substr(0, 33),
            "$ND|FL|4|Object.<anonymous>|$P1/i");
  EXPECT_TRUE(h.compress(p, "\tat run (/home/dev/app/src/run.js:3:1)\n").starts_with("$ND|FL|\"\t\"|run|$P1/run.js|3|1"));
  // A marker longer than its line leaves the slice as it came.
  EXPECT_EQ(h.compress(p, "RangeError: x\n"), "RangeError: x\n");
}

TEST(NodeErrorPlugin, LinesLeftAlone) {
  NodeErrorPlugin p;
  PluginHarness h;
  const std::vector<std::string> lines = {
      "    at new Promise (<anonymous>)",
      "    at async Promise.all (index 0)",
      "    at Module._compile (node:internal/modules/cjs/loader:1254:14)",
      "Error: boom",
  };
  for (const auto& line : lines) EXPECT_EQ(h.compress(p, line + "\n"), line + "\n") << line;
}

TEST(NodeErrorPlugin, WarningPrefixDroppedAndClassIsPackage) {
  NodeErrorPlugin p;
  PluginHarness h;
  const std::string out = h.compress(p, "(node:4242) ExperimentalWarning: fetch is experimental\n");
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(out.rfind("$ND|EX|$PK", 0), 0u) << out;
  // The "(node:4242) " prefix is lost for good: decompressing gives the line without it.
  EXPECT_EQ(h.decompress(p, out), "ExperimentalWarning: fetch is experimental\n");
}

TEST(NodeErrorPlugin, DetectAndDecoder) {
  NodeErrorPlugin p;
  PluginHarness h;
  // Padding to ten lines fixes the share of matching lines: four frames in ten give 0.4, three
  // give no match, and an exception line with a single frame gives 0.8.
  const auto ten = [](std::vector<std::string> head) {
    std::string out;
    for (const auto& l : head) out += l + "\n";
    for (std::size_t i = head.size(); i < 10; ++i) out += "log\n";
    return out;
  };
  const std::string frame = "    at f (/a/b.js:1:2)";
  EXPECT_EQ(h.detect(p, ten({"TypeError: x", frame})).confidence, 0.8f);
  EXPECT_EQ(h.detect(p, ten({frame, frame, frame, frame})).confidence, 0.4f);
  EXPECT_FALSE(h.detect(p, ten({frame, frame, frame})).matched);
  EXPECT_EQ(h.detect(p, ten({"(node:7) ExperimentalWarning: x", frame})).confidence, 0.8f);
  EXPECT_FALSE(h.detect(p, ten({"error: TypeError: x", frame, frame, frame})).matched);  // no class at the start
  EXPECT_FALSE(h.detect(p, "").matched);

  const plovarine::core::dictionary_engine::Dictionary dict;
  // Decoding must leave these as they are: an EX record without a message, an FL record without a
  // location, a marker that does not open its line, and plain text with a CRLF.
  for (const std::string keep : {"$ND|EX|TypeError", "$ND|FL|4|f", " $ND|EX|A|b", "plain\r\nrest"}) {
    EXPECT_EQ(p.decompressed(keep, dict), keep);
  }
  // The quoted indent is restored literally, and the line keeps its CRLF ending.
  EXPECT_EQ(p.decompressed("$ND|FL|\"  \"|f|a.js|1|2\r\n", dict), "  at f (a.js:1:2)\r\n");
}

TEST(PhpRubyPlugin, DetectCompressNormalize) {
  PhpRubyPlugin p;
  PluginHarness h;
  struct Case {
    std::string text;
    float confidence;
    std::string compressed;
  };
  // Detection does not imply stripping: the last two HTML pages score 0.95 yet keep their tags. In
  // the stripped page the tag broken across two lines goes as well, and the blanks on both sides
  // of it stay, hence "a  d".
  const std::vector<Case> cases = {
      {"PHP Fatal error: Uncaught Error: Call to undefined function foo()", 0.9f,
       "PHP Fatal error: Uncaught Error: Call to undefined function foo()"},
      {"from app/models/user.rb:12:in `save'", 0.9f, "from app/models/user.rb:12:in `save'"},
      {"<html><title>Whoops! There was an error.</title><div>a <b\nc> d</div></html>", 0.95f,
       "Whoops! There was an error.a  d"},
      {"<HTML><title>Whoops!</title></HTML>", 0.95f, "<HTML><title>Whoops!</title></HTML>"},
      {"<html lang=\"en\"><p class=\"exception_title\">x</p>", 0.95f, "<html lang=\"en\"><p class=\"exception_title\">x</p>"},
      {"plain text", 0.0f, "plain text"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h.detect(p, c.text).confidence, c.confidence) << c.text;
    EXPECT_EQ(h.compress(p, c.text), c.compressed) << c.text;
  }
  // The replaced run is exactly 32 lowercase hex digits; the next check keeps an uppercase run and
  // one of 33 digits.
  EXPECT_EQ(p.normalize("request 0123456789abcdef0123456789abcdef failed"), "request [ID] failed");
  EXPECT_EQ(p.normalize("x 0123456789ABCDEF0123456789ABCDEF 0123456789abcdef0123456789abcdef0"),
            "x 0123456789ABCDEF0123456789ABCDEF 0123456789abcdef0123456789abcdef0");
  // No tag ever closes here, so the text must come back whole. Searching to the end again from
  // each of the 1'048'576 brackets would take about 2^39 steps, so this also guards against
  // quadratic time.
  EXPECT_EQ(plovarine::plugins::php_ruby_plugin::strip_html(std::string(1 << 20, '<')), std::string(1 << 20, '<'));
}

}  // namespace
