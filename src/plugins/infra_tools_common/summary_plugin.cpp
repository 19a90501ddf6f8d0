#include "plugins/infra_tools_common/summary_plugin.hpp"

#include <utility>

namespace plovarine::plugins::infra_tools_common {

pd::CompressResult single_text_result(std::string text, std::string_view plugin_name) {
  pd::CompressResult result;
  result.tokens.push_back(pd::Token::text(std::move(text)));
  result.plugin_name = plugin_name;
  return result;
}

pd::PluginResult SummaryPlugin::compress(const pd::CompressContext& ctx) const {
  std::string out = summarize_slice(ctx.slice.content, ctx.dict,
                                    [this, whole = !ctx.slice.partial](std::string_view plain, const auto& dict) {
                                      return compact_piece(plain, dict, whole);
                                    });
  return single_text_result(std::move(out), name_);
}


}  // namespace plovarine::plugins::infra_tools_common
