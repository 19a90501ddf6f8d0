// PHP and Ruby error output and the HTML error pages of their web
// frameworks: reports pass unchanged; pages, and PHP's own errors written
// with html_errors on, lose their markup tags (lossy).
#pragma once

#include <span>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::php_ruby_plugin {

using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::PluginResult;
using core::plugin_dispatcher::Slice;

// Literals without one of which `detect` cannot match.
inline constexpr std::string_view kTriggerLiterals[] = {"Fatal error:", "PHP Stack trace:", "Uncaught Error:", "ActionView::Template::Error", ".rb:", "rake aborted!", "<title>Whoops!", "exception_title", "sf-stacktrace", "</b>:"};

class PhpRubyPlugin final : public core::plugin_dispatcher::Plugin {
 public:
  explicit PhpRubyPlugin(bool strip_html_pages = true) : strip_html_pages_(strip_html_pages) {}

  std::string_view name() const override { return "php_ruby"; }
  std::uint8_t priority() const override { return 85; }
  DetectResult detect(const Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override { return kTriggerLiterals; }
  PluginResult compress(const CompressContext& ctx) const override;
  std::string normalize(std::string_view text) const override;
  // A line of PHP's html_errors reports, or a line of a page holding a tag.
  bool owns_line(std::string_view line) const override;
  // A report line without its tags.
  bool writes_line(std::string_view line) const override;
  bool renders_line(std::string_view line, std::string_view decoded) const override;

 private:
  bool strip_html_pages_;
};

// Every "<...>" removed (a tag may span lines); a "<" with no later ">" stays.
std::string strip_html(std::string_view text);

// A line PHP writes for an error with html_errors on: the "<br />" before
// each report, "<b>Warning</b>:  … in <b>file</b> on line <b>2</b><br />",
// and a fatal error's closing "  thrown in <b>file</b> on line <b>3</b><br />".
bool is_php_html_error_line(std::string_view line);

}  // namespace plovarine::plugins::php_ruby_plugin
