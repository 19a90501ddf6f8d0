#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <stdexcept>
#include <string>

#include "cli/app/types.hpp"
#include "core/compression/methods.hpp"
#include "core/compression_pipeline/types.hpp"
#include "core/rehydration_pipeline/types.hpp"
#include "key_documents.hpp"

namespace {

using namespace plovarine::core;
using compression::Token;
using compression::TokenList;
using compression_pipeline::CompressionPipeline;
using compression_pipeline::PipelineConfig;
using compression_pipeline::Road;

std::string rehydrate(const compression::CompressionOutput& out) {
  rehydration_pipeline::RehydrationPipeline p(out.dictionary, {}, true);
  return *p.rehydrate(out);
}

compression::CompressionOutput compress(const std::string& text, PipelineConfig config = {}) {
  CompressionPipeline pipeline(config, {}, metrics::MetricsCollector({}));
  return *pipeline.compress_str(text);
}

std::string paragraphs(const std::string& sep) {
  std::string text;
  for (int p = 0; p < 30; ++p) {
    if (p > 0) text += sep;
    for (int i = 0; i < 4; ++i) text += "paragraph " + std::to_string(p) + " line " + std::to_string(i) + "\n";
    text.pop_back();
  }
  return text;
}

TEST(CompressionPipelineRoad, ChosenBySizeAndSettings) {
  PipelineConfig defaults;
  EXPECT_EQ(choose_road(0, defaults), Road::Empty);
  EXPECT_EQ(choose_road(1, defaults), Road::Small);
  EXPECT_EQ(choose_road(2047, defaults), Road::Small);
  EXPECT_EQ(choose_road(2048, defaults), Road::Serial);
  EXPECT_EQ(choose_road(1048575, defaults), Road::Serial);
  EXPECT_EQ(choose_road(1048576, defaults), Road::Parallel);
  PipelineConfig zero;
  zero.parallel_threshold = 0;
  EXPECT_EQ(choose_road(2048, zero), Road::Parallel);
  EXPECT_EQ(choose_road(2047, zero), Road::Small);
  PipelineConfig reorder;
  reorder.reorder.enabled = true;
  EXPECT_EQ(choose_road(64 << 20, reorder), Road::Serial);
}

TEST(CompressionPipelineRoad, SlicerSettingsKeepEveryLineBreak) {
  struct Case {
    std::uint8_t mode;
    bool suppress;
  } cases[] = {{1, true}, {1, false}, {0, true}, {0, false}};
  const std::string bodies[] = {paragraphs("\n\n") + "\n", paragraphs("\n\n\n"), "\n" + paragraphs("\n\n") + "\n\n"};
  for (const auto& c : cases) {
    for (const auto& text : bodies) {
      PipelineConfig config;
      config.slicer_mode = c.mode;
      config.suppress_newline_slices = c.suppress;
      const auto out = compress(text, config);
      EXPECT_EQ(rehydrate(out), text) << "mode " << int(c.mode) << " suppress " << c.suppress;
    }
  }
}

TEST(CompressionPipelineRoad, MergedTokensAndMetadata) {
  TokenList tokens;
  tokens.push_back(Token::text("a"));
  tokens.push_back(Token::text("b"));
  tokens.push_back(Token::dict_ref("$M1"));
  tokens.push_back(Token::text("c"));
  tokens.push_back(Token::marker(compression::MarkerKind::LogLine, "xy"));
  tokens.push_back(Token::text(""));
  tokens.push_back(Token::text("defgh"));
  const auto merged = compression_pipeline::merge_adjacent_tokens_static(std::move(tokens));
  const TokenList expected = {Token::text("ab"), Token::dict_ref("$M1"), Token::text("c"),
                                       Token::marker(compression::MarkerKind::LogLine, "xy"), Token::text("defgh")};
  EXPECT_EQ(merged, expected);
  EXPECT_TRUE(compression_pipeline::merge_adjacent_tokens_static({}).empty());

  const auto meta = compression_pipeline::compute_metadata(merged, 14);
  EXPECT_EQ(meta.compressed_size, 2u + 3u + 1u + 6u + 5u);
  EXPECT_EQ(meta.compressed_tokens, 0u + 1u + 0u + 2u + 1u);
  EXPECT_EQ(meta.original_tokens, 3u);
  EXPECT_EQ(meta.token_savings, 0u);  // never below zero
  EXPECT_FLOAT_EQ(meta.compression_ratio, 17.0f / 14.0f);
  EXPECT_FLOAT_EQ(meta.token_ratio, 4.0f / 3.0f);
}

}  // namespace

namespace {

// A plugin that tags what it compresses and, optionally, peels documents.
struct TaggingPlugin : plugin_dispatcher::Plugin {
  std::string_view name_;
  float confidence;
  std::optional<std::pair<std::string, std::string>> peel;
  TaggingPlugin(std::string_view n, float c) : name_(n), confidence(c) {}
  std::string_view name() const override { return name_; }
  std::uint8_t priority() const override { return 100; }
  plugin_dispatcher::DetectResult detect(const text_slicer::Slice&) const override { return {true, confidence}; }
  plugin_dispatcher::PluginResult compress(const plugin_dispatcher::CompressContext& ctx) const override {
    plugin_dispatcher::CompressResult r;
    r.tokens.push_back(Token::text("<" + std::string(name_) + ">" + std::string(ctx.slice.content)));
    r.plugin_name = name_;
    r.lossy = true;
    return r;
  }
  // Its tag may stand on any line: every line is its own.
  bool owns_line(std::string_view) const override { return true; }
  std::optional<std::pair<std::string, std::string>> peel_document(std::string_view) const override { return peel; }
};

std::string joined_text(const compression::CompressionOutput& out) {
  std::string s;
  for (const auto& t : out.tokens) s += t.str();
  return s;
}

const std::string kSyslog =
    "Jan 12 10:00:01 host sshd[123]: Accepted password for root from 10.0.0.1 port 22 ssh2\n"
    "Jan 12 10:00:02 host kernel: eth0 link up\n"
    "Jan 12 10:00:03 host systemd[1]: Started session\n";

// Only entries the tokens reach, directly, through other entries' values, or
// read as "$", capitals and digits, are kept; a reference met again, in
// either form, changes nothing. Each case runs with a key the call never
// mints ("$M02") and without it, which takes the road's own path.
TEST(CompressionPipelineRoad, KeepsTheEntriesTheTokensReach) {
  struct Case {
    TokenList tokens;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {{Token::dict_ref("$M2"), Token::text("a $M2 b $M2x $M2\n"), Token::dict_ref("$M2")}, {"$M2", "$P1"}},
      {{Token::text("$PK1 and $P10 and $M02")}, {"$M02", "$P10", "$PK1"}},
      {{Token::text("see $D1_x, $C7 and $M1000000")}, {"$C7", "$D1", "$M1000000"}},
      {{Token::text("$M3 $M3 $M3"), Token::text("nothing")}, {"$M2", "$M3", "$M4", "$P1"}},
      {{Token::text("no identifiers at all")}, {}},
      // Tokens that are one identifier and nothing else, of the usual form
      // or not ("$M02", "$C7x").
      {{Token::dict_ref("$PK1"), Token::text("$P10"), Token::dict_ref("$M02"), Token::text("$C7x")},
       {"$C7", "$M02", "$P10", "$PK1"}},
  };
  // Identifiers are found by number where their numbers lie close together
  // (without "$M1000000") and by hash otherwise, one not of the usual form
  // ("$M02") by hash either way.
  for (const auto& c : cases) {
    for (const auto& [unminted, far] : {std::pair{true, true}, {false, true}, {true, false}}) {
      dictionary_engine::Dictionary dict;
      dict.macros = {{"$M2", "uses $P1"}, {"$M3", "chain $M4"}, {"$M4", "to $M2x$P1"}, {"$M9", "unreached"}};
      if (far) dict.macros.emplace("$M1000000", "big");
      if (unminted) dict.macros.emplace("$M02", "zero");
      dict.paths = {{"$P1", "/srv"}, {"$P10", "/opt"}};
      dict.packages = {{"$PK1", "pkg"}};
      dict.directories = {{"$D1", "/d"}};
      dict.flags = {{"$C7", "-O2"}, {"$C8", "-g"}};
      compression_pipeline::keep_reached_entries(dict, c.tokens);
      std::vector<std::string> kept;
      for (const auto* map : {&dict.paths, &dict.packages, &dict.macros, &dict.directories, &dict.flags}) {
        for (const auto& entry : *map) kept.emplace_back(entry.first);
      }
      std::sort(kept.begin(), kept.end());
      std::vector<std::string> expected = c.kept;
      if (!unminted) std::erase(expected, "$M02");
      if (!far) std::erase(expected, "$M1000000");
      EXPECT_EQ(kept, expected) << c.tokens.front().str() << (unminted ? " with $M02" : "") << (far ? " far" : "");
    }
  }
}

// Tokens held in several parts are read at once, a long text in pieces on
// several workers: the entries kept are those one list of the same tokens
// keeps, identifiers at the start and end of the long text included.
TEST(CompressionPipelineRoad, KeepsTheSameEntriesFromPartsAndLongTexts) {
  std::string long_text = "$M1 opens it\n";
  for (int line = 0; line < 20000; ++line) {
    long_text += "line " + std::to_string(line);
    if (line % 5000 == 0) long_text += " $M" + std::to_string(10 + line / 5000);
    long_text += '\n';
  }
  long_text += "$P2";
  ASSERT_GT(long_text.size(), compression_pipeline::kLongTokenText * 2);
  // More entries than one word of bits: "$M4" and "$M68" lie 64 slots apart.
  const TokenList tokens = {Token::dict_ref("$M2"),     Token::text(long_text), Token::text("$PK1x"),
                                     Token::text("see $C7 $M99"), Token::dict_ref("$M4"),  Token::text("$M68 $M140")};
  std::vector<dictionary_engine::DictionaryEntries::Entry> macros;
  std::vector<std::string> ids;
  for (int i = 1; i < 150; ++i) ids.push_back("$M" + std::to_string(i));
  for (const std::string& id : ids) macros.emplace_back(id, id == "$M4" ? "chain $M30" : "text");
  auto kept = [&](std::span<const std::span<const Token>> parts) {
    dictionary_engine::DictionaryEntries dict;
    dict.macros = macros;
    dict.paths = {{"$P1", "/srv"}, {"$P2", "/opt"}};
    dict.packages = {{"$PK1", "pkg"}, {"$PK2", "other"}};
    dict.flags = {{"$C7", "-O2"}, {"$C8", "-g"}};
    compression_pipeline::keep_reached_entries(dict, parts);
    std::vector<std::string> out;
    for (const auto* list : {&dict.paths, &dict.packages, &dict.macros, &dict.flags}) {
      for (const auto& entry : *list) out.emplace_back(entry.first);
    }
    return out;
  };
  const std::span<const Token> whole(tokens);
  const std::span<const Token> one[] = {whole};
  const std::span<const Token> split[] = {whole.subspan(0, 2), whole.subspan(2)};
  const std::vector<std::string> expected = {"$P2",  "$PK1", "$M1",  "$M2",  "$M4",  "$M10", "$M11",
                                             "$M12", "$M13", "$M30", "$M68", "$M99", "$M140", "$C7"};
  EXPECT_EQ(kept(one), expected);
  EXPECT_EQ(kept(split), expected);
}

TEST(CompressionPipelineAnalyzer, ShortSyslogIsOfferedToTheSkin) {
  struct Case {
    std::string envelope;
    std::string body;
    std::string expected;
  } cases[] = {
      {"E", "b1=\nb2", "E\n<syslog>b1=\nb2"},  // the envelope gets its "\n"; the body is dispatched
      {"", "b=", "Jan 12 10:00:01 host sshd[123]: Accepted password for root from 10.0.0.1 port 22 ssh2\n<syslog>b="},
      {std::string(400, 'e'), "b=", ""},  // not smaller: the whole text is one slice
  };
  for (const auto& c : cases) {
    plugin_dispatcher::PluginList plugins;
    auto skin = std::make_unique<TaggingPlugin>("syslog", 0.9f);
    skin->peel = std::make_pair(c.envelope, c.body);
    plugins.push_back(std::move(skin));
    CompressionPipeline pipeline({}, std::move(plugins), metrics::MetricsCollector({}));
    const auto out = *pipeline.compress_str(kSyslog);
    EXPECT_EQ(joined_text(out), c.expected.empty() ? "<syslog>" + kSyslog : c.expected) << c.envelope;
    EXPECT_EQ(out.metadata.slice_count, 1u);
  }
}

TEST(CompressionPipelineAnalyzer, DocumentCategorySeedsTheStickyPlugin) {
  std::string text = "Traceback (most recent call last):\n";
  while (text.size() < 4096) text += "  File \"app.py\", line 10, in <module>\nValueError: bad value here\n";
  auto make = [] {
    plugin_dispatcher::PluginList plugins;
    plugins.push_back(std::make_unique<TaggingPlugin>("other", 0.9f));
    plugins.push_back(std::make_unique<TaggingPlugin>("python_traceback", 0.6f));
    return plugins;
  };
  CompressionPipeline pipeline({}, make(), metrics::MetricsCollector({}));
  EXPECT_TRUE(joined_text(*pipeline.compress_str(text)).starts_with("<python_traceback>Traceback"));
  // Without a category the best candidate wins.
  const std::string plain(4096, 'x');
  CompressionPipeline other({}, make(), metrics::MetricsCollector({}));
  EXPECT_TRUE(joined_text(*other.compress_str(plain + "=")).starts_with("<other>"));
}

}  // namespace

namespace {

struct FaultyPlugin : TaggingPlugin {
  using TaggingPlugin::TaggingPlugin;
  plugin_dispatcher::PluginResult compress(const plugin_dispatcher::CompressContext&) const override {
    throw std::runtime_error("broken");
  }
};

TEST(CompressionPipelineMetrics, DispatchOutcomesReachTheCollector) {
  plugin_dispatcher::PluginList plugins;
  plugins.push_back(std::make_unique<FaultyPlugin>("faulty", 0.9f));
  CompressionPipeline pipeline({}, std::move(plugins), metrics::MetricsCollector({}));
  const auto out = *pipeline.compress_str("key=value");
  EXPECT_EQ(joined_text(out), "key=value");
  const auto& m = pipeline.metrics();
  ASSERT_EQ(m.error_log().size(), 1u);
  EXPECT_EQ(m.error_log()[0].message, "parse_tier=degraded, parse_reason=plugin_failed");
  EXPECT_EQ(m.error_log()[0].kind, "dispatcher_degraded");
  EXPECT_EQ(m.plugin_fallback_counts().at("dispatcher_passthrough"), 1u);
  ASSERT_NE(m.plugin_stats("faulty"), nullptr);
  EXPECT_EQ(m.plugin_stats("faulty")->faults, 1u);
}

}  // namespace

namespace {

TEST(CompressionPipelineParallel, ChunksJoinInOrderAndRepeatsResolve) {
  std::string text;
  for (int i = 0; text.size() < (3u << 20); ++i) {
    text += "entry " + std::to_string(i) + " of the parallel road test\n";
    if (i % 7 == 6) text += "a line that comes back again and again\n\n";
    if (i % 13 == 0) text += "\tcontinued line with a tab\r\n";
  }
  PipelineConfig config;
  config.parallel_threshold = 0;
  const auto out = compress(text, config);
  std::string expected = text;
  for (std::size_t at; (at = expected.find("\r\n")) != std::string::npos;) expected.erase(at, 1);
  EXPECT_EQ(rehydrate(out), expected);
  EXPECT_FALSE(out.metadata.base_timestamp);
  std::size_t refs = 0;
  for (const auto& t : out.tokens) refs += t.kind == compression::TokenKind::DictRef;
  EXPECT_GT(refs, 1000u);
  ASSERT_FALSE(out.dictionary.macros.empty());
}

// Each copy of a repeated line after the first is a reference, whichever
// chunk holds it, with lines kept from the decoders, lines too short to be
// looked up and lines ending in "\r\n" among them: every line meets its own
// key, worked out before the chunks start.
TEST(CompressionPipelineParallel, EveryLaterCopyOfARepeatedLineIsAReference) {
  const std::string repeated[] = {"the first line that comes back again\n", "the second line that comes back\r\n"};
  std::string text;
  std::size_t copies = 0;
  for (int i = 0; text.size() < (3u << 20); ++i) {
    text += "entry " + std::to_string(i) + " of the parallel road test\n";
    if (i % 5 == 0) text += "// [FUZZY_DUP] kept from the decoders " + std::to_string(i) + "\n";
    if (i % 3 == 0) text += "ok\n";
    if (i % 7 == 0) {
      text += repeated[(i / 7) % 2];
      ++copies;
    }
  }
  PipelineConfig config;
  config.parallel_threshold = 0;
  const auto out = compress(text, config);
  std::size_t refs = 0;
  for (const auto& t : out.tokens) refs += t.kind == compression::TokenKind::DictRef;
  EXPECT_EQ(refs, copies - 2);
}

// The JSON the parallel road writes chunk by chunk is the JSON of its
// output: texts joined across chunk boundaries (a chunk of one text joins
// its neighbours on both sides), long texts, texts mostly escapes, sizes,
// identifiers renamed in chunk order, and only the dictionary entries the
// tokens reach.
TEST(CompressionPipelineParallel, JsonWrittenPerChunkIsTheOutputsJson) {
  std::string text;
  for (int i = 0; text.size() < (5u << 19); ++i) {
    text += "[" + std::to_string(i) + "/900] Building CXX object src/module" + std::to_string(i % 40) + "/methods.cpp.o\n";
    if (i % 5 == 0) text += "/usr/src/app/lib" + std::to_string(i % 9) + "/deep/file.c:12:3: warning: unused variable 'x'\n";
    if (i % 11 == 0) text += "costs $P1 and $M4 as written\npassword =\n\n  hunter2value\n";
    if (i % 7 == 6) text += "a line that comes back again and again\n\n";
  }
  std::string plain;
  for (int i = 0; plain.size() < (3u << 19); ++i) plain += "plain line " + std::to_string(i) + "\n";
  // Escaped at six times their size: the written elements outgrow their room.
  std::string escapes;
  for (int i = 0; escapes.size() < (1u << 19); ++i) escapes += std::string(40, '\x01') + std::to_string(i) + "\n";
  const std::regex time(R"("processing_time_ms":\d+)");
  for (const bool plugins : {false, true}) {
    for (const std::string* input : {&text, &plain, &escapes}) {
      PipelineConfig config;
      config.parallel_threshold = 0;
      auto make = [&] {
        return CompressionPipeline(config, plugins ? plovarine::cli::app::get_plugins() : plugin_dispatcher::PluginList{},
                                   metrics::MetricsCollector({}));
      };
      auto by_tokens = make();
      auto by_chunks = make();
      ASSERT_TRUE(by_chunks.writes_json(input->size()));
      const std::string expected = compression::to_json(*by_tokens.compress_borrowed(*input));
      const std::string json(by_chunks.compress_borrowed_json(*input)->view());
      EXPECT_EQ(std::regex_replace(json, time, "0"), std::regex_replace(expected, time, "0")) << plugins;
    }
  }
}

// The serial and short roads write their JSON from the dictionary
// manager's entries as they finish: the same bytes as the output record's
// JSON, with shared directories, identifiers the input writes itself,
// repeats, escapes and unreached entries.
TEST(CompressionPipelineRoad, JsonWrittenAsTheRoadFinishesIsTheOutputsJson) {
  std::string serial;
  for (int i = 0; serial.size() < (300u << 10); ++i) {
    serial += "/usr/src/project/lib" + std::to_string(i % 3) + "/unit" + std::to_string(i % 40) +
              ".c:12:3: warning: unused \"x\"\tvariable\n";
    if (i % 9 == 0) serial += "costs $P1 and $M4 as written, caf\xC3\xA9 \x01\n";
    if (i % 4 == 0) serial += "a line that comes back again and again\n\n";
    if (i % 13 == 0) serial += "    at com.example.Service.run(Service.java:" + std::to_string(i) + ")\n";
  }
  const std::string inputs[] = {"", "one short line with /usr/local/lib/thing.so\n", serial.substr(0, 5000), serial};
  const std::regex time(R"("processing_time_ms":\d+)");
  for (const bool plugins : {false, true}) {
    for (const std::string& input : inputs) {
      auto make = [&] {
        return CompressionPipeline({}, plugins ? plovarine::cli::app::get_plugins() : plugin_dispatcher::PluginList{},
                                   metrics::MetricsCollector({}));
      };
      auto by_record = make();
      auto by_road = make();
      ASSERT_FALSE(by_road.writes_json(input.size()));
      const std::string expected = compression::to_json(*by_record.compress_borrowed(input));
      const std::string json(by_road.compress_borrowed_json(input)->view());
      EXPECT_EQ(std::regex_replace(json, time, "0"), std::regex_replace(expected, time, "0"))
          << plugins << " " << input.size();
    }
  }
}

// Keys chosen to crowd one run of places in the compress side's tables
// under a hash seed known outside the process cost what as many ordinary
// keys cost: those tables hash under the process's secret. Placed under the
// known seed, each of the 20,000 crafted keys would walk a run of some
// thousands of places at its registration and at every look-up.
TEST(CompressionPipelineRoad, CraftedKeysCostWhatOrdinaryKeysCost) {
  using plovarine::key_documents::keyed_object;
  constexpr std::size_t kKeys = 20000;
  const std::string crafted = keyed_object(true, kKeys);
  const std::string ordinary = keyed_object(false, kKeys);
  // The best of three runs each, taken in turns.
  double best[2] = {1e9, 1e9};
  for (int round = 0; round < 3; ++round) {
    for (const int which : {0, 1}) {
      CompressionPipeline pipeline({}, plovarine::cli::app::get_plugins(), metrics::MetricsCollector({}));
      const auto started = std::chrono::steady_clock::now();
      const auto json = pipeline.compress_borrowed_json(which == 0 ? crafted : ordinary);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
      ASSERT_TRUE(json);
      // Every key is an identifier: its text is written once, in the dictionary.
      const std::string_view written = json->view();
      std::size_t keys = 0;
      for (std::size_t at = written.find("setting.entry."); at != std::string_view::npos;
           at = written.find("setting.entry.", at + 1)) {
        ++keys;
      }
      ASSERT_EQ(keys, kKeys);
      best[which] = std::min(best[which], took.count());
    }
  }
  EXPECT_LT(best[0], 3 * best[1]) << "crafted " << best[0] << " s, ordinary " << best[1] << " s";
}

}  // namespace
