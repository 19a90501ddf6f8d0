// The shape most infrastructure and test-run plugins share: the slice loses
// its ANSI escapes, the plugin's compactor writes an anchor plus summary
// lines, an error line the summary lost is put back, and the slice as it
// came wins whenever the summary would be longer. A summary writes no marker
// line, so there is nothing to restore: the identifiers it holds are left to
// the engine's final pass, since a decoder resolving the whole text would
// also reach lines the road kept away from every decoder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::infra_tools_common {

namespace pd = core::plugin_dispatcher;

// One Text token, no metadata, the plugin's name.
pd::CompressResult single_text_result(std::string text, std::string_view plugin_name);

// The summary shape around `compact(plain_text, dict)`.
template <class Compact>
std::string summarize_slice(std::string_view slice_text, const core::dictionary_engine::DictionaryEngine& dict,
                            Compact&& compact);

class SummaryPlugin : public pd::Plugin {
 public:
  SummaryPlugin(std::string_view name, std::uint8_t priority) : name_(name), priority_(priority) {}

  std::string_view name() const final { return name_; }
  std::uint8_t priority() const final { return priority_; }
  pd::PluginResult compress(const pd::CompressContext& ctx) const final;

  // The summary of an ANSI-free text: the anchor and summary lines, or the
  // text itself when nothing beyond the anchor was found.
  virtual std::string compact(std::string_view plain, const core::dictionary_engine::DictionaryEngine& dict) const = 0;
  // The same for a slice that is the call's whole text (`whole`) or one
  // piece of it, where a run may begin in an earlier piece.
  virtual std::string compact_piece(std::string_view plain, const core::dictionary_engine::DictionaryEngine& dict,
                                    bool /*whole*/) const {
    return compact(plain, dict);
  }

 private:
  std::string_view name_;
  std::uint8_t priority_;
};

}  // namespace plovarine::plugins::infra_tools_common

#include "core/utils/text_utils.hpp"
#include "plugins/infra_tools_common/methods.hpp"

namespace plovarine::plugins::infra_tools_common {

template <class Compact>
std::string summarize_slice(std::string_view slice_text, const core::dictionary_engine::DictionaryEngine& dict,
                            Compact&& compact) {
  const std::string plain = core::utils::strip_ansi(slice_text);
  std::string summary = keep_error_signal(plain, compact(std::string_view(plain), dict));
  return core::utils::roi::prefer_non_expanding(slice_text, std::move(summary));
}

}  // namespace plovarine::plugins::infra_tools_common
