// Runs one plugin the way the dispatcher does, with a fresh dictionary.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/dedup_engine/types.hpp"
#include "core/dictionary_engine/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "core/plugin_dispatcher/types.hpp"
#include "core/timestamp_converter/types.hpp"
#include "core/utils/arena.hpp"

namespace infra_test {

namespace pd = plovarine::core::plugin_dispatcher;
using plovarine::core::dictionary_engine::Dictionary;
using plovarine::core::dictionary_engine::DictionaryEngine;
using plovarine::core::dictionary_manager::DictionaryManager;

// One row of a table of inputs and the text expected from them.
struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

struct Harness {
  explicit Harness(bool with_manager = true) {
    if (with_manager) {
      manager = std::make_shared<DictionaryManager>();
      dict = DictionaryEngine::with_manager(manager);
    }
  }

  // The plugin's one Text token for `text`.
  std::string compress(const pd::Plugin& plugin, std::string_view text) {
    plovarine::core::text_slicer::Slice slice;
    slice.content = text;
    pd::CompressContext ctx{slice, dict, dedup, arena, timestamps};
    auto result = plugin.compress_with_context(ctx);
    if (!result || result->tokens.size() != 1) return "<bad result>";
    return std::string(result->tokens.front().str());
  }

  float detect(const pd::Plugin& plugin, std::string_view text) const {
    plovarine::core::text_slicer::Slice slice;
    slice.content = text;
    const auto d = plugin.detect(slice);
    return d.matched ? d.confidence : -1.0f;
  }

  Dictionary snapshot() const { return manager ? manager->snapshot() : Dictionary{}; }
  // What decompress shows: the plugin's own decompress, then the engine's
  // identifier pass.
  std::string restore(const pd::Plugin& plugin, std::string_view text) const {
    const Dictionary d = snapshot();
    return d.resolve_recursive(plugin.decompressed(text, d));
  }

  std::shared_ptr<DictionaryManager> manager;
  DictionaryEngine dict;
  plovarine::core::dedup_engine::DedupEngine dedup{plovarine::core::dedup_engine::DedupConfig{}};
  plovarine::core::utils::arena::Arena arena;
  plovarine::core::timestamp_converter::TimestampConverter timestamps;
};

}  // namespace infra_test
