/*
 * These tests pin down how four document plugins recognise JSON, line-delimited JSON, YAML and
 * TOML or INI text, shorten it and restore it. Most checks go through a PluginHarness, which runs
 * a plugin's detect, compress or decompress on a string and keeps one dictionary between calls, so
 * an identifier such as $M1 handed out by compress can be resolved by a later step on the same
 * harness. Other checks call the parsers, rewriters and writers directly to reach limits and
 * intermediate results. A rule repeated across the formats is that input which cannot be parsed
 * comes back byte for byte, so many expectations compare the output with the input itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dictionary_manager/types.hpp"
#include "plugin_harness.hpp"
#include "plugins/json_plugin/types.hpp"
#include "plugins/ndjson_plugin/types.hpp"
#include "plugins/toml_ini_plugin/types.hpp"
#include "plugins/yaml_plugin/types.hpp"

namespace {

using plovarine::testing::PluginHarness;
namespace json_plugin = plovarine::plugins::json_plugin;
namespace ndjson_plugin = plovarine::plugins::ndjson_plugin;
namespace yaml_plugin = plovarine::plugins::yaml_plugin;
namespace toml_ini_plugin = plovarine::plugins::toml_ini_plugin;

// One row of a detection table. The confidence is compared only when a match is expected, so the 0
// in the rows with matched set to false is a filler and checks nothing.
struct DetectCase {
  const char* name;
  std::string text;
  bool matched;
  float confidence;
};

// Runs every row through one harness. The non-fatal EXPECT macros let the remaining rows run after
// a failure, and the row's name is the only thing that tells which one failed. Confidences are
// compared exactly, so the tables must use float literals such as 0.85f; a double 0.85 would
// narrow to the same float only through the field's type.
void expect_detect(const plovarine::core::plugin_dispatcher::Plugin& plugin, const std::vector<DetectCase>& cases) {
  PluginHarness h;
  for (const auto& c : cases) {
    const auto r = h.detect(plugin, c.text);
    EXPECT_EQ(r.matched, c.matched) << c.name;
    if (c.matched) {
      EXPECT_EQ(r.confidence, c.confidence) << c.name;
    }
  }
}

// Builds inputs whose size matters more than their content, such as 129 nested brackets or 20
// filler lines. A count of zero gives an empty string.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// The confidence depends on how the JSON was found: 1.0 for a whole document, also under its
// command line, 0.85 for a complete object inside other text, and 0.8 for a bracket followed
// directly by a quoted key and a colon. White space may stand between that bracket and the key, a
// no-break space included, but in `[ 1%] "k": 1` other text stands between them and nothing
// matches. Several objects on separate lines are refused here because they form a stream.
TEST(JsonPlugin, Detection) {
  json_plugin::JsonPlugin plugin;
  expect_detect(plugin, {
                            {"empty", "", false, 0},
                            {"white space", " \n\t ", false, 0},
                            {"array", "[1, 2, 3]", true, 1.0f},
                            {"object with spaces around", "\n {\"a\": 1}\n", true, 1.0f},
                            {"object inside a log line", "done {\"a\": 1} extra", true, 0.85f},
                            {"truncated document", "{\"name\": \"x\",\n\"other\": ", true, 0.8f},
                            {"plain prose", "nothing to see here", false, 0},
                            {"one object per line is a stream", "{\"a\":1}\n{\"a\":2}\n{\"a\":3}", false, 0},
                            {"key after a bracket late in the text", "x: \"y\" list [ \"k\" : 1", true, 0.8f},
                            {"braces of a program over several lines", "int f() {\n  return g(\"k\": 1);\n}", false, 0},
                            {"a document under its command", "$ cat package.json\n{\n  \"name\": \"web\"\n}\n", true, 1.0f},
                            {"TOML headers are no array", "[package]\nname = \"demo\"\n\n[dependencies]", false, 0},
                            {"quoted key without a bracket", "\"k\": 1", false, 0},
                            {"a later bracket opens the key", "[ 1%] built\nlist [\u00a0\"k\" : 1", true, 0.8f},
                            {"no bracket right before a key", "[ 1%] \"k\": 1", false, 0},
                        });
}

// The packed form has to win with its prefix counted. For `[1, 2, 3]` the 9 characters would
// become `$JSON|[1,2,3]` with 13, so the input stays; the three-member object below goes from 28
// characters to 25 without its line break and is rewritten.
TEST(JsonPlugin, CompressKeepsOnlyWhatIsShorterAndParses) {
  json_plugin::JsonPlugin plugin;
  PluginHarness h;
  EXPECT_EQ(h.compress(plugin, "[1, 2, 3]"), "[1, 2, 3]");
  // Members come out sorted by key, and only the long key is worth an identifier. The short keys
  // and the numbers stay readable.
  EXPECT_EQ(h.compress(plugin, "{\n  \"zeta\": 1,\n  \"alpha_long_key_name\": [1, 2, 3],\n  \"beta\": \"x\"\n}"),
            "$JSON|{\"$M1\":[1,2,3],\"beta\":\"x\",\"zeta\":1}");
  // The line break after the document only where the slice had one.
  EXPECT_EQ(h.compress(plugin, "{\"a\": 1,   \"b\": 2,   \"c\": 3}\n"), "$JSON|{\"a\":1,\"b\":2,\"c\":3}\n");
  // Long numbers keep their digits; the later of two equal keys wins.
  EXPECT_EQ(h.compress(plugin, "{ \"n\" : 123456789012345678901234567890 , \"f\": 1.50e10, \"n\": -0.5 }"),
            "$JSON|{\"f\":1.50e10,\"n\":-0.5}");
  // A fragment of a pretty-printed document does not parse and stays whole.
  const std::string fragment = "\"timeout\": 30\n  },\n  \"cache\": {\"ttl\": 60},\n  \"retries\": 5";
  EXPECT_EQ(h.compress(plugin, fragment), fragment);
  // A truncated document stays.
  EXPECT_EQ(h.compress(plugin, "{\"name\": \"x\",\n\"other\": "), "{\"name\": \"x\",\n\"other\": ");
}

TEST(JsonPlugin, LongStringsAndKeysBecomeIdentifiersAndComeBack) {
  json_plugin::JsonPlugin plugin;
  PluginHarness h;
  // Length alone does not turn a string into an identifier: these 100 characters without a slash
  // must survive in the packed text, while the 120-character path below is shortened.
  const std::string s100(100, 'a');
  const std::string path = "/srv/app/releases/" + std::string(90, 'b') + "/config.json";
  const std::string doc = "{ \"short_key\": \"" + s100 + "\", \"k\": \"" + path + "\", \"quote\\\"key_long\": 1 }";
  const std::string packed = h.compress(plugin, doc);
  EXPECT_NE(packed.find(s100), std::string::npos);
  EXPECT_EQ(packed.find(path), std::string::npos);
  // Only the leading part of the path is replaced. Its last component stays in clear, so the
  // packed text still shows which file is meant.
  EXPECT_NE(packed.find("/config.json"), std::string::npos);
  // This must use the harness that did the packing, since the identifiers are resolved from its
  // dictionary.
  const std::string back = h.decompress(plugin, packed);
  EXPECT_NE(back.find("\"k\":\"" + path + "\""), std::string::npos);
  // Restored values go back unescaped, as stored.
  EXPECT_NE(back.find("\"quote\"key_long\":1"), std::string::npos);

  // With false the harness hands out no identifiers, so the long key stays as it is. The document
  // is still rewritten, because dropping the white space alone makes it shorter.
  PluginHarness bare(false);
  EXPECT_EQ(bare.compress(plugin, "{\n \"alpha_long_key_name\" : 1 ,\n \"b\" : 2\n}"), "$JSON|{\"alpha_long_key_name\":1,\"b\":2}");
}

// The marker counts only at the start of a line. The compress call in the middle is made for its
// side effect: it puts the long key into the dictionary as $M1, which the next expectation
// resolves. In that text the third line starts with $M1 and has its marker in the middle, so it is
// left untouched.
TEST(JsonPlugin, DecompressTouchesOnlyItsOwnPrefix) {
  json_plugin::JsonPlugin plugin;
  PluginHarness h;
  EXPECT_EQ(h.decompress(plugin, "hello"), "hello");
  // A document after other slices: its own line is restored, wherever it
  // starts; the identifiers of other lines are left to the engine.
  h.compress(plugin, "{\"alpha_long_key_name\": 1, \"b\": 2}");
  EXPECT_EQ(h.decompress(plugin, "text\n$JSON|{\"$M1\":1}\n$M1 x $JSON|{}\n"),
            "text\n{\"alpha_long_key_name\":1}\n$M1 x $JSON|{}\n");
  // An identifier the dictionary does not know stays as written instead of failing the line, and
  // the carriage return before the line break is kept.
  EXPECT_EQ(h.decompress(plugin, "$JSON|{\"$M9\":1}\r\n"), "{\"$M9\":1}\r\n");
}

// A large document is rewritten from flat nodes, a small one from the value
// tree: both give the same text and hand out the same identifiers, in the
// same order (members by key, a key before its value, the later of two
// equal keys kept).
TEST(JsonPlugin, FlatRewriteMatchesTheTree) {
  json_plugin::JsonPlugin plugin;
  const std::string long_path = "/srv/app/releases/" + std::string(90, 'b') + "/config.json";
  // The inputs cover nested long keys, a repeated key, escapes, numbers whose spelling must
  // survive, a literal `$M1` as a key, empty containers and a bare string. The last two do not
  // parse, one being cut short and the other having text after its end.
  const std::vector<std::string> docs = {
      "{\"zeta_long_key\": 1, \"alpha_long_key\": {\"inner_long_key\": [1, 2.50, -0, null]}, \"beta_long_key\": \"" +
          long_path + "\"}",
      "[{\"b_long_key_x\": 1, \"a_long_key_x\": 2, \"b_long_key_x\": {\"c_long_key_x\": \"\\u00e9\\t\\\"q\"}}, true, "
      "12345678901234567890, 1e-7, \"\\u0001\"]",
      "  {\"$M1\": \"literal\", \"k\": [], \"o\": {}}\n",
      "\"" + long_path + "\"",
      "{\"a\": 1",
      "[1, 2] x",
  };
  for (const std::string& doc : docs) {
    SCOPED_TRACE(doc);
    // Each path gets a manager of its own, so both start numbering from the same state. With a
    // shared one, the second path would find the entries of the first and a difference in order
    // would go unnoticed.
    auto tree_manager = std::make_shared<plovarine::core::dictionary_manager::DictionaryManager>();
    auto flat_manager = std::make_shared<plovarine::core::dictionary_manager::DictionaryManager>();
    const auto tree_engine = plovarine::core::dictionary_engine::DictionaryEngine::with_manager(tree_manager);
    const auto flat_engine = plovarine::core::dictionary_engine::DictionaryEngine::with_manager(flat_manager);
    std::string from_tree;
    const auto value = json_plugin::parse_json(doc);
    // For input that does not parse from_tree stays empty, so the comparison below also requires
    // the flat path to leave no partial output behind when it returns false.
    if (value) json_plugin::write_json(plugin.compress_json_value_recursive(*value, tree_engine), from_tree);
    std::string from_flat;
    // The flat rewriter is a free function and takes the path threshold and the macro keys as
    // arguments. Passing the plugin's own values keeps both paths under the same settings.
    EXPECT_EQ(json_plugin::rewrite_document(doc, flat_engine, plugin.path_token_threshold, plugin.macro_keys, from_flat),
              value.has_value());
    EXPECT_EQ(from_flat, from_tree);
    // Equal text is not enough: the dictionaries must hold the same entries too, or text packed by
    // one path would resolve differently after the other.
    EXPECT_EQ(flat_manager->snapshot(), tree_manager->snapshot());
  }
}

// Pins the nesting limit from both sides: 128 open arrays parse, 129 do not.
TEST(JsonPlugin, DeepNestingDoesNotParse) {
  EXPECT_TRUE(json_plugin::parse_json(repeat("[", 128) + repeat("]", 128)));
  EXPECT_FALSE(json_plugin::parse_json(repeat("[", 129) + repeat("]", 129)));
  json_plugin::JsonPlugin plugin;
  PluginHarness h;
  // Far past the limit, the input has to come back unchanged. Code that recursed once per bracket
  // without a bound could run out of stack here.
  const std::string deep = repeat("[", 100000) + repeat("]", 100000);
  EXPECT_EQ(h.compress(plugin, deep), deep);
  // A complete value followed by more text is not a document.
  EXPECT_FALSE(json_plugin::parse_json("{\"a\":1} x"));
  // A high surrogate without its low partner encodes no character, so the string is refused.
  EXPECT_FALSE(json_plugin::parse_json("\"\\ud800\""));
}

// The share of lines that are objects decides: 4 of 5 (0.8) matches, 7 of 10 (0.7) does not, and a
// single object is no stream. Go test events raise the confidence from 0.85 to 0.95, even with the
// echoed command as a first line that is no object.
TEST(NdjsonPlugin, Detection) {
  ndjson_plugin::NdjsonPlugin plugin;
  expect_detect(plugin, {
                            {"one object", "{\"a\":1}", false, 0},
                            {"four of five", "{\"a\":1}\n{\"a\":1}\nplain\n{\"a\":1}\n{\"a\":1}\n", true, 0.85f},
                            {"seven of ten", repeat("{\"a\":1}\n", 7) + repeat("x\n", 3), false, 0},
                            {"go test events behind the command",
                             "go test -json\n{\"Action\":\"run\",\"Test\":\"T\"}\n{\"Action\":\"pass\",\"Test\":\"T\"}\n"
                             "{\"Action\":\"pass\",\"Test\":\"U\"}\n{\"Action\":\"pass\",\"Test\":\"V\"}\n",
                             true, 0.95f},
                        });
}

// Action is the one key an event must have, and it must be a string. Test may be missing or null,
// and an unknown key is skipped with whatever value it holds. A known key given twice or with a
// value of the wrong type rejects the whole line.
TEST(NdjsonPlugin, EventsReadByTheirKeyRules) {
  using ndjson_plugin::read_go_test_event;
  EXPECT_TRUE(read_go_test_event(R"({"Action":"pass","Elapsed":2})"));
  EXPECT_TRUE(read_go_test_event(R"({"Action":"pass","Test":null,"Extra":{"x":[1]}})"));
  EXPECT_FALSE(read_go_test_event(R"({"Test":"T"})"));
  EXPECT_FALSE(read_go_test_event(R"({"Action":"pass","Action":"fail"})"));
  EXPECT_FALSE(read_go_test_event(R"({"Action":"pass","Elapsed":"1s"})"));
  EXPECT_FALSE(read_go_test_event(R"({"Action":1})"));
}

TEST(NdjsonPlugin, GoTestSummary) {
  ndjson_plugin::NdjsonPlugin plugin;
  PluginHarness h;
  const std::string events =
      "{\"Action\":\"run\",\"Package\":\"pkgA\",\"Test\":\"TestOne\"}\n"
      "{\"Action\":\"pass\",\"Package\":\"pkgA\",\"Test\":\"TestOne\",\"Elapsed\":1.5}\n"
      "{\"Action\":\"fail\",\"Package\":\"pkgA\",\"Test\":\"TestTwo\",\"Elapsed\":0.02}\n"
      "{\"Action\":\"skip\",\"Package\":\"pkgA\",\"Test\":\"TestThree\"}\n"
      "{\"Action\":\"fail\",\"Package\":\"pkgA\",\"Elapsed\":2}\n";
  // The three tests are counted from their pass, fail and skip events. The run event adds nothing,
  // and neither does the last event, which has no Test and speaks for the package. A failed test
  // gets a line however fast it was, a skipped one gets none. The package line carries no extra
  // FAIL mark, since a failed test already explains the package's failure.
  const std::string expected =
      "go test -json\nPKG: pkgA | 3 tests, 1 passed, 1 failed, 1 skipped\n  \u2713 TestOne (1.50s)\n  \u2717 TestTwo (0.02s)\n"
      "SUMMARY: 1 packages, 3 tests, 1 passed, 1 failed, 1 skipped\n";
  // The command line in front equals the summary's own first line and must not appear twice, so
  // input with it and input without it give the same text.
  EXPECT_EQ(h.compress(plugin, "go test -json\n" + events), expected);
  EXPECT_EQ(h.compress(plugin, events), expected);

  // Failed then passed counts once as passed; 1.0 s gets no line, 1.01 s does;
  // a test without a package goes under "unknown"; a run-only package shows 0.
  const std::string mixed =
      "{\"Action\":\"fail\",\"Package\":\"p\",\"Test\":\"Flaky\"}\n"
      "{\"Action\":\"pass\",\"Package\":\"p\",\"Test\":\"Flaky\",\"Elapsed\":1.0}\n"
      "{\"Action\":\"pass\",\"Package\":\"p\",\"Test\":\"Slow\",\"Elapsed\":1.01}\n"
      "{\"Action\":\"fail\",\"Test\":\"NoTime\"}\n"
      "{\"Action\":\"run\",\"Package\":\"runonly\",\"Test\":\"X\"}\n";
  // Calls the two stages behind the summary one after the other: events are grouped by package,
  // then rendered. Packages come out sorted by name, since runonly precedes unknown although its
  // event is the later one in the input.
  const auto packages = plugin.aggregate_go_test_events(ndjson_plugin::parse_go_test_events(mixed));
  // The renderer ends without a line break. In the expectations above, which go through compress,
  // the break is there because the input ended with one.
  EXPECT_EQ(plugin.render_go_test_summary(packages, plovarine::core::dictionary_engine::DictionaryEngine{}),
            "go test -json\nPKG: p | 2 tests, 2 passed, 0 failed, 0 skipped\n  \u2713 Slow (1.01s)\n"
            "PKG: runonly | 0 tests, 0 passed, 0 failed, 0 skipped\n"
            "PKG: unknown | 1 tests, 0 passed, 1 failed, 0 skipped\n  \u2717 NoTime\n"
            "SUMMARY: 3 packages, 3 tests, 2 passed, 1 failed, 0 skipped");
}

// A package that panicked or failed outside its tests' own results is not a
// passing package; lines that are no events stay as written, the echoed
// command above the summary and the others after it.
TEST(NdjsonPlugin, GoTestFailuresOutsideTestResultsStay) {
  ndjson_plugin::NdjsonPlugin plugin;
  PluginHarness h;
  std::string events = "$ go test -json ./...\n";
  // Eight passing tests make p look healthy by its counts, so the FAIL mark can only come from the
  // events that follow. They also keep the stream dense: 13 of its 15 lines are events.
  for (int i = 0; i < 8; ++i) {
    events += "{\"Action\":\"pass\",\"Package\":\"p\",\"Test\":\"TestCase" + std::to_string(i) +
              "\",\"Elapsed\":0.01}\n";
  }
  // Package p has a fail event of its own but no failed test, and r has no fail event at all, only
  // an output line that reports the failed build. Both must be marked, which gives the 2 failed
  // packages in the total. The panic line outside any event must survive as well.
  events +=
      "{\"Action\":\"output\",\"Package\":\"p\",\"Output\":\"panic: boom [recovered]\\n\"}\n"
      "panic: runtime error: invalid memory address or nil pointer dereference\n"
      "{\"Action\":\"output\",\"Package\":\"p\",\"Output\":\"FAIL\\tp\\t0.02s\\n\"}\n"
      "{\"Action\":\"fail\",\"Package\":\"p\",\"Elapsed\":0.02}\n"
      "{\"Action\":\"pass\",\"Package\":\"q\",\"Test\":\"TestQ\"}\n"
      "{\"Action\":\"output\",\"Package\":\"r\",\"Output\":\"FAIL\\tr [build failed]\\n\"}\n";
  EXPECT_EQ(h.compress(plugin, events),
            "$ go test -json ./...\n"
            "go test -json\nPKG: p | 8 tests, 8 passed, 0 failed, 0 skipped | FAIL\n  ! panic: boom [recovered]\n"
            "PKG: q | 1 tests, 1 passed, 0 failed, 0 skipped\nPKG: r | 0 tests, 0 passed, 0 failed, 0 skipped | FAIL\n"
            "SUMMARY: 3 packages, 9 tests, 9 passed, 0 failed, 0 skipped | FAIL: 2 packages\n"
            "panic: runtime error: invalid memory address or nil pointer dereference\n");
}

// Ten records fit into a head of five and a tail of five, so nothing is cut. With eleven, records
// 0 to 4 and 6 to 10 stay and number 5 gives way to the count.
TEST(NdjsonPlugin, GenericStreamsKeepHeadAndTail) {
  ndjson_plugin::NdjsonPlugin plugin;
  PluginHarness h;
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "{\"msg\":\"a long enough message number " + std::to_string(i) + "\"}\n";
  EXPECT_EQ(h.compress(plugin, ten), ten);
  const std::string eleven = ten + "{\"msg\":\"a long enough message number 10\"}";
  const std::string out = h.compress(plugin, eleven);
  EXPECT_NE(out.find("number 4\"}\n... 1 lines truncated ...\n{\"msg\":\"a long enough message number 6"), std::string::npos);
  EXPECT_EQ(out.find("number 5\""), std::string::npos);
}

// Between head and tail a record that reports a warning or a failure stays
// in its place, as written; each run of lines left out gets its own count.
TEST(NdjsonPlugin, RecordsThatReportProblemsAreNeverLeftOut) {
  ndjson_plugin::NdjsonPlugin plugin;
  // Twelve records with the one under test at index 6. The head takes 0 to 4 and the tail 7 to 11,
  // so only 5 and 6 can be left out, and record 5 is always a harmless one.
  const auto stream = [](const std::string& middle) {
    std::vector<std::string> lines;
    for (int i = 0; i < 12; ++i) lines.push_back("{\"ts\":\"10:00:" + std::to_string(10 + i) + "\",\"msg\":\"job " + std::to_string(i) + " done\"}");
    lines[6] = middle;
    return lines;
  };
  // Joins the half-open range from `from` up to but not including `to`, each line with its break,
  // so neighbouring ranges can be put together without a gap or a doubled line.
  const auto join = [](const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += lines[i] + "\n";
    return out;
  };
  // The shortened form ends as its slice does.
  const std::string kept_cases[] = {
      R"({"level":"error","msg":"payment failed","reason":"card declined"})",
      R"({"level":"WARN","msg":"slow"})",
      R"({"severity":"CRITICAL","message":"disk"})",
      R"({"levelname":"warning","msg":"x"})",
      R"({"level":50,"msg":"db connection lost"})",
      R"({"level":60,"msg":"giving up"})",
      R"({"level":"info","msg":"upload failed: timeout"})",
      R"({"level":"info","msg":"ok","err":{"message":"read ECONNRESET"}})",
      R"({"log":{"level":"fatal"},"message":"x"})",
  };
  // A problem may show in a level under several key names, in either letter case, as a number,
  // nested in another object, or just in the message or an error value of an info record. With the
  // middle record kept, only record 5 is dropped, hence a count of 1 in front of it.
  for (const std::string& middle : kept_cases) {
    const auto lines = stream(middle);
    PluginHarness h;
    EXPECT_EQ(h.compress(plugin, join(lines, 0, 12)),
              join(lines, 0, 5) + "... 1 lines truncated ...\n" + middle + "\n" + join(lines, 7, 12)) << middle;
  }
  // Records that report nothing are left out as before.
  const std::string dropped_cases[] = {
      R"({"level":"info","msg":"job 6 done"})",
      R"({"level":30,"msg":"job 6 done"})",
      R"({"level":"info","msg":"job 6 done","error":null,"stream":"stderr"})",
      R"({"level":"debug","msg":"job 6 done","err":""})",
  };
  // A null or empty error value reports nothing, and neither does the mere word stderr as a stream
  // name. Records 5 and 6 then form one run with a count of 2.
  for (const std::string& middle : dropped_cases) {
    const auto lines = stream(middle);
    PluginHarness h;
    EXPECT_EQ(h.compress(plugin, join(lines, 0, 12)), join(lines, 0, 5) + "... 2 lines truncated ...\n" + join(lines, 7, 12)) << middle;
  }
}

// Four keys or list items are needed, and they must start within the first 20 lines. A leading
// line is tolerated only if it looks like a command. The text must also parse: unknown or
// self-containing aliases are refused. For depth, 127 brackets inside the root mapping make 128
// open collections and still match, while 129 brackets do not.
TEST(YamlPlugin, Detection) {
  yaml_plugin::YamlPlugin plugin;
  expect_detect(plugin, {
                            {"three keys", "a: 1\nb: 2\nc: 3\n", false, 0},
                            {"four keys", "a: 1\nb: 2\nc: 3\nd: 4\n", true, 0.95f},
                            {"keys after line 20", repeat("plain words\n", 20) + "a: 1\nb: 2\nc: 3\nd: 4\n", false, 0},
                            {"prose list", "- one\n- two\n- three\n- four\n", true, 0.95f},
                            {"a listing read as one plain scalar",
                             "-rwxr-xr-x 1 root root 10 Jan  1 a\n-rwxr-xr-x 1 root root 10 Jan  1 b\n"
                             "-rwxr-xr-x 1 root root 10 Jan  1 c\n-rwxr-xr-x 1 root root 10 Jan  1 d\n",
                             false, 0},
                            {"a stream of two documents", "a: 1\nb: 2\n---\nc: 3\nd: 4\n", true, 0.95f},
                            {"a stream with a prose document", "a: 1\nb: 2\n---\nsee it: now\nd: 4\n", false, 0},
                            {"a document under its command", "$ kubectl get cm web -o yaml\na: 1\nb: 2\nc: 3\nd: 4\n", true, 0.95f},
                            {"a document under a line that is no command", "Result of the run\na: 1\nb: 2\nc: 3\nd: 4\n", false, 0},
                            {"alias to an unknown anchor", "a: 1\nb: 2\nc: 3\nd: *nope\n", false, 0},
                            {"alias inside its own anchor", "a: 1\nb: 2\nc: 3\nd: &x [1, *x]\n", false, 0},
                            {"too deep", "a: 1\nb: 2\nc: 3\nd: " + repeat("[", 129) + repeat("]", 129) + "\n", false, 0},
                            {"deep enough", "a: 1\nb: 2\nc: 3\nd: " + repeat("[", 127) + repeat("]", 127) + "\n", true, 0.95f},
                        });
}

TEST(YamlPlugin, CompressRewritesAndRoundTrips) {
  yaml_plugin::YamlPlugin plugin;
  PluginHarness h;
  const std::string doc = "service_name_long: alpha\nowner: platform\nlevel: 3\ntags:\n- red\n- blue\n";
  const std::string packed = h.compress(plugin, doc);
  // Unlike the JSON rewrite, this one keeps the order of the keys. Replacing the 17-character key
  // by $M1 saves 14 characters, more than the 7 the marker line costs.
  EXPECT_EQ(packed, "$YAML|\n$M1: alpha\nowner: platform\nlevel: 3\ntags:\n- red\n- blue\n");
  // The decoder takes its marker line away wherever a line starts; the
  // identifiers are rehydration's to resolve.
  EXPECT_EQ(h.decompress(plugin, packed), packed.substr(7));
  // Two steps are needed to get the document back: decompress drops the marker line, then the
  // dictionary puts the long key in place of its identifier.
  EXPECT_EQ(h.dictionary().resolve_or_self(h.decompress(plugin, packed)), doc);
  EXPECT_EQ(h.decompress(plugin, "$YAML|\n"), "");
  // The marker must fill its line and be followed by a line break. With text after it, a space
  // before it or no break at the end of the input it is ordinary content and stays.
  EXPECT_EQ(h.decompress(plugin, "x\n$YAML|\n$M1: a\n$YAML|x\n $YAML|\n$YAML|"), "x\n$M1: a\n$YAML|x\n $YAML|\n$YAML|");
  // The document ends as the slice did.
  EXPECT_EQ(h.compress(plugin, "service_name_long: alpha\nowner: platform\nlevel: 3\ntags:\n- red"),
            "$YAML|\n$M1: alpha\nowner: platform\nlevel: 3\ntags:\n- red");
}

TEST(YamlPlugin, MappingWithARepeatedKeyIsNotRewritten) {
  yaml_plugin::YamlPlugin plugin;
  PluginHarness h;
  // Two changesets of `hg log` read as one mapping with each key twice.
  const std::string hg_log =
      "changeset:   1:8f3c2a1b9d0e\ntag:         tip\nuser:        Ada <ada@example.org>\n"
      "summary:     second change\n\nchangeset:   0:1b2c3d4e5f60\nuser:        Ada <ada@example.org>\n"
      "summary:     first change\n";
  // The repeated key sits one level down, so looking at the root mapping alone would miss it.
  const std::string nested = "service_name_long: alpha\nspec:\n  replicas: 2\n  replicas: 3\nowner: platform\n";
  // The explicit string tag does not make a different key: both keys are the same string, so the
  // mapping counts as having a repeated key.
  const std::string tagged_twin = "service_name_long: a\n!!str service_name_long: b\nowner: platform\nlevel: 3\n";
  for (const std::string& doc : {hg_log, nested, tagged_twin}) {
    EXPECT_EQ(h.compress(plugin, doc), doc);
    // The refusal already happens in normalize and does not depend on compress comparing lengths.
    EXPECT_EQ(plugin.normalize(doc), doc);
  }
}

// Dropping the quotes would turn these strings into a boolean, a number or a null for the next
// reader. Plain scalars go the other way: 0x1F and 1.0 keep their spelling and get no quotes.
TEST(YamlPlugin, StringsThatWouldReadAsOtherTypesStayStrings) {
  yaml_plugin::YamlPlugin plugin;
  const std::string doc = "a: 'true'\nb: '123'\nc: ''\nd: '~'\ne: 0x1F\nf: 1.0\ng: \"null\"\nh: plain text\n";
  const std::string packed = plugin.normalize(doc);
  EXPECT_NE(packed.find("a: 'true'"), std::string::npos) << packed;
  EXPECT_NE(packed.find("b: '123'"), std::string::npos) << packed;
  EXPECT_NE(packed.find("d: '~'"), std::string::npos) << packed;
  EXPECT_NE(packed.find("e: 0x1F"), std::string::npos) << packed;
  EXPECT_NE(packed.find("f: 1.0"), std::string::npos) << packed;
  // The quotes have to survive, the quoting style does not: a double-quoted string is written with
  // single quotes.
  EXPECT_NE(packed.find("g: 'null'"), std::string::npos) << packed;
}

TEST(YamlPlugin, CutsLongSequencesAndDeepValues) {
  yaml_plugin::YamlPlugin plugin;
  PluginHarness h(false);
  std::string seq = "items:\n";
  for (int i = 0; i < 53; ++i) seq += "- item number " + std::to_string(i) + "\n";
  const std::string packed = h.compress(plugin, seq);
  // Of 53 items the first 50 (0 to 49) stay, and one string item takes the place of the remaining
  // 3.
  EXPECT_NE(packed.find("- item number 49\n- '... 3 more elements truncated ...'"), std::string::npos) << packed;
  EXPECT_EQ(packed.find("item number 50"), std::string::npos);

  // Values of the root's entries are at depth 1: depth 20 stays, 21 is cut.
  std::string nested;
  // Builds a chain of 22 nested keys, k0 to k21, each indented two spaces more than the one
  // before; the leaf follows at 22 * 2 = 44 spaces.
  for (int i = 0; i < 22; ++i) nested += std::string(static_cast<std::size_t>(i) * 2, ' ') + "k" + std::to_string(i) + ":\n";
  nested += std::string(44, ' ') + "leaf: value\n";
  const std::string cut = h.compress(plugin, nested);
  // The value of k0 is at depth 1, so the value of k19 is at depth 20 and stays a mapping, while
  // that of k20 is at depth 21 and becomes the marker.
  EXPECT_NE(cut.find("k20: '...depth limit...'"), std::string::npos) << cut;
  EXPECT_NE(cut.find("k19:\n"), std::string::npos) << cut;
}

TEST(YamlPlugin, AliasBombsAndDeepFlowsComeBackUnchanged) {
  yaml_plugin::YamlPlugin plugin;
  PluginHarness h;
  std::string bomb = "a: &a [\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\"]\n";
  // Each key from b to i holds nine aliases to the one before it. Key a has 9 strings, b stands
  // for 81, and i for 9 to the power of 9, about 387 million, in a text of a few hundred
  // characters.
  for (char c = 'b'; c <= 'i'; ++c) {
    const char p = static_cast<char>(c - 1);
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 9; ++i) bomb += std::string(i ? "," : "") + "*" + p;
    bomb += "]\n";
  }
  // Detection must cope with the document without expanding it, and compress must give it back
  // unchanged.
  EXPECT_TRUE(h.detect(plugin, bomb).matched);
  EXPECT_EQ(h.compress(plugin, bomb), bomb);
  const std::string flow = "a: 1\nb: 2\nc: 3\nd: " + repeat("[", 80000) + repeat("]", 80000) + "\n";
  EXPECT_EQ(h.compress(plugin, flow), flow);
  // Written in block style, a small flow document grows: it stays.
  const std::string small = "base: &b {x: 1}\nfirst: *b\nsecond: *b\nthird: *b\n";
  EXPECT_EQ(h.compress(plugin, small), small);
}

TEST(YamlPlugin, SharedValuesAreWrittenAsAnchorsAndAliases) {
  // The two limits are set on the plugin before the rewrite, so a case can make a cut fall inside
  // a shared value with a document of a few lines.
  struct Case {
    const char* name;
    std::size_t max_depth;
    std::size_t max_items;
    std::string doc;
    std::string written;
  };
  // In the case with max_depth 3, m is at depth 3 when the shared value is reached through a, but
  // at depth 4 through b and c. Only the second place is cut, so it cannot be an alias to the
  // first.
  const std::vector<Case> cases = {
      {"a merge key and a scalar", 20, 50, "base: &defaults\n  pool: 5\nprod:\n  <<: *defaults\n  tag: &v 1.4.0\n  image: *v\n",
       "base: &defaults\n  pool: 5\nprod:\n  <<: *defaults\n  tag: &v 1.4.0\n  image: *v\n"},
      // Only a plain "<<" is a merge key to a YAML 1.1 reader: a quoted one stays quoted.
      {"a merge key and a quoted '<<'", 20, 50, "m: &m\n  k: 1\nj:\n  <<: *m\n  x: '<<'\no:\n  '<<': z\n",
       "m: &m\n  k: 1\nj:\n  <<: *m\n  x: '<<'\no:\n  '<<': z\n"},
      // Words, times and numbers a YAML 1.1 reader takes for other types stay quoted.
      {"strings a YAML 1.1 reader reads otherwise", 20, 50,
       "a: 'yes'\nb: 'off'\nc: '2024-05-02T09:14:07Z'\nd: '22:22'\ne: '1_000'\nf: '0b101'\ng: 1.4.0\nh: 10m\n",
       "a: 'yes'\nb: 'off'\nc: '2024-05-02T09:14:07Z'\nd: '22:22'\ne: '1_000'\nf: '0b101'\ng: 1.4.0\nh: 10m\n"},
      {"merges from a list", 20, 50, "d1: &a\n  p: 1\nd2: &b\n  q: 2\nj:\n  <<: [*a, *b]\n",
       "d1: &a\n  p: 1\nd2: &b\n  q: 2\nj:\n  <<:\n  - *a\n  - *b\n"},
      {"one name for two anchors", 20, 50, "a: &x\n  k: 1\nb: *x\nc: &x\n  k: 2\nd: *x\n",
       "a: &x\n  k: 1\nb: *x\nc: &x_2\n  k: 2\nd: *x_2\n"},
      {"an anchor no alias names", 20, 50, "a: &x 1\nb: 2\n", "a: 1\nb: 2\n"},
      // A tagged value stays as read, the value it shares as read too: the
      // rewritten copy beside it is another value, each written in full.
      {"an alias inside a tagged value", 20, 50, "b: &b\n  k: 1\nt: !custom\n  r: *b\n  s: *b\n",
       "b:\n  k: 1\nt: !custom\n  r: &b\n    k: 1\n  s: *b\n"},
      // At depth 2 the depth limit falls inside the shared value: that place
      // gets its own cut copy, the place at depth 1 the alias.
      {"an alias the depth limit cuts", 3, 50, "a: &x\n  k:\n    m: 1\nb:\n  c: *x\ne: *x\n",
       "a: &x\n  k:\n    m: 1\nb:\n  c:\n    k:\n      m: '...depth limit...'\ne: *x\n"},
      // The anchor's own place is cut away: the first place written gets it.
      {"an anchor in a cut sequence item", 20, 1, "s:\n- 1\n- &x\n  k: 1\nt: *x\nu: *x\n",
       "s:\n- 1\n- '... 1 more elements truncated ...'\nt: &x\n  k: 1\nu: *x\n"},
  };
  // The plugin is created anew for each case because its limits are overwritten.
  for (const Case& c : cases) {
    yaml_plugin::YamlPlugin plugin;
    plugin.max_depth = c.max_depth;
    plugin.max_sequence_items = c.max_items;
    auto tree = yaml_plugin::parse_yaml_document(c.doc);
    ASSERT_TRUE(tree) << c.name;
    // The rewrite gets a budget equal to the document's size. Its result can be empty, so it is
    // checked before it is dereferenced, and a failed ASSERT ends the whole test, not just this
    // case.
    std::size_t budget = c.doc.size();
    auto rewritten = plugin.compress_yaml_value_recursive(*tree, plovarine::core::dictionary_engine::DictionaryEngine{}, 0, budget);
    ASSERT_TRUE(rewritten) << c.name;
    EXPECT_EQ(yaml_plugin::write_yaml(**rewritten), c.written) << c.name;
    // Written back, the text reads as the same tree and is written alike.
    auto again = yaml_plugin::parse_yaml_document(c.written);
    ASSERT_TRUE(again) << c.name;
    // Writing must be stable: names such as x_2, given to keep two anchors apart, are kept when
    // the text is read and written again.
    EXPECT_EQ(yaml_plugin::write_yaml(**again), c.written) << c.name;
  }
}

// Three key lines are enough, or a section header with a single key. Comment lines do not count,
// so the input with two commented keys is left with two. A colon is not accepted as separator, a
// header name may not contain a space, and keys that start after 40 blank lines are not seen.
TEST(TomlIniPlugin, ConfigurationShapes) {
  using toml_ini_plugin::is_config_like;
  EXPECT_FALSE(is_config_like("a = 1\nb = 2\n", 3));
  EXPECT_TRUE(is_config_like("a = 1\nb = 2\nc = 3\n", 3));
  EXPECT_TRUE(is_config_like("[server]\nport = 1\n", 3));
  EXPECT_TRUE(is_config_like("[server] # main\nport = 1\n", 3));
  EXPECT_FALSE(is_config_like("[two words]\nport = 1\n", 3));
  EXPECT_FALSE(is_config_like("; a = 1\n# b = 2\nc = 3\nd = 4\n", 3));
  EXPECT_FALSE(is_config_like("a: 1\nb: 2\nc: 3\n", 3));
  EXPECT_FALSE(is_config_like(repeat("\n", 40) + "a = 1\nb = 2\nc = 3\n", 3));
  // The key run ends at "=", at any white space before it (a no-break space
  // too), or the line is no key line.
  EXPECT_TRUE(is_config_like("a=1\nb\t= 2\nc\u00a0= 3\n", 3));
  EXPECT_FALSE(is_config_like("a=1\nb = 2\nc+ = 3\n", 3));
  EXPECT_FALSE(is_config_like("a=1\nb = 2\nc x = 3\n", 3));
}

TEST(TomlIniPlugin, CompressAndDecompress) {
  toml_ini_plugin::TomlIniPlugin plugin;
  PluginHarness h;
  // Sections and the keys within them are sorted, and the comment, the blank line and the spaces
  // around the equals signs are dropped.
  EXPECT_EQ(h.compress(plugin, "# config\n[server]\nport   = 8080\nhost   = \"example\"\n\n[client]\nretries = 3\n"),
            "$TOML|\n[client]\nretries=3\n[server]\nhost=\"example\"\nport=8080\n");
  // The bare word example is no TOML value, so this text, though it has the shape of a
  // configuration, cannot be normalised and stays.
  const std::string ini = "[server]\nport = 8080\nhost = example\n";
  EXPECT_EQ(h.compress(plugin, ini), ini);
  EXPECT_EQ(h.decompress(plugin, "$TOML|\na = 1"), "a = 1");
  EXPECT_EQ(h.decompress(plugin, "$TOML|\n"), "");
  // Each marker line is taken away wherever it stands, while the text around it, including blank
  // lines, is left as it was.
  EXPECT_EQ(h.decompress(plugin, "x\n$TOML|\na = 1\n\n$TOML|\nb = 2"), "x\na = 1\n\nb = 2");
  EXPECT_EQ(h.decompress(plugin, "x $TOML|\n$TOML|a\n$TOML|"), "x $TOML|\n$TOML|a\n$TOML|");
  // Keys dotted deeper than the reader can take are refused up front.
  std::string deep = "a = 1\n[";
  // Makes one header of 50000 key parts joined by dots, which is nesting without a single extra
  // bracket.
  for (int i = 0; i < 50000; ++i) deep += i ? ".x" : "x";
  deep += "]\nk = 1\n";
  EXPECT_FALSE(toml_ini_plugin::normalize_toml(deep));
  // The same depth with parts made of digits, which must be recognised as a dotted key and not
  // passed over as numbers.
  std::string digits = "a = 1\n[";
  for (int i = 0; i < 50000; ++i) digits += i ? ".1" : "1";
  digits += "]\n";
  EXPECT_FALSE(toml_ini_plugin::normalize_toml(digits));
  // The counterpart to the refusals: dots in floating-point values and in quoted strings are no
  // key nesting and must not get a document refused.
  EXPECT_TRUE(toml_ini_plugin::normalize_toml("v = [1.5, 2.5, 3.5]\nw = \"a.b.c\"\n"));
}

}  // namespace
