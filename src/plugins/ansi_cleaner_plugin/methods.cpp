#include <string>

#include <fmt/format.h>

#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/ansi_cleaner_plugin/types.hpp"

namespace plovarine::plugins::ansi_cleaner {

namespace {

using core::compression::Token;
using core::plugin_dispatcher::CompressResult;
namespace unicode = core::utils::unicode;

// The dispatcher's floor, which a candidate must exceed.
constexpr float kConfidence = 0.1f;

}  // namespace

DetectResult AnsiCleanerPlugin::detect(const Slice& slice) const {
  if (!core::utils::has_escape_sequence(slice.content)) return {};
  return {true, kConfidence};
}

std::string clean_terminal_text(std::string_view s) {
  const std::string t = core::utils::remove_escape_sequences(s);
  std::string r;
  r.reserve(t.size() + 1);
  core::utils::text::for_each_line(t, [&](std::string_view line) {
    const std::size_t cr = line.rfind('\r');
    if (cr != std::string_view::npos) {
      line = unicode::trim(line.substr(cr + 1));
      if (line.empty()) return;
    }
    r += line;
    r += '\n';
  });
  if (!unicode::trim(s).empty() && unicode::trim(r).empty()) {
    r = fmt::format("[stripped: {} ANSI bytes]\n", s.size() > r.size() ? s.size() - r.size() : 0);
  }
  return core::utils::roi::prefer_non_expanding(s, std::move(r));
}

PluginResult AnsiCleanerPlugin::compress(const CompressContext& ctx) const {
  CompressResult result;
  result.tokens.push_back(Token::text(clean_terminal_text(ctx.slice.content)));
  result.plugin_name = name();
  return result;
}

std::string AnsiCleanerPlugin::normalize(std::string_view text) const {
  return core::utils::remove_escape_sequences(text);
}

}  // namespace plovarine::plugins::ansi_cleaner
