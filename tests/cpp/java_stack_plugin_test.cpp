/*
 * Exercises the Java stack trace plugin at two levels. The first tests call its text passes one at
 * a time (removing repeated traces, shortening deep stacks, folding suppressed sections, adding a
 * summary); the later ones run the plugin through detect, compress and decompress, checking both
 * the marker lines and the text that comes back. Small builders make the traces, so input and
 * expected output are put together from the same pieces. A round trip is not the plain input:
 * compress adds a summary line, and decompress leaves it there.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin_harness.hpp"
#include "plugins/java_stack_plugin/types.hpp"

namespace {

using namespace plovarine::plugins::java_stack_plugin;
using plovarine::testing::PluginHarness;

// Every line gets a newline, the last one too, so a summary can be appended directly to the result
// in expectations.
std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Frames are numbered from 1, so frames(20) is an exact prefix of frames(24) and can stand for the
// part a truncation keeps. The tag changes only the method names, which tells the frames of one
// section from those of another: frames(1, "w") is "\tat com.acme.Svc.w1(Svc.java:1)".
std::string frames(int n, const std::string& tag = "m") {
  std::string out;
  for (int i = 1; i <= n; ++i) out += "\tat com.acme.Svc." + tag + std::to_string(i) + "(Svc.java:" + std::to_string(i) + ")\n";
  return out;
}

// Carries no newline of its own; callers add one, or let join do it.
const std::string kThrow = "Exception in thread \"main\" java.lang.IllegalStateException: boom";

TEST(JavaStackPasses, DedupeKeepsFirstAndFollowingLinesInOrder) {
  // The trace occurs three times and the marker says 2, the number of repeats left out. One marker
  // covers both, and the blank line that closes the trace is not written back.
  const std::string trace = kThrow + "\n" + frames(2) + "\n";
  EXPECT_EQ(dedupe_same_stack(trace + "log after\n" + trace + trace),
            kThrow + "\n" + frames(2) + "log after\n[DUPLICATE] Same exception occurred 2 times (first shown)\n");
  // One extra frame makes a different stack, so both traces are kept and no marker appears.
  const std::string other = kThrow + "\n" + frames(3) + "\n";
  EXPECT_EQ(dedupe_same_stack(trace + other), kThrow + "\n" + frames(2) + kThrow + "\n" + frames(3));
}

TEST(JavaStackPasses, DeepStackCountsEachSection) {
  // Frames are counted per section: 24 - 20 = 4 omitted in the first and 22 - 20 = 2 in the
  // second. Each search string joins frame 20 directly to its marker, so a 21st frame in between
  // would fail the test.
  const std::string two_threads = kThrow + "\n" + frames(24) + "\n" +
                                  "Exception in thread \"w\" java.lang.RuntimeException: x\n" + frames(22, "w") + "\n";
  const std::string out = truncate_deep_stack(two_threads);
  EXPECT_NE(out.find(frames(20) + "[STACK] 24 frames (first 20 shown, 4 omitted)\n\n"), std::string::npos) << out;
  EXPECT_NE(out.find(frames(20, "w") + "[STACK] 22 frames (first 20 shown, 2 omitted)\n\n"), std::string::npos);

  // A cause starts a new count within the same trace: 25 and 25 frames each lose 5, instead of 50
  // frames losing 30. Comparing the whole text also pins the cause line between the two parts.
  const std::string cause = kThrow + "\n" + frames(25) + "Caused by: java.io.IOException: y\n" + frames(25, "c");
  const std::string caused = truncate_deep_stack(cause);
  EXPECT_EQ(caused, kThrow + "\n" + frames(20) + "[STACK] 25 frames (first 20 shown, 5 omitted)\n" +
                        "Caused by: java.io.IOException: y\n" + frames(20, "c") +
                        "[STACK] 25 frames (first 20 shown, 5 omitted)\n");
}

TEST(JavaStackPasses, SuppressedSectionsEndAtTopLevelLines) {
  // Only the first suppressed section is kept in full; the second and third become one marker
  // counting 2. The "... 1 more" line of the second section survives below that marker. The
  // unindented "Caused by:" ends the folding, so the cause keeps its own frame and "... 1 more"
  // line.
  const std::string in = join({"Exception in thread \"main\" java.lang.IllegalStateException: q",
                               "\tat app.Main.main(Main.java:5)",
                               "\tSuppressed: java.io.IOException: close 1", "\t\tat app.Res1.close(Res1.java:3)",
                               "\tSuppressed: java.io.IOException: close 2", "\t\tat app.Res2.close(Res2.java:3)",
                               "\t\t... 1 more",
                               "\tSuppressed: java.io.IOException: close 3", "\t\tat app.Res3.close(Res3.java:3)",
                               "Caused by: java.sql.SQLException: down", "\tat app.Res4.query(Res4.java:12)",
                               "\t... 1 more"});
  EXPECT_EQ(compress_suppressed_exceptions(in),
            join({"Exception in thread \"main\" java.lang.IllegalStateException: q",
                  "\tat app.Main.main(Main.java:5)", "\tSuppressed: java.io.IOException: close 1",
                  "\t\tat app.Res1.close(Res1.java:3)", "[SUPPRESSED] 2 exceptions (details omitted)",
                  "\t\t... 1 more", "Caused by: java.sql.SQLException: down", "\tat app.Res4.query(Res4.java:12)",
                  "\t... 1 more"}));
}

TEST(JavaStackPasses, SummaryCountsJavaClassesOnly) {
  // Four headers give a total of 3, because com.acme.Boom is not counted. The larger count comes
  // first, and classes are named without their package.
  const std::string in = join({"Exception in thread \"a\" java.lang.NullPointerException",
                               "Exception in thread \"b\" java.util.ConcurrentModificationException",
                               "Exception in thread \"c\" java.util.ConcurrentModificationException: x",
                               "Exception in thread \"d\" com.acme.Boom: y"});
  EXPECT_EQ(extract_exception_summary(in),
            in + "[SUMMARY] 3 exceptions: 2 ConcurrentModificationException, 1 NullPointerException\n");
  // With no exception there is no summary line, but the pass still turns "\r\n" into "\n".
  EXPECT_EQ(extract_exception_summary("plain\r\n"), "plain\n");
}

// A cause is an exception of its own in the summary; a cause alone, with no
// thread's exception counted, writes no summary.
TEST(JavaStackPasses, SummaryCountsCauses) {
  struct Row {
    const char* name;
    std::vector<std::string> lines;
    std::string summary;
  };
  // Equal counts are not listed in order of appearance: in the first row IOException precedes
  // IllegalStateException although it is thrown later in the text. In the last row the first line
  // has no "Exception in thread" header, so it does not count either.
  const std::vector<Row> rows = {
      {"Java cause",
       {"Exception in thread \"main\" java.lang.IllegalStateException: wrap", "\tat a.b.C.d(C.java:1)",
        "Caused by: java.io.IOException: disk full", "\t... 1 more"},
       "[SUMMARY] 2 exceptions: 1 IOException, 1 IllegalStateException\n"},
      {"Kotlin cause, a tab before it",
       {"Exception in thread \"main\" java.lang.RuntimeException: x", "\tCaused by: kotlin.NotImplementedError: y"},
       "[SUMMARY] 2 exceptions: 1 NotImplementedError, 1 RuntimeException\n"},
      {"a cause that names no throwable is not counted",
       {"Exception in thread \"main\" java.lang.RuntimeException: x", "Caused by: com.acme.DbFailure",
        "Caused by: something went wrong: z"},
       "[SUMMARY] 1 exceptions: 1 RuntimeException\n"},
      {"causes alone", {"java.lang.IllegalStateException: x", "Caused by: java.io.IOException: y"}, ""},
  };
  for (const auto& r : rows) {
    const std::string in = join(r.lines);
    // The pass leaves the input lines as they are and only appends, so an empty expected summary
    // means unchanged text.
    EXPECT_EQ(extract_exception_summary(in), in + r.summary) << r.name;
  }
}

TEST(JavaStackPlugin, Detect) {
  JavaStackPlugin p;
  PluginHarness h;
  struct Case {
    std::string text;
    bool matched;
    float confidence;
  };
  const std::vector<Case> cases = {
      {"\tat Foo.bar(Foo.java:12)", true, 0.9f},
      {"that thing in Main.kt:3", true, 0.9f},
      {"Caused by: x", true, 0.95f},
      {"Exception in thread \"main\"", true, 0.95f},
      {"Foo.java:12 only", false, 0.0f},
  };
  for (const auto& c : cases) {
    const auto r = h.detect(p, c.text);
    EXPECT_EQ(r.matched, c.matched) << c.text;
    EXPECT_EQ(r.confidence, c.confidence) << c.text;
  }
}

TEST(JavaStackPlugin, MarkerLinesRoundTrip) {
  JavaStackPlugin p;
  PluginHarness h;
  // Mixes lines that become markers with lines that must not: a frame without a package, a frame
  // without a location, and a header whose class is org.acme.Boom. The "a|b" message checks that
  // the field separator may occur in the last field.
  const std::string in = join({kThrow, "\tat com.example.service.UserService.getUser(UserService.java:42)",
                               "\tat com.example.service.UserService.load(UserService.java:57)",
                               "\tat com.example.service.UserService.serve(UserService.java:63)",
                               "\tat java.base/java.lang.Thread.run(Thread.java:833)",
                               "\tat Foo.bar(Foo.java:1)", "\tat com.x.Y.z",
                               "Caused by: com.acme.DbFailure", "Caused by: java.io.IOException: a|b",
                               "Exception in thread \"t\" org.acme.Boom: x"});
  const std::string out = h.compress(p, in);
  // A header marker has three fields: the text before the class, the class with its package
  // shortened to an identifier, and the rest from the colon on. The space after "main" stays in
  // the first field, since the decoder joins the fields without adding one.
  EXPECT_NE(out.find("$JEX|Exception in thread \"main\" |$PK"), std::string::npos) << out;
  EXPECT_NE(out.find(".IllegalStateException|: boom\n"), std::string::npos);
  // A frame marker keeps package, class with method, and location in separate fields.
  EXPECT_NE(out.find("|UserService.getUser|(UserService.java:42)\n"), std::string::npos);
  EXPECT_NE(out.find("\tat Foo.bar(Foo.java:1)\n\tat com.x.Y.z\n$JCB|$PK"), std::string::npos);
  EXPECT_NE(out.find("Exception in thread \"t\" org.acme.Boom: x\n"), std::string::npos);
  // The cause with a throwable's name counts as an exception of its own.
  EXPECT_EQ(h.decompress(p, out), in + "[SUMMARY] 2 exceptions: 1 IOException, 1 IllegalStateException\n");
}

TEST(JavaStackPlugin, PipedPrefixStaysAsWritten) {
  JavaStackPlugin p;
  PluginHarness h;
  // The log prefix holds a "|", the character that separates marker fields. Inside the first field
  // it would be taken for the end of that field, so such a header is left unmarked.
  const std::string line = "web-1  | Exception in thread \"main\" java.lang.IllegalStateException: boom\n";
  const std::string in = line + "web-1  | \tat com.example.service.UserService.getUser(UserService.java:42)\n";
  const std::string out = h.compress(p, in);
  EXPECT_TRUE(out.starts_with(line)) << out;
  EXPECT_EQ(h.decompress(p, out).substr(0, line.size()), line);
}

TEST(JavaStackPlugin, DecoderRewritesOnlyMarkerLines) {
  JavaStackPlugin p;
  // An empty dictionary is enough, as the marker fields below spell out their packages; decoding
  // needs nothing remembered from an earlier compress.
  const plovarine::core::dictionary_engine::Dictionary dict;
  struct Case {
    std::string input;
    std::string expected;
  };
  // A marker with too few fields, or one not at the start of its line, passes through unchanged,
  // and line endings are kept. The last field takes everything left, pipes included. For "$JST|",
  // a blank or empty first field is the indentation; otherwise it is the package and a tab is put
  // back, so "a.b|C.d|(C.java:1)" gives "\tat a.b.C.d(C.java:1)".
  const std::vector<Case> cases = {
      {"$JST|x", "$JST|x"},
      {"  $JEX|a|b|c\r\n", "  $JEX|a|b|c\r\n"},
      {"$JCB|java.io.IOException|: a|b\r\n", "Caused by: java.io.IOException: a|b\r\n"},
      {"$JST|a.b|C.d|(C.java:1)", "\tat a.b.C.d(C.java:1)"},
      {"$JST|    |a.b|C.d|(C.java:1)\r\n", "    at a.b.C.d(C.java:1)\r\n"},
      {"$JST||a.b|C.d|(C.java:1)", "at a.b.C.d(C.java:1)"},
      // A package first: the tab form, a "|" in the location kept.
      {"$JST|a.b|C.d|(C.java:1)|x", "\tat a.b.C.d(C.java:1)|x"},
      {"hi", "hi"},
      {"a\r\nb\r\n", "a\r\nb\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(p.decompressed(c.input, dict), c.expected) << c.input;
}

// A frame comes back with its own indentation: a tab is written "$JST|" as
// Java prints it, any other indentation rides in the marker's first field.
TEST(JavaStackPlugin, FramesKeepTheirOwnIndentation) {
  JavaStackPlugin p;
  PluginHarness h;
  struct Case {
    std::string indent;
    std::string marker;
  };
  const std::vector<Case> cases = {
      {"\t", "$JST|$PK"},      {"    ", "$JST|    |$PK"}, {"        ", "$JST|        |$PK"},
      {"", "$JST||$PK"},       {"\t\t", "$JST|\t\t|$PK"}, {"    \t", "$JST|    \t|$PK"},
  };
  // Each expected marker needs the package to have become a "$PK" identifier, so six frames repeat
  // one long package. Six is also well under the 20 frames after which lines are dropped, which
  // would spoil the round trip.
  for (const auto& c : cases) {
    std::vector<std::string> lines = {kThrow};
    for (int i = 1; i <= 6; ++i) {
      lines.push_back(c.indent + "at com.example.billing.service.internal.CalcTest.adds" + std::to_string(i) +
                      "(CalcTest.java:" + std::to_string(i) + ")");
    }
    const std::string in = join(lines);
    const std::string out = h.compress(p, in);
    // The leading newline pins the marker to the start of a line.
    EXPECT_NE(out.find("\n" + c.marker), std::string::npos) << out;
    EXPECT_EQ(h.decompress(p, out), in + "[SUMMARY] 1 exceptions: 1 IllegalStateException\n") << out;
  }
  // A cause under a suppressed exception keeps its tab too.
  const std::string pkg = "com.example.billing.service.internal.";
  // With a single suppressed section nothing is folded away, so every input line can come back.
  const std::string nested =
      join({kThrow, "\tat " + pkg + "C.d(C.java:1)", "\tat " + pkg + "C.e(C.java:2)",
            "\tSuppressed: java.io.IOException: close", "\t\tat " + pkg + "R.close(R.java:3)",
            "\tCaused by: java.sql.SQLException: down", "\t\tat " + pkg + "R.open(R.java:9)",
            "\t\tat " + pkg + "R.init(R.java:4)"});
  const std::string packed = h.compress(p, nested);
  // Two tabs are not the implied single tab, so they must be spelled out in the first field.
  EXPECT_NE(packed.find("$JST|\t\t|$PK"), std::string::npos) << packed;
  const std::string restored = h.decompress(p, packed);
  // Only the beginning is compared, because a summary may follow the restored trace.
  EXPECT_TRUE(restored.starts_with(nested)) << restored;
}

TEST(JavaStackPlugin, HugeCraftedLinesStayLinear) {
  JavaStackPlugin p;
  PluginHarness h;
  std::string at;
  // Builds one line of 600,000 bytes with 200,000 possible frame starts. Scanning to the end of
  // the line from each start would take about 200,000 x 300,000 = 6 x 10^10 steps.
  for (int i = 0; i < 200000; ++i) at += "at ";
  std::string sup;
  // These headers have no exception name and no frames, so the suppressed pass meets 100,000
  // sections in a row with nothing in them.
  for (int i = 0; i < 100000; ++i) sup += "\tSuppressed:\n";
  const std::string in = kThrow + "\n" + at + ".java:\n" + sup;
  // No time is measured: a pass that became quadratic would show as a very long run, not as a
  // failed expectation.
  EXPECT_FALSE(h.compress(p, in).empty());
}

}  // namespace
