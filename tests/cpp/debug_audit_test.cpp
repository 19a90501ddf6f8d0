// The debug audit log: the event line, the dispatcher's trace, and appending
// to the audit file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/compression_pipeline/types.hpp"
#include "core/debug_audit/types.hpp"
#include "core/utils/md5.hpp"

namespace {

using namespace plovarine::core;
namespace fs = std::filesystem;
using debug_audit::PluginAuditEffect;

// Replaces "SECRET" wherever it stands; `break_json` also drops quotes, so
// the tokens' JSON no longer reads.
struct TestRedactor : debug_audit::Redactor {
  bool break_json = false;
  std::string redact_text(std::string_view text) const override {
    std::string out(text);
    // The search resumes at the position just replaced, not at the start. "[REDACTED]" does not
    // contain "SECRET", so the loop moves on and ends; a replacement holding the searched word
    // would keep it running forever.
    for (std::size_t at = out.find("SECRET"); at != std::string::npos; at = out.find("SECRET", at)) {
      out.replace(at, 6, "[REDACTED]");
    }
    if (break_json) std::erase(out, '"');
    return out;
  }
};

// The flag is captured by value, so the factory can be kept and called after this function has
// returned. Each call builds a fresh redactor.
debug_audit::RedactorFactory test_redactor(bool break_json = false) {
  return [break_json] {
    auto r = std::make_unique<TestRedactor>();
    r->break_json = break_json;
    return r;
  };
}

// A plugin that shortens every slice to `keep` bytes (all of it when 0).
struct CuttingPlugin : plugin_dispatcher::Plugin {
  // A view, not a copy: the characters must outlive the plugin. The tests pass string literals,
  // which do.
  std::string_view name_;
  std::uint8_t priority_;
  std::size_t keep;
  CuttingPlugin(std::string_view n, std::uint8_t p, std::size_t k = 0) : name_(n), priority_(p), keep(k) {}
  std::string_view name() const override { return name_; }
  std::uint8_t priority() const override { return priority_; }
  plugin_dispatcher::DetectResult detect(const text_slicer::Slice&) const override { return {true, 0.9f}; }
  plugin_dispatcher::PluginResult compress(const plugin_dispatcher::CompressContext& ctx) const override {
    plugin_dispatcher::CompressResult r;
    const std::string_view in = ctx.slice.content;
    // `substr` stops at the end of the slice, so a slice shorter than `keep` passes through whole:
    // 10 bytes with `keep` 40 stay 10. The `std::string` copies the bytes out of the slice.
    r.tokens.push_back(compression::Token::text(std::string(keep == 0 ? in : in.substr(0, keep))));
    r.plugin_name = name_;
    // Set even when `keep` is 0 and the text comes back unchanged, so a test expecting `changed`
    // to be false shows that this flag alone does not decide it.
    r.lossy = true;
    return r;
  }
  // What it cuts may be any line.
  bool owns_line(std::string_view) const override { return true; }
};

// Gives each test a directory of its own and runs texts through a pipeline built anew for every
// `compress` call. What two calls in one test share is therefore the audit file on disk, which
// `lines` and `last_event` read back.
class AuditDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart, and the test name does
    // so within one process. A reused id could meet leftovers, hence the removal before the
    // directory is created.
    dir_ = fs::temp_directory_path() / ("plovarine_audit_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  tl::expected<compression::CompressionOutput, compression_pipeline::PipelineError> compress(
      const std::string& text, const fs::path& audit, plugin_dispatcher::PluginList plugins = {},
      debug_audit::RedactorFactory redactor = test_redactor(), debug_audit::DebugAuditAttribution attribution = {}) {
    compression_pipeline::PipelineConfig config;
    config.debug_audit_path = audit.string();
    config.audit_attribution = std::move(attribution);
    compression_pipeline::CompressionPipeline pipeline(config, std::move(plugins), metrics::MetricsCollector({}));
    // An empty factory skips the setter and leaves the pipeline with its default redactor. That
    // differs from passing nullptr to the setter, which makes the compression fail, as
    // FilesAndFailures checks.
    if (redactor) pipeline.set_audit_redactor(std::move(redactor));
    return pipeline.compress_str(text);
  }

  // `getline` drops the line break and also returns a last line that has none, so this cannot tell
  // whether the file ends in a break. A file that cannot be opened gives an empty vector.
  static std::vector<std::string> lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // `back()` needs at least one line, so call this after asserting that the compression succeeded.
  static nlohmann::json last_event(const fs::path& file) { return nlohmann::json::parse(lines(file).back()); }

  fs::path dir_;
};

TEST_F(AuditDir, EventLineMembersAndRedaction) {
  const fs::path audit = dir_ / "audit.jsonl";
  const std::string input = "token SECRET in the input\n";
  debug_audit::DebugAuditAttribution who;
  who.client_app = "app with SECRET";
  who.provider_id_hash = "provider-SECRET";
  ASSERT_TRUE(compress(input, audit, {}, test_redactor(), who).has_value());
  const std::string raw = lines(audit).back();
  // Both attribution values end in SECRET, so either one written in clear would put the word right
  // before a closing quote. In the input the word stands mid-text, which the `input_redacted`
  // check below covers.
  EXPECT_EQ(raw.find("SECRET\""), std::string::npos);
  // Compared as raw text because parsing into `nlohmann::json` sorts the members by key and loses
  // their written order. The 26 bytes are those of the input before redaction; the redacted text
  // is four bytes longer, at 30.
  EXPECT_TRUE(raw.starts_with(R"({"schema_version":4,"event":"compression","source_kind":"text","source_path_redacted":null,"input_bytes":26,)"))
      << raw;
  const auto event = nlohmann::json::parse(raw);
  std::vector<std::string> keys;
  for (auto it = event.begin(); it != event.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(event["input_redacted"], "token [REDACTED] in the input\n");
  EXPECT_EQ(event["compressed_tokens"][0]["Text"], "token [REDACTED] in the input\n");
  EXPECT_EQ(event["attribution"]["client_app"], "app with [REDACTED]");
  // The digest is taken over the value as given, not over its redacted form.
  EXPECT_EQ(event["attribution"]["provider_id_hash"], "md5:" + utils::md5::hex_digest("provider-SECRET"));
  EXPECT_TRUE(event["attribution"]["model_family"].is_null());
  EXPECT_EQ(event["compression_metadata"]["original_size"], 26);
  EXPECT_TRUE(raw.ends_with(R"("plugin_fallback":{},"ansi_strip_bytes_removed":0,"coverage":0.0})")) << raw;
}

TEST_F(AuditDir, EmptyInputAndAttributionWithOnlyAHash) {
  const fs::path audit = dir_ / "audit.jsonl";
  debug_audit::DebugAuditAttribution who;
  who.provider_id_hash = "p";
  ASSERT_TRUE(compress("", audit, {}, test_redactor(), who).has_value());
  const std::string raw = lines(audit).back();
  // With no input the ratios would be zero over zero; the event must carry 1.0 for both.
  EXPECT_NE(raw.find(R"("compression_ratio":1.0,"token_ratio":1.0)"), std::string::npos) << raw;
  EXPECT_NE(raw.find(R"("input_bytes":0,)"), std::string::npos);
  EXPECT_TRUE(raw.ends_with(R"("coverage":0.0})"));
  const auto attribution = nlohmann::json::parse(raw)["attribution"];
  int nulls = 0;
  for (const auto& v : attribution) nulls += v.is_null() ? 1 : 0;
  // Iterating a JSON object yields its values, so this counts unset members, which are written as
  // null and not left out. With the one hash that makes ten; a member added to the attribution
  // changes the number.
  EXPECT_EQ(nulls, 9);
  // The digest of "p" is written out here instead of being computed with the md5 helper, so a
  // wrong helper cannot agree with itself.
  EXPECT_EQ(attribution["provider_id_hash"], "md5:83878c91171338902e0fe0fb97a8c47a");
}

TEST_F(AuditDir, CoverageCountsPluginsThatChangedText) {
  const std::string input = std::string(99, 'x') + "=";  // 100 bytes, one slice
  // Cutting 100 bytes to 10 under the name "json" gives coverage 1.0, not 0.9: the bytes handed to
  // a plugin that changed them count, not the bytes removed. The same cut by "generic_text" counts
  // nothing, and neither does "json" when it changes nothing.
  struct Case {
    const char* plugin;
    std::size_t keep;
    const char* coverage;
  } cases[] = {{"json", 10, "1.0"}, {"generic_text", 10, "0.0"}, {"json", 0, "0.0"}};
  for (const auto& c : cases) {
    const fs::path audit = dir_ / (std::string(c.plugin) + std::to_string(c.keep) + ".jsonl");
    plugin_dispatcher::PluginList plugins;
    plugins.push_back(std::make_unique<CuttingPlugin>(c.plugin, 10, c.keep));
    ASSERT_TRUE(compress(input, audit, std::move(plugins)).has_value());
    const std::string raw = lines(audit).back();
    EXPECT_TRUE(raw.ends_with(std::string("\"coverage\":") + c.coverage + "}")) << c.plugin << " " << raw;
    const auto effects = nlohmann::json::parse(raw)["plugin_effects"];
    ASSERT_EQ(effects.size(), 1u);
    EXPECT_EQ(effects[0]["input_bytes"], 100);
    // The effect is recorded in all three rows, and "generic_text" is marked changed although its
    // coverage is 0.0.
    EXPECT_EQ(effects[0]["changed"], c.keep != 0);
  }
}

TEST_F(AuditDir, FingerprintFollowsTheRegistryOrder) {
  auto chain = [](std::vector<std::pair<std::string, std::uint8_t>> rows) {
    std::vector<debug_audit::PluginAuditDescriptor> out;
    for (auto& [id, p] : rows) out.push_back({id, p});
    return debug_audit::plugin_chain_fingerprint(out);
  };
  // Each plugin contributes its id, "@" and its priority, joined by "|" in the order given.
  // Nothing is sorted: git with priority 3 stays behind json with 10, so swapping the two gives
  // another fingerprint.
  EXPECT_EQ(chain({{"json", 10}, {"git", 3}}), "md5:" + utils::md5::hex_digest("json@10|git@3"));
  EXPECT_NE(chain({{"json", 10}, {"git", 3}}), chain({{"git", 3}, {"json", 10}}));
  const fs::path audit = dir_ / "audit.jsonl";
  plugin_dispatcher::PluginList plugins;
  plugins.push_back(std::make_unique<CuttingPlugin>("json", 10));
  plugins.push_back(std::make_unique<CuttingPlugin>("git", 3));
  ASSERT_TRUE(compress("x", audit, std::move(plugins)).has_value());
  EXPECT_EQ(last_event(audit)["plugin_chain_fingerprint"], chain({{"json", 10}, {"git", 3}}));
  EXPECT_EQ(last_event(audit)["plugin_chain"][1]["plugin_id"], "git");
}

TEST_F(AuditDir, FilesAndFailures) {
  // Missing parents are created; two compressions leave two lines.
  const fs::path nested = dir_ / "a" / "b" / "audit.jsonl";
  ASSERT_TRUE(compress("one", nested).has_value());
  ASSERT_TRUE(compress("two", nested).has_value());
  EXPECT_EQ(lines(nested).size(), 2u);
  std::ifstream whole(nested);
  // The extra parentheses around the first iterator are needed; without them the line would
  // declare a function. The raw bytes are read because `lines` cannot show whether the last line
  // is terminated.
  const std::string content((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 2);
  EXPECT_TRUE(content.ends_with("}\n"));

  // A directory fails the compression with an I/O error.
  auto failed = compress("x", dir_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().to_string().starts_with("E_PIPELINE_IO:")) << failed.error().to_string();

  // Without a redactor nothing is written.
  const fs::path plain = dir_ / "plain.jsonl";
  compression_pipeline::PipelineConfig config;
  config.debug_audit_path = plain.string();
  compression_pipeline::CompressionPipeline pipeline(config, {}, metrics::MetricsCollector({}));
  pipeline.set_audit_redactor(nullptr);
  auto unredacted = pipeline.compress_str("SECRET");
  ASSERT_FALSE(unredacted.has_value());
  EXPECT_EQ(unredacted.error().to_string(), "E_PIPELINE_IO:redaction unavailable");
  // The refusal comes before the file is created, so not even an empty one is left behind.
  EXPECT_FALSE(fs::exists(plain));

  // The privacy plugin's redaction is the default.
  const fs::path real = dir_ / "real.jsonl";
  config.debug_audit_path = real.string();
  compression_pipeline::CompressionPipeline with_privacy(config, {}, metrics::MetricsCollector({}));
  const std::string key = "AKIA" + std::string("IOSFODNN7EXAMPLE");
  ASSERT_TRUE(with_privacy.compress_str("aws key " + key + " here").has_value());
  const std::string line = lines(real).back();
  EXPECT_EQ(line.find(key), std::string::npos) << line;

  // Redaction that breaks the tokens' JSON fails before the file is touched.
  const fs::path broken = dir_ / "broken.jsonl";
  auto bad = compress("x", broken, {}, test_redactor(true));
  ASSERT_FALSE(bad.has_value());
  EXPECT_FALSE(fs::exists(broken));
}

TEST_F(AuditDir, FifoFailsWithoutBlockingAndSymlinksAreFollowed) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing normally waits for a reader, and there is none here. The call runs
  // on another thread so that the wait below can report a block after five seconds.
  auto pending = std::async(std::launch::async, [&] { return compress("x", fifo); });
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "audit blocked on a FIFO";
  const auto result = pending.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "E_PIPELINE_IO:not a regular file");

  const fs::path target = dir_ / "target.jsonl";
  const fs::path link = dir_ / "link.jsonl";
  { std::ofstream(target) << "earlier\n"; }
  // The stream that wrote the target was a temporary, closed at the end of its statement, so
  // "earlier" is already in the file when the compression appends through the link.
  fs::create_symlink(target, link);
  ASSERT_TRUE(compress("x", link).has_value());
  EXPECT_EQ(lines(target).size(), 2u);
  EXPECT_EQ(lines(target).front(), "earlier");
}

TEST(DispatcherAuditTrace, EffectsAccumulatePerPlugin) {
  plugin_dispatcher::PluginList list;
  list.push_back(std::make_unique<CuttingPlugin>("cut", 7, 40));
  plugin_dispatcher::PluginDispatcher dispatcher(std::move(list), 1000, error_isolation::SafeExecutor{});
  dictionary_engine::DictionaryEngine dict;
  dedup_engine::DedupEngine dedup{dedup_engine::DedupConfig{}};
  utils::arena::Arena arena;
  timestamp_converter::TimestampConverter timestamps;
  auto run = [&](const std::string& text) {
    text_slicer::Slice slice;
    slice.content = text;
    const plugin_dispatcher::CompressContext ctx{slice, dict, dedup, arena, timestamps};
    // The list was moved into the dispatcher, so the plugin is reached through `plugins()`.
    return dispatcher.execute_plugin_chain_fast(*dispatcher.plugins()[0], slice, ctx, 0);
  };
  run(std::string(100, 'a'));  // trace off: not recorded
  dispatcher.begin_audit_trace();
  run(std::string(100, 'a'));  // 100 -> 40
  run(std::string(50, 'b'));   // 50 -> 40
  const auto effects = dispatcher.take_audit_effects();
  ASSERT_EQ(effects.size(), 1u);
  // The two traced runs add up to 100 + 50 = 150 bytes in and 40 + 40 = 80 out. Had the run before
  // `begin_audit_trace` counted, this would read 3 runs, 250 and 120.
  EXPECT_EQ(effects[0], (PluginAuditEffect{"cut", 7, 2, 150, 80, true}));
  run(std::string(10, 'c'));  // the trace is off again
  // The ten bytes pass uncut, but an unchanged run is still recorded while a trace is on, as the
  // coverage test shows. The empty result therefore means that taking the effects ended the trace.
  EXPECT_TRUE(dispatcher.take_audit_effects().empty());
}

}  // namespace
