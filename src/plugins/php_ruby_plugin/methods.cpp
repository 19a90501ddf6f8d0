#include <algorithm>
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

constexpr std::string_view kLineBreakTag = "<br />";
constexpr std::string_view kOnLine = " on line <b>";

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

// A report opens with its level in bold ("<b>Fatal error</b>:", letters
// and blanks); an uncaught throwable's trace closes with "  thrown in
// <b>file</b> on line <b>n</b><br />".
bool is_php_html_error_line(std::string_view line) {
  if (line == kLineBreakTag) return true;
  if (line.starts_with("<b>")) {
    const std::size_t close = line.find("</b>:");
    if (close == std::string_view::npos || close <= 3 || close > 40) return false;
    const std::string_view label = line.substr(3, close - 3);
    return std::all_of(label.begin(), label.end(),
                       [](char c) { return c == ' ' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
  }
  return line.starts_with("  thrown in <b>") && line.ends_with("</b><br />") &&
         line.find(kOnLine) != std::string_view::npos;
}

namespace {

// Whether some line of `text` is a report PHP wrote with html_errors on.
bool has_php_html_report(std::string_view text) {
  for (std::size_t at = text.find("</b>:"); at != std::string_view::npos; at = text.find("</b>:", at + 1)) {
    const std::size_t start = text.rfind('\n', at) + 1;  // npos + 1 is 0
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (is_php_html_error_line(line)) return true;
  }
  return false;
}

// Each report line loses its tags and each lone "<br />" before one goes;
// every other line stays as written.
std::string strip_php_html_reports(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view line = text.substr(pos, end - pos);
    std::string_view body = line;
    if (body.ends_with('\n')) body.remove_suffix(1);
    if (body.ends_with('\r')) body.remove_suffix(1);
    pos = end;
    if (body == kLineBreakTag) continue;
    if (is_php_html_error_line(body)) {
      out.append(strip_html(body));
      out.append(line.substr(body.size()));
    } else {
      out.append(line);
    }
  }
  return out;
}

}  // namespace

DetectResult PhpRubyPlugin::detect(const Slice& slice) const {
  // A report in PHP's bold html_errors form is this plugin's own, ahead of
  // the mark-up plugin that a text opening with a tag would otherwise go to.
  if (has_php_html_report(slice.content)) return {true, 1.0f};
  if (contains_any(slice.content, kReportPhrases)) return {true, 0.9f};
  if (contains_any(slice.content, kPagePhrases)) return {true, 0.95f};
  return {};
}

PluginResult PhpRubyPlugin::compress(const CompressContext& ctx) const {
  const std::string_view text = ctx.slice.content;
  const bool page = text.find("<html>") != std::string_view::npos || text.find("<div") != std::string_view::npos;
  core::plugin_dispatcher::CompressResult result;
  std::string out = !strip_html_pages_ ? std::string(text)
                    : page           ? strip_html(text)
                                     : strip_php_html_reports(text);
  core::utils::text::end_like(text, out);
  result.lossy = out != text;
  result.tokens.push_back(core::compression::Token::text(std::move(out)));
  result.plugin_name = name();
  return result;
}

bool PhpRubyPlugin::owns_line(std::string_view line) const {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (is_php_html_error_line(line)) return true;
  const std::size_t open = line.find('<');
  return open != std::string_view::npos && line.find('>', open) != std::string_view::npos;
}

// A page's line is rewritten in place into its text without tags; a
// report's line is the summary's own (`writes_line`), never a page's.
bool PhpRubyPlugin::renders_line(std::string_view line, std::string_view decoded) const {
  if (line.ends_with('\r') && decoded.ends_with('\r')) {
    line.remove_suffix(1);
    decoded.remove_suffix(1);
  }
  return !is_php_html_error_line(line) && line.find('<') != std::string_view::npos && strip_html(line) == decoded;
}

bool PhpRubyPlugin::writes_line(std::string_view line) const {
  if (line.ends_with('\r')) line.remove_suffix(1);
  // "  thrown in FILE on line N", "LEVEL:  message ...".
  if (line.starts_with("  thrown in ")) {
    const std::size_t on = line.rfind(" on line ");
    if (on == std::string_view::npos) return false;
    const std::string_view number = line.substr(on + 9);
    return !number.empty() && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  const std::size_t colon = line.find(":  ");
  if (colon == std::string_view::npos || colon == 0 || colon > 37) return false;
  const std::string_view label = line.substr(0, colon);
  return std::all_of(label.begin(), label.end(),
                     [](char c) { return c == ' ' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

std::string PhpRubyPlugin::normalize(std::string_view text) const {
  const std::string stripped = strip_html_pages_ ? strip_html(text) : std::string(text);
  return log_line_kit::compiled<kHexId>().replace_all(stripped, "[ID]");
}

}  // namespace plovarine::plugins::php_ruby_plugin
