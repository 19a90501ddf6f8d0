#include <array>
#include <string>

#include "core/utils/line_ends.hpp"
#include "core/utils/regex.hpp"
#include "plugins/log_line_kit/kit.hpp"
#include "plugins/php_ruby_plugin/types.hpp"

namespace plovarine::plugins::php_ruby_plugin {

namespace {

constexpr std::array<std::string_view, 6> kReportPhrases = {
    "Fatal error:", "PHP Stack trace:", "Uncaught Error:", "ActionView::Template::Error", ".rb:", "rake aborted!"};
constexpr std::array<std::string_view, 3> kPagePhrases = {"<title>Whoops!", "exception_title", "sf-stacktrace"};
constexpr std::string_view kHexId = R"(\b[0-9a-f]{32}\b)";

bool contains_any(std::string_view text, const auto& phrases) {
  for (const std::string_view p : phrases) {
    if (text.find(p) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

// One pass: from each "<" to the next ">"; once no ">" follows, the rest stays.
std::string strip_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('<', pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('>', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    pos = close + 1;
  }
  out.append(text.substr(pos));
  return out;
}

DetectResult PhpRubyPlugin::detect(const Slice& slice) const {
  if (contains_any(slice.content, kReportPhrases)) return {true, 0.9f};
  if (contains_any(slice.content, kPagePhrases)) return {true, 0.95f};
  return {};
}

PluginResult PhpRubyPlugin::compress(const CompressContext& ctx) const {
  const std::string_view text = ctx.slice.content;
  const bool page = text.find("<html>") != std::string_view::npos || text.find("<div") != std::string_view::npos;
  core::plugin_dispatcher::CompressResult result;
  std::string out = strip_html_pages_ && page ? strip_html(text) : std::string(text);
  core::utils::text::end_like(text, out);
  result.tokens.push_back(core::compression::Token::text(std::move(out)));
  result.plugin_name = name();
  return result;
}

std::string PhpRubyPlugin::normalize(std::string_view text) const {
  const std::string stripped = strip_html_pages_ ? strip_html(text) : std::string(text);
  return log_line_kit::compiled<kHexId>().replace_all(stripped, "[ID]");
}

}  // namespace plovarine::plugins::php_ruby_plugin
