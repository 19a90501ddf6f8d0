#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <limits>
#include <set>
#include <stdexcept>

#include "cli/app/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "core/plugin_dispatcher/dispatcher.hpp"
#include "core/plugin_dispatcher/prefilter.hpp"
#include "core/utils/log.hpp"
#include "test_support.hpp"

namespace {

using namespace plovarine::core;
using compression::Token;
using plugin_dispatcher::CompressContext;
using plugin_dispatcher::CompressResult;
using plugin_dispatcher::DetectResult;
using plugin_dispatcher::Plugin;
using plugin_dispatcher::PluginDispatcher;
using plugin_dispatcher::PluginList;
using plugin_dispatcher::PluginResult;
using text_slicer::Slice;

// A plugin whose every answer is set by the test.
struct FakePlugin : Plugin {
  std::string_view name_;
  std::uint8_t priority_ = 100;
  DetectResult detection{true, 0.9f};
  std::function<PluginResult(const CompressContext&)> on_compress;
  std::vector<std::string_view> next;
  std::function<std::optional<std::string>(std::string_view)> on_unwrap;
  std::vector<std::string_view> triggers;
  mutable int detect_calls = 0;

  FakePlugin(std::string_view name, float confidence, std::uint8_t priority = 100)
      : name_(name), priority_(priority), detection{true, confidence} {}
  std::string_view name() const override { return name_; }
  std::uint8_t priority() const override { return priority_; }
  bool detect_throws = false;
  DetectResult detect(const Slice&) const override {
    ++detect_calls;
    if (detect_throws) throw std::runtime_error("detect boom");
    return detection;
  }
  // A fake's result is a summary of a family that every line belongs to,
  // unless a test narrows it: the engine's result check then takes it.
  bool lossy = true;
  std::function<bool(std::string_view)> owns = [](std::string_view) { return true; };
  PluginResult compress(const CompressContext& ctx) const override {
    PluginResult r;
    if (on_compress) {
      r = on_compress(ctx);
    } else {
      CompressResult made;
      made.tokens.push_back(Token::text(std::string(name_) + ":" + std::string(ctx.slice.content)));
      made.plugin_name = name_;
      r = std::move(made);
    }
    if (r) r->lossy = lossy;
    return r;
  }
  bool owns_line(std::string_view line) const override { return owns(line); }
  std::function<bool(std::string_view, std::string_view)> renders = [](std::string_view, std::string_view) {
    return false;
  };
  bool renders_line(std::string_view line, std::string_view decoded) const override { return renders(line, decoded); }
  bool writes_line(std::string_view line) const override { return line.find(':') != std::string_view::npos; }
  std::span<const std::string_view> trigger_literals() const override { return triggers; }
  bool idle = false;
  bool detects_nothing() const override { return idle; }
  std::vector<std::string_view> next_plugins() const override { return next; }
  bool followers_detect = false;
  bool next_plugins_detect() const override { return followers_detect; }
  bool across = false;
  bool reads_across_commands() const override { return across; }
  std::optional<std::string> unwrap(std::string_view text) const override {
    return on_unwrap ? on_unwrap(text) : std::nullopt;
  }
};

struct Harness {
  std::vector<FakePlugin*> fakes;
  std::unique_ptr<PluginDispatcher> dispatcher;
  dictionary_engine::DictionaryEngine dict;
  dedup_engine::DedupEngine dedup{dedup_engine::DedupConfig{}};
  utils::arena::Arena arena;
  timestamp_converter::TimestampConverter timestamps;

  explicit Harness(std::vector<std::unique_ptr<FakePlugin>> plugins) {
    PluginList list;
    for (auto& p : plugins) {
      fakes.push_back(p.get());
      list.push_back(std::move(p));
    }
    dispatcher = std::make_unique<PluginDispatcher>(std::move(list), 1000, error_isolation::SafeExecutor{});
  }
  CompressResult dispatch(std::string_view text, plugin_dispatcher::StickySlot& sticky,
                          std::span<const std::string_view> hints = {}) {
    Slice slice;
    slice.content = text;
    slice.id = 7;
    slice.partial = piece;
    return dispatcher->dispatch_slice_sticky(slice, hints, dict, dedup, arena, timestamps, sticky);
  }
  CompressResult dispatch(std::string_view text) {
    plugin_dispatcher::StickySlot sticky;
    return dispatch(text, sticky);
  }
  bool piece = false;  // the slices dispatched are pieces of a longer text
};

template <typename... P>
std::vector<std::unique_ptr<FakePlugin>> plugins(P... p) {
  std::vector<std::unique_ptr<FakePlugin>> v;
  (v.push_back(std::unique_ptr<FakePlugin>(p)), ...);
  return v;
}

std::string tag(const CompressResult& r, const char* key) { return std::string(r.metadata_value(key).value_or("")); }
std::string text_of(const CompressResult& r) {
  std::string out;
  for (const auto& t : r.tokens) out += t.str();
  return out;
}

const std::string kKeyword = "x=1";  // holds "=": never quick-skipped

TEST(PluginRegistry, FixedOrderAndPriorities) {
  const auto rows = plovarine::cli::app::registry_rows();
  ASSERT_EQ(rows.size(), 47u);
  EXPECT_EQ(rows.front().name, "android_gradle");
  EXPECT_EQ(rows.back().name, "yaml");
  EXPECT_EQ(rows[26].name, "privacy");
  EXPECT_EQ(rows[26].priority, 0);
  std::set<std::string_view> names;
  for (const auto& r : rows) names.insert(r.name);
  EXPECT_EQ(names.size(), 47u);
  std::vector<plovarine::cli::app::RegistryRow> sorted(rows.begin(), rows.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.priority < b.priority; });
  std::vector<std::string_view> head;
  for (int i = 0; i < 6; ++i) head.push_back(sorted[i].name);
  EXPECT_EQ(head, (std::vector<std::string_view>{"privacy", "ci_log", "cloud_log", "artifact_summary",
                                                 "android_gradle", "python_traceback"}));
  EXPECT_EQ(sorted.back().name, "ansi_cleaner");
  // Every row is built; the rule plugin is built with no rule section.
  const auto built = plovarine::cli::app::get_plugins();
  ASSERT_EQ(built.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(built[i]->name(), rows[i].name);
  Slice slice;
  slice.content = "BEGIN\nkeep me\n";
  EXPECT_FALSE(built[35]->detect(slice).matched);
}

TEST(PluginDispatcher, QuickSkipAndAnsi) {
  Harness h(plugins(new FakePlugin("a", 0.9f)));
  const std::string letters999(999, 'a');
  auto r = h.dispatch(letters999);
  EXPECT_EQ(tag(r, "parse_reason"), "quick_skip_no_keyword");
  EXPECT_EQ(h.fakes[0]->detect_calls, 0);
  r = h.dispatch(letters999 + "b");
  EXPECT_EQ(tag(r, "parse_reason"), "plugin_match");
  EXPECT_EQ(tag(h.dispatch("word = 1"), "parse_reason"), "plugin_match");
  r = h.dispatch("");
  ASSERT_EQ(r.tokens.size(), 1u);
  EXPECT_EQ(r.tokens[0].str(), "");
  EXPECT_EQ(tag(r, "parse_tier"), "passthrough");

  Harness none(plugins());
  r = none.dispatch("\x1b[31mhello world\x1b[0m");  // 9 bytes of escapes
  EXPECT_EQ(text_of(r), "hello world");
  EXPECT_EQ(none.dispatcher->take_removed_ansi_bytes(), 9u);
  EXPECT_EQ(none.dispatcher->take_removed_ansi_bytes(), 0u);
  r = none.dispatch(kKeyword);
  EXPECT_EQ(tag(r, "parse_reason"), "no_plugin_candidate");
  EXPECT_FALSE(r.plugin_name);
}

TEST(PluginDispatcher, CandidateOrder) {
  struct Case {
    const char* name;
    std::vector<std::tuple<std::string_view, float, int>> plugins;  // name, confidence, priority
    std::vector<std::string_view> hints;
    std::string winner;
  } cases[] = {
      {"higher confidence first", {{"a", 0.4f, 1}, {"b", 0.9f, 200}}, {}, "b"},
      {"tie goes to lower priority", {{"a", 0.6f, 150}, {"b", 0.6f, 80}}, {}, "b"},
      {"then registry order", {{"a", 0.6f, 80}, {"b", 0.6f, 80}}, {}, "a"},
      {"0.1 is dropped", {{"a", 0.1f, 0}}, {}, ""},
      {"NaN never enters the sort",
       {{"a", std::numeric_limits<float>::quiet_NaN(), 0}, {"b", 0.2f, 9}}, {}, "b"},
      {"hints go first", {{"yaml", 0.9f, 145}, {"json", 0.4f, 146}}, {"json"}, "json"},
      {"hints need two candidates", {{"yaml", 0.9f, 145}}, {"json"}, "yaml"},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<FakePlugin>> list;
    for (const auto& [n, conf, prio] : c.plugins) list.push_back(std::make_unique<FakePlugin>(n, conf, prio));
    Harness h(std::move(list));
    plugin_dispatcher::StickySlot sticky;
    const auto r = h.dispatch(kKeyword, sticky, c.hints);
    EXPECT_EQ(std::string(r.plugin_name.value_or("")), c.winner) << c.name;
    EXPECT_EQ(sticky.value_or(""), c.winner) << c.name;
  }
}

TEST(PluginDispatcher, StickyPlugin) {
  Harness h(plugins(new FakePlugin("a", 0.5f, 1), new FakePlugin("b", 0.4f, 2)));
  plugin_dispatcher::StickySlot sticky = "a";
  auto r = h.dispatch(kKeyword, sticky);
  EXPECT_EQ(tag(r, "parse_reason"), "plugin_match");  // 0.5 is not enough to stay, but "a" still wins
  h.fakes[0]->detection.confidence = 0.51f;
  r = h.dispatch(kKeyword, sticky);
  EXPECT_EQ(tag(r, "parse_reason"), "sticky_plugin");
  // A sticky plugin runs even for short slices without keywords.
  r = h.dispatch("plain", sticky);
  EXPECT_EQ(tag(r, "parse_reason"), "sticky_plugin");
}

// A slice that holds text never comes back empty: a plugin's result with
// nothing left to show (no token, or only blanks) gives way to the slice,
// while a result that shows anything stays as it is.
TEST(PluginDispatcher, NoSliceComesBackEmpty) {
  struct Row {
    std::string_view slice;
    std::vector<std::string> tokens;
    std::string_view back;
  };
  const std::string doc = "                   A module supporting PEP 247.\nx=1\n";
  const Row rows[] = {
      {doc, {""}, doc},
      {doc, {}, doc},
      {doc, {"\n", "  "}, doc},
      {doc, {"$NM local: hashlib=1\n"}, "$NM local: hashlib=1\n"},
      // A blank slice's result that drops its last line break is refused:
      // the slice passes as written.
      {"  \n\t\n", {""}, "  \n\t\n"},
  };
  for (const Row& r : rows) {
    auto* fake = new FakePlugin("empty", 0.9f);
    const std::vector<std::string> tokens = r.tokens;
    fake->on_compress = [tokens](const CompressContext&) -> PluginResult {
      CompressResult out;
      for (const auto& t : tokens) out.tokens.push_back(Token::text(t));
      out.plugin_name = "empty";
      return out;
    };
    Harness h(plugins(fake));
    plugin_dispatcher::StickySlot sticky = "empty";  // asked for a blank slice too
    EXPECT_EQ(text_of(h.dispatch(r.slice, sticky)), r.back) << r.slice;
  }
}

TEST(PluginDispatcher, FailuresFaultsAndBlacklist) {
  std::vector<std::string> logged;
  auto previous = utils::log::set_sink([&](utils::log::Level, std::string_view, std::string_view m) {
    logged.emplace_back(m);
  });
  auto* bad = new FakePlugin("bad", 0.9f, 1);
  bad->on_compress = [](const CompressContext&) -> PluginResult { throw std::runtime_error("boom"); };
  auto* err = new FakePlugin("err", 0.8f, 2);
  err->on_compress = [](const CompressContext&) -> PluginResult {
    return tl::unexpected(error_isolation::ExecutionError::other("nope"));
  };
  Harness h(plugins(bad, err));
  plugin_dispatcher::StickySlot sticky = "keep";
  for (int i = 0; i < 3; ++i) {
    const auto r = h.dispatch(kKeyword, sticky);
    EXPECT_EQ(tag(r, "parse_tier"), "degraded");
    EXPECT_EQ(text_of(r), kKeyword);
  }
  EXPECT_EQ(sticky.value_or(""), "keep");
  EXPECT_EQ(h.dispatcher->take_fault_counts(), (std::map<std::string, std::uint32_t>{{"bad", 3}}));
  EXPECT_TRUE(h.dispatcher->is_plugin_blacklisted("bad"));
  EXPECT_TRUE(h.dispatcher->is_plugin_blacklisted("err"));
  const int detects = h.fakes[0]->detect_calls;
  EXPECT_EQ(tag(h.dispatch(kKeyword), "parse_reason"), "no_plugin_candidate");
  EXPECT_EQ(h.fakes[0]->detect_calls, detects);
  // A blacklisted plugin still runs as the sticky one.
  h.fakes[1]->on_compress = nullptr;
  sticky = "err";
  EXPECT_EQ(tag(h.dispatch(kKeyword, sticky), "parse_reason"), "sticky_plugin");
  utils::log::set_sink(previous);
  EXPECT_NE(std::find(logged.begin(), logged.end(), "E_EXECUTION_PLUGIN_PANIC: boom"), logged.end());
  EXPECT_NE(std::find(logged.begin(), logged.end(), "plugin 'err' execution error: E_EXECUTION_OTHER:nope"),
            logged.end());
  // A detect that throws counts as no match, logged under the plugin's name.
  {
    plovarine::test_support::LogCapture capture;
    auto* faulty = new FakePlugin("faulty", 0.9f, 1);
    faulty->detect_throws = true;
    Harness fh(plugins(faulty, new FakePlugin("a", 0.5f, 2)));
    EXPECT_EQ(text_of(fh.dispatch(kKeyword)), "a:" + kKeyword);
    const auto errors = capture.messages(utils::log::Level::Error);
    EXPECT_NE(std::find(errors.begin(), errors.end(), "plugin 'faulty' fault in detect: detect boom"), errors.end());
  }
  EXPECT_NE(std::find(logged.begin(), logged.end(), "plugin 'bad' recorded failure (blacklist counting)"),
            logged.end());
}

// With the result check on, a result is taken only where it gives its slice
// back: a rewrite byte for byte, a summary less its own family's lines and
// plus its own, with the slice's last line break. A refused result is no
// failure: the next candidate is asked, and at the end the slice passes as
// written; the slice is counted once.
TEST(PluginDispatcher, ResultCheckTakesOnlyResultsThatGiveTheSliceBack) {
  const std::string slice = "E one\nkeep = 1\nE two\n";
  struct Case {
    const char* name;
    bool lossy;
    std::string result;
    bool taken;
  };
  const Case cases[] = {
      {"rewrite that decodes to the slice", false, slice, true},
      {"rewrite that does not", false, "E one\nkeep = 2\nE two\n", false},
      {"summary of its own lines", true, "S: 2 errors\nkeep = 1\n", true},
      {"summary that changes an own line", true, "E one!\nkeep = 1\nS: 1\n", true},
      {"summary that drops a foreign line", true, "S: 2 errors\n", false},
      {"summary that changes a foreign line", true, "S: 2 errors\nkeep = 2\n", false},
      {"summary that adds a foreign line", true, "S: 2 errors\nkeep = 1\nnew line\n", false},
      {"summary without the last line break", true, "S: 2 errors\nkeep = 1", false},
      {"summary with a line break the slice lacks", true, "S: 2 errors\nkeep = 1\n\n", false},
      {"summary that renders its own lines in place", true, "one\nkeep = 1\ntwo\n", true},
      {"summary that renders a foreign line", true, "E one\nkeep\nE two\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* summary = new FakePlugin("sum", 0.9f, 1);
    summary->lossy = c.lossy;
    summary->owns = [](std::string_view line) { return line.starts_with("E "); };
    summary->renders = [](std::string_view line, std::string_view decoded) {
      return decoded == line.substr(std::min<std::size_t>(2, line.size()));
    };
    const std::string made = c.result;
    summary->on_compress = [made](const CompressContext&) -> PluginResult {
      CompressResult r;
      r.tokens.push_back(Token::text(made));
      r.plugin_name = "sum";
      return r;
    };
    Harness h(plugins(summary));
    h.dispatcher->set_result_check(true);
    const auto r = h.dispatch(slice);
    EXPECT_EQ(text_of(r), c.taken ? c.result : slice);
    EXPECT_EQ(h.dispatcher->take_rejected_slices(), c.taken ? 0u : 1u);
    EXPECT_FALSE(h.dispatcher->is_plugin_blacklisted("sum"));
    EXPECT_TRUE(h.dispatcher->failure_counts().empty());
  }
  // A summary of a slice that holds none of its family's lines changes
  // nothing: even a header of its own above the slice is refused.
  {
    auto* header = new FakePlugin("hdr", 0.9f, 1);
    header->owns = [](std::string_view line) { return line.starts_with("E "); };
    header->on_compress = [](const CompressContext& ctx) -> PluginResult {
      CompressResult r;
      r.tokens.push_back(Token::text("H: tool\n" + std::string(ctx.slice.content)));
      return r;
    };
    auto* next = new FakePlugin("next", 0.5f, 2);
    Harness h(plugins(header, next));
    h.dispatcher->set_result_check(true);
    EXPECT_EQ(text_of(h.dispatch("prose = 1\nmore\n")), "next:prose = 1\nmore\n");
    EXPECT_EQ(h.dispatcher->take_rejected_slices(), 1u);
    EXPECT_EQ(text_of(h.dispatch("E x = 1\nmore\n")), "H: tool\nE x = 1\nmore\n");
    EXPECT_EQ(h.dispatcher->take_rejected_slices(), 0u);
    // Its records may stand anywhere in the slice, kept as written.
    EXPECT_EQ(text_of(h.dispatch("more\nE x = 1\n")), "H: tool\nmore\nE x = 1\n");
    EXPECT_EQ(h.dispatcher->take_rejected_slices(), 0u);
  }
  // Identifiers the plugin added are read from the call's dictionary.
  {
    auto* paths = new FakePlugin("paths", 0.9f, 1);
    paths->lossy = false;
    paths->on_compress = [](const CompressContext& ctx) -> PluginResult {
      const std::string id = ctx.dict.add_macro("keep = 1");
      CompressResult r;
      r.tokens.push_back(Token::text("E one\n"));
      r.tokens.push_back(Token::dict_ref(id));
      r.tokens.push_back(Token::text("\nE two\n"));
      return r;
    };
    Harness h(plugins(paths));
    h.dict = dictionary_engine::DictionaryEngine::with_manager(std::make_shared<dictionary_manager::DictionaryManager>());
    h.dispatcher->set_result_check(true);
    const auto r = h.dispatch(slice);
    EXPECT_EQ(r.tokens.size(), 3u);
    EXPECT_EQ(h.dispatcher->take_rejected_slices(), 0u);
  }
}

TEST(PluginDispatcher, FaultsInOtherOperationsAreContained) {
  struct Throwing : FakePlugin {
    using FakePlugin::FakePlugin;
    DetectResult detect(const Slice&) const override { throw 42; }
    std::optional<std::string> unwrap(std::string_view) const override { throw std::logic_error("x"); }
  };
  Harness h(plugins(new Throwing("t", 0.9f)));
  EXPECT_EQ(h.dispatcher->unwrap_recursive("abc", h.arena), "abc");
  const auto r = h.dispatch(kKeyword);  // a detection that throws counts as no match
  EXPECT_EQ(tag(r, "parse_reason"), "no_plugin_candidate");
  EXPECT_EQ(text_of(r), kKeyword);
}

TEST(PluginDispatcher, ChainDepthAndTokens) {
  auto* self = new FakePlugin("self", 0.9f);
  self->next = {"self", "missing"};
  self->on_compress = [](const CompressContext& ctx) -> PluginResult {
    CompressResult r;
    r.tokens.push_back(Token::text(std::string(ctx.slice.content) + "+"));
    return r;
  };
  Harness h(plugins(self));
  EXPECT_EQ(text_of(h.dispatch(kKeyword)), kKeyword + "++++++");  // depths 0..5

  auto* split = new FakePlugin("split", 0.9f);
  split->on_compress = [](const CompressContext&) -> PluginResult {
    CompressResult r;
    r.tokens.push_back(Token::dict_ref("$M1"));
    r.tokens.push_back(Token::text("t"));
    return r;
  };
  split->next = {"two"};
  auto* two = new FakePlugin("two", 0.0f);
  two->detection.matched = false;
  two->on_compress = [](const CompressContext& ctx) -> PluginResult {
    CompressResult r;
    r.tokens.push_back(Token::text(std::string(ctx.slice.content) + "1"));
    r.tokens.push_back(Token::marker(compression::MarkerKind::LogLine, "2"));
    return r;
  };
  Harness h2(plugins(split, two));
  {
    // A plugin outside the registry is followed by the registry's plugins too.
    FakePlugin outside("outside", 0.9f);
    outside.next = {"two"};
    Slice slice;
    slice.content = "o";
    const CompressContext ctx{slice, h2.dict, h2.dedup, h2.arena, h2.timestamps};
    const auto chained = h2.dispatcher->execute_plugin_chain_fast(outside, slice, ctx, 0);
    ASSERT_TRUE(chained.has_value());
    ASSERT_EQ(chained->tokens.size(), 2u);
    EXPECT_EQ(chained->tokens[0].str(), "outside:o1");
  }
  const auto r = h2.dispatch(kKeyword);
  ASSERT_EQ(r.tokens.size(), 3u);
  EXPECT_EQ(r.tokens[0].str(), "$M1");
  EXPECT_EQ(r.tokens[1].str(), "t1");
  EXPECT_EQ(r.tokens[2].kind, compression::TokenKind::Marker);
}

// A long owned text is read by its follower in place: whatever views of it
// the follower returns must outlive the chain, and a follower that takes
// nothing leaves the text as it was.
TEST(PluginDispatcher, FollowersOfALongTextKeepWhatTheyReturn) {
  const std::string long_text = std::string(3000, 'a') + std::string(3000, 'b');
  const struct {
    const char* name;
    bool claims;
    std::function<PluginResult(const CompressContext&)> follow;
    std::vector<std::string> expected;
  } cases[] = {
      {"the text itself", true,
       [](const CompressContext& ctx) -> PluginResult {
         CompressResult r;
         r.tokens.push_back(Token::text_view(ctx.slice.content));
         return r;
       },
       {long_text}},
      {"views of its parts", true,
       [](const CompressContext& ctx) -> PluginResult {
         CompressResult r;
         r.tokens.push_back(Token::text_view(ctx.slice.content.substr(0, 3000)));
         r.tokens.push_back(Token::dict_ref("$M1"));
         r.tokens.push_back(Token::text_view(ctx.slice.content.substr(3000)));
         return r;
       },
       {std::string(3000, 'a'), "$M1", std::string(3000, 'b')}},
      {"nothing taken", false, nullptr, {long_text}},
  };
  for (const auto& c : cases) {
    auto* writer = new FakePlugin("writer", 0.9f);
    writer->next = {"follower"};
    writer->followers_detect = true;
    writer->on_compress = [&](const CompressContext&) -> PluginResult {
      CompressResult r;
      r.tokens.push_back(Token::text(long_text));
      return r;
    };
    auto* follower = new FakePlugin("follower", 0.9f);
    follower->detection.matched = c.claims;
    follower->on_compress = c.follow;
    Harness h(plugins(writer, follower));
    const auto r = h.dispatch(kKeyword);
    ASSERT_EQ(r.tokens.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(r.tokens[i].str(), c.expected[i]) << c.name;
  }
}

TEST(PluginDispatcher, FollowersThatMustClaimTheirToken) {
  // A transcript cut into blocks: each follower takes only the blocks its
  // detection claims above the candidate floor.
  auto* cutter = new FakePlugin("cutter", 0.9f);
  cutter->followers_detect = true;
  cutter->next = {"claims", "refuses", "at_floor"};
  cutter->on_compress = [](const CompressContext&) -> PluginResult {
    CompressResult r;
    r.tokens.push_back(Token::text("block a"));
    r.tokens.push_back(Token::text("block b"));
    return r;
  };
  auto* claims = new FakePlugin("claims", 0.0f);
  claims->on_compress = [](const CompressContext& ctx) -> PluginResult {
    CompressResult r;
    r.tokens.push_back(Token::text(std::string(ctx.slice.content) + " claimed"));
    return r;
  };
  claims->detection = {true, 0.5f};
  auto* refuses = new FakePlugin("refuses", 0.0f);
  refuses->detection.matched = false;
  auto* at_floor = new FakePlugin("at_floor", 0.1f);
  Harness h(plugins(cutter, claims, refuses, at_floor));
  const auto r = h.dispatch(kKeyword);
  ASSERT_EQ(r.tokens.size(), 2u);
  EXPECT_EQ(r.tokens[0].str(), "block a claimed");
  EXPECT_EQ(r.tokens[1].str(), "block b claimed");
  EXPECT_GE(refuses->detect_calls, 2);
}

TEST(PluginDispatcher, FollowersSeeOnlyPiecesHoldingTheirTriggers) {
  // The first follower's output is a new piece: the second follower's
  // literals are looked for in it, not in the piece it came from.
  auto* cutter = new FakePlugin("cutter", 0.9f);
  cutter->followers_detect = true;
  cutter->next = {"first", "second"};
  cutter->on_compress = [](const CompressContext&) -> PluginResult {
    CompressResult r;
    r.tokens.push_back(Token::text("a x"));
    r.tokens.push_back(Token::text("b PIN"));
    return r;
  };
  const auto appending = [](std::string suffix) {
    return [suffix](const CompressContext& ctx) -> PluginResult {
      CompressResult r;
      r.tokens.push_back(Token::text(std::string(ctx.slice.content) + suffix));
      return r;
    };
  };
  auto* first = new FakePlugin("first", 0.5f);
  first->triggers = {"pin"};
  first->on_compress = appending(" then q");
  auto* second = new FakePlugin("second", 0.5f);
  second->triggers = {"q"};
  second->on_compress = appending(" done");
  Harness h(plugins(cutter, first, second));
  const auto r = h.dispatch(kKeyword);
  ASSERT_EQ(r.tokens.size(), 2u);
  EXPECT_EQ(r.tokens[0].str(), "a x");
  EXPECT_EQ(r.tokens[1].str(), "b PIN then q done");
  EXPECT_EQ(first->detect_calls, 1);
  EXPECT_EQ(second->detect_calls, 1);
}

TEST(PluginDispatcher, TranscriptBlocksReachOnlyTheFollowersThatClaimThem) {
  // The registry's plugins; the hint puts the transcript plugin first, so its
  // blocks go down its follower chain: the Terraform block is summarised,
  // the cargo block is no plan and stays whole.
  PluginDispatcher dispatcher(plovarine::cli::app::get_plugins(), 1000, error_isolation::SafeExecutor{});
  const std::string cargo =
      "ada@box:~/app$ cargo build\nerror[E0308]: mismatched types\n  --> src/main.rs:31:22\nrecord 5 value ok\n";
  const std::string plan =
      "ada@box:~/infra$ terraform plan\nTerraform will perform the following actions:\n"
      "  # aws_instance.web will be created\n      + id = (known after apply)\n"
      "Plan: 1 to add, 0 to change, 0 to destroy.\n";
  dictionary_engine::DictionaryEngine dict;
  dedup_engine::DedupEngine dedup{dedup_engine::DedupConfig{}};
  utils::arena::Arena arena;
  timestamp_converter::TimestampConverter timestamps;
  plugin_dispatcher::StickySlot sticky;
  Slice slice;
  const std::string text = cargo + plan;
  slice.content = text;
  const std::string_view hints[] = {"shell_session"};
  const auto r = dispatcher.dispatch_slice_sticky(slice, std::span<const std::string_view>(hints), dict, dedup, arena, timestamps, sticky);
  ASSERT_EQ(r.plugin_name, std::optional<std::string_view>("shell_session"));
  const std::string out = text_of(r);
  EXPECT_TRUE(out.starts_with(cargo)) << out;
  EXPECT_NE(out.find("PLAN: +1 ~0 -0"), std::string::npos) << out;
}

// A plugin that reads one command's output (any plugin but the transcript
// and CI readers) never gets a slice holding the next command or CI step:
// the slice is cut before each line that opens one, and each block is
// dispatched on its own, its line break kept between them as written.
TEST(PluginDispatcher, SlicesOfSeveralCommandsAreCutBeforeAPluginReadingOne) {
  struct Case {
    std::string name;
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"bare prompts", "$ make\nok=1\n$ ./deploy.sh\nabort=503\n$ echo $?\nrc=3",
       "one:$ make\nok=1\none:$ ./deploy.sh\nabort=503\none:$ echo $?\nrc=3"},
      {"user@host prompts, text before the first", "x=0\nada@box:~/app$ make\nok=1\nada@box:~/app$ ls\nf=2\n",
       "one:x=0\none:ada@box:~/app$ make\nok=1\none:ada@box:~/app$ ls\nf=2\n"},
      {"PowerShell and Windows prompts", "PS C:\\src> dotnet build\nx=1\nC:\\src>dir\ny=2",
       "one:PS C:\\src> dotnet build\nx=1\none:C:\\src>dir\ny=2"},
      {"CRLF breaks stay between the blocks", "$ make\r\nok=1\r\n$ ls\r\nf=2\r\n",
       "one:$ make\r\nok=1\r\none:$ ls\r\nf=2\r\n"},
      {"GitHub and GitLab steps", "##[group]Run make\nok=1\n##[endgroup]\n##[group]Run deploy\nabort=1\n"
                                  "section_start:1:deploy[collapsed=true]\rDeploy\nx=1",
       // A step marker is a block of its own that no plugin rewrites.
       "##[group]Run make\none:ok=1\n##[endgroup]\n##[group]Run deploy\none:abort=1\n"
       "section_start:1:deploy[collapsed=true]\rDeploy\none:x=1"},
      {"a step marker first, and GitLab's clearing escape before one",
       "section_start:1:build\r\x1b[0K$ make\nok=1\n\x1b[0Ksection_start:2:test\r\x1b[0K$ ctest\nf=2",
       "section_start:1:build\r$ make\none:ok=1\nsection_start:2:test\r$ ctest\none:f=2"},
      // Lines other output writes: a trace or a diff's added line, a rule, an
      // empty prompt, a compiler's line of a Windows path.
      {"no cut", "x=1\n+ make\n+++ b/a.c\n--- Build ---\n$\n$ \nC:\\src\\a.cs(5,9): error: List<int> x\nRun tests",
       "one:x=1\n+ make\n+++ b/a.c\n--- Build ---\n$\n$ \nC:\\src\\a.cs(5,9): error: List<int> x\nRun tests"},
  };
  for (const Case& c : cases) {
    Harness h(plugins(new FakePlugin("one", 0.9f)));
    EXPECT_EQ(text_of(h.dispatch(c.input)), c.expected) << c.name;
  }
  // A command's block that the next command ends is all the command
  // printed; the text before the first command, and the last block of a
  // piece of a longer text, may be pieces of a longer output.
  for (const bool piece : {false, true}) {
    Harness h(plugins(new FakePlugin("one", 0.9f)));
    h.piece = piece;
    std::vector<bool> partial;
    h.fakes[0]->on_compress = [&](const CompressContext& ctx) -> PluginResult {
      partial.push_back(ctx.slice.partial);
      CompressResult r;
      r.tokens.push_back(Token::text(std::string(ctx.slice.content)));
      return r;
    };
    h.dispatch("x=0\n$ a\nx=1\n$ b\ny=2");
    EXPECT_EQ(partial, (std::vector<bool>{true, false, piece})) << piece;
  }
}

// A plugin that reads a whole transcript or job takes it whole where it is
// the first candidate; the sticky plugin gives way to the candidates on a
// slice of several commands, and a slice that no plugin takes whole is still
// offered block by block.
TEST(PluginDispatcher, TranscriptReadersTakeTheWholeSlice) {
  const std::string text = "$ make\nok=1\n$ ./deploy.sh\nabort=503";
  {
    auto* reader = new FakePlugin("reader", 0.95f);
    reader->across = true;
    Harness h(plugins(reader, new FakePlugin("one", 0.9f)));
    EXPECT_EQ(text_of(h.dispatch(text)), "reader:" + text);
  }
  {
    auto* reader = new FakePlugin("reader", 0.4f);
    reader->across = true;
    Harness h(plugins(reader, new FakePlugin("one", 0.9f)));
    EXPECT_EQ(text_of(h.dispatch(text)), "one:$ make\nok=1\none:$ ./deploy.sh\nabort=503");
  }
  {
    auto* reader = new FakePlugin("reader", 0.95f);
    reader->across = true;
    Harness h(plugins(reader, new FakePlugin("one", 0.9f)));
    plugin_dispatcher::StickySlot sticky = "one";
    EXPECT_EQ(text_of(h.dispatch(text, sticky)), "reader:" + text);
    EXPECT_EQ(sticky, std::optional<std::string_view>("reader"));
  }
  {
    auto* picky = new FakePlugin("picky", 0.9f);
    Harness h(plugins(picky));
    picky->on_compress = [](const CompressContext& ctx) -> PluginResult {
      CompressResult r;
      r.tokens.push_back(Token::text("[" + std::string(ctx.slice.content) + "]"));
      r.plugin_name = "picky";
      return r;
    };
    picky->detection = {false, 0.0f};
    // Declines the whole, takes nothing: every block passes through.
    EXPECT_EQ(text_of(h.dispatch(text)), text);
  }
}

TEST(PluginDispatcher, UnwrapAtMostFiveLayers) {
  auto* wrapper = new FakePlugin("w", 0.0f);
  wrapper->on_unwrap = [](std::string_view t) -> std::optional<std::string> {
    if (t.size() >= 2 && t.front() == '(' && t.back() == ')') return std::string(t.substr(1, t.size() - 2));
    return std::nullopt;
  };
  Harness h(plugins(wrapper));
  EXPECT_EQ(h.dispatcher->unwrap_recursive("((((((x))))))", h.arena), "(x)");
  EXPECT_EQ(h.dispatcher->unwrap_recursive("((x))", h.arena), "x");
  const std::string plain = "plain";
  EXPECT_EQ(h.dispatcher->unwrap_recursive(plain, h.arena).data(), plain.data());
}

TEST(PluginDispatcher, TriggerLiteralsGateDetect) {
  auto* gated = new FakePlugin("gated", 0.9f);
  gated->triggers = {"Needle", "pin"};
  auto* open = new FakePlugin("open", 0.5f);
  Harness h(plugins(gated, open));
  struct Case {
    std::string text;
    bool gated_runs;
  };
  const Case cases[] = {
      {"x=1 nothing here", false},
      {"x=1 a NEEDLE here", true},
      {"x=1 sPIn", true},
      {"x=1 need le", false},
  };
  for (const auto& c : cases) {
    gated->detect_calls = 0;
    open->detect_calls = 0;
    // The gated plugin is sticky: it is skipped there too without its literals.
    plugin_dispatcher::StickySlot sticky = "gated";
    const auto r = h.dispatch(c.text, sticky);
    EXPECT_EQ(gated->detect_calls, c.gated_runs ? 1 : 0) << c.text;
    EXPECT_EQ(open->detect_calls, c.gated_runs ? 0 : 1) << c.text;
    EXPECT_EQ(text_of(r), std::string(c.gated_runs ? "gated:" : "open:") + c.text);
  }
}

// A plugin that says it detects nothing is never asked, though it declares
// no literal (which would otherwise have it asked for every slice).
TEST(PluginDispatcher, PluginThatDetectsNothingIsNeverAsked) {
  auto* idle = new FakePlugin("idle", 0.99f);
  idle->idle = true;
  auto* open = new FakePlugin("open", 0.5f);
  Harness h(plugins(idle, open));
  for (const std::string text : {"x=1 plain words", "x=1 more words\nand a second line"}) {
    plugin_dispatcher::StickySlot sticky;
    EXPECT_EQ(text_of(h.dispatch(text, sticky)), "open:" + text);
  }
  EXPECT_EQ(idle->detect_calls, 0);
}

TEST(PluginDispatcher, HintsAskedOnlyWhenTwoPluginsMatch) {
  auto* a = new FakePlugin("a", 0.9f);
  a->triggers = {"both"};
  auto* b = new FakePlugin("b", 0.5f);
  b->triggers = {"both", "only_b"};
  Harness h(plugins(a, b));
  int asked = 0;
  const auto hints = [&](const Slice&) {
    ++asked;
    static constexpr std::string_view kB[] = {"b"};
    return std::span<const std::string_view>(kB);
  };
  auto run = [&](std::string_view text) {
    Slice slice;
    slice.content = text;
    plugin_dispatcher::StickySlot sticky;
    return text_of(h.dispatcher->dispatch_slice_sticky(slice, plugin_dispatcher::HintSource(hints), h.dict, h.dedup,
                                                       h.arena, h.timestamps, sticky));
  };
  EXPECT_EQ(run("x=1 only_b"), "b:x=1 only_b");
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(run("x=1 both"), "b:x=1 both");
  EXPECT_EQ(asked, 1);
}

// A source whose answers are known lists is asked only where one of them
// could reorder the matches: where a plugin it names follows one it does not.
TEST(PluginDispatcher, HintsNotAskedWhenNoAnswerCanReorder) {
  auto* a = new FakePlugin("a", 0.9f);
  a->triggers = {"ta"};
  auto* b = new FakePlugin("b", 0.5f);
  b->triggers = {"tb"};
  auto* c = new FakePlugin("c", 0.3f);
  c->triggers = {"tc"};
  Harness h(plugins(a, b, c));
  // The lists {a}, {a, b} and {c}.
  const auto naming = [](std::string_view plugin) -> std::uint64_t {
    if (plugin == "a") return 0b011;
    if (plugin == "b") return 0b010;
    if (plugin == "c") return 0b100;
    return 0;
  };
  int asked = 0;
  const auto hints = [&](const Slice&) {
    ++asked;
    static constexpr std::string_view kC[] = {"c"};
    return std::span<const std::string_view>(kC);
  };
  struct Case {
    std::string_view text;
    bool asked;
    std::string_view winner;
  };
  const Case cases[] = {
      {"x=1 ta tb", false, "a"},     // every list names a leading run
      {"x=1 ta tb tc", true, "c"},   // {c} would put c first
      {"x=1 tb tc", true, "c"},
      {"x=1 ta", false, "a"},        // one match: nothing to order
  };
  for (const auto& test : cases) {
    asked = 0;
    Slice slice;
    slice.content = test.text;
    plugin_dispatcher::StickySlot sticky;
    const auto r = h.dispatcher->dispatch_slice_sticky(slice, plugin_dispatcher::HintSource(hints, +naming), h.dict,
                                                       h.dedup, h.arena, h.timestamps, sticky);
    EXPECT_EQ(asked, test.asked ? 1 : 0) << test.text;
    EXPECT_EQ(text_of(r), std::string(test.winner) + ":" + std::string(test.text));
  }
}

// A candidate at confidence 1 goes before every later plugin of the same or
// a larger priority number; those that no hint can put ahead of it are asked
// only when it fails. Whatever is asked, the choice is the one the whole
// list gives: checked against the list built in full, on generated
// registries, answers, hint lists and failures.
TEST(PluginDispatcher, CertainCandidateLeavesOutPluginsItOutranks) {
  constexpr std::string_view kNames[] = {"p0", "p1", "p2", "p3", "p4", "p5"};
  // The hint lists {p1, p3}, {p2} and {p4}; p0 and p5 are never named.
  static constexpr std::string_view kLists[][2] = {{"p1", "p3"}, {"p2", ""}, {"p4", ""}};
  const auto naming = [](std::string_view plugin) -> std::uint64_t {
    std::uint64_t bits = 0;
    for (std::size_t k = 0; k < std::size(kLists); ++k) {
      if (plugin == kLists[k][0] || plugin == kLists[k][1]) bits |= std::uint64_t{1} << k;
    }
    return bits;
  };
  const float kScores[] = {-1.0f, 0.05f, 0.1f, 0.3f, 0.5f, 0.9f, 1.0f, std::numeric_limits<float>::quiet_NaN()};
  const std::uint8_t kPriorities[] = {80, 150, 200};
  std::uint64_t state = 42;
  auto next = [&](std::uint64_t bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % bound;
  };
  int deferred_runs = 0;
  for (int run = 0; run < 3000; ++run) {
    const std::size_t n = 2 + next(5);
    std::vector<std::unique_ptr<FakePlugin>> list;
    std::vector<bool> fails(n);
    for (std::size_t i = 0; i < n; ++i) {
      const float score = kScores[next(std::size(kScores))];
      auto plugin = std::make_unique<FakePlugin>(kNames[i], score, kPriorities[next(std::size(kPriorities))]);
      plugin->detection.matched = score >= 0.0f || std::isnan(score);
      fails[i] = next(4) == 0;
      if (fails[i]) {
        plugin->on_compress = [](const CompressContext&) -> PluginResult {
          return tl::unexpected(error_isolation::ExecutionError::other("no"));
        };
      }
      list.push_back(std::move(plugin));
    }
    const std::size_t answer = next(std::size(kLists) + 1);  // the last: an empty list
    const std::vector<std::string_view> hints =
        answer == std::size(kLists) ? std::vector<std::string_view>{}
                                    : std::vector<std::string_view>{kLists[answer][0], kLists[answer][1]};
    // The choice over the whole list, built in full.
    struct Entry {
      std::size_t at;
      float confidence;
      std::uint8_t priority;
    };
    std::vector<Entry> all;
    for (std::size_t i = 0; i < n; ++i) {
      const DetectResult d = list[i]->detection;
      if (d.matched && d.confidence > 0.1f) all.push_back({i, d.confidence, list[i]->priority_});
    }
    std::stable_sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) {
      if (a.confidence != b.confidence) return a.confidence > b.confidence;
      return a.priority < b.priority;
    });
    auto hinted = [&](const Entry& e) { return std::find(hints.begin(), hints.end(), kNames[e.at]) != hints.end(); };
    if (all.size() >= 2 && !hints.empty()) {
      std::stable_sort(all.begin(), all.end(), [&](const Entry& a, const Entry& b) {
        if (hinted(a) != hinted(b)) return hinted(a);
        return a.confidence > b.confidence;
      });
    }
    std::string expected = all.empty() ? "no_plugin_candidate" : "plugin_failed";
    for (const Entry& e : all) {
      if (!fails[e.at]) {
        expected = std::string(kNames[e.at]);
        break;
      }
    }

    Harness h(std::move(list));
    const auto source = [&](const Slice&) { return std::span<const std::string_view>(hints); };
    Slice slice;
    slice.content = kKeyword;
    plugin_dispatcher::StickySlot sticky;
    const auto r = h.dispatcher->dispatch_slice_sticky(slice, plugin_dispatcher::HintSource(source, +naming), h.dict,
                                                       h.dedup, h.arena, h.timestamps, sticky);
    const std::string got = r.plugin_name ? std::string(*r.plugin_name) : tag(r, "parse_reason");
    ASSERT_EQ(got, expected) << "run " << run;
    for (const FakePlugin* fake : h.fakes) deferred_runs += fake->detect_calls == 0 ? 1 : 0;
  }
  EXPECT_GT(deferred_runs, 100);  // the shortcut was taken
}

// Every registered plugin's literals are necessary: wherever its detect
// matches a paragraph of a fixture (or a line of one), one of them occurs.
TEST(PluginRegistry, TriggerLiteralsHoldWhereDetectMatches) {
  const auto registry = plovarine::cli::app::get_plugins();
  const auto prefilter = plugin_dispatcher::TriggerPrefilter::for_plugins(registry);
  std::vector<std::string> texts = {
      "# Title\n\nSee [docs](https://example.com/x) and ![img](http://e.com/i.png)\n- a\n- b\n",
      "{\"a\": 1}\n{\"a\": 2}\n{\"a\": 3}\n",
      "[1, 2, 3]",
      "name = \"x\"\n[section]\nkey = 1\n",
      "SELECT a FROM t WHERE b = 1;\nmysql> update t set a = 2;\n",
      "Traceback (most recent call last):\n  File \"x.py\", line 1, in <module>\nValueError: x\n",
      "#1 [internal] load build definition\nkubectl apply -f app.yaml\n",
      "{\"logGroup\": \"g\", \"level\": 1}\nwaiting for deployment x\nfailed to solve: y\n",
      "CONTAINER ID   IMAGE   NAMES\nerror: deployment \"web\" exceeded its progress deadline\n",
  };
  for (const auto& entry : std::filesystem::recursive_directory_iterator(PLOVARINE_FIXTURES_DIR)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    texts.push_back(text);
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find("\n\n", pos);
      if (end == std::string::npos) end = text.size();
      texts.push_back(text.substr(pos, end - pos));
      std::size_t line_end = text.find('\n', pos);
      texts.push_back(text.substr(pos, line_end == std::string::npos ? std::string::npos : line_end - pos));
      pos = end + 2;
    }
  }
  std::size_t gated_matches = 0;
  for (const auto& text : texts) {
    Slice slice;
    slice.content = text;
    const auto may = prefilter->may_match(text);
    for (std::size_t i = 0; i < registry.size(); ++i) {
      if (registry[i]->trigger_literals().empty() || !registry[i]->detect(slice).matched) continue;
      ++gated_matches;
      EXPECT_TRUE((may >> i) & 1U) << registry[i]->name() << " matched without a trigger literal:\n" << text;
    }
  }
  EXPECT_GT(gated_matches, 20U);
}

// The index answers by ranges held whole, whatever order the pieces are
// asked in: in order (as the road asks), backwards, and at random, over two
// lists asked in turn, against a plain walk of every range.
TEST(RedactionIndex, HoldsOneAnswersAsAWalkOfEveryRange) {
  using plugin_dispatcher::RedactionIndex;
  std::uint64_t seed = 5;
  auto next = [&](std::size_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((seed >> 33) % n);
  };
  auto ranges_of = [&](std::size_t count) {
    RedactionIndex::Ranges ranges;
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
      at += next(40);
      ranges.emplace_back(at, at + 1 + next(12));
    }
    return ranges;
  };
  auto walk = [](const RedactionIndex::Ranges& ranges, std::size_t from, std::size_t to) {
    for (const auto& [start, end] : ranges) {
      if (start >= from && end <= to) return true;
    }
    return false;
  };
  const RedactionIndex::Ranges lists[] = {ranges_of(300), ranges_of(7), {}};
  for (const int order : {0, 1, 2}) {
    for (std::size_t q = 0; q < 3000; ++q) {
      std::size_t from = order == 0 ? q * 2 : order == 1 ? 6000 - q * 2 : next(6500);
      const std::size_t to = from + next(30);
      for (const auto& ranges : lists) {
        ASSERT_EQ(RedactionIndex::holds_one(ranges, from, to), walk(ranges, from, to))
            << "order " << order << " [" << from << ", " << to << ")";
      }
    }
  }
}

}  // namespace
