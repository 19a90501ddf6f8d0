// Summaries of protoc output: the first line, error and warning counts, the
// diagnostics in a short form with their files as path tokens, and other
// error lines; output without diagnostics gets one line on what was made.
#pragma once

#include <string>
#include <string_view>

#include "plugins/infra_tools_common/summary_plugin.hpp"

namespace plovarine::plugins::protobuf {

class ProtobufPlugin final : public infra_tools_common::SummaryPlugin {
 public:
  ProtobufPlugin() : SummaryPlugin("protobuf", 96) {}

  core::plugin_dispatcher::DetectResult detect(const core::text_slicer::Slice& slice) const override;
  std::string compact(std::string_view plain, const core::dictionary_engine::DictionaryEngine& dict) const override {
    return compact_protobuf(plain, dict);
  }

  static std::string compact_protobuf(std::string_view text, const core::dictionary_engine::DictionaryEngine& engine);
};

}  // namespace plovarine::plugins::protobuf
