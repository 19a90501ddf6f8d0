// Runs one plugin's detect, compress and decompress the way the dispatcher
// and the rehydration pipeline do, with a dictionary manager of its own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/dedup_engine/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "core/plugin_dispatcher/dispatcher.hpp"
#include "core/plugin_dispatcher/types.hpp"
#include "core/timestamp_converter/types.hpp"
#include "core/utils/arena.hpp"
#include "core/utils/text_utils.hpp"

namespace plovarine::testing {

class PluginHarness {
 public:
  explicit PluginHarness(bool with_manager = true)
      : manager_(with_manager ? std::make_shared<core::dictionary_manager::DictionaryManager>() : nullptr),
        engine_(with_manager ? core::dictionary_engine::DictionaryEngine::with_manager(manager_) : core::dictionary_engine::DictionaryEngine{}),
        dedup_(core::dedup_engine::DedupConfig{}) {}

  static core::text_slicer::Slice slice_of(std::string_view text) {
    core::text_slicer::Slice slice;
    slice.content = text;
    return slice;
  }

  core::plugin_dispatcher::DetectResult detect(const core::plugin_dispatcher::Plugin& plugin, std::string_view text) const {
    return plugin.detect(slice_of(text));
  }

  // The text of the result's tokens, joined; empty when the plugin failed.
  std::string compress(const core::plugin_dispatcher::Plugin& plugin, std::string_view text) {
    const auto slice = slice_of(text);
    core::plugin_dispatcher::CompressContext ctx{slice, engine_, dedup_, arena_, timestamps_};
    auto result = plugin.compress_with_context(ctx);
    if (!result) return {};
    std::string out;
    for (const auto& token : result->tokens) out += token.value.view();
    return out;
  }

  // The text of the tokens the dispatcher gives for `text` as one slice,
  // with `plugins` as the registry: the road's cut at command and step
  // lines included.
  std::string dispatch(core::plugin_dispatcher::PluginList plugins, std::string_view text) {
    core::plugin_dispatcher::PluginDispatcher dispatcher(std::move(plugins), 1000,
                                                         core::error_isolation::SafeExecutor{});
    core::plugin_dispatcher::StickySlot sticky;
    const auto result = dispatcher.dispatch_slice_sticky(slice_of(text), {}, engine_, dedup_, arena_, timestamps_, sticky);
    std::string out;
    for (const auto& token : result.tokens) out += token.value.view();
    return out;
  }

  core::dictionary_engine::Dictionary dictionary() const {
    return manager_ ? manager_->snapshot() : core::dictionary_engine::Dictionary{};
  }

  std::string decompress(const core::plugin_dispatcher::Plugin& plugin, std::string_view text) const {
    return plugin.decompressed(text, dictionary());
  }

 private:
  std::shared_ptr<core::dictionary_manager::DictionaryManager> manager_;
  core::dictionary_engine::DictionaryEngine engine_;
  core::dedup_engine::DedupEngine dedup_;
  core::utils::arena::Arena arena_;
  core::timestamp_converter::TimestampConverter timestamps_;
};

// The parts, each followed by "\n".
inline std::string lines(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& l : parts) out += l + "\n";
  return out;
}

// `line` and "\n", `n` times.
inline std::string repeat(const std::string& line, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += line + "\n";
  return out;
}

struct DetectCase {
  std::string name;
  std::string text;
  bool matched;
  float confidence;
};

// Each case's detection; a match also needs one of the plugin's trigger
// literals in the text, since the dispatcher skips detect without one.
inline void expect_detect(const core::plugin_dispatcher::Plugin& plugin, const std::vector<DetectCase>& cases) {
  PluginHarness h;
  for (const auto& c : cases) {
    const auto r = h.detect(plugin, c.text);
    EXPECT_EQ(r.matched, c.matched) << c.name;
    if (!c.matched) continue;
    EXPECT_FLOAT_EQ(r.confidence, c.confidence) << c.name;
    bool triggered = false;
    for (const std::string_view literal : plugin.trigger_literals()) {
      // the helper wants its needle in lower case; literals may be in any
      triggered = triggered || core::utils::text::contains_ascii_ci(c.text, core::utils::text::to_ascii_lower(literal));
    }
    EXPECT_TRUE(triggered) << c.name;
  }
}

}  // namespace plovarine::testing
