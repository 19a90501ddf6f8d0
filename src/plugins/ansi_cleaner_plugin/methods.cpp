/*
 * Strips terminal escape sequences from a slice and resolves carriage-return overwrites, so that
 * text a later write replaced on the same line is dropped. Detection needs just one escape
 * sequence; compression then runs the whole cleanup and reports loss if the text changed.
 */
#include <string>

#include <fmt/format.h>

#include "core/utils/line_ends.hpp"
#include "core/utils/line_walk.hpp"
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
  core::utils::line_walk::for_each_line(t, [&](const core::utils::line_walk::Line& walked) {
    std::string_view line = walked.body;
    // Only text after the last carriage return survives: "10%\r50%\rdone" becomes "done". If
    // nothing but blanks follows it, the whole line goes, ending included.
    const std::size_t cr = line.rfind('\r');
    if (cr != std::string_view::npos) {
      line = unicode::trim(line.substr(cr + 1));
      if (line.empty()) return;
    }
    r += line;
    r += walked.ending.size() == 2 ? "\r\n" : "\n";
  });
  // Non-blank input that cleans to nothing leaves a marker. Its count is the total shrinkage,
  // overwritten text included; the size test prevents unsigned wraparound.
  if (!unicode::trim(s).empty() && unicode::trim(r).empty()) {
    r = fmt::format("[stripped: {} ANSI bytes]\n", s.size() > r.size() ? s.size() - r.size() : 0);
  }
  core::utils::text::end_like(s, r);
  return core::utils::roi::prefer_non_expanding(s, std::move(r));
}

PluginResult AnsiCleanerPlugin::compress(const CompressContext& ctx) const {
  CompressResult result;
  std::string out = clean_terminal_text(ctx.slice.content);
  // Must precede the move below, which leaves `out` unspecified.
  result.lossy = out != ctx.slice.content;
  result.tokens.push_back(Token::text(std::move(out)));
  result.plugin_name = name();
  return result;
}

bool AnsiCleanerPlugin::owns_line(std::string_view line) const {
  // Without this, every CRLF line would match the '\r' search.
  if (line.ends_with('\r')) line.remove_suffix(1);
  return unicode::is_blank(line) || line.find('\x1b') != std::string_view::npos ||
         line.find('\r') != std::string_view::npos;
}

std::string AnsiCleanerPlugin::normalize(std::string_view text) const {
  return core::utils::remove_escape_sequences(text);
}

}  // namespace plovarine::plugins::ansi_cleaner
