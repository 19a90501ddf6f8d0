/*
 * Checks the text helpers: stripping ANSI escapes, finding a JSON object, keeping a rewrite only
 * when it is not longer, quoting for debug output, walking lines, and finding where a word run
 * ends. The larger tests run one helper over a table of inputs and expected results, and stream
 * the case name into the failure message so that one loop can serve the whole table. Offsets and
 * lengths are counted in bytes, not characters. No state passes between tests; only the thread
 * test shares data, one vector among its own workers.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/utils/byte_scan.hpp"
#include "core/utils/text_utils.hpp"

namespace {

using plovarine::core::utils::strip_ansi;
using plovarine::core::utils::json::extract_json_object;
using plovarine::core::utils::json::JsonObjectSpan;
using plovarine::core::utils::roi::prefer_non_expanding;

struct StripCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(TextUtilsStripAnsi, RemovesEscapeSequencesOnly) {
  // Some literals are split right after \x1b because a hex escape swallows every hex digit that
  // follows: "\x1babc" would be a single escape too large for a char. Keep the split when adding a
  // case whose next letter is a to f, in either case.
  const std::vector<StripCase> cases = {
      {"red word and reset", "\x1b[31mhello\x1b[0m", "hello"},
      {"bold colour with params", "\x1b[1;32mok\x1b[m done", "ok done"},
      {"intermediate byte", "a\x1b[?25hb\x1b[2 qc", "abc"},
      {"two-byte escapes", "x\x1b" "My\x1b" "Dz\x1b_w\x1b-v", "xyzwv"},
      {"escape before a byte outside the two-byte range stays", "x\x1b=y", "x\x1b=y"},
      {"escape before a non-sequence stays", "a\x1b" "abc", "a\x1b" "abc"},
      {"lone escape at end stays", "end\x1b", "end\x1b"},
      {"unterminated csi stays", "x\x1b[12", "x\x1b[12"},
      // Without its ESC a bracketed code is text: a query range, a pid.
      {"bare colour before a word stays", "[32mgreen", "[32mgreen"},
      {"bare reset mid text stays", "ok [0mdone", "ok [0mdone"},
      {"query ranges stay", "rate(x[5m])[30m:1m]", "rate(x[5m])[30m:1m]"},
      {"pid then m stays", "sshd[3883mp_au", "sshd[3883mp_au"},
      {"bare sequences around ][ stay", "[31m][32m", "[31m][32m"},
      {"bracketed text that is no colour stays", "[INFO] [m] [;x]", "[INFO] [m] [;x]"},
      {"escape removal leaves a bare sequence", "\x1b[1m[32mhi", "[32mhi"},
      {"osc title ended by BEL", "\x1b]0;ada@box: ~\x07$ ls", "$ ls"},
      {"osc hyperlink ended by ESC backslash",
       "\x1b]8;;file://box/home/a.txt\x1b\\\x1b[0ma.txt\x1b[0m\x1b]8;;\x1b\\\n", "a.txt\n"},
      {"unterminated osc stays", "x\x1b]0;title", "x\x1b]0;title"},
      {"only brackets, no escapes", "list[0] = [1, 2]", "list[0] = [1, 2]"},
      {"utf-8 around sequences", "\x1b[33m\xe2\x9c\x93 gr\xc3\xbcn\x1b[0m", "\xe2\x9c\x93 gr\xc3\xbcn"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_ansi(c.input), c.expected) << c.name;
  }
}

TEST(TextUtilsStripAnsi, PlainTextComesBackUnchanged) {
  const std::string plain = "no escapes here, just (parens) and {braces}\n\xe4\xb8\xad\xe6\x96\x87";
  const std::string out = strip_ansi(plain);
  EXPECT_EQ(out, plain);
  // Equal bytes at another address: the result has its own buffer and does not alias the input,
  // even when nothing was removed.
  EXPECT_NE(out.data(), plain.data());
}

TEST(TextUtilsStripAnsi, SafeFromManyThreads) {
  std::vector<std::thread> threads;
  // Sized before the threads start and not resized afterwards, so each worker can write its own
  // slot without a lock.
  std::vector<std::string> results(8);
  for (std::size_t t = 0; t < results.size(); ++t) {
    // The index is captured by value because the loop goes on changing it while earlier threads
    // run.
    threads.emplace_back([&results, t] {
      std::string acc;
      for (int i = 0; i < 200; ++i) acc = strip_ansi("\x1b[31mred\x1b[0m \x1b[32mgreen");
      results[t] = acc;
    });
  }
  // Joining makes the workers' writes visible to the checks below, and a std::thread destroyed
  // while still joinable would terminate the program.
  for (auto& th : threads) th.join();
  for (const auto& r : results) EXPECT_EQ(r, "red green");
}

struct JsonCase {
  const char* name;
  // A view of a string literal, so the address check in the loop compares against storage that
  // outlives the call.
  std::string_view input;
  std::optional<JsonObjectSpan> expected;  // text compared by content
};

// The end offset is exclusive: {"a":1} at the start of a text spans 0 to 7, its length.
std::optional<JsonObjectSpan> span(std::string_view text, std::size_t start, std::size_t end) {
  return JsonObjectSpan{text, start, end};
}

TEST(TextUtilsJson, FindsTheFirstObject) {
  // Braces inside strings do not count while a later one outside them exists: in say "{" then
  // {"k":"v"} the quoted brace at 5 is passed over and the object starts at 13. If the only brace
  // is quoted, matching starts inside the string, and the {a} found there shows that braces are
  // matched without checking that the content is valid JSON.
  const std::vector<JsonCase> cases = {
      {"no brace", "plain text [1, 2]", std::nullopt},
      {"empty", "", std::nullopt},
      {"whole text", R"({"a":1})", span(R"({"a":1})", 0, 7)},
      {"prefix, closing brace in a string, suffix", R"(INFO {"msg":"a } b","n":1} tail)",
       span(R"({"msg":"a } b","n":1})", 5, 26)},
      {"nested objects", R"(x {"a":{"b":{}},"c":2} {"d":3})", span(R"({"a":{"b":{}},"c":2})", 2, 22)},
      {"opening brace in a string is skipped", R"(say "{" then {"k":"v"})", span(R"({"k":"v"})", 13, 22)},
      {"only brace is quoted: search starts there", R"(x "{a}" y)", span("{a}", 3, 6)},
      {"escaped quote does not close the string", R"("a\"{" {"k":1})", span(R"({"k":1})", 7, 14)},
      {"escaped backslash does close the string", R"("a\\" {"k":"\\"})", span(R"({"k":"\\"})", 6, 16)},
      {"escaped quote inside the object", R"({"k":"\"}\""} rest)", span(R"({"k":"\"}\""})", 0, 13)},
      {"never closed", R"(log {"a":{"b":1})", std::nullopt},
      {"closing brace only in a string", R"({"a":"}")", std::nullopt},
      {"stray closing brace before", R"(} {"a":1})", span(R"({"a":1})", 2, 9)},
      {"utf-8 before the object", "\xc3\xa9t\xc3\xa9 {\"k\":\"\xe2\x9c\x93\"}",
       span("{\"k\":\"\xe2\x9c\x93\"}", 6, 17)},
  };
  for (const auto& c : cases) {
    const auto got = extract_json_object(c.input);
    // Must be fatal: after it both sides are known to be present or both absent, so the one check
    // below guards both dereferences.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->text, c.expected->text) << c.name;
    EXPECT_EQ(got->start, c.expected->start) << c.name;
    EXPECT_EQ(got->end, c.expected->end) << c.name;
    // The result is a view into the input, matching its own offsets.
    EXPECT_EQ(got->text.data(), c.input.data() + got->start) << c.name;
    EXPECT_EQ(got->text.size(), got->end - got->start) << c.name;
  }
}

// The rewrite has to fit twice: in full length, and again after both texts lose their trailing
// line feeds and then their trailing carriage returns. "ab\n\n\n\n" against "abc\n" passes the
// first test, 4 bytes to 6, but fails the second, 3 to 2. The trim is a single round in that
// order, so "ab\n\r" keeps its line feed.
TEST(TextUtilsPreferNonExpanding, KeepsTheRewriteOnlyWhenNotLonger) {
  struct Case {
    const char* name;
    std::string input;
    std::string rewritten;
    bool rewritten_wins;
  };
  const std::vector<Case> cases = {
      {"shorter wins", "abcdef", "abc", true},
      {"same length wins", "abc", "xyz", true},
      {"both empty", "", "", true},
      {"empty rewrite wins", "abc", "", true},
      {"one byte longer loses", "abc", "abcd", false},
      {"longer in full, shorter once trimmed, loses", "abcd", "ab\n\n\n", false},
      {"shorter in full, longer once both trimmed, loses", "ab\n\n\n\n", "abc\n", false},
      {"trailing line feeds ignored when both fit", "abc\n\n", "xyz\n", true},
      {"crlf trims to the bare text", "abc\r\n", "abcd", false},
      {"lf then cr loses only the cr", "ab\n\r", "abc\n", true},
      {"run of cr before run of lf both go", "ab\r\r\n\n", "abc", false},
      {"inner carriage return still counts", "a\rb\n", "abc", true},
  };
  for (const auto& c : cases) {
    const std::string out = prefer_non_expanding(c.input, c.rewritten);
    // Trimming only serves the comparison; the winner comes back whole, with its line endings.
    EXPECT_EQ(out, c.rewritten_wins ? c.rewritten : c.input) << c.name;
  }
}

TEST(TextUtilsPreferNonExpanding, ReturnsTheRewrittenBufferItself) {
  // Long enough to live on the heap in the usual std::string implementations. A short string is
  // stored inside the object, and moving it would change its address.
  std::string rewritten(64, 'x');
  const char* buffer = rewritten.data();
  const std::string out = prefer_non_expanding(std::string(100, 'y'), std::move(rewritten));
  EXPECT_EQ(out.data(), buffer);
}

}  // namespace

TEST(TextUtilsDebugQuoted, EscapesAndBytesThatAreNotUtf8) {
  struct Case {
    std::string_view text;
    std::string_view quoted;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c\n\t", "\"a\\\"b\\\\c\\n\\t\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"caf\xE9/x", "\"caf\\xE9/x\""},
      {"\xE2\x82" "a\xFF", "\"\\xE2\\x82a\\xFF\""},
      {"\x01\x7F", "\"\\u{1}\\u{7f}\""},
  };
  for (const Case& c : cases) {
    // Fresh for each case, since the helper appends to what the string already holds.
    std::string out;
    plovarine::core::utils::append_debug_quoted(out, c.text);
    EXPECT_EQ(out, c.quoted);
  }
}

namespace {

// The callback returns nothing, so the walk runs to the end; one that returns false stops it.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  plovarine::core::utils::text::for_each_line(text, [&](std::string_view line) { out.emplace_back(line); });
  return out;
}

}  // namespace

TEST(TextUtilsLines, LineRuleAndAsciiCase) {
  using V = std::vector<std::string>;
  EXPECT_EQ(lines_of(""), V{});
  EXPECT_EQ(lines_of("\n"), V{""});
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ(lines_of("a\r\nb\n"), (V{"a", "b"}));
  EXPECT_EQ(lines_of("a\r\r\n\nb\r"), (V{"a\r", "", "b\r"}));  // only the "\r" before "\n" goes
  std::size_t stopped = 0;
  // The first call returns 1 < 2 and goes on, the second returns 2 < 2 and stops, so "c" is not
  // visited.
  plovarine::core::utils::text::for_each_line("a\nb\nc", [&](std::string_view) { return ++stopped < 2; });
  EXPECT_EQ(stopped, 2u);

  using plovarine::core::utils::text::holds_line_feeds;
  EXPECT_TRUE(holds_line_feeds("", 0));
  EXPECT_FALSE(holds_line_feeds("a\rb\r", 1));
  EXPECT_TRUE(holds_line_feeds("a\nb\n", 2));
  EXPECT_FALSE(holds_line_feeds("a\nb\n", 3));
  EXPECT_TRUE(holds_line_feeds("\n\n\n", 3));

  using plovarine::core::utils::text::contains_ascii_ci;
  EXPECT_TRUE(contains_ascii_ci("Build FAILED here", "failed"));
  EXPECT_TRUE(contains_ascii_ci("x", ""));
  // In UTF-8 the two letters end in 0x89 and 0xA9, which differ only in bit 0x20, the ASCII case
  // bit. Setting that bit on every byte would wrongly make them match.
  EXPECT_FALSE(contains_ascii_ci("ÉRROR", "érror"));  // only ASCII letters fold
  EXPECT_FALSE(contains_ascii_ci("err", "error"));
  EXPECT_EQ(plovarine::core::utils::text::to_ascii_lower("AbÉ-Z"), "abÉ-z");
}

// Every byte value as the stop of a word run, at every offset around the
// sixteen-byte steps of the scan.
TEST(ByteScanAsciiWordEnd, StopsAtTheFirstByteOutsideTheClass) {
  using plovarine::core::utils::byte_scan::ascii_word_end;
  // An int counter, because a char could not reach 256 to end the loop.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    for (std::size_t at = 0; at < 40; ++at) {
      std::string text(48, 'x');
      text[at] = c;
      for (const std::size_t from : {std::size_t{0}, std::size_t{3}}) {
        // A stop byte before the start offset is not seen, so the run then reaches the end of the
        // text.
        const std::size_t expected = word || at < from ? text.size() : at;
        ASSERT_EQ(ascii_word_end(text, from), expected) << b << " at " << at << " from " << from;
        // The view ends right after the tested byte while the string goes on with "x", so a scan
        // running past the view would return too much. With the byte at 0 and the start at 3 the
        // start lies beyond the one-byte view, and the answer is its size, 1.
        ASSERT_EQ(ascii_word_end(std::string_view(text).substr(0, at + 1), from), word || at < from ? at + 1 : at)
            << b << " at " << at;
      }
    }
  }
}
