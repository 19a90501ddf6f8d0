// What a log plugin test needs to call `compress` as the dispatcher does: a
// slice over the text and a compress context with a dictionary manager.
#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "core/dedup_engine/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "core/plugin_dispatcher/types.hpp"
#include "core/timestamp_converter/types.hpp"
#include "core/utils/arena.hpp"

namespace plovarine::test {

struct PluginHarness {
  std::shared_ptr<core::dictionary_manager::DictionaryManager> manager =
      std::make_shared<core::dictionary_manager::DictionaryManager>();
  core::dictionary_engine::DictionaryEngine dict = core::dictionary_engine::DictionaryEngine::with_manager(manager);
  core::dedup_engine::DedupEngine dedup{core::dedup_engine::DedupConfig{}};
  core::utils::arena::Arena arena;
  core::timestamp_converter::TimestampConverter timestamps;

  static core::text_slicer::Slice slice_of(std::string_view text) {
    core::text_slicer::Slice slice;
    slice.content = text;
    return slice;
  }

  // The one text token of the plugin's result.
  std::string compress(const core::plugin_dispatcher::Plugin& plugin, std::string_view text) {
    const auto slice = slice_of(text);
    const core::plugin_dispatcher::CompressContext ctx{slice, dict, dedup, arena, timestamps};
    auto result = plugin.compress(ctx);
    if (!result || result->tokens.size() != 1) return "<no single token>";
    return std::string(result->tokens.front().str());
  }

  core::dictionary_engine::Dictionary dictionary() const { return manager->snapshot(); }
};

inline std::string read_fixture(const std::string& relative) {
  std::ifstream in(std::string(PLOVARINE_FIXTURES_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace plovarine::test
