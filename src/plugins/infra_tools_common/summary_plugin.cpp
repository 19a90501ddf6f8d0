#include "plugins/infra_tools_common/summary_plugin.hpp"

#include <utility>

#include "core/utils/line_ends.hpp"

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
  // A summary ends with a line break only where its slice did: the pieces
  // of a text are joined as they stand.
  core::utils::text::end_like(ctx.slice.content, out);
  const bool summary = out != ctx.slice.content;
  pd::CompressResult result = single_text_result(std::move(out), name_);
  result.lossy = summary;
  return result;
}


}  // namespace plovarine::plugins::infra_tools_common
