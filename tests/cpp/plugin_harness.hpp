// Runs one plugin's detect, compress and decompress the way the dispatcher
// and the rehydration pipeline do, with a dictionary manager of its own.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/dedup_engine/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "core/plugin_dispatcher/types.hpp"
#include "core/timestamp_converter/types.hpp"
#include "core/utils/arena.hpp"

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

}  // namespace plovarine::testing
