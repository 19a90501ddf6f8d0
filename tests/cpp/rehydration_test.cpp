#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <stdexcept>

#include "core/rehydration_pipeline/types.hpp"
#include "key_documents.hpp"
#include "plugins/smart_code_plugin/types.hpp"

namespace {

using namespace plovarine::core;
using compression::CompressionOutput;
using compression::Token;
using compression::TokenList;
using plugin_dispatcher::Plugin;
using rehydration_pipeline::RehydrationPipeline;

// A plugin that appends its tag when restoring a text that holds "x", or
// faults.
class TagPlugin : public Plugin {
 public:
  TagPlugin(std::string_view name, std::uint8_t priority, bool faults = false)
      : name_(name), priority_(priority), faults_(faults) {}
  std::string_view name() const override { return name_; }
  std::uint8_t priority() const override { return priority_; }
  plugin_dispatcher::DetectResult detect(const text_slicer::Slice&) const override { return {}; }
  plugin_dispatcher::PluginResult compress(const plugin_dispatcher::CompressContext&) const override {
    return plugin_dispatcher::CompressResult{};
  }
  std::optional<std::string> decompress(std::string_view text, const dictionary_engine::Dictionary&) const override {
    if (faults_) throw std::runtime_error("boom");
    return std::string(text) + "[" + std::string(name_) + "]";
  }
  std::span<const plugin_dispatcher::DecoderLinePrefix> decoder_line_prefixes() const override {
    static constexpr plugin_dispatcher::DecoderLinePrefix kShape[] = {{"x", true}};
    return kShape;
  }

 private:
  std::string_view name_;
  std::uint8_t priority_;
  bool faults_;
};

CompressionOutput output_of(TokenList tokens) {
  CompressionOutput out;
  out.tokens = std::move(tokens);
  return out;
}

std::string rehydrate(const std::string& text, dictionary_engine::Dictionary dict = {}, bool lenient = true) {
  RehydrationPipeline p(std::move(dict), {}, lenient);
  TokenList tokens;
  tokens.push_back(Token::text(text));
  auto r = p.rehydrate(output_of(std::move(tokens)));
  return r ? *r : "ERR:" + r.error().to_string();
}

// A reference resolves to exactly what a look-up of its text finds: the
// map its prefix names, the key as written (leading zeros, numbers of any
// size), whether or not the dictionary is small enough to be indexed ahead.
TEST(RehydrationPipeline, ReferencesResolveByTheirExactText) {
  dictionary_engine::Dictionary dict;
  dict.paths = {{"$P1", "/a"}, {"$PK1", "in-paths"}};
  dict.packages = {{"$PK1", "pkg"}, {"$PK01", "pkg-zero"}};
  dict.macros = {{"$M1", "one"}, {"$M01", "lead"}, {"$M4000000000", "big"}, {"$M77", "far"}, {"$Mx", "named"}};
  dict.directories = {{"$D2", "dir"}};
  dict.flags = {{"$C3", "-O2"}};
  const std::vector<std::string> ids = {"$P1", "$PK1", "$PK01", "$M1", "$M01", "$M4000000000", "$M77",
                                        "$Mx", "$D2",  "$C3",   "$M2", "$P",  "$M1", "$D02"};
  for (const std::size_t filler : {0, 200}) {
    dictionary_engine::Dictionary d = dict;
    for (std::size_t i = 0; i < filler; ++i) d.macros.emplace("$M" + std::to_string(1000 + i), "f");
    TokenList tokens;
    std::string expected;
    for (const std::string& id : ids) {
      tokens.push_back(Token::dict_ref(id));
      tokens.push_back(Token::text("|"));
      const std::string_view* value = d.find_value(id);
      expected += std::string(value ? *value : std::string_view(id)) + "|";
    }
    RehydrationPipeline p(d, {}, true);
    auto r = p.rehydrate(output_of(std::move(tokens)));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, expected) << filler;
  }
}

// A reference renders as the resolution of its identifier: randomised
// dictionaries of plain values, values naming other identifiers, keys that
// are no whole identifier ("$M1 x", "$M1-x") and identifiers listed twice,
// referenced by identifiers held and not held.
TEST(RehydrationPipeline, ReferencesRenderAsTheirResolution) {
  std::mt19937 rng(78);
  const auto id_of = [&](std::size_t n) {
    static constexpr const char* kPrefixes[] = {"$P", "$PK", "$M", "$D", "$C", "$Q"};
    std::string id = std::string(kPrefixes[rng() % 6]) + std::to_string(rng() % n);
    switch (rng() % 8) {
      case 0: id += " x"; break;
      case 1: id += "-x"; break;
      case 2: id.insert(id.find_first_of("0123456789"), "0"); break;
      default: break;
    }
    return id;
  };
  for (int round = 0; round < 40; ++round) {
    const std::size_t n = 1 + rng() % 40;
    dictionary_engine::Dictionary d;
    dictionary_engine::StrMap* maps[] = {&d.paths, &d.packages, &d.macros, &d.directories, &d.flags};
    for (std::size_t i = 0; i < 3 * n; ++i) {
      const std::string id = id_of(n);
      std::string value = "v" + std::to_string(i);
      if (rng() % 4 == 0) value += " " + id_of(n) + " end";
      if (rng() % 2 == 0) {
        maps[rng() % 5]->insert_or_assign(id, value);
      } else {
        maps[rng() % 5]->emplace(id, value);
      }
    }
    TokenList tokens;
    std::string rendered;
    for (std::size_t i = 0; i < 30; ++i) {
      const std::string id = id_of(n);
      tokens.push_back(Token::dict_ref(id));
      tokens.push_back(Token::text("|"));
      rendered += d.resolve_recursive(id) + "|";
    }
    RehydrationPipeline p(d, {}, true);
    auto r = p.rehydrate(output_of(std::move(tokens)));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, d.resolve_recursive(rendered)) << round;
  }
}

TEST(RehydrationPipeline, PluginsRestoreInPriorityOrderAndFaultsLeaveText) {
  plugin_dispatcher::PluginList plugins;
  plugins.push_back(std::make_unique<TagPlugin>("late", 255));
  plugins.push_back(std::make_unique<TagPlugin>("bad", 5, true));
  plugins.push_back(std::make_unique<TagPlugin>("first", 0));
  plugins.push_back(std::make_unique<TagPlugin>("second", 0));
  RehydrationPipeline p({}, std::move(plugins), true);
  TokenList tokens;
  tokens.push_back(Token::text("x"));
  EXPECT_EQ(*p.rehydrate(output_of(std::move(tokens))), "x[first][second][late]");
}

TEST(RehydrationPipeline, FuzzyDuplicateRebuild) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"x // [FUZZY_DUP] base=cc -O2 main.c, patch=1:-O2->-O3", "cc -O3 main.c\n"},
      {"// [FUZZY_DUP] base=a b c, patch=7:b->z", "a b c\n"},              // index past the words
      {"// [FUZZY_DUP] base=a b c, patch=x:a->z", "a b c\n"},              // letter index counts as 9999
      {"// [FUZZY_DUP] base=a b c, patch=0:a->z->y", "a b c\n"},           // two arrows: ignored
      {"// [FUZZY_DUP] base=a  b\tc , patch=+2:c->C,0:a->A", "A  b\tC \n"},  // spacing kept, "+" allowed
      {"// [FUZZY_DUP] base=a b, patch=0:a->1,0:a->2", "2 b\n"},           // later item wins
      {"// [FUZZY_DUP] base=a b c, patch=2:c->C,0:a->A,2:c->D", "A b D\n"},  // out of order
      {"// [FUZZY_DUP] base=a\u3000b c, patch=1:b->B", "a\u3000B c\n"},    // Unicode white space
      {"// [FUZZY_DUP] base=a b", "a b\n"},                                // no patch: the base
      {"pre // [FUZZY_DUP] patch=0:a->b", "pre // [FUZZY_DUP] patch=0:a->b\n"},  // no base: unchanged
      {"a\r\nb", "a\r\nb"},                                                // no marker: ends kept
      {"a\r\nb\n// [FUZZY_DUP] base=c", "a\nb\nc\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(rehydrate(c.in), c.out) << c.in;
}

TEST(RehydrationPipeline, FuzzyBaseIsResolved) {
  dictionary_engine::Dictionary dict;
  dict.flags["$C1"] = "gcc -O2 x.c";
  EXPECT_EQ(rehydrate("// [FUZZY_DUP] base=$C1, patch=1:-O2->-O0", dict), "gcc -O0 x.c\n");
}

// A plugin whose restore step expands "$M1" through the dictionary for as
// long as the dictionary gives it a value.
class ExpandingPlugin : public TagPlugin {
 public:
  ExpandingPlugin() : TagPlugin("expanding", 0) {}
  std::optional<std::string> decompress(std::string_view text, const dictionary_engine::Dictionary& dict) const override {
    std::string out(text);
    for (expansions = 0; expansions < 1000; ++expansions) {
      auto value = dict.resolve("$M1");
      if (!value) break;
      out += *value;
    }
    return out;
  }
  mutable int expansions = 0;
};

// Rendering and every plugin's restore step draw on one budget per call:
// 64 times the input, here 64 copies of the 1 MiB macro in all.
TEST(RehydrationPipeline, OneExpansionBudgetPerCall) {
  dictionary_engine::Dictionary dict;
  dict.macros["$M1"] = std::string(std::size_t{1} << 20, 'x');
  plugin_dispatcher::PluginList plugins;
  plugins.push_back(std::make_unique<ExpandingPlugin>());
  const auto* plugin = static_cast<const ExpandingPlugin*>(plugins.back().get());
  RehydrationPipeline p(dict, std::move(plugins), true);
  TokenList tokens;
  tokens.push_back(Token::dict_ref("$M1"));
  const auto text = p.rehydrate(output_of(std::move(tokens)));
  ASSERT_TRUE(text);
  EXPECT_EQ(plugin->expansions, 63);
  EXPECT_EQ(text->size(), std::size_t{64} << 20);
  // The budget belongs to the call: outside it, resolution is bounded on its own.
  EXPECT_EQ(dictionary_engine::ExpansionBudget::current(), nullptr);
  EXPECT_EQ(dict.resolve("$M1")->size(), std::size_t{1} << 20);
}

// A restore step that writes text by hand, drawing nothing itself.
class GrowingPlugin : public TagPlugin {
 public:
  GrowingPlugin(std::string_view name, std::size_t grow) : TagPlugin(name, 10), grow_(grow) {}
  std::optional<std::string> decompress(std::string_view text, const dictionary_engine::Dictionary&) const override {
    return std::string(text) + std::string(grow_, 'y');
  }

 private:
  std::size_t grow_;
};

// Growth is drawn from the call's budget after each step: of two steps that
// each add 40 MiB to a call whose budget is 64 MiB, the second is refused.
TEST(RehydrationPipeline, RestoreStepsTogetherStayWithinTheBudget) {
  constexpr std::size_t kGrow = std::size_t{40} << 20;
  plugin_dispatcher::PluginList plugins;
  plugins.push_back(std::make_unique<GrowingPlugin>("first", kGrow));
  plugins.push_back(std::make_unique<GrowingPlugin>("second", kGrow));
  RehydrationPipeline p({}, std::move(plugins), true);
  TokenList tokens;
  tokens.push_back(Token::text("x"));
  const auto text = p.rehydrate(output_of(std::move(tokens)));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 1 + kGrow);
}

TEST(RehydrationPipeline, PipelinePrefix) {
  EXPECT_EQ(rehydrate("$PL Step 1\nfoo$PL\n"), "[Pipeline] Step 1\nfoo[Pipeline]\n");
  EXPECT_EQ(rehydrate("echo $PLATFORM $PL_X $PLé"), "echo $PLATFORM $PL_X $PLé");
  EXPECT_EQ(rehydrate("$PL$PL-"), "[Pipeline][Pipeline]-");
}

TEST(RehydrationPipeline, StrictModeRefusesUnresolvedIdentifiers) {
  EXPECT_EQ(rehydrate("see $M12 here", {}, false), "ERR:E_REHYDRATION_UNKNOWN_TOKEN:$M12");
  EXPECT_EQ(rehydrate("cost $M and $Mx and $PATH", {}, false), "cost $M and $Mx and $PATH");
  dictionary_engine::Dictionary dict;
  dict.macros["$M1"] = "uses $P4";
  RehydrationPipeline p(dict, {}, false);
  TokenList tokens;
  tokens.push_back(Token::dict_ref("$M1"));
  auto r = p.rehydrate(output_of(std::move(tokens)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "E_REHYDRATION_DICT_RESOLUTION_FAILED:$P4");
}

TEST(RehydrationPipeline, FindUnresolvedToken) {
  using rehydration_pipeline::find_unresolved_dict_token;
  EXPECT_EQ(find_unresolved_dict_token("a $PK12 b", false), "$PK12");
  EXPECT_EQ(find_unresolved_dict_token("$PKx $D3", false), "$D3");
  EXPECT_EQ(find_unresolved_dict_token("$PKx $D3", true), std::nullopt);
  EXPECT_EQ(find_unresolved_dict_token("$C7_", false), std::nullopt);
  EXPECT_EQ(find_unresolved_dict_token("end $", false), std::nullopt);
}

TEST(RehydrationPipeline, AiModeFiltersLines) {
  CompressionOutput out;
  out.tokens.push_back(Token::text("a\nb\nc\nerror here\nd\ne\n========== done\nf\n"));
  out.metadata.base_timestamp = "2024-01-01T00:00:00+00:00";
  RehydrationPipeline p({}, {}, true);
  EXPECT_EQ(*p.rehydrate_with(out, rehydration_pipeline::kModeAi),
            "Note: [T+Xms] are relative to Base Timestamp 2024-01-01T00:00:00+00:00\n\n"
            "... [Plovarine AI Mode: Skipped 2 normal build lines] ...\n"
            "c\nerror here\nd\n"
            "... [Plovarine AI Mode: Skipped 1 normal build lines] ...\n"
            "========== done\n"
            "... [Plovarine AI Mode: Skipped 1 normal build lines] ...\n");
}

}  // namespace

namespace {

// A decoder that rewrites every "from" into "to" and declares "from" as its
// marker (anywhere in a line, as it rewrites it; or, when asked, only at a
// line's start and with `holding` after it); it counts its calls.
class MarkerPlugin : public TagPlugin {
 public:
  MarkerPlugin(std::string_view name, std::uint8_t priority, std::string_view from, std::string_view to,
               bool anywhere = true, std::string_view holding = {})
      : TagPlugin(name, priority), prefix_{{from, anywhere, holding}}, from_(from), to_(to) {}
  std::span<const plugin_dispatcher::DecoderLinePrefix> decoder_line_prefixes() const override { return prefix_; }
  std::optional<std::string> decompress(std::string_view text, const dictionary_engine::Dictionary&) const override {
    ++calls;
    seen.emplace_back(text);
    std::string out(text);
    for (std::size_t at = out.find(from_); at != std::string::npos; at = out.find(from_, at + to_.size())) {
      out.replace(at, from_.size(), to_);
    }
    return out;
  }
  mutable int calls = 0;
  mutable std::vector<std::string> seen;

 private:
  plugin_dispatcher::DecoderLinePrefix prefix_[1];
  std::string_view from_, to_;
};

}  // namespace

// Decoders run only where their marker occurs; a marker that an earlier
// decoder writes still reaches a later one.
TEST(RehydrationPipeline, DecodersRunWhereTheirMarkersAre) {
  struct Case {
    std::string in, out;
    int first_calls, second_calls;
  } cases[] = {
      {"plain text\n", "plain text\n", 0, 0},
      {"$B|y\n", "by\n", 0, 1},
      {"x $A|\n", "x $B|y\n", 1, 0},  // the second runs before the first
  };
  for (const auto& c : cases) {
    plugin_dispatcher::PluginList plugins;
    plugins.push_back(std::make_unique<MarkerPlugin>("first", 1, "$A|", "$B|y"));
    plugins.push_back(std::make_unique<MarkerPlugin>("second", 0, "$B|", "b"));
    const auto* first = static_cast<const MarkerPlugin*>(plugins[0].get());
    const auto* second = static_cast<const MarkerPlugin*>(plugins[1].get());
    RehydrationPipeline p({}, std::move(plugins), true);
    TokenList tokens;
    tokens.push_back(Token::text(c.in));
    EXPECT_EQ(*p.rehydrate(output_of(std::move(tokens))), c.out) << c.in;
    EXPECT_EQ(first->calls, c.first_calls) << c.in;
    EXPECT_EQ(second->calls, c.second_calls) << c.in;
  }
  // In priority order, a marker written by the earlier decoder is read by the later one.
  plugin_dispatcher::PluginList plugins;
  plugins.push_back(std::make_unique<MarkerPlugin>("first", 0, "$A|", "$B|y"));
  plugins.push_back(std::make_unique<MarkerPlugin>("second", 1, "$B|", "b"));
  RehydrationPipeline p({}, std::move(plugins), true);
  TokenList tokens;
  tokens.push_back(Token::text("x $A|\n"));
  EXPECT_EQ(*p.rehydrate(output_of(std::move(tokens))), "x by\n");
}

// A decoder that declares no shape restores nothing: it is never asked.
class ShapelessPlugin : public TagPlugin {
 public:
  ShapelessPlugin() : TagPlugin("none", 0) {}
  std::span<const plugin_dispatcher::DecoderLinePrefix> decoder_line_prefixes() const override { return {}; }
};

// The decoder pick reads only the bytes around a byte every marker holds,
// and the starts of lines for markers that open one; it must find exactly
// what a plain search finds, markers at either end, side by side or
// overlapping included.
TEST(RehydrationPipeline, DecoderPickAgreesWithPlainSearch) {
  plugin_dispatcher::PluginList plugins;
  plugins.push_back(std::make_unique<MarkerPlugin>("a", 0, "$A|", ""));
  plugins.push_back(std::make_unique<MarkerPlugin>("b", 0, "!$BB|", ""));
  plugins.push_back(std::make_unique<MarkerPlugin>("c", 0, "X|Y", ""));
  plugins.push_back(std::make_unique<ShapelessPlugin>());
  plugins.push_back(std::make_unique<MarkerPlugin>("d", 0, "$A|", "", false));
  plugins.push_back(std::make_unique<MarkerPlugin>("e", 0, " ", "", false, "$"));
  const auto pick = plugin_dispatcher::TriggerPrefilter::for_decoders(plugins);
  const std::string_view markers[] = {"$A|", "!$BB|", "X|Y"};
  const char alphabet[] = {'$', 'A', '|', '!', 'B', 'X', 'Y', 'a', '\n', ' '};
  std::uint32_t seed = 12345;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    seed = seed * 1664525u + 1013904223u;
    const std::size_t size = (seed >> 8) % 24;
    for (std::size_t i = 0; i < size; ++i) {
      seed = seed * 1664525u + 1013904223u;
      text += alphabet[(seed >> 16) % sizeof(alphabet)];
    }
    plugin_dispatcher::PluginMask want = 0;  // never the decoder without a shape
    for (std::size_t m = 0; m < 3; ++m) {
      if (text.find(markers[m]) != std::string::npos) want |= plugin_dispatcher::PluginMask{1} << m;
    }
    for (std::size_t start = 0; start < text.size(); start = text.find('\n', start) + 1) {
      const std::string_view line = std::string_view(text).substr(start, text.find('\n', start) - start);
      if (line.starts_with("$A|")) want |= 1u << 4;
      if (line.starts_with(' ') && line.find('$') != std::string_view::npos) want |= 1u << 5;
      if (text.find('\n', start) == std::string::npos) break;
    }
    EXPECT_EQ(pick->may_match(text), want) << text;
  }
}

// The lines the decoders are handed are exactly those a plain search marks:
// with many line markers sharing a first byte (looked up by the second), a
// one-byte marker that asks for a byte later in the line, markers (of one,
// three and several first bytes) that all ask for that byte after them, one
// that asks for more, and markers that stand anywhere and all open with the
// same text after their common byte; for every decoder or only some of them.
TEST(RehydrationPipeline, DecoderLineMarksAgreeWithPlainSearch) {
  struct Shape {
    std::string_view text;
    bool anywhere;
    std::string_view holding;
  };
  const Shape shapes[] = {{"$A|", false, ""},      {"$AB", false, ""},         {"$B|", false, ""},
                          {"$", false, "|"},       {"$C", false, ""},          {"$CC|", false, ""},
                          {"$PY|T", true, ""},     {"$PY|F|", true, ""},       {" ", false, "|"},
                          {"-->", false, "|"},     {"\xe2\x80\x80", false, "|"}, {"\xe2\x80\xa8", false, "|"},
                          {"\t", false, "$Y"},     {"\x80", false, ""},           {"|", false, "|"}};
  plugin_dispatcher::PluginList plugins;
  for (const Shape& shape : shapes) {
    plugins.push_back(std::make_unique<MarkerPlugin>("m", 0, shape.text, "", shape.anywhere, shape.holding));
  }
  const auto pick = plugin_dispatcher::TriggerPrefilter::for_decoders(plugins);
  const char alphabet[] = {'$', 'A', 'B', 'C', 'P', 'Y', '|', 'T', 'F', '\n', ' ', '-', '>', '\t', '\xe2', '\x80'};
  std::uint32_t seed = 4242;
  for (int round = 0; round < 6000; ++round) {
    std::string text;
    seed = seed * 1664525u + 1013904223u;
    // Short texts, then texts of several 32- and 64-byte steps of the wide
    // scans (with fewer line breaks, so that lines span the steps).
    const bool longer = round >= 3000;
    const std::size_t size = (seed >> 8) % (longer ? 400 : 40);
    for (std::size_t i = 0; i < size; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const char c = alphabet[(seed >> 16) % sizeof(alphabet)];
      if (longer && c == '$' && (seed >> 4) % 3 == 0) {
        text += "$PY|";  // the anywhere markers' common opening, or a marker whole
      } else {
        text += longer && c == '\n' && (seed >> 4) % 4 != 0 ? 'x' : c;
      }
    }
    // Every other round asks only some decoders, at an offset.
    seed = seed * 1664525u + 1013904223u;
    const plugin_dispatcher::PluginMask wanted =
        round % 2 == 0 ? ~plugin_dispatcher::PluginMask{0} : plugin_dispatcher::PluginMask{seed >> 8};
    const std::size_t offset = round % 2 == 0 ? 0 : 5;
    std::vector<plugin_dispatcher::TriggerPrefilter::MarkedLine> want;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t brk = text.find('\n', start);
      const std::size_t end = brk == std::string::npos ? text.size() : brk + 1;
      const std::string_view line = std::string_view(text).substr(start, end - start);
      plugin_dispatcher::PluginMask mask = 0;
      for (std::size_t i = 0; i < std::size(shapes); ++i) {
        const Shape& shape = shapes[i];
        const bool has = shape.anywhere ? line.find(shape.text) != std::string_view::npos
                                        : line.starts_with(shape.text) &&
                                              line.substr(shape.text.size()).find(shape.holding) != std::string_view::npos;
        if (has) mask |= plugin_dispatcher::PluginMask{1} << i;
      }
      mask &= wanted;
      if (mask != 0) want.push_back({offset + start, offset + end, mask});
      start = end;
    }
    std::vector<plugin_dispatcher::TriggerPrefilter::MarkedLine> got;
    pick->mark_lines(text, offset, got, wanted);
    ASSERT_EQ(got.size(), want.size()) << text;
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].start, want[k].start) << text;
      EXPECT_EQ(got[k].end, want[k].end) << text;
      EXPECT_EQ(got[k].plugins, want[k].plugins) << text;
    }
  }
}

// A marker declared to open a line counts only there: quoted mid-line (a
// test or a log quoting the marker) it calls no decoder and stays.
TEST(RehydrationPipeline, LineMarkersCountOnlyAtLineStarts) {
  struct Case {
    std::string in, out;
    int calls;
  } cases[] = {
      {"x \"$A|1\"\n", "x \"$A|1\"\n", 0},
      {"$A|1\nx\n", "a1\nx\n", 1},
      {"x \"$A|\"\r\n$A|2", "x \"a\"\r\na2", 1},  // once called, the decoder reads as it always did
  };
  for (const auto& c : cases) {
    plugin_dispatcher::PluginList plugins;
    plugins.push_back(std::make_unique<MarkerPlugin>("line", 1, "$A|", "a", false));
    const auto* plugin = static_cast<const MarkerPlugin*>(plugins[0].get());
    RehydrationPipeline p({}, std::move(plugins), true);
    TokenList tokens;
    tokens.push_back(Token::text(c.in));
    EXPECT_EQ(*p.rehydrate(output_of(std::move(tokens))), c.out) << c.in;
    EXPECT_EQ(plugin->calls, c.calls) << c.in;
  }
}

// A decoder that reads its lines alone is handed only them, a run of lines
// that follow each other as one text; what it writes is read by the
// decoders after it.
class LineAlonePlugin : public MarkerPlugin {
 public:
  using MarkerPlugin::MarkerPlugin;
  bool decodes_lines_alone() const override { return true; }
};

TEST(RehydrationPipeline, LineDecodersAreHandedOnlyTheirLines) {
  plugin_dispatcher::PluginList plugins;
  plugins.push_back(std::make_unique<LineAlonePlugin>("alone", 0, "$A|", "$B|", false));
  plugins.push_back(std::make_unique<LineAlonePlugin>("after", 1, "$B|", "b", false));
  const auto* alone = static_cast<const MarkerPlugin*>(plugins[0].get());
  const auto* after = static_cast<const MarkerPlugin*>(plugins[1].get());
  RehydrationPipeline p({}, std::move(plugins), true);
  TokenList tokens;
  tokens.push_back(Token::text("a\n$A|1\r\n$A|2\nb \"$A|\"\n$B|0\n$A|3"));
  EXPECT_EQ(*p.rehydrate(output_of(std::move(tokens))), "a\nb1\r\nb2\nb \"$A|\"\nb0\nb3");
  EXPECT_EQ(alone->seen, (std::vector<std::string>{"$A|1\r\n$A|2\n", "$A|3"}));
  EXPECT_EQ(after->seen, (std::vector<std::string>{"$B|1\r\n$B|2\n", "$B|0\n$B|3"}));
}

// The code decoder reads a block (its marker line and the lines the marker
// counts) as a run of its own: the text comes back as the decoder reading
// the whole text gives it, blocks side by side, cut short by the text's
// end, or holding lines shaped like markers included.
TEST(RehydrationPipeline, CodeBlocksReadAloneComeBackAsFromTheWholeText) {
  const std::vector<std::string> lines = {"$CODE|0", "$CODE|1", "$CODE|2", "$CODE|3", "$CODE|x", "$CODE|99",
                                          "a$S|2b", "$$x", "plain", "", " $CODE|1", "$CODE|1\r"};
  plugin_dispatcher::PluginList plugins;
  plugins.push_back(std::make_unique<plovarine::plugins::smart_code::SmartCodePlugin>());
  const auto& code = *plugins[0];
  RehydrationPipeline p({}, std::move(plugins), true);
  std::uint32_t seed = 99;
  const auto next = [&seed](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (std::uint32_t i = next(10); i > 0; --i) text += lines[next(lines.size())] + "\n";
    if (next(2) == 0 && !text.empty()) text.pop_back();
    TokenList tokens;
    tokens.push_back(Token::text(text));
    EXPECT_EQ(*p.rehydrate(output_of(std::move(tokens))), code.decompressed(text, {})) << text;
  }
}

// Keys chosen to crowd one run of places under a hash key known outside
// the process cost what as many ordinary keys cost: every map hashes under
// the process's secret key. Placed under the known key, a map's 12,000
// crafted keys would take some 5,700 probes per insertion and look-up
// against a fraction of one.
TEST(RehydrationPipeline, CraftedKeysCostWhatOrdinaryKeysCost) {
  using plovarine::key_documents::decompress_document;
  using plovarine::key_documents::key_document;
  constexpr std::size_t kPerLength = 6000;  // 12,000 keys in each of the seven maps
  const std::string crafted = key_document(true, kPerLength);
  const std::string ordinary = key_document(false, kPerLength);
  std::string expected;
  for (std::size_t i = 0; i < 5 * 2 * kPerLength; ++i) expected += "v ";
  // The best of three runs each, taken in turns.
  double best[2] = {1e9, 1e9};
  for (int round = 0; round < 3; ++round) {
    for (const int which : {0, 1}) {
      const auto started = std::chrono::steady_clock::now();
      const std::string text = decompress_document(which == 0 ? crafted : ordinary);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
      ASSERT_EQ(text, expected);
      best[which] = std::min(best[which], took.count());
    }
  }
  EXPECT_LT(best[0], 3 * best[1]) << "crafted " << best[0] << " s, ordinary " << best[1] << " s";
}
