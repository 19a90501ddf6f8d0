// Summaries of protoc output: error and warning counts, and the diagnostics
// in a short form with their files as path tokens; every other line stays
// as written. Output without diagnostics gets one line on what was made.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "plugins/infra_tools_common/summary_plugin.hpp"

namespace plovarine::plugins::protobuf {

// Literals without one of which `detect` cannot match.
inline constexpr std::string_view kTriggerLiterals[] = {"protoc", ".proto:", "warning: field", "type \""};

class ProtobufPlugin final : public infra_tools_common::SummaryPlugin {
 public:
  ProtobufPlugin() : SummaryPlugin("protobuf", 96) {}

  core::plugin_dispatcher::DetectResult detect(const core::text_slicer::Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override { return kTriggerLiterals; }
  std::string compact(std::string_view plain, const core::dictionary_engine::DictionaryEngine& dict) const override {
    return compact_protobuf(plain, dict);
  }
  bool owns_line(std::string_view line) const override;
  bool writes_line(std::string_view line) const override;

  static std::string compact_protobuf(std::string_view text, const core::dictionary_engine::DictionaryEngine& engine);
};

}  // namespace plovarine::plugins::protobuf
