#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/utils/regex.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/ls_listing_plugin/types.hpp"

namespace plovarine::plugins::ls_listing {

namespace {

using core::compression::Token;
using core::plugin_dispatcher::CompressResult;
using core::utils::regex::Regex;
namespace unicode = core::utils::unicode;

constexpr float kConfidence = 0.9f;
constexpr std::size_t kMinEntries = 5;
// "dddd-dd-dd dd:dd:dd" plus white space, a digit, white space and a path
// character: no line shorter than this can be an entry.
constexpr std::size_t kShortestEntry = 23;

const Regex& listing_line_re() {
  static const Regex re{R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\s+\d+\s+\S)"};
  return re;
}

const Regex& entry_re() {
  static const Regex re{R"(^(?P<date>\d{4}-\d{2}-\d{2}) (?P<time>\d{2}:\d{2}:\d{2})\s+(?P<size>\d+)\s+(?P<path>\S.*)$)"};
  return re;
}

// Calls fn on each line without its leading white space, blank lines skipped.
template <class F>
void for_each_kept_line(std::string_view text, F&& fn) {
  core::utils::text::for_each_line(text, [&](std::string_view line) {
    const std::string_view kept = unicode::trim_start(line);
    if (!kept.empty()) fn(kept);
  });
}

// An entry opens with a decimal digit: an ASCII one or the lead byte of a
// multi-byte one.
bool could_be_entry(std::string_view line) {
  if (line.size() < kShortestEntry) return false;
  const auto first = static_cast<unsigned char>(line.front());
  return (first >= 0x80 || (first >= '0' && first <= '9')) && line.find(':') != std::string_view::npos;
}

// The entry a line holds, rewritten with single spaces: the line without
// its leading white space and its colour escapes, date, time, size and path
// (without trailing white space).
std::optional<std::string> entry_of(std::string_view line) {
  std::string plain;
  if (line.find('\x1b') != std::string_view::npos) {
    plain = core::utils::strip_ansi(line);
    line = plain;
  }
  line = unicode::trim_start(line);
  if (!could_be_entry(line)) return std::nullopt;
  const auto caps = entry_re().captures(line);
  if (!caps) return std::nullopt;
  // Date and time from their groups: "\d" takes any decimal digit, so a
  // fixed byte count could cut a multi-byte digit in two.
  const std::string_view path = unicode::trim_end(caps->name("path").value_or(""));
  // A name with blanks in it names a file by its extension or directory
  // ("my file.txt"); words after a time and a number ("4242  worker
  // started") are a log's process and message.
  if (path.find_first_of(" \t") != std::string_view::npos && path.find_first_of("./") == std::string_view::npos) {
    return std::nullopt;
  }
  std::string entry = fmt::format("{} {} {} ", caps->name("date").value_or(""), caps->name("time").value_or(""),
                                  caps->name("size").value_or(""));
  entry += path;
  return entry;
}

}  // namespace

// The head line, the count, then every later line in its place: entries
// rewritten, any other line (blank ones too) as written; the text itself
// with fewer than five entries.
std::string compact_listing(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 24);
  std::optional<std::size_t> count_at;
  std::size_t entries = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    std::optional<std::string> entry = count_at ? entry_of(line) : std::nullopt;
    if (entry) {
      ++entries;
      out += *entry;
    } else {
      out += line;
    }
    if (nl != std::string_view::npos) out += '\n';
    // The count goes right under the head line (a head that ends the text
    // has no entries under it).
    if (!count_at && !unicode::is_blank(line)) count_at = out.size();
  }
  if (entries < kMinEntries) return std::string(text);
  out.insert(*count_at, fmt::format("[LS] {} entries\n", entries));
  return out;
}

bool LsListingPlugin::owns_line(std::string_view line) const { return entry_of(line).has_value(); }

bool LsListingPlugin::writes_line(std::string_view line) const {
  if (!line.starts_with("[LS] ") || !line.ends_with(" entries")) return false;
  const std::string_view count = line.substr(5, line.size() - 5 - 8);
  return !count.empty() && count.find_first_not_of("0123456789") == std::string_view::npos;
}

DetectResult LsListingPlugin::detect(const Slice& slice) const {
  // Each entry is a line of its own.
  if (!core::utils::text::holds_line_feeds(slice.content, kMinEntries - 1)) return {};
  std::size_t kept = 0;
  std::size_t entries = 0;
  for_each_kept_line(slice.content, [&](std::string_view line) {
    ++kept;
    if (could_be_entry(line) && listing_line_re().is_match(line)) ++entries;
  });
  if (entries < kMinEntries || kept > 2 * entries) return {};
  return {true, kConfidence};
}

PluginResult LsListingPlugin::compress(const CompressContext& ctx) const {
  const std::string_view s = ctx.slice.content;
  std::string out = core::utils::roi::prefer_non_expanding(s, compact_listing(s));
  CompressResult result;
  result.lossy = out != s;
  result.tokens.push_back(Token::text(std::move(out)));
  result.plugin_name = name();
  return result;
}

}  // namespace plovarine::plugins::ls_listing
