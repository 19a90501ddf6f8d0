// Maven and Gradle build output: the folds, the section compactors, the
// summaries, detection, and whole real captures.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plugin_harness.hpp"
#include "plugins/android_gradle_plugin/types.hpp"
#include "plugins/maven_plugin/types.hpp"

namespace {

using plovarine::plugins::android_gradle_plugin::AndroidGradlePlugin;
using plovarine::plugins::maven_plugin::MavenPlugin;
using plovarine::testing::PluginHarness;
namespace mvn = plovarine::plugins::maven_plugin;
namespace gr = plovarine::plugins::android_gradle_plugin;

// Reads a fixture whole and in binary mode, so a capture's "\r\n" breaks reach the plugin
// unchanged. A file that cannot be opened raises no error here: the stream inserts nothing and the
// result is an empty string, so a wrong path shows up later as a failed text check.
std::string capture(const std::string& rel) {
  std::ifstream in(std::filesystem::path(PLOVARINE_FIXTURES_DIR) / rel, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Returns views into the caller's buffer, not copies, so the text must outlive the vector: pass a
// named string or a literal, not a temporary std::string. A final line break adds no empty last
// line, while blank lines inside do count: "a\n\nb\n" gives "a", "" and "b". A "\r" stays at the
// end of its line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // A last line without a break runs to the end of the text; pos then becomes size + 1, which
    // ends the loop.
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

bool has(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

// Pads a Maven text past the 200-byte threshold with lines no rule touches.
std::string padded(std::string text) {
  while (text.size() < 220) text += "plain build note\n";
  // The filler goes behind the text, so checks on the start of the result still hold. Each filler
  // line is 17 bytes, so a padded text ends between 220 and 236 bytes, and one that already has
  // 220 comes back as it was.
  return text;
}

// Builds a new harness for each call, so no state passes from one text to the next. With false,
// paths stay spelled out in the result; DownloadFolds runs one input both ways to show the
// difference from the "$P" tokens of a default harness.
std::string maven(std::string_view text) {
  PluginHarness h(false);
  return h.compress(MavenPlugin{}, text);
}

// Runs the whole plugin on a default harness. The GradlePasses tests call single passes instead,
// whose results can differ at the edges, such as in the final line break.
std::string gradle(std::string_view text) {
  PluginHarness h;
  return h.compress(AndroidGradlePlugin{}, text);
}

// ---------------------------------------------------------------- Maven ---

TEST(MavenPlugin, DetectScores) {
  struct Case {
    std::string text;
    bool matched;
    float confidence;
  };
  // Kept without a line break on purpose: the cases expect a score of 0.6 when the slice ends
  // right at ".pom" and no match once a break follows. The Javadoc line is the other way round in
  // the cases, used with its break added.
  const std::string download = "Downloaded from central: https://repo.maven.apache.org/maven2/a/b/1/b-1.pom";
  const std::string javadoc = "[2026-12-14T10:00:00.123Z] Generating /tmp/site/apidocs/Foo.html...";
  const std::vector<Case> cases = {
      {"[INFO] Building calc 1.0\n", true, 0.5f},
      {"Reading from pom.xml\n", true, 0.5f},
      {download, true, 0.6f},
      {download + "\n", false, 0.0f},
      {javadoc + "\n", true, 0.6f},
      {"[INFO] Building calc 1.0\n" + javadoc + "\n", true, 1.0f},
      {"We are building a house.\n", false, 0.0f},
  };
  PluginHarness h;
  for (const auto& c : cases) {
    const auto r = h.detect(MavenPlugin{}, c.text);
    EXPECT_EQ(r.matched, c.matched) << c.text;
    // The confidence is compared for matches alone, so the 0.0f in the other cases is a filler
    // that no check reads.
    if (c.matched) {
      EXPECT_FLOAT_EQ(r.confidence, c.confidence) << c.text;
    }
  }
}

// Pins the length threshold from both sides with one text: 199 bytes come back untouched, and the
// same text with one more byte is compressed. Decompress is expected to return even this plugin's
// own summary line and a "$P1" token as they are.
TEST(MavenPlugin, ShortSlicesStayAndDecompressIsIdentity) {
  std::string text = "[INFO] ------------------------------------------------------------------------\n";
  while (text.size() < 199) text += "x";
  // The length must be exact here, since the line break added below makes it 200. At 199 the
  // dashed rule survives; at 200 it has to be gone.
  text.resize(199);
  EXPECT_EQ(maven(text), text);
  const std::string longer = text + "\n";
  EXPECT_NE(maven(longer), longer);
  EXPECT_FALSE(has(maven(longer), "-----"));
  PluginHarness h;
  EXPECT_EQ(h.decompress(MavenPlugin{}, "[MAVEN] BUILD SUCCESS\n$P1/x"), "[MAVEN] BUILD SUCCESS\n$P1/x");
}

TEST(MavenPlugin, DownloadFolds) {
  // The count in the fold is of lines, not of artifacts: a-1.pom is requested and fetched and
  // b-1.pom is requested, which makes three. The "[INFO] " and "BUILD SUCCESS" lines between them
  // do not break the run and leave nothing at that place.
  const std::string three = padded(
      "Downloading from central: https://repo.example.org/m2/a/a/1/a-1.pom\n"
      "[INFO] \n\n"
      "Downloaded from central: https://repo.example.org/m2/a/a/1/a-1.pom (2 kB at 10 kB/s)\n"
      "[INFO] BUILD SUCCESS\n"
      "Downloading from central: https://repo.example.org/m2/b/b/1/b-1.pom\n"
      "[INFO] Building calc 1.0\n");
  const std::string out = maven(three);
  // The bare blank line among them is no line of Maven's: it stays.
  EXPECT_TRUE(out.starts_with("[MAVEN] Resolving 3 dependencies (details suppressed)\n\n[INFO] Building calc 1.0\n"))
      << out;

  // Two downloads are not folded; each becomes a "Downloading" line, the
  // path split into a directory token and the rest of the line.
  PluginHarness h;
  // Two download lines are one short of a fold. They still change: "Downloaded from central:" and
  // "Downloading from central:" both come out as "Downloading" followed by the address.
  const std::string two = padded(
      "Downloading from central: https://repo.example.org/m2/a/a/1/a-1.pom\n"
      "Downloaded from central: https://repo.example.org/m2/a/a/1/a-1.pom (2 kB at 10 kB/s)\n");
  // Held in a named string because the lines below are views into it.
  const std::string folded = h.compress(MavenPlugin{}, two);
  const auto lines = lines_of(folded);
  // Must be an ASSERT: with fewer than two lines the indexing that follows would read past the
  // vector, so the test has to stop here.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("Downloading $P")) << folded;
  EXPECT_TRUE(lines[0].ends_with("/a-1.pom")) << folded;
  EXPECT_TRUE(lines[1].starts_with("Downloading $P")) << folded;
  EXPECT_TRUE(lines[1].ends_with("/s)")) << folded;  // the token splits at "kB/s)"
  // The same input on a harness without path tokens keeps both addresses in full, which shows that
  // the split belongs to the harness setting and not to the download rule.
  EXPECT_TRUE(maven(two).starts_with("Downloading https://repo.example.org/m2/a/a/1/a-1.pom\nDownloading https:"));
}

TEST(MavenPlugin, JavadocTreeAndRules) {
  // Builds n Javadoc lines numbered from 0, so a text of three ends with Foo2.html. Three and four
  // are the two sides of the fold's threshold.
  auto javadoc = [](int n) {
    std::string t;
    for (int k = 0; k < n; ++k) t += "[2026-12-14T10:00:00.123Z] Generating /s/Foo" + std::to_string(k) + ".html...\n";
    return t;
  };
  EXPECT_TRUE(has(maven(padded(javadoc(3))), "Foo2.html"));
  EXPECT_TRUE(maven(padded(javadoc(4))).starts_with("[JAVADOC] Generating HTML documentation (4 lines suppressed)\n"));

  // Dependency lines lose their ":jar" type and keep the version, and the scope where there is
  // one: "junit:junit:jar:4.13.2" has none and becomes "junit:junit:4.13.2". The root line has no
  // tree branch before it and keeps its type. The indentation must stay, as it shows which
  // dependency brought in which.
  const std::string tree = maven(padded(
      "[INFO] org.example:calc:jar:1.0\n"
      "[INFO] +- org.apache.commons:commons-lang3:jar:3.12.0:compile\n"
      "[INFO] \\- junit:junit:jar:4.13.2\n"
      "[INFO]    \\- org.hamcrest:hamcrest-core:jar:1.3:test\n"
      "[INFO] ------------------------------------------------------------------------\n"));
  EXPECT_TRUE(tree.starts_with("[INFO] org.example:calc:jar:1.0\n"
                               "[INFO] +- org.apache.commons:commons-lang3:3.12.0:compile\n"
                               "[INFO] \\- junit:junit:4.13.2\n"
                               "[INFO]    \\- org.hamcrest:hamcrest-core:1.3:test\n"))
      << tree;
}

// Calls the summary function directly as well as through the plugin. In the 32-bit case below,
// 3000000000 is above 2147483647, so the whole test part is left out while the seven classes are
// still reported.
TEST(MavenPlugin, BuildSummaryAndErrorLine) {
  // The first totals line, with 99 tests, stands before "Results:" and must not be counted; the
  // one after it gives 10 tests with 2 failed. The 42 source files become "42 classes compiled",
  // and the time is copied as text.
  const std::string log = padded(
      "[INFO] Tests run: 99, Failures: 9, Errors: 0, Skipped: 0\n"
      "[INFO] Compiling 42 source files to /tmp/t/classes\n"
      "Results:\n"
      "[INFO] Tests run: 10, Failures: 2, Errors: 0, Skipped: 0\n"
      "[INFO] BUILD SUCCESS\n"
      "[INFO] Total time:  3.456 s\n"
      "[INFO] ------------------------------------------------------------------------\n"
      "[INFO] ------------------------------------------------------------------------\n");
  EXPECT_TRUE(maven(log).ends_with("[MAVEN] BUILD SUCCESS: 42 classes compiled, 10 tests (2 failed) (3.456 s)\n")) << maven(log);
  // No status: no summary.
  EXPECT_EQ(mvn::extract_build_summary(lines_of("[INFO] Total time: 1 s\n")), "");
  // A totals line after "Results:" that the pattern cannot read resets the
  // counts, so a failing second module is not reported as clean.
  const std::string reactor =
      "Results:\n[INFO] Tests run: 2, Failures: 0, Errors: 0, Skipped: 0\n"
      "Results:\n[ERROR] Tests run: 3, Failures: 1, Errors: 0, Skipped: 0\n[INFO] BUILD FAILURE\n";
  // Without the reset the summary would say 2 tests and 0 failed, taken from the first module,
  // under a build that failed in the second.
  EXPECT_EQ(mvn::extract_build_summary(lines_of(reactor)), "[MAVEN] BUILD FAILURE\n");
  // Test counts are read from ASCII digits only and fit 32 bits.
  EXPECT_EQ(mvn::extract_build_summary(lines_of("Results:\n[INFO] Tests run: 3000000000, Failures: 0, Errors: 0, "
                                                "Skipped: 0\n[INFO] Compiling 7 source files\nBUILD SUCCESS\n")),
            "[MAVEN] BUILD SUCCESS: 7 classes compiled\n");

  // "Errors: 0" comes after the guard, ten bytes, the final break kept where it was.
  EXPECT_EQ(mvn::keep_maven_error_signal("an ERROR here", ""), "\nErrors: 0");
  // The first argument is the input, the second the compressed text. The input has an error word
  // that the result lost, so "\nErrors: 0" goes in ahead of the last break: "ok" + "\nErrors: 0" +
  // "\n".
  EXPECT_EQ(mvn::keep_maven_error_signal("an ERROR here\n", "ok\n"), "ok\nErrors: 0\n");
  // The result has a different word from the input's, and still nothing is added. The next check
  // has no error word in the input and expects the result unchanged too.
  EXPECT_EQ(mvn::keep_maven_error_signal("fatal\n", "panic\n"), "panic\n");
  EXPECT_EQ(mvn::keep_maven_error_signal("fine\n", "ok\n"), "ok\n");
}

// Warnings with the same message fold into one line that shows the first location; different
// messages keep the order in which they first appear.
TEST(MavenSections, JavacWarnings) {
  const std::string text =
      "[WARNING] /p/A.java:[7,20] unchecked conversion\n  required: List<String>\n"
      "[WARNING] /p/B.java:[9,3000000000] unchecked conversion\n"
      "[WARNING] /p/C.java:[11,20] deprecated API\n"
      "[INFO] \n[WARNING] no location here\n"
      "[WARNING] /p/D.java:[1,1] unchecked conversion\n"
      "[WARNING] 4 warnings\n";
  const auto lines = lines_of(text);
  // The second argument is the index of the line to start from. The result gives the folded text
  // and how many lines it stands for.
  const auto s = mvn::compress_javac_warnings(lines, 0);
  // Seven of the eight lines are taken, among them the "[INFO] " line and the warning without a
  // location. The closing "4 warnings" line is left to the caller.
  EXPECT_EQ(s.consumed, lines.size() - 1);
  // "unchecked conversion" occurs in A, B and D, so A is shown and 2 are counted as similar. B
  // counts even though its column does not fit 32 bits. The deprecation occurs once and gets no
  // suffix.
  EXPECT_EQ(s.text,
            "[JAVAC] Warning: unchecked conversion in /p/A.java:7:20 (2 similar warnings suppressed)\n"
            "[JAVAC] Warning: deprecated API in /p/C.java:11:20\n");
  // A warning keeps an oversized line number digit for digit. JavacErrors below expects the same
  // number to become 0, so the two sections must not be assumed to treat numbers alike.
  const auto big = lines_of("[WARNING] /p/B.java:[3000000000,1] x\n");
  EXPECT_EQ(mvn::compress_javac_warnings(big, 0).text, "[JAVAC] Warning: x in /p/B.java:3000000000:1\n");
}

TEST(MavenSections, JavacErrors) {
  const auto lines = lines_of(
      "[ERROR] /p/A.java:[3000000000,4] cannot find symbol\n"
      "  symbol:   class Foo\n"
      "  location: class A\n"
      "[ERROR] -> [Help 1]\r\r\n"
      "[INFO] 1 error\n"
      "[ERROR] COMPILATION ERROR : \n");
  const auto s = mvn::compress_javac_errors(lines, 0);
  EXPECT_EQ(s.consumed, 5u);
  // The symbol and location lines are joined into one, an "[ERROR]" line without a location is
  // copied, and both "\r" at its end are dropped.
  EXPECT_EQ(s.text,
            "[JAVAC] Error: cannot find symbol in /p/A.java:0:4\n"
            "  symbol:   class Foo location: class A\n"
            "[ERROR] -> [Help 1]\n");
  // Starting at the "COMPILATION ERROR" line itself, which names no file, takes nothing. A count
  // of 0 tells the caller that there is no section to fold here.
  EXPECT_EQ(mvn::compress_javac_errors(lines, 5).consumed, 0u);
}

TEST(MavenSections, JunitOutput) {
  struct Case {
    const char* name;
    std::string text;
    // Number of lines the folded text replaces, counted from the section's first line; 0 means the
    // section is not folded and its lines stay as they are.
    std::size_t consumed;
    std::string out;
  };
  // In the first case the same failed test is reported twice and listed once, with its "<<<
  // FAILURE!" mark cut off. In the second, the "[INFO] " line ends the list and is itself taken:
  // header, totals, "Failed tests:", one entry and the blank make 5.
  const std::vector<Case> cases = {
      {"totals and failed tests",
       "[INFO]  T E S T S\n[INFO] Running A\n"
       "[ERROR] a(A)  Time elapsed: 0.1 s  <<< FAILURE!\n"
       "[ERROR] a(A)  Time elapsed: 0.1 s  <<< FAILURE!\n"
       "[INFO] Tests run: 3, Failures: 1, Errors: 0, Skipped: 1\n"
       "after\n",
       5, "[JUNIT] Tests run: 3, Failures: 1, Errors: 0, Skipped: 1\n[JUNIT] Failed tests: [ERROR] a(A)  Time elapsed: 0.1 s\n"},
      {"failed-test list up to a blank line",
       "[INFO]  T E S T S\n[INFO] Tests run: 2, Failures: 1, Errors: 0, Skipped: 0\n"
       "Failed tests:\n  A.a:12 expected\n[INFO] \nleft to the caller\n",
       5, "[JUNIT] Tests run: 2, Failures: 1, Errors: 0, Skipped: 0\n[JUNIT] Failed tests: A.a:12 expected\n"},
      {"no readable totals", "[INFO]  T E S T S\n[ERROR] Tests run: 2, Failures: 1, Errors: 0, Skipped: 0\n", 0, ""},
      // An "[ERROR]" of the build ends a passing section and stays.
      {"build error after passing tests",
       "[INFO]  T E S T S\n[INFO] Tests run: 2, Failures: 0, Errors: 0, Skipped: 0\n[INFO] \n"
       "[ERROR] COMPILATION ERROR : \n[ERROR] /p/App.java:[5,41] ';' expected\n",
       3, "[JUNIT] Tests run: 2, Failures: 0, Errors: 0, Skipped: 0\n"},
      // Totals that count no failure beside a failed-test list are not the run's.
      {"totals that contradict the list",
       "[INFO]  T E S T S\n[INFO] Tests run: 1, Failures: 0, Errors: 0, Skipped: 0, Time elapsed: 0 s - in B\n"
       "[ERROR] Tests run: 2, Failures: 1, Errors: 1, Skipped: 0\n[ERROR] addsNegative(A)\n",
       0, ""},
  };
  for (const auto& c : cases) {
    const auto lines = lines_of(c.text);
    const auto s = mvn::compress_junit_output(lines, 0);
    EXPECT_EQ(s.consumed, c.consumed) << c.name;
    // Text is compared only for a section that was folded; for the cases with 0 the expected text
    // is not read.
    if (c.consumed) {
      EXPECT_EQ(s.text, c.out) << c.name;
    }
  }
}

// No folded section reads past a line of the reactor's own: a module's
// banner, a plugin step, a skipped module, the reactor summary.
TEST(MavenSections, ReactorHeadersEndEverySection) {
  // Each header is put behind all three kinds of section below. Several hold text that other rules
  // act on, such as dashes or the word "Building", so they need to be told apart from rules and
  // from "Building jar:" lines.
  const std::vector<std::string> headers = {
      "[INFO] ------------------------< org.example:billing >-------------------------",
      "[INFO] Building billing 1.0                                               [3/4]",
      "[INFO] --------------------------------[ jar ]---------------------------------",
      "[INFO] --- maven-surefire-plugin:2.22.3:test (default-test) @ billing ---",
      "[INFO] Skipping web",
      "[INFO] Reactor Summary for parent 1.0:",
      "[INFO] Reactor Build Order:",
  };
  for (const std::string& header : headers) {
    EXPECT_TRUE(mvn::is_build_header(header)) << header;
    // The failing test after the header belongs to another module. If the section ran on, that
    // failure would be folded under Core.java's compiler error.
    const std::string errors = "[ERROR] /p/Core.java:[3,36] cannot find symbol\n  symbol:   method uno()\n"
                               "[INFO] 1 error\n[INFO] \n" + header + "\n[INFO] \n[ERROR] totals(B)  <<< FAILURE!\n";
    // Holds views into the string built just above it, and is pointed at a new string for each
    // kind of section. Those strings live until the end of the loop body, so no view outlasts its
    // text.
    auto lines = lines_of(errors);
    // The error, its symbol line, "1 error" and the blank line make four; the header at index 4 is
    // not touched.
    EXPECT_EQ(mvn::compress_javac_errors(lines, 0).consumed, 4u) << header;
    const std::string warnings = "[WARNING] /p/A.java:[3,5] unchecked\n[INFO] \n" + header + "\n[INFO] x\n";
    lines = lines_of(warnings);
    // The warning and the blank line after it make two, so the header comes next for the caller.
    EXPECT_EQ(mvn::compress_javac_warnings(lines, 0).consumed, 2u) << header;
    const std::string tests = "[INFO]  T E S T S\n[INFO] Tests run: 2, Failures: 0, Errors: 0, Skipped: 0\n[INFO] \n" +
                              header + "\n[INFO]  T E S T S\n[INFO] Tests run: 5, Failures: 1, Errors: 0, Skipped: 0\n";
    lines = lines_of(tests);
    const auto s = mvn::compress_junit_output(lines, 0);
    EXPECT_EQ(s.consumed, 3u) << header;
    // The second module's 5 tests with 1 failure must not be merged into this line or replace it,
    // or a passing module would be shown as failing.
    EXPECT_EQ(s.text, "[JUNIT] Tests run: 2, Failures: 0, Errors: 0, Skipped: 0\n") << header;
  }
  // A step's own "Building jar:" line and a rule are not headers.
  for (const char* line : {"[INFO] Building jar: /p/target/a.jar", "[INFO] ------------------------------------",
                           "[INFO] Tests run: 1", "[WARNING] Skipping x"})
    EXPECT_FALSE(mvn::is_build_header(line)) << line;
}

TEST(MavenCaptures, RealBuildsKeepTheirFailures) {
  // A build whose first module passes its tests and whose later module does not compile: the case
  // where a section that reads too far would hide the error.
  const std::string reactor = maven(capture("maven/reactor_passing_tests_then_error.log"));
  // The passing module's tests fold; the next module's headers stay ahead
  // of its own compiler error.
  EXPECT_TRUE(has(reactor, "[JUNIT] Tests run: 2, Failures: 0, Errors: 0, Skipped: 0\n"
                           "[INFO] --- maven-jar-plugin:3.3.0:jar (default-jar) @ core ---\n"))
      << reactor;
  EXPECT_TRUE(has(reactor, "[INFO] Building app 1.0                                                   [3/3]\n"
                           "[INFO] --------------------------------[ jar ]---------------------------------\n"))
      << reactor;
  // find gives npos, the largest value, for text that is absent, so losing the module's banner
  // fails this check as well as putting it after the error.
  EXPECT_LT(reactor.find("[INFO] Building app 1.0"), reactor.find("[ERROR] COMPILATION ERROR : \n"));
  EXPECT_TRUE(has(reactor, "[INFO] app ................................................ FAILURE [  0.061 s]\n"));
  EXPECT_TRUE(has(reactor, "[JAVAC] Error: ';' expected in /home/dev/multi/app/src/main/java/org/example/App.java:5:41\n"));
  // "Compiling 1 source file" is not counted: only "source files" is.
  EXPECT_TRUE(reactor.ends_with("[MAVEN] BUILD FAILURE, 2 tests (0 failed) (1.517 s)\n")) << reactor;

  const std::string surefire_in = capture("maven/surefire_failure_and_error.log");
  const std::string surefire = maven(surefire_in);
  // The test section is not folded here, so the raw failure lines, the exception and the "[ERROR]"
  // totals checked below have to be in the result.
  EXPECT_FALSE(has(surefire, "[JUNIT]")) << surefire;
  for (const char* kept : {"[ERROR] addsNegative(org.example.CalcTest)  Time elapsed: 0.004 s  <<< FAILURE!",
                           "java.lang.ArithmeticException: / by zero", "[ERROR] Tests run: 2, Failures: 1, Errors: 1"})
    EXPECT_TRUE(has(surefire, kept)) << kept;
  // No test count appears, in keeping with the rule that totals on an "[ERROR]" line are not read;
  // a missing count is preferred to a wrong one.
  EXPECT_TRUE(surefire.ends_with("[MAVEN] BUILD FAILURE (1.030 s)\n"));

  const std::string tree = maven(capture("maven/dependency_tree.log"));
  EXPECT_TRUE(has(tree, "[INFO]    \\- org.hamcrest:hamcrest-core:1.3:test\n")) << tree;

  const std::string xlint = maven(capture("maven/xlint_warnings.log"));
  EXPECT_TRUE(has(xlint,
                  "[JAVAC] Warning: unchecked conversion in /home/dev/calc/src/main/java/org/example/A.java:7:20 "
                  "(2 similar warnings suppressed)\n"))
      << xlint;

  // Kept for several checks below and used as the reference for the CRLF capture. Its last byte is
  // a line break, which is what the comparison cuts off before adding "\r\n"; the breaks inside
  // are expected as plain "\n" in both.
  const std::string lf = maven(capture("maven/missing_semicolon.log"));
  // the same lines, closed with the capture's own "\r\n"
  EXPECT_EQ(maven(capture("maven/missing_semicolon_crlf.log")), lf.substr(0, lf.size() - 1) + "\r\n");
  // The "COMPILATION ERROR" heading stays outside the fold and stands directly above the folded
  // error.
  EXPECT_TRUE(has(lf, "[ERROR] COMPILATION ERROR : \n[JAVAC] Error: ';' expected in "
                      "/home/dev/calc/src/main/java/org/example/Calc.java:5:41\n"));
  EXPECT_TRUE(has(lf, "[ERROR] Failed to execute goal"));
  EXPECT_TRUE(lf.ends_with("[MAVEN] BUILD FAILURE: 2 classes compiled (1.204 s)\n"));
  // Without a final break the result has none either.
  const std::string cut = capture("maven/missing_semicolon.log");
  // The view leaves out the last byte, the line break. It needs the named string behind it, since
  // a view into a temporary would be left dangling if stored.
  EXPECT_FALSE(maven(std::string_view(cut).substr(0, cut.size() - 1)).ends_with("\n"));
}

TEST(MavenCaptures, HostileInputStaysBoundedAndLinear) {
  // Three lines of 1048576 digits each, with the bracket never closed, so a location pattern reads
  // a long way before it fails. Trying again from each digit would take quadratic time.
  std::string warnings;
  for (int k = 0; k < 3; ++k) warnings += "[WARNING] a.java:[" + std::string(1 << 20, '7') + "\n";
  // 2000 test headers and no totals at all. Each header could start a scan over all the lines
  // after it, so this needs a section to give up early.
  std::string sections;
  for (int k = 0; k < 2000; ++k) sections += "[INFO]  T E S T S " + std::to_string(k) + "\n";
  for (const std::string* text : {&warnings, &sections}) {
    const auto start = std::chrono::steady_clock::now();
    const std::string out = maven(*text);
    // The result may be longer than the input by 10 bytes at most, the length of the "\nErrors: 0"
    // that the error guard can add.
    EXPECT_LE(out.size(), text->size() + 10);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

// --------------------------------------------------------------- Gradle ---

TEST(GradlePlugin, DetectNeedsAGradleRecord) {
  // A Gradle record is a task line or a build verdict. The word "gradle" in a path is too little,
  // and Maven's own "BUILD SUCCESS" must not be claimed by this plugin.
  PluginHarness h;
  EXPECT_TRUE(h.detect(AndroidGradlePlugin{}, "> Task :app:compileJava\n").matched);
  EXPECT_FLOAT_EQ(h.detect(AndroidGradlePlugin{}, "BUILD SUCCESSFUL in 3s (gradle)\n").confidence, 0.8f);
  EXPECT_FALSE(h.detect(AndroidGradlePlugin{}, "see /opt/gradle/lib/readme.txt\n").matched);
  EXPECT_FALSE(h.detect(AndroidGradlePlugin{}, "[INFO] BUILD SUCCESS\n[INFO] Building calc 1.0\n").matched);
  EXPECT_EQ(h.decompress(AndroidGradlePlugin{}, "[GRADLE] tasks=5 executed=5\r\n"), "[GRADLE] tasks=5 executed=5\r\n");
}

TEST(GradlePasses, ResourceWarnings) {
  // Makes one warning line with its break. The package is a parameter because only warnings of the
  // same package in a row may be folded together.
  auto warn = [](std::string_view pkg, int n) {
    return "warn: removing resource " + std::string(pkg) + ":string/name" + std::to_string(n) +
           " without default value.\n";
  };
  std::string six, five, split;
  for (int k = 0; k < 6; ++k) six += warn("com.example.app", k);
  for (int k = 0; k < 5; ++k) five += warn("com.example.app", k);
  // Puts a warning of another package ahead of the fourth one, which leaves two runs of three.
  // There are still six warnings for com.example.app, but no run is long enough, so the text
  // stays.
  for (int k = 0; k < 6; ++k) split += (k == 3 ? warn("com.other", 9) : "") + warn("com.example.app", k);
  // Six in a row fold into one line with the first name, the last name and the total; five in a
  // row stay as written.
  EXPECT_EQ(gr::optimize_resource_warnings(six),
            "[RES_WARN_AGG: warn removing resource without default value; com.example.app: [name0, ..., name5] "
            "(total 6)]\n");
  EXPECT_EQ(gr::optimize_resource_warnings(five), five);
  EXPECT_EQ(gr::optimize_resource_warnings(split), split);
  EXPECT_EQ(gr::optimize_resource_warnings(""), "");
}

TEST(GradlePasses, EnvironmentBlocks) {
  // Holds eight variables in spite of its name; each check adds the ninth, and nine is the count
  // that folds.
  std::string nine;
  for (int k = 0; k < 8; ++k) nine += "VAR_" + std::to_string(k) + "=v" + std::to_string(k) + "\n";
  const std::string with_job = nine + "JOB_NAME=calc\n";
  EXPECT_EQ(gr::optimize_jenkins_env("start\n" + with_job + "end\n"),
            "start\n[ENV_BLOCK: 9 vars (key_info: JOB_NAME=calc)]\nend\n");
  // An empty value still counts as a variable. None of these names is picked as key information,
  // so the brackets stay empty.
  EXPECT_EQ(gr::optimize_jenkins_env("start\n" + nine + "EMPTY=\n"), "start\n[ENV_BLOCK: 9 vars (key_info: )]\n");
  // The same nine lines without a "start" line above them: the key information now begins with the
  // first variables and not with JOB_NAME.
  EXPECT_TRUE(gr::optimize_jenkins_env(with_job).starts_with("[ENV_BLOCK: 9 vars (key_info: VAR_0=v0, VAR_1=v1,"));
  const std::string lower = nine + "lower_case=x\n";
  // A lower-case name is no part of the block, so the run stops at eight and the text is returned
  // as it was.
  EXPECT_EQ(gr::optimize_jenkins_env(lower), lower);
}

TEST(GradlePasses, TaskRuns) {
  // Four task lines are one short of a fold, so even the final line break is kept; a folded result
  // from this pass ends without one.
  const std::string four = "> Task :a\n> Task :b\n> Task :c\n> Task :d\nBUILD SUCCESSFUL in 1s\n";
  EXPECT_EQ(gr::optimize_generic_gradle(four), four);

  const std::string run =
      "warning: old flag\n"
      "Starting a Gradle Daemon\n"
      "> Task :a\n> Task :b UP-TO-DATE\n> Task :c\n> Task :d FAILED\n> Task :e\n"
      "Download https://repo/x.pom\nDownload https://repo/y.pom\n  Download https://repo/z.jar\n"
      "e: Foo.kt: (3, 4): Unresolved reference: bar\n"
      "warning: old flag\n"
      "e: Foo.kt: (3, 4): Unresolved reference: bar\n"
      "Finished 3 tests on emulator-5554\nStarting the build\n"
      "plain progress\n";
  // Of five tasks one is up to date and one failed, which leaves a, c and e as executed. The
  // indented download counts as the third. The repeated warning and the repeated "e:" line appear
  // once, and the plain progress lines are dropped.
  EXPECT_EQ(gr::optimize_generic_gradle(run),
            "warning: old flag\nStarting a Gradle Daemon\n"
            "[GRADLE] tasks=5 executed=3 up_to_date=1 failed=1\n[GRADLE] downloads=3\n"
            "> Task :d FAILED\ne: Foo.kt: (3, 4): Unresolved reference: bar\nFinished 3 tests on emulator-5554");

  const std::string actionable =
      "> Task :app:a\n> Task :app:b\n> Task :app:c\n> Task :app:d\n> Task :app:e\nBUILD SUCCESSFUL in 2s\n"
      "7 actionable tasks: 2 executed, 5 up-to-date\n";
  // There are five task lines, but the closing line speaks of seven, and its figures are the ones
  // used. The closing line itself stays too.
  EXPECT_EQ(gr::optimize_generic_gradle(actionable),
            "> Task :app:a\n[GRADLE] tasks=7 executed=2 up_to_date=5\nBUILD SUCCESSFUL in 2s\n"
            "7 actionable tasks: 2 executed, 5 up-to-date");
}

// Every line under a failed task and every count line stays as written, in
// input order; the "* What went wrong:" blocks keep their nesting.
TEST(GradlePasses, FailedTasksKeepTheirLinesInOrder) {
  const std::string run =
      "> Task :lib:compileJava FAILED\n"
      "/p/Prices.java:9: error: cannot find symbol\n        return rate;\n               ^\n"
      "  symbol:   variable rate\n  location: class Prices\n1 error\n\n"
      "> Task :app:compileJava\n> Task :app:classes\n> Task :app:testClasses\n\n"
      "> Task :app:test FAILED\n\nCartTest > adds() FAILED\n    java.lang.AssertionError at CartTest.java:18\n\n"
      "1 test completed, 1 failed\n\n"
      "> Task :app:run FAILED\nConfig key 'db.url' missing; refusing to start\n\n"
      "FAILURE: Build completed with 3 failures.\n\n1: Task failed with an exception.\n-----------\n"
      "* What went wrong:\nExecution failed for task ':lib:compileJava'.\n"
      "> Could not resolve all files for configuration ':lib:compileClasspath'.\n"
      "   > Could not find com.example:api:2.3.0.\n\n     Required by:\n         project :lib\n\n"
      "* Try:\n> Run with --info option to get more log output.\n\nBUILD FAILED in 5s\n"
      "6 actionable tasks: 6 executed\n";
  // "executed=6" comes from the closing line, so the three failed tasks are included in it, unlike
  // in TaskRuns, where failures are counted apart. Blank lines, the dashed rule, passing tasks
  // after the first line and the "* Try:" advice go; the indentation of the compiler's caret and
  // of the nested causes stays.
  EXPECT_EQ(gr::optimize_generic_gradle(run),
            "> Task :lib:compileJava FAILED\n"
            "[GRADLE] tasks=6 executed=6 failed=3\n"
            "/p/Prices.java:9: error: cannot find symbol\n        return rate;\n               ^\n"
            "  symbol:   variable rate\n  location: class Prices\n1 error\n"
            "> Task :app:test FAILED\nCartTest > adds() FAILED\n    java.lang.AssertionError at CartTest.java:18\n"
            "1 test completed, 1 failed\n"
            "> Task :app:run FAILED\nConfig key 'db.url' missing; refusing to start\n"
            "FAILURE: Build completed with 3 failures.\n1: Task failed with an exception.\n"
            "* What went wrong:\nExecution failed for task ':lib:compileJava'.\n"
            "> Could not resolve all files for configuration ':lib:compileClasspath'.\n"
            "   > Could not find com.example:api:2.3.0.\n     Required by:\n         project :lib\n"
            "BUILD FAILED in 5s\n6 actionable tasks: 6 executed");
}

TEST(GradleCaptures, FailedBuildsKeepTheirReason) {
  const std::string compile = gradle(capture("gradle/build_failure.log"));
  for (const char* kept : {"/home/dev/calc/src/test/java/CalcTest.java:7: error: cannot find symbol",
                           "> Compilation failed; see the compiler error output for details.",
                           "Execution failed for task ':compileTestJava'.", "BUILD FAILED in 3s",
                           "> Task :compileTestJava FAILED"})
    EXPECT_TRUE(has(compile, kept)) << kept << "\n" << compile;
  // The pass alone returns its text without a final break, so this checks that the plugin as a
  // whole puts it back.
  EXPECT_TRUE(compile.ends_with("\n"));

  // The count line and the name of the failed test have to survive the folding of the tasks around
  // them, along with the pointer to the report.
  const std::string tests = gradle(capture("gradle/test_failure.log"));
  for (const char* kept : {"5 tests completed, 2 failed", "CalcTest > addsNegative FAILED",
                           "> There were failing tests. See the report at:"})
    EXPECT_TRUE(has(tests, kept)) << kept << "\n" << tests;

  // The blank line Gradle writes above its verdict stays in its place.
  EXPECT_EQ(gradle(capture("gradle/build_success.log")),
            "> Task :compileJava\n[GRADLE] tasks=5 executed=5 no_source=2\n\nBUILD SUCCESSFUL in 5s\n"
            "5 actionable tasks: 5 executed\n");
}

TEST(GradleCaptures, ManyTaskLinesStayLinear) {
  std::string text;
  // Names repeat after 977 lines, so each one occurs 102 or 103 times. This puts load on both the
  // counting and the dropping of repeated lines.
  for (int k = 0; k < 100000; ++k) text += "> Task :m" + std::to_string(k % 977) + ":compile\n";
  const auto start = std::chrono::steady_clock::now();
  const std::string out = gradle(text);
  EXPECT_LE(out.size(), text.size());
  // The count is of lines and not of distinct names, so it is 100000 and not 977. The first task
  // line stays above it, and the failure message is cut to 100 bytes to stay readable.
  EXPECT_TRUE(out.starts_with("> Task :m0:compile\n[GRADLE] tasks=100000 executed=100000")) << out.substr(0, 100);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
