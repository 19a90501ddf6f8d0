/*
 * Exercises a regex wrapper that promises Rust-style syntax and Unicode-aware matching. Much of it
 * is table-driven: a row holds a pattern, a text and the first match expected, and one helper
 * compiles the pattern, searches, and compares both the match and the yes/no answer. The remaining
 * tests cover what a table of first matches cannot show: offsets, groups, replacement, iteration,
 * compile errors, sharing between threads and running time. Offsets throughout are bytes of UTF-8
 * text, with the end exclusive, so a character such as é advances them by two.
 */
#include "core/utils/regex.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using plovarine::core::utils::regex::Captures;
using plovarine::core::utils::regex::Match;
using plovarine::core::utils::regex::Regex;

// Compiles through the call that returns an error, so a bad pattern in a table becomes a test
// failure carrying the message instead of an abort. The fallback "$^" matches nothing but an empty
// text, which lets the caller carry on after that failure.
Regex compiled(std::string_view pattern) {
  auto re = Regex::compile(pattern);
  EXPECT_TRUE(re.has_value()) << pattern << ": " << (re ? "" : re.error());
  return re ? *re : Regex{"$^"};
}

// Reduces matches to their offsets, because two empty matches at different places have the same
// text and differ only here.
std::vector<std::pair<std::size_t, std::size_t>> spans(const std::vector<Match>& matches) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (const auto& m : matches) out.emplace_back(m.start, m.end);
  return out;
}

// Pattern, text, the first match expected (nullopt: none).
struct FindCase {
  const char* pattern;
  const char* text;
  // The optional keeps "no match" apart from a match of the empty string.
  std::optional<std::string_view> expected;
};

void check_find_table(const std::vector<FindCase>& cases) {
  for (const auto& c : cases) {
    const Regex re = compiled(c.pattern);
    const auto m = re.find(c.text);
    SCOPED_TRACE(testing::Message() << "pattern " << c.pattern << " on \"" << c.text << "\"");
    // ASSERT_EQ returns from this helper only: a mismatch skips the remaining rows, while the
    // calling test goes on. It also guarantees that c.expected holds a value when it is
    // dereferenced below.
    ASSERT_EQ(m.has_value(), c.expected.has_value());
    if (m) {
      EXPECT_EQ(m->str, *c.expected);
    }
    // The yes/no search must agree with find on the same text.
    EXPECT_EQ(re.is_match(c.text), c.expected.has_value());
  }
}

TEST(RegexClasses, PerlClassesAreUnicode) {
  check_find_table({
      {R"(\d)", "x٣", "٣"},                 // Arabic-Indic digit three (Nd)
      {R"(\d)", "²", std::nullopt},         // superscript two is No, not Nd
      {R"(\d)", "Ⅻ", std::nullopt},         // roman numeral is Nl
      {R"(\w+)", "-é-", "é"},
      {R"(\w+)", "--中文--", "中文"},
      {R"(\w)", "-_", "_"},
      {"a\\w", "a\u0301", "a\u0301"},        // combining acute accent (Mn)
      {"a\\w", "a\u200D", "a\u200D"},        // zero width joiner
      {"a\\w", "a\u200C", "a\u200C"},        // zero width non-joiner
      {R"(\w)", "Ⅻ", "Ⅻ"},                  // Nl letters are Alphabetic
      {R"(\w)", "‿", "‿"},                  // Pc
      {R"(\w)", "²", std::nullopt},
      {R"(\w)", "-. ", std::nullopt},
      {"\\s", "a\u00A0", "\u00A0"},
      {"\\s", "a\u3000", "\u3000"},
      {"\\s", "a\u0085", "\u0085"},
      {"\\s", "a\u200Bb", std::nullopt},     // zero width space is not White_Space
      {"\\s", "a\nb", "\n"},
      {R"(\D+)", "١٢x", "x"},
      {R"(\W+)", "éa--b", "--"},
      {"\\S+", "\u00A0\u3000ab\u2029", "ab"},
      {R"(\W)", "\n", "\n"},
  });
}

// Negated shorthands inside a negated bracket are worked out as sets. `[^\W\d_]` means word
// characters without digits and the underscore, so in "_12Ωmega3" the match starts at Ω and stops
// before 3. A `]` placed first in the bracket, or just after `^`, is a literal.
TEST(RegexClasses, BracketClasses) {
  check_find_table({
      {R"([\w.-]+)", "  naïve-file_1.txt!", "naïve-file_1.txt"},
      {R"([\w./-]+)", "→ /usr/lib/é.so", "/usr/lib/é.so"},
      {R"([^\s]+)", "\u00A0\u3000abc\u3000", "abc"},
      {R"([^\S]+)", "ab\u3000\u00A0cd", "\u3000\u00A0"},
      {R"([\W_]+)", "ab_-éc", "_-"},
      {R"([^\W_]+)", "__é中1__", "é中1"},
      {R"([^\W\d_]+)", "_12Ωmega3", "Ωmega"},
      {R"([\D]+)", "٣٤ab٥", "ab"},
      {R"([\s\d]+)", "x\u3000٣ 1y", "\u3000٣ 1"},
      {R"([a-c[x-z]]+)", "-bxzd", "bxz"},
      {R"([]a]+)", "x]a]", "]a]"},
      {R"([^]a]+)", "]a]bc", "bc"},
      {R"([[:alpha:]]+)", "é abc", "abc"},  // POSIX classes stay ASCII
      {R"([[:^alpha:]]+)", "ab12c", "12"},
      {R"([[:a]]+)", "x:a:", ":a:"},  // not a POSIX class: a nested one
      {R"([\-a]+)", "x-a-", "-a-"},
      {R"([a-]+)", "x-a-", "-a-"},
      {R"([\[\]]+)", "x[]", "[]"},
  });
}

// With (?i), the set is widened by case folding before it is complemented. `\P{Lu}` on "aB1"
// therefore excludes both a and B and finds only "1", and the doubly negated `[^\P{Lu}]` gives
// "aB" back.
TEST(RegexClasses, CaseInsensitiveComplements) {
  check_find_table({
      {R"((?i)[^\W_]+)", "_ÉCOLE_", "ÉCOLE"},
      {"(?i)\\W", "\u212A\u017F\u00DF\u01C5", std::nullopt},  // Kelvin, long s, sharp s, Dž
      {"(?i)[\\W]", "\u212Ak", std::nullopt},
      {R"((?i)[\P{Lu}]+)", "aB1", "1"},  // folding comes before negation
      {R"((?i)\P{Lu}+)", "aB1", "1"},
      {R"((?i)[^\P{Lu}]+)", "1aB", "aB"},
      {R"((?i)caf[É]+)", "CAFé", "CAFé"},
  });
}

TEST(RegexClasses, UnicodePropertiesAndAsciiMode) {
  check_find_table({
      {R"(\p{Greek}+)", "abc αβγ", "αβγ"},
      {R"(\p{sc=Greek}+)", "abc αβγ", "αβγ"},
      {R"(\p{Script:Greek}+)", "abc αβγ", "αβγ"},
      {R"(\p{Alphabetic}+)", "12 Ⅻé3", "Ⅻé"},
      {R"([\p{White_Space}x]+)", "ab x\u3000x", " x\u3000x"},
      {R"(\pL+)", "12é中3", "é中"},
      {R"(\PL+)", "é中12", "12"},
      {R"(\p{gc!=Lu}+)", "AB1c", "1c"},
      {R"(\p{Lu}\p{Ll})", "aÉé", "Éé"},
      {R"((?-u)\w+)", "éab", "ab"},
      {R"((?-u:\d)+)", "٣12", "12"},
      {R"((?-u)[\s]+)", "a\u3000\t b", "\t "},
  });
}

TEST(RegexClasses, EscapesAndLiteralSyntax) {
  check_find_table({
      {R"(a\.b)", "axb a.b", "a.b"},
      {R"(\\)", "a\\b", "\\"},
      {R"(\[\])", "x[]", "[]"},
      {R"(a\nb\tc)", "a\nb\tc", "a\nb\tc"},
      {R"(\x41\x{4E2D})", "A中", "A中"},
      {R"(\u00E9\u{4E2D}\U0001F600\U{1F600})", "é中😀😀", "é中😀😀"},
      {R"(\Q.*\d\E+)", "a.*\\dd", ".*\\dd"},
      {R"(\Qa.b)", "axb a.b", "a.b"},
      {"(?x) a b # a comment\n c", "x abc", "abc"},
      {"(?x)a\\ b", "ab a b", "a b"},
      {"(?x)[a b]+", "x ab", "ab"},
      {"(?x)a{ 2 }", "aaa", "aa"},
      {"(?x:a b)c d", "abc d", "abc d"},
      {"\\Aab\\z", "ab", "ab"},
      {"\\{a}", "{a}", "{a}"},
      {"x{2,}", "xxx", "xxx"},
      {"é+", "ééx", "éé"},
  });
}

// Without (?m), `$` holds only at the very end, not before a final newline. Alternation prefers
// the branch written first over the longer one, so `a|ab` on "ab" gives "a".
TEST(RegexSemantics, AnchorsDotAndAlternation) {
  check_find_table({
      {"a$", "a\n", std::nullopt},
      {"(?m)a$", "a\n", "a"},
      {"^b", "a\nb", std::nullopt},
      {"(?m)^b", "a\nb", "b"},
      {"a.b", "a\nb", std::nullopt},
      {"(?s)a.b", "a\nb", "a\nb"},
      {"a|ab", "ab", "a"},
      {"ab|a", "ab", "ab"},
      {"a+?", "aaa", "a"},
      {"(?U)a+", "aaa", "a"},
      {"(?i)straße", "STRAẞE", "STRAẞE"},
  });
}

// The offset moves where the search starts, not where the text starts: anchors and boundaries
// still see the bytes before it. An offset past the end gives no match.
TEST(RegexSemantics, FindFromOffsetKeepsContext) {
  const Regex caret{"^a"};
  EXPECT_FALSE(caret.find("aa", 1).has_value());
  EXPECT_EQ(caret.find("aa", 0)->end, 1u);

  const Regex word{R"(\bab)"};
  EXPECT_FALSE(word.find("xab", 1).has_value());  // x precedes: no boundary
  const auto m = word.find("ab ab", 1);
  ASSERT_TRUE(m.has_value());
  // From offset 1 the search meets "b ab"; the next boundary followed by "ab" is at 3.
  EXPECT_EQ(m->start, 3u);

  EXPECT_FALSE(Regex{"a"}.find("a", 5).has_value());
}

// A boundary depends on Unicode word characters even beside an ASCII class. In "abcé def",
// `[a-z]+\b` cannot end at c, since é continues the word, nor earlier inside the run, so the first
// match is "def".
TEST(RegexWordBoundary, UnicodeAtPatternEdges) {
  check_find_table({
      {R"(\bcafé\b)", "un café noir", "café"},
      {R"(\bcafé\b)", "cafés", std::nullopt},
      {R"(\bcafé\b)", "écafé", std::nullopt},
      {R"((?i)\bCAFÉ\b)", "Un Café.", "Café"},
      {R"((?i)(?m)\bfoo)", "éfoo FOO", "FOO"},
      {R"(\b\d+\b)", "x٣٤ ٣٤", "٣٤"},
      {R"(\b[0-9a-f]{4}\b)", "éabcd 1234", "1234"},
      {R"([a-z]+\b)", "abcé def", "def"},
      {"\\Bé", "aé", "é"},
      {"a\\B", "aé", "a"},
      {"\\Bé", " é", std::nullopt},
      {R"(\b(?:foo)\b)", "foo", "foo"},
      {R"(\bx|é)", "é", "é"},  // a top-level alternation keeps the engine's own \b
  });
  // The offset of the first match counts, not only its text.
  const auto m = Regex{R"(\bcafé\b)"}.find("un café noir");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->start, 3u);
  // c, a and f take bytes 3 to 5 and é takes 6 and 7, so the exclusive end is 8.
  EXPECT_EQ(m->end, 8u);
}

// Each match is empty, so the iteration has to move on by itself, and by whole characters: offset
// 4, inside é, must not be reported.
TEST(RegexWordBoundary, BareBoundaryIteratesEveryBoundary) {
  // "ab é": a b ' ' é(2 bytes) -> boundaries at 0, 2, 3, 5.
  const std::vector<std::pair<std::size_t, std::size_t>> expected{{0, 0}, {2, 2}, {3, 3}, {5, 5}};
  EXPECT_EQ(spans(Regex{R"(\b)"}.find_iter("ab é")), expected);
}

TEST(RegexWordBoundary, LongWordRunsStayFast) {
  // A run that fails the trailing check must not be rescanned per byte.
  std::string text(200000, 'a');
  // The é is a word character, so no boundary follows the run of hex digits. Giving up digits from
  // its end finds none either, and the whole search must fail.
  text += "é";
  const Regex re{R"(\b[0-9a-f]{32,}\b)"};
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(re.is_match(text));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST(RegexGroups, NamedUnsetAndEmpty) {
  const Regex re{R"((?P<year>\d{4})-(?<month>\d{2})(?:-(?P<day>\d{2}))?(x*))"};
  // Four groups and the whole match, which is group 0 and has no name, make five. Both spellings
  // of a named group are accepted.
  EXPECT_EQ(re.captures_len(), 5u);
  const auto names = re.capture_names();
  ASSERT_EQ(names.size(), 5u);
  EXPECT_FALSE(names[0].has_value());
  EXPECT_EQ(names[1], "year");
  EXPECT_EQ(names[2], "month");
  EXPECT_EQ(names[3], "day");
  EXPECT_FALSE(names[4].has_value());
  EXPECT_EQ(re.group_index("month"), 2u);
  EXPECT_FALSE(re.group_index("nope").has_value());

  const auto caps = re.captures("on ٢٠٢٤-05!");
  ASSERT_TRUE(caps.has_value());
  EXPECT_EQ(caps->size(), 5u);
  EXPECT_EQ(caps->get(0), "٢٠٢٤-05");
  EXPECT_EQ(caps->name("year"), "٢٠٢٤");
  EXPECT_EQ(caps->name("month"), "05");
  EXPECT_FALSE(caps->name("day").has_value());  // did not take part
  EXPECT_FALSE(caps->get(3).has_value());
  EXPECT_EQ(caps->get(4), "");                   // took part, matched nothing
  EXPECT_TRUE(caps->get(4).has_value());
  // An index or a name that does not exist gives nullopt, just as an unset group does.
  EXPECT_FALSE(caps->get(9).has_value());
  EXPECT_FALSE(caps->name("nope").has_value());
  // Indexing with [] turns the unset group 3 into an empty string, so only get() and name() can
  // tell unset from empty.
  EXPECT_EQ((*caps)[3], "");
  const auto month = caps->name_match("month");
  ASSERT_TRUE(month.has_value());
  // "on " takes 3 bytes, the four Arabic-Indic digits 2 bytes each, and the hyphen is byte 11, so
  // the month starts at 12.
  EXPECT_EQ(month->start, 12u);
  EXPECT_EQ(month->end, 14u);
  EXPECT_EQ(caps->whole().start, 3u);
}

TEST(RegexGroups, AlternativeGroupsAndEmptyText) {
  const Regex re{"(a)|(b)|(c*)"};
  const auto caps = re.captures("b");
  ASSERT_TRUE(caps.has_value());
  // The third branch could match emptily at offset 0 too, but `(b)` comes earlier and wins,
  // leaving groups 1 and 3 unset.
  EXPECT_FALSE(caps->get(1).has_value());
  EXPECT_EQ(caps->get(2), "b");
  EXPECT_FALSE(caps->get(3).has_value());

  // An empty text (even one with no data pointer) still tells empty from unset.
  const auto empty = re.captures(std::string_view{});
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->get(1).has_value());
  EXPECT_EQ(empty->get(3), "");
  EXPECT_TRUE(empty->get(3).has_value());
}

TEST(RegexGroups, CopiesShareAndCapturesOutliveTheRegex) {
  // Declared outside the block so that both regexes are destroyed before the groups are looked up
  // by name. The searched text is a string literal and stays alive.
  std::optional<Captures> caps;
  {
    const Regex original{"(?P<k>[a-z]+)=(?P<v>\\d+)"};
    const Regex copy = original;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_EQ(copy.as_str(), original.as_str());
    caps = copy.captures("x: key=42");
  }
  ASSERT_TRUE(caps.has_value());
  EXPECT_EQ(caps->name("k"), "key");
  EXPECT_EQ(caps->name("v"), "42");
}

// The expected field is the whole text after every match has been replaced, not only the inserted
// part.
struct ReplaceCase {
  const char* pattern;
  const char* text;
  const char* replacement;
  const char* expected;
};

// A group name after `$` runs as far as it can: `$1a` asks for a group "1a", which does not exist
// and expands to nothing, while `${1}a` gives "5a". A `$` that starts no reference, and an
// unclosed `${1`, stay as written. In the key row the second line is untouched because "short" has
// fewer than the 24 characters required.
TEST(RegexReplace, RustReplacementSyntax) {
  const std::vector<ReplaceCase> cases{
      {R"((\w+) (\w+))", "hello wörld", "$2 $1", "wörld hello"},
      {R"((?P<first>\w+) (?P<last>\w+))", "Ada Lovelace", "$last, $first", "Lovelace, Ada"},
      {R"((?P<first>\w+) (?P<last>\w+))", "Ada Lovelace", "${last}x", "Lovelacex"},
      {R"((?P<first>\w+) (?P<last>\w+))", "Ada Lovelace", "$lastx", ""},  // group "lastx"
      {R"((\d))", "5", "$1a", ""},                                         // group "1a"
      {R"((\d))", "5", "${1}a", "5a"},
      {R"((\d))", "5", "$01", "5"},
      {R"((\d))", "5", "$$1", "$1"},
      {R"((\d))", "5", "a$", "a$"},
      {R"((\d))", "5", "$-$1", "$-5"},
      {R"((\d))", "5", "${1", "${1"},
      {R"((\d))", "5", "[$0|$9|${}]", "[5||]"},
      {R"((a)|(b))", "ab", "<$1$2>", "<a><b>"},
      {"x*", "é中", "-", "-é-中-"},
      {"a*", "baaa", "-", "-b-"},
      {"", "ab", "/", "/a/b/"},
      {"(?im)\\b((?:aws_)?secret(?:_access)?_key\\s*[=:]\\s*)([A-Za-z0-9/+=]{24,})",
       "AWS_SECRET_ACCESS_KEY = abcdefghijklmnopqrstuvwxyz0123\nsecret_key:short",
       "${1}[AWSKEY]",
       "AWS_SECRET_ACCESS_KEY = [AWSKEY]\nsecret_key:short"},
      {R"(\b[0-9a-f]{32}\b)", "id 0123456789abcdef0123456789abcdef é0123456789abcdef0123456789abcdef",
       "[ID]", "id [ID] é0123456789abcdef0123456789abcdef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pattern << " / " << c.replacement);
    EXPECT_EQ(compiled(c.pattern).replace_all(c.text, c.replacement), c.expected);
  }
}

TEST(RegexReplace, FirstLimitedAndCallback) {
  const Regex digits{R"(\d+)"};
  EXPECT_EQ(digits.replace("a1b22c333", "#"), "a#b22c333");
  EXPECT_EQ(digits.replacen("a1b22c333", 2, "<$0>"), "a<1>b<22>c333");
  // A limit of 0 means no limit.
  EXPECT_EQ(digits.replacen("a1b22c333", 0, "#"), "a#b#c#");
  EXPECT_EQ(digits.replace_all("none", "#"), "none");
  // The callback returns the length of each match: "1" gives 1 and "22" gives 2.
  EXPECT_EQ(digits.replace_all("a1b22", [](const Captures& c) { return std::to_string(c[0].size()); }),
            "a1b2");
  EXPECT_EQ(digits.replace("a1b22", [](const Captures&) { return "#"; }), "a#b22");
}

TEST(RegexIteration, EmptyMatchesFollowRustRules) {
  using Spans = std::vector<std::pair<std::size_t, std::size_t>>;
  // The run of a's ends at 4, and the empty match possible there is dropped because it touches the
  // previous match.
  EXPECT_EQ(spans(Regex{"a*"}.find_iter("baaa")), (Spans{{0, 0}, {1, 4}}));
  EXPECT_EQ(spans(Regex{""}.find_iter("é中")), (Spans{{0, 0}, {2, 2}, {5, 5}}));
  EXPECT_EQ(spans(Regex{"x*"}.find_iter("")), (Spans{{0, 0}}));
  // At offset 1 an empty match would touch the first one and is dropped; offset 2 lies inside é,
  // so the next match is the a at 3.
  EXPECT_EQ(spans(Regex{"a?"}.find_iter("aéa")), (Spans{{0, 1}, {3, 4}}));
  EXPECT_EQ(spans(Regex{R"(\d+)"}.find_iter("a1b22")), (Spans{{1, 2}, {3, 5}}));
  EXPECT_TRUE(Regex{"z"}.find_iter("abc").empty());
}

TEST(RegexIteration, CallbacksCapturesAndSplit) {
  const Regex kv{R"((?P<k>\w+)=(?P<v>\w*))"};
  std::vector<std::string> seen;
  kv.for_each_captures("a=1 b= ç=3", [&](const Captures& c) {
    // Dereferencing is fine for "b=" as well: `\w*` took part and matched nothing, so the group is
    // set but empty.
    seen.push_back(std::string(*c.name("k")) + ":" + std::string(*c.name("v")));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a:1", "b:", "ç:3"}));

  const auto all = kv.captures_iter("a=1 b=2");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].name("v"), "2");
  EXPECT_EQ(all[1].whole().start, 4u);

  int count = 0;
  // A callback that returns bool stops the iteration with false. The first call returns true (1 <
  // 2) and the second false, so the remaining three digits are not visited.
  Regex{R"(\d)"}.for_each_match("12345", [&](const Match&) { return ++count < 2; });
  EXPECT_EQ(count, 2);

  using Pieces = std::vector<std::string_view>;
  EXPECT_EQ(Regex{R"([,;]\s*)"}.split("a, b;c"), (Pieces{"a", "b", "c"}));
  // Separators at either end and side by side yield empty pieces; an empty text yields one empty
  // piece, not none.
  EXPECT_EQ(Regex{","}.split(",a,,b,"), (Pieces{"", "a", "", "b", ""}));
  EXPECT_EQ(Regex{","}.split(""), (Pieces{""}));
}

TEST(RegexErrors, CompileFailuresAreReported) {
  // Besides broken syntax, the list holds constructs that must be refused rather than read as
  // something else: look-behind, back-references, recursion, set operators in brackets, and one
  // group name used twice across both spellings.
  const char* bad[] = {
      "(",            "a)",          "[a",        "a{2",         R"(\)",
      "(?<=a)b",      R"((a)\1)",    "[a&&b]",    "[a--b]",      "[a~~b]",
      R"(\b{start})", R"(\<)",       "(?R)a",     "(?z)a",       R"([\d-z])",
      R"([a-\w])",    R"([a[^b]])",  R"(\p{Nope})", R"(\x{110000})",
      "(?P<a>x)(?<a>y)",
  };
  for (const char* pattern : bad) {
    const auto re = Regex::compile(pattern);
    EXPECT_FALSE(re.has_value()) << pattern;
    if (!re) {
      // The message has to quote the pattern, so that a failure can be traced to its source.
      EXPECT_NE(re.error().find(pattern), std::string::npos) << re.error();
    }
  }
}

TEST(RegexErrors, EscapeRoundTrips) {
  const std::string literal = "a.b*c(d)[e]{f}^$|\\#&-~ é";
  const Regex re{Regex::escape(literal)};
  const std::string text = "xx" + literal + "yy";
  const auto m = re.find(text);
  ASSERT_TRUE(m.has_value());
  // The two leading x's put the match at 2; getting the literal back whole shows that each special
  // character was escaped.
  EXPECT_EQ(m->start, 2u);
  EXPECT_EQ(m->str, literal);
}

TEST(RegexErrorsDeathTest, FixedPatternAbortsWithMessage) {
  // Compiled on first use: building the table costs nothing, the first search aborts.
  const Regex bad{"(unclosed"};
  EXPECT_EQ(bad.as_str(), "(unclosed");
  // EXPECT_DEATH runs the search in a child process, so the abort does not end the test run, and
  // matches the child's error output against the given expression.
  EXPECT_DEATH({ (void)bad.is_match("x"); }, "does not compile.*unclosed");
}

TEST(RegexPerformance, LinearOnRepeatedFlags) {
  static const Regex re{R"(^\s*(?:/[^\s]*/)?(?:gcc|g\+\+|clang|clang\+\+|cc|c\+\+)(?:\s+-\S+)*\s)"};
  std::string text = "/usr/bin/gcc";
  for (int i = 0; i < 30000; ++i) text += " -Wall";
  const auto t0 = std::chrono::steady_clock::now();
  // The pattern needs a white space after the flags, but the text ends in "-Wall". The engine must
  // give up the last repetition and use the space before it, the case where a careless search
  // becomes quadratic over 30,000 flags.
  EXPECT_TRUE(re.is_match(text));
  EXPECT_TRUE(re.find(text).has_value());
  text += "x";  // no longer ends with a flag; still one linear pass
  EXPECT_TRUE(re.is_match(text));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST(RegexPerformance, SharedAcrossThreads) {
  // Nothing searches with this regex before the threads start, so their first uses may overlap.
  // Being static, it needs no capture in the lambda.
  static const Regex re{R"(\b(?P<w>\w+)\b)"};
  std::vector<std::thread> threads;
  std::vector<std::size_t> counts(4, 0);
  for (std::size_t t = 0; t < counts.size(); ++t) {
    // The index is captured by value because the loop changes it. Each thread writes only its own
    // slot and the vector is not resized, so no lock is needed.
    threads.emplace_back([&counts, t] {
      for (int i = 0; i < 200; ++i) counts[t] += re.find_iter("un café noir, très noir").size();
    });
  }
  for (auto& th : threads) th.join();
  // The text has five words (un, café, noir, très, noir), found 200 times by each thread.
  for (const auto c : counts) EXPECT_EQ(c, 200u * 5u);
}

}  // namespace
