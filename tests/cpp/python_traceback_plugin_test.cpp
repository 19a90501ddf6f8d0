#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin_harness.hpp"
#include "plugins/python_traceback_plugin/types.hpp"

namespace {

using namespace plovarine::plugins::python_traceback_plugin;
using plovarine::testing::PluginHarness;

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string frame(int i) { return "  File \"m.py\", line " + std::to_string(i) + ", in f" + std::to_string(i); }

std::string deep_traceback(int frames) {
  std::vector<std::string> lines = {"Traceback (most recent call last):"};
  for (int i = 1; i <= frames; ++i) {
    lines.push_back(frame(i));
    lines.push_back("    src" + std::to_string(i) + "()");
  }
  lines.push_back("ValueError: deep");
  return join(lines);
}

TEST(PythonTracebackPasses, ExtractExceptionType) {
  struct Case {
    std::string line;
    std::optional<std::string> type;
  };
  const std::vector<Case> cases = {
      {"requests.exceptions.HTTPError: 500", "requests.exceptions.HTTPError"},
      {"  ValueError : x", "ValueError"},
      {"StopIteration: ", "StopIteration"},
      {"Timeout: x", std::nullopt},
      {"KeyboardInterrupt", std::nullopt},
      {": nothing", std::nullopt},
      {"Error: short", "Error"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_exception_type(c.line), c.type) << c.line;
}

TEST(PythonTracebackPasses, ChainedKeepsFirstSeparatorAndCountsTheSecond) {
  const std::string sep = "During handling of the above exception, another exception occurred:";
  const std::string in = join({"a", sep, "b", sep, "c", sep, "d"});
  EXPECT_EQ(compress_chained_exceptions(in),
            join({"a", sep, "b", "[CHAINED] 2 exceptions (see details below)", "c", "d"}));
}

TEST(PythonTracebackPasses, DeepStackKeepsInnermostFrameAndCountsItsOwnTraceback) {
  const std::string out = truncate_deep_stack(deep_traceback(40));
  EXPECT_NE(out.find(frame(15) + "\n    src15()\n[STACK] 40 frames (first 15 shown, 24 omitted)\n    src16()\n"), std::string::npos);
  EXPECT_EQ(out.find(frame(16) + "\n"), std::string::npos);
  EXPECT_EQ(out.find(frame(39) + "\n"), std::string::npos);
  EXPECT_NE(out.find("    src39()\n" + frame(40) + "\n    src40()\nValueError: deep\n"), std::string::npos);

  // Exactly 16 frames: nothing to omit, every frame stays.
  EXPECT_EQ(truncate_deep_stack(deep_traceback(16)), deep_traceback(16));

  // Two tracebacks: each note counts its own frames.
  const std::string two = truncate_deep_stack(deep_traceback(20) + "log line\n" + deep_traceback(17));
  EXPECT_NE(two.find("[STACK] 20 frames (first 15 shown, 4 omitted)"), std::string::npos);
  EXPECT_NE(two.find("[STACK] 17 frames (first 15 shown, 1 omitted)"), std::string::npos);

  // "    x: int = 1" does not end a traceback; the text without a header
  // passes line by line.
  const std::string annotated = join({"Traceback (most recent call last):", frame(1), "    x: int = 1", frame(2)});
  EXPECT_EQ(truncate_deep_stack(annotated), annotated);
  EXPECT_EQ(truncate_deep_stack("a\r\nb"), "a\nb\n");
}

TEST(PythonTracebackPasses, DedupeFoldsByTypeAndKeepsChainOrder) {
  const std::string tb_a = join({"Traceback (most recent call last):", frame(1), "ValueError: a"});
  const std::string tb_b = join({"Traceback (most recent call last):", frame(2), "ValueError: b"});
  // Another message at another frame is another failure: both stay whole;
  // only the same exception line raised at the same frame folds.
  EXPECT_EQ(dedupe_similar_exceptions(tb_a + tb_b), tb_a + tb_b + "[SUMMARY] 2 exceptions: 2 ValueError\n");
  EXPECT_EQ(dedupe_similar_exceptions(tb_a + tb_b + tb_a),
            tb_a + tb_b + "[DUPLICATE] Similar ValueError #2: ValueError: a\n[SUMMARY] 3 exceptions: 3 ValueError\n");

  // A line after a traceback stays behind it.
  const std::string cause = "The above exception was the direct cause of the following exception:";
  const std::string tb_k = join({"Traceback (most recent call last):", frame(3), "KeyError: 'x'"});
  EXPECT_EQ(dedupe_similar_exceptions(tb_k + "\n" + cause + "\n\n" + tb_a),
            tb_k + "\n" + cause + "\n\n" + tb_a + "[SUMMARY] 2 exceptions: 1 KeyError, 1 ValueError\n");

  // Summary order: count first, then name; log lines count too.
  const std::string mixed = join({"OSError: 1", "OSError: 2", "OSError: 3", "KeyError: 1", "ValueError: 1",
                                  "KeyError: 2", "ValueError: 2", "UserWarning: deprecated"});
  EXPECT_EQ(dedupe_similar_exceptions(mixed),
            mixed + "[SUMMARY] 8 exceptions: 3 OSError, 2 KeyError, 2 ValueError, 1 UserWarning\n");

  // An interrupted traceback never closes: its block goes out whole at the next header.
  const std::string interrupted = join({"Traceback (most recent call last):", frame(4), "KeyboardInterrupt", "after"});
  EXPECT_EQ(dedupe_similar_exceptions(interrupted + tb_a), interrupted + tb_a + "[SUMMARY] 1 exceptions: 1 ValueError\n");
}

TEST(PythonTracebackPlugin, DetectsHeaderOrFrameBytesOnly) {
  PythonTracebackPlugin p;
  PluginHarness h;
  struct Case {
    std::string text;
    bool matched;
  };
  const std::vector<Case> cases = {
      {"x Traceback (most recent call last):", true},
      {"  File \"a.py\", line 3, in f", true},
      {"  File \"a.rb\", line 3, in f", false},
      {"ValueError: bad value", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto r = h.detect(p, c.text);
    EXPECT_EQ(r.matched, c.matched) << c.text;
    if (c.matched) {
      EXPECT_EQ(r.confidence, 0.9f);
    }
  }
}

TEST(PythonTracebackPlugin, MarkersRoundTrip) {
  PythonTracebackPlugin p;
  PluginHarness h;
  const std::string in = join({"Traceback (most recent call last):",
                               "  File \"/home/dev/proj/app/main.py\", line 10, in <module>", "    main()",
                               "  File \"app.py\", line 2, in main", "mypkg.errors.Timeout: slow | very"});
  const std::string out = h.compress(p, in);
  EXPECT_TRUE(out.starts_with("$PY|TB\n$PY|FL|10|<module>|$")) << out;
  EXPECT_NE(out.find("$PY|FL|2|main|app.py\n"), std::string::npos);
  EXPECT_NE(out.find("$PY|EX|$PK"), std::string::npos);
  EXPECT_EQ(out.find("/home/dev/proj/app"), std::string::npos);
  EXPECT_EQ(h.decompress(p, out), in);
}

TEST(PythonTracebackPlugin, CompressRules) {
  PythonTracebackPlugin p;
  PluginHarness bare(false);
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // A logger's prefix keeps its header line as written; the frames after
      // it are still the traceback's.
      {"2024-05-01 12:00:00 ERROR Traceback (most recent call last):\n  File \"x.py\", line 3, in f\nValueError: v\n",
       "2024-05-01 12:00:00 ERROR Traceback (most recent call last):\n$PY|FL|3|f|x.py\n$PY|EX|ValueError|v\n"},
      // A frame line not at its line's start, or whose fields the marker
      // would split or trim, stays as written.
      {"Traceback (most recent call last):\nx  File \"x.py\", line 3, in f\n  File \"y.py \", line 4, in g\n"
       "  File \"z.py\", line 5, in h | i\n",
       "$PY|TB\nx  File \"x.py\", line 3, in f\n  File \"y.py \", line 4, in g\n  File \"z.py\", line 5, in h | i\n"},
      // Frames before any header stay as written.
      {"  File \"x.py\", line 3, in f\n", "  File \"x.py\", line 3, in f\n"},
      // "KeyboardInterrupt" alone does not close: the next frame is still one.
      {"Traceback (most recent call last):\nKeyboardInterrupt\n  File \"x.py\", line 3, in f\nNote: n\n",
       "$PY|TB\nKeyboardInterrupt\n$PY|FL|3|f|x.py\n$PY|EX|Note|n\n"},
      // Known names and short names stay; no manager leaves unknown names too.
      {"Traceback (most recent call last):\nrequests.exceptions.ConnectionError: down\n",
       "$PY|TB\n$PY|EX|requests.exceptions.ConnectionError|down\n"},
      // A candidate longer than the slice gives the slice back.
      {"no final break", "no final break"},
  };
  for (const auto& c : cases) EXPECT_EQ(bare.compress(p, c.input), c.expected) << c.input;
}

// Text that holds a traceback header but is no traceback as Python prints
// it: a doctest inside a docstring, an exception group's rails, a header
// quoted in code. Every fold and rewrite leaves it alone.
TEST(PythonTracebackPlugin, IndentedAndGroupTracebacksComeBackAsWritten) {
  PythonTracebackPlugin p;
  PluginHarness h;
  const std::string group = join({
      "  + Exception Group Traceback (most recent call last):",
      "  |   File \"/home/dev/proj/app/batch.py\", line 11, in run",
      "  |     raise ExceptionGroup(\"batch failed\", errs)",
      "  | ExceptionGroup: batch failed (2 sub-exceptions)",
      "  +-+---------------- 1 ----------------",
      "    | Traceback (most recent call last):",
      "    |   File \"/home/dev/proj/app/batch.py\", line 1, in f",
      "    | ValueError: v1",
      "    +---------------- 2 ----------------",
      "    | Traceback (most recent call last):",
      "    |   File \"/home/dev/proj/app/batch.py\", line 2, in g",
      "    | ValueError: v2",
      "    | ",
      "    | During handling of the above exception, another exception occurred:",
      "    | ",
      "    | Traceback (most recent call last):",
      "    |   File \"/home/dev/proj/app/batch.py\", line 3, in g",
      "    | ValueError: v3",
      "    +------------------------------------",
  });
  const std::string doctest = join({
      "    >>> mydata.color",
      "    Traceback (most recent call last):",
      "      File \"<stdin>\", line 1, in <module>",
      "    AttributeError: 'MyLocal' object has no attribute 'color'",
      "    >>> other.color",
      "    Traceback (most recent call last):",
      "    ...",
      "    AttributeError: no color",
  });
  const std::string quoted = join({
      "def is_header(line):",
      "    return line == \"Traceback (most recent call last):\"",
      "HEADER = 'Traceback (most recent call last):'",
      "During handling of the above exception: see the docs",
  });
  std::string deep_group = "  + Exception Group Traceback (most recent call last):\n";
  for (int i = 0; i < 20; ++i) deep_group += "  |   File \"m.py\", line " + std::to_string(i) + ", in f\n";
  deep_group += "  | ExceptionGroup: g (1 sub-exception)\n";
  const std::string printed = join({"Traceback (most recent call last):", frame(1), "KeyError: 'inner'", "",
                                    "During handling of the above exception, another exception occurred:", ""});
  for (const std::string& in : {group, doctest, quoted, deep_group, printed + group, group + printed}) {
    EXPECT_EQ(h.decompress(p, h.compress(p, in)), in) << in;
  }
  // Nothing folds them either: no note, no summary.
  for (const std::string& in : {group + group, doctest + doctest, deep_group}) {
    EXPECT_EQ(h.compress(p, in), in) << in;
  }
}

TEST(PythonTracebackPlugin, DecoderRewritesOnlyMarkerLines) {
  PythonTracebackPlugin p;
  const plovarine::core::dictionary_engine::Dictionary dict;
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"$PY|EX|KeyError|'a|b'", "KeyError: 'a|b'"},
      {"abc $PY|TB\n", "abc \nTraceback (most recent call last):\n"},
      {"abc $PY|TB\r\nx", "abc \r\nTraceback (most recent call last):\r\nx"},
      {"   $PY|TB tail\n", "Traceback (most recent call last):\n"},
      {"$PY|FL|12|main\n", "$PY|FL|12|main\n"},
      {"$PY|EX|only\r\n", "$PY|EX|only\r\n"},
      {"$PY|FL|3|f|a.py  \r\n", "  File \"a.py\", line 3, in f\r\n"},
      {"plain\r\nno final", "plain\r\nno final"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(p.decompressed(c.input, dict), c.expected) << c.input;
}

TEST(PythonTracebackPlugin, HugeCraftedLinesStayLinear) {
  PythonTracebackPlugin p;
  PluginHarness h;
  std::string frames;
  for (int i = 0; i < 200000; ++i) frames += "  File ";
  const std::string in = "Traceback (most recent call last):\n" + frames + "\n" + std::string(1 << 20, '<') + "\n";
  const std::string out = h.compress(p, in);
  EXPECT_EQ(h.decompress(p, out), "Traceback (most recent call last):\n" + frames + "\n" + std::string(1 << 20, '<') + "\n");
}

}  // namespace
