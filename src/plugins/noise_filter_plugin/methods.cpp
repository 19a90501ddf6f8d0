#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/dictionary_manager/types.hpp"
#include "core/utils/md5.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/line_ends.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/noise_filter_plugin/types.hpp"

namespace plovarine::plugins::noise_filter {

namespace {

using core::compression::Token;
using core::plugin_dispatcher::CompressResult;
using core::utils::regex::Captures;
using core::utils::regex::Regex;
namespace text = core::utils::text;
namespace unicode = core::utils::unicode;

// No word is a prefix of another, so "the first match starts at the line's
// first byte" is the same as "the line begins with one of them".
constexpr std::array<std::string_view, 6> kNoiseWords = {"Generating", "Copying",  "Checking",
                                                         "Installing", "Skiped", "skipping"};

constexpr std::size_t kDetectHead = 1024;
constexpr std::size_t kMaxHexToken = 128;
constexpr std::size_t kFoldAbove = 5;

const Regex& hex_re() {
  static const Regex re{R"(\b[0-9a-fA-F]{32,}\b)"};
  return re;
}

// Bytes 0-8, 11, 12 and 14-31: control bytes other than tab, LF and CR.
bool is_binary_byte(unsigned char c) { return c < 32 && c != '\t' && c != '\n' && c != '\r'; }

bool holds_binary_byte(std::string_view s) {
  for (char c : s) {
    if (is_binary_byte(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

// A control byte that belongs to no escape sequence: colour, cursor and OSC
// sequences (window titles ended by BEL, hyperlinks) make terminal text, not
// binary data. A lone ESC still counts.
bool holds_binary(std::string_view s) {
  if (!holds_binary_byte(s)) return false;
  if (s.find('\x1b') == std::string_view::npos) return true;
  return holds_binary_byte(core::utils::remove_escape_sequences(s));
}

bool has_bare_carriage_return(std::string_view s) {
  for (std::size_t pos = s.find('\r'); pos != std::string_view::npos; pos = s.find('\r', pos + 1)) {
    if (pos + 1 == s.size() || s[pos + 1] != '\n') return true;
  }
  return false;
}

bool digit_before_first_percent(std::string_view s) {
  const std::size_t pos = s.find('%');
  return pos != std::string_view::npos && pos > 0 && s[pos - 1] >= '0' && s[pos - 1] <= '9';
}

std::string replace_hex(std::string_view line, const CompressContext& ctx) {
  const auto& manager = ctx.dict.manager();
  return hex_re().replace_all(line, [&](const Captures& caps) -> std::string {
    const std::string_view hex = caps.whole().str;
    if (hex.size() > kMaxHexToken) return fmt::format("[HEX_DUMP: {} chars]", hex.size());
    if (!manager) return std::string(hex);
    return core::dictionary_engine::to_readable_path_token(*manager, hex);
  });
}

}  // namespace

bool is_noise_line(std::string_view line) {
  for (std::string_view word : kNoiseWords) {
    if (line.starts_with(word)) return true;
  }
  return false;
}

DetectResult NoiseFilterPlugin::detect(const Slice& slice) const {
  const std::string_view s = slice.content;
  if (holds_binary(s.substr(0, kDetectHead))) return {true, 1.0f};
  if (has_bare_carriage_return(s)) return {true, 0.7f};
  if (digit_before_first_percent(s)) return {true, 0.5f};
  std::size_t lines = 0;
  std::size_t noise = 0;
  text::for_each_line(s, [&](std::string_view line) {
    ++lines;
    if (is_noise_line(line)) ++noise;
  });
  if (noise > 0) {
    const float share = static_cast<float>(noise) / static_cast<float>(lines);
    return {true, share < 0.4f ? 0.4f : share};
  }
  if (hex_re().is_match(s)) return {true, 0.6f};
  return {};
}

PluginResult NoiseFilterPlugin::compress(const CompressContext& ctx) const {
  const std::string_view s = ctx.slice.content;
  CompressResult result;
  result.plugin_name = name();
  if (holds_binary(s)) {
    const std::string digest = core::utils::md5::hex_digest(s);
    result.tokens.push_back(
        Token::text(fmt::format("[BINARY_DATA: Size={}B, MD5={}]", s.size(), std::string_view(digest).substr(0, 8))));
    return result;
  }

  std::vector<std::string_view> lines;
  text::for_each_line(s, [&](std::string_view line) { lines.push_back(line); });

  std::string out;
  out.reserve(s.size() + 1);
  std::string hex_scratch;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (overwrite_carriage_returns && !line.empty()) {
      const std::size_t cr = line.rfind('\r');
      if (cr != std::string_view::npos) {
        line = unicode::trim(line.substr(cr + 1));
        if (line.empty()) continue;
      }
    }
    if (replace_hex_runs && line.size() >= 32) {
      hex_scratch = replace_hex(line, ctx);
      line = hex_scratch;
    }
    if (fold_noise_runs && i + 1 < lines.size() && is_noise_line(line)) {
      std::size_t k = 1;
      while (i + k < lines.size() && is_noise_line(lines[i + k])) ++k;
      if (k > kFoldAbove) {
        fmt::format_to(std::back_inserter(out), "{} (and {} similar lines suppressed)\n", line, k - 1);
        i += k - 1;
        continue;
      }
    }
    out += line;
    out += '\n';
  }
  core::utils::text::end_like(s, out);
  result.tokens.push_back(Token::text_view(ctx.arena.copy(out)));
  return result;
}

std::string NoiseFilterPlugin::normalize(std::string_view text) const {
  static const Regex percent{R"(\[\s*\d+%\s*\])"};
  return percent.replace_all(text, "[...%]");
}

}  // namespace plovarine::plugins::noise_filter
