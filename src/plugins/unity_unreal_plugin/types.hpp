// Unity and Unreal engine logs: long runs of asset-loading lines fold into
// one count line; on every other line 32-digit GUIDs become macro
// identifiers and paths become path identifiers, which the engine's own
// resolution restores. Decompress leaves the text as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::unity_unreal_plugin {

using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::PluginResult;
using core::plugin_dispatcher::Slice;

class UnityUnrealPlugin final : public core::plugin_dispatcher::Plugin {
 public:
  static constexpr std::string_view kName = "unity_unreal";

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return 88; }
  DetectResult detect(const Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override;
  PluginResult compress(const CompressContext& ctx) const override;
  std::string normalize(std::string_view text) const override;
  bool owns_line(std::string_view line) const override;
  bool writes_line(std::string_view line) const override;
};

// The slice with its asset runs folded, every other line as written.
std::string fold_asset_runs(std::string_view text);
// The rewritten slice: asset runs folded, GUIDs and paths as identifiers;
// `lossy`, when given, tells whether a run was folded.
std::string compress_engine_log(std::string_view text, const core::dictionary_engine::DictionaryEngine& dict,
                                bool* lossy = nullptr);

std::unique_ptr<core::plugin_dispatcher::Plugin> make_unity_unreal_plugin();

}  // namespace plovarine::plugins::unity_unreal_plugin
