// The result most plugins give: one text token, named after the plugin.
#pragma once

#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.hpp"
#include "core/utils/text_utils.hpp"

namespace plovarine::core::plugin_dispatcher {

// One text token holding `text`.
inline CompressResult text_result(std::string_view plugin, std::string text) {
  CompressResult result;
  result.tokens.push_back(compression::Token::text(std::move(text)));
  result.plugin_name = plugin;
  return result;
}

// One text token: the candidate when it is no longer than the input, else the input.
inline CompressResult single_text_result(std::string_view plugin, std::string_view input, std::string candidate) {
  return text_result(plugin, utils::roi::prefer_non_expanding(input, std::move(candidate)));
}

}  // namespace plovarine::core::plugin_dispatcher
