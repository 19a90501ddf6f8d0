// PHP and Ruby error output and the HTML error pages of their web
// frameworks: reports pass unchanged, pages lose their markup tags (lossy).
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
inline constexpr std::string_view kTriggerLiterals[] = {"Fatal error:", "PHP Stack trace:", "Uncaught Error:", "ActionView::Template::Error", ".rb:", "rake aborted!", "<title>Whoops!", "exception_title", "sf-stacktrace"};

class PhpRubyPlugin final : public core::plugin_dispatcher::Plugin {
 public:
  explicit PhpRubyPlugin(bool strip_html_pages = true) : strip_html_pages_(strip_html_pages) {}

  std::string_view name() const override { return "php_ruby"; }
  std::uint8_t priority() const override { return 85; }
  DetectResult detect(const Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override { return kTriggerLiterals; }
  PluginResult compress(const CompressContext& ctx) const override;
  std::string normalize(std::string_view text) const override;

 private:
  bool strip_html_pages_;
};

// Every "<...>" removed (a tag may span lines); a "<" with no later ">" stays.
std::string strip_html(std::string_view text);

}  // namespace plovarine::plugins::php_ruby_plugin
