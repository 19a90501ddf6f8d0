// The result most plugins give: one text token, named after the plugin.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.hpp"
#include "core/utils/command_lines.hpp"
#include "core/utils/line_ends.hpp"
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

// A document plugin's result: `marker` and what `rewrite` (text -> optional
// text) makes of the slice, or, where the slice opens with the command line
// that printed the document ("$ cat Cargo.toml"), that line kept above the
// marker and the document rewritten; the slice itself where neither is
// rewritten or the rewrite is not shorter. The written form restores the
// document, not its comments and layout: a result that differs is lossy,
// and is checked as a document of `kind`, by value.
template <class Rewrite>
CompressResult marked_document_result(std::string_view plugin, std::string_view text, std::string_view marker,
                                      utils::document_values::DocumentKind kind, Rewrite&& rewrite) {
  std::optional<std::string> candidate;
  if (auto written = rewrite(text)) {
    candidate = std::string(marker) + *written;
  } else if (const std::size_t command = utils::command_lines::command_line_before_document(text); command > 0) {
    if (auto body = rewrite(text.substr(command))) {
      candidate = std::string(text.substr(0, command)) + std::string(marker) + *body;
    }
  }
  if (!candidate) return text_result(plugin, std::string(text));
  utils::text::end_like(text, *candidate);
  std::string kept = utils::roi::prefer_non_expanding(text, std::move(*candidate));
  const bool changed = kept != text;
  CompressResult result = text_result(plugin, std::move(kept));
  result.lossy = changed;
  if (changed) result.document = kind;
  return result;
}

}  // namespace plovarine::core::plugin_dispatcher
