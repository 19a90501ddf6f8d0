// .NET build and run output: exception stack frames shortened to method,
// "(...)" and source location, C# compiler errors in one spacing. Lossy for
// the frames' argument lists; decompress keeps the text as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::dotnet_plugin {

using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::PluginResult;
using core::plugin_dispatcher::Slice;

class DotNetPlugin final : public core::plugin_dispatcher::Plugin {
 public:
  static constexpr std::string_view kName = "dotnet";

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return 120; }
  DetectResult detect(const Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override;
  PluginResult compress(const CompressContext& ctx) const override;
  std::string normalize(std::string_view text) const override;
  bool owns_line(std::string_view line) const override;
  bool writes_line(std::string_view line) const override;

  bool compact_stack_frames = true;
  bool normalize_msbuild_errors = true;
};

// Each frame line as "  at Method(...) in file:line N".
std::string compress_stack_frames(std::string_view text);
// Each C# compiler error as "file(line,col): error CSnnnn: message".
std::string compress_msbuild(std::string_view text);

std::unique_ptr<core::plugin_dispatcher::Plugin> make_dotnet_plugin();

}  // namespace plovarine::plugins::dotnet_plugin
